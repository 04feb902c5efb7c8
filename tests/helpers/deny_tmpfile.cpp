// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// deny_tmpfile COMMAND [ARG...]: runs COMMAND, in this same process, on a
// system that offers no unnamed temporary files: a seccomp filter makes every
// openat with O_TMPFILE fail with EOPNOTSUPP, as on a file system without
// them, and so x86-64's open (which musl's open() calls, where glibc's calls
// openat), and openat2 fail with ENOSYS, so that a program falls back to
// openat. Other calls pass. The filter covers the native system calls of
// this build (a 32-bit program would escape it), and it stays on across
// exec.
//
// Exits with 125 when the filter cannot be installed or does not take
// effect, and 127 when COMMAND cannot be run.
#include <errno.h>
#include <fcntl.h>
#include <linux/audit.h>
#include <linux/filter.h>
#include <linux/seccomp.h>
#include <stddef.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <unistd.h>

// Where the low 32 bits of the argument `index` (counted from 0) lie.
static uint32_t argumentOffset(uint32_t index) {
  const uint32_t one = 1;
  uint8_t first;
  memcpy(&first, &one, 1);
  return (uint32_t)(offsetof(struct seccomp_data, args) + index * sizeof(uint64_t)) +
         (first == 1 ? 0 : 4);
}

// x86-64's system call open, whose flags are its second argument. Other
// machines' programs never match it: the filter checks the machine first.
static const uint32_t x86_64Open = 2;

static bool installFilter(void) {
  const uint32_t tmpfileBit = O_TMPFILE & ~O_DIRECTORY;
  struct sock_filter program[] = {
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, nr)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat2, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | ENOSYS),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, SYS_openat, 0, 2),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argumentOffset(2)),
      BPF_JUMP(BPF_JMP | BPF_JA | BPF_K, 4, 0, 0),  // to the test of the flags
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, x86_64Open, 0, 5),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, offsetof(struct seccomp_data, arch)),
      BPF_JUMP(BPF_JMP | BPF_JEQ | BPF_K, AUDIT_ARCH_X86_64, 0, 3),
      BPF_STMT(BPF_LD | BPF_W | BPF_ABS, argumentOffset(1)),
      BPF_JUMP(BPF_JMP | BPF_JSET | BPF_K, tmpfileBit, 0, 1),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ERRNO | EOPNOTSUPP),
      BPF_STMT(BPF_RET | BPF_K, SECCOMP_RET_ALLOW),
  };
  struct sock_fprog filter = {(unsigned short)(sizeof program / sizeof program[0]), program};
  return prctl(PR_SET_NO_NEW_PRIVS, 1, 0, 0, 0) == 0 &&
         prctl(PR_SET_SECCOMP, SECCOMP_MODE_FILTER, &filter) == 0;
}

int main(int argc, char **argv) {
  if (argc < 2) {
    fputs("usage: deny_tmpfile COMMAND [ARG...]\n", stderr);
    return 125;
  }
  if (!installFilter()) {
    perror("deny_tmpfile: seccomp filter");
    return 125;
  }
  // The filter must answer before the file system is asked at all.
  const int fd = open(".", O_TMPFILE | O_WRONLY, 0600);
  if (fd >= 0 || errno != EOPNOTSUPP) {
    fputs("deny_tmpfile: the filter did not take effect\n", stderr);
    return 125;
  }
  execvp(argv[1], argv + 1);
  perror("deny_tmpfile: exec");
  return 127;
}
