// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// What it costs a replacing run to find out whether its ext4 mount needs a
// flush, against the flush itself, in the folder given:
//
//     qrbmp_flush_rule_bench FOLDER [ROUNDS [BYTES]]
//
// Each round makes an unnamed file of BYTES bytes in FOLDER (8020278, the
// largest picture, by default; 112950, the smallest, is the other end), then
// times the calls that the replace makes to read the mount's options (fstat,
// readlink of /sys/dev/block/MAJOR:MINOR, open, one read and close of
// /proc/fs/ext4/NAME/options) and then an fsync of the file, and a
// sync_file_range that starts and waits for its write-out. Prints the median
// and the 90th percentile of each, in microseconds.
#include <fcntl.h>
#include <libgen.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <vector>

static double now(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e6 + t.tv_nsec / 1e3;
}

// The reading, as the replace does it; returns the bytes read, or -1.
static long readOptions(int fd) {
  struct stat status;
  if (fstat(fd, &status) != 0) return -1;
  char path[64];
  snprintf(path, sizeof path, "/sys/dev/block/%u:%u", major(status.st_dev), minor(status.st_dev));
  char device[256];
  const ssize_t linked = readlink(path, device, sizeof device - 1);
  if (linked <= 0) return -1;
  device[linked] = '\0';
  char optionsPath[320];
  snprintf(optionsPath, sizeof optionsPath, "/proc/fs/ext4/%s/options", basename(device));
  const int options = open(optionsPath, O_RDONLY | O_CLOEXEC);
  if (options < 0) return -1;
  char text[4096];
  const ssize_t length = read(options, text, sizeof text - 1);
  close(options);
  return length;
}

static void report(const char *what, std::vector<double> &times) {
  std::sort(times.begin(), times.end());
  printf("%-40s median %9.1f us, 90th percentile %9.1f us\n", what, times[times.size() / 2],
         times[times.size() * 9 / 10]);
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fprintf(stderr, "usage: %s FOLDER [ROUNDS [BYTES]]\n", argv[0]);
    return 2;
  }
  const int rounds = argc > 2 ? atoi(argv[2]) : 200;
  const size_t bytes = argc > 3 ? (size_t)atol(argv[3]) : 8020278;
  std::vector<char> picture(bytes, 'x');
  std::vector<double> reading, flushing, writingOut;
  for (int round = 0; round < rounds; round++) {
    for (int kind = 0; kind < 2; kind++) {
      const int fd = open(argv[1], O_TMPFILE | O_WRONLY | O_CLOEXEC, 0600);
      if (fd < 0 || write(fd, picture.data(), bytes) != (ssize_t)bytes) {
        perror(argv[1]);
        return 1;
      }
      double began = now();
      if (kind == 0) {
        if (readOptions(fd) <= 0) {
          fprintf(stderr, "%s: no ext4 options to read\n", argv[1]);
          return 1;
        }
        reading.push_back(now() - began);
        began = now();
        if (fsync(fd) != 0) return 1;
        flushing.push_back(now() - began);
      } else {
        if (sync_file_range(fd, 0, 0,
                            SYNC_FILE_RANGE_WAIT_BEFORE | SYNC_FILE_RANGE_WRITE |
                                SYNC_FILE_RANGE_WAIT_AFTER) != 0)
          return 1;
        writingOut.push_back(now() - began);
      }
      close(fd);
    }
  }
  printf("%d rounds of %zu bytes in %s\n", rounds, bytes, argv[1]);
  report("reading the mount's options", reading);
  report("fsync", flushing);
  report("sync_file_range, written out and waited", writingOut);
  return 0;
}
