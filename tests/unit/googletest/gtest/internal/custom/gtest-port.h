// SPDX-FileCopyrightText: 2026 The qrbmp developers
//
// SPDX-License-Identifier: MIT

// GoogleTest's own place for a build's settings (its include/gtest/internal/
// custom/gtest-port.h, which this one replaces for the Windows unit tests),
// found first on GoogleTest's include path. MinGW-w64's win32 thread model
// has no std::mutex or std::condition_variable, of which GoogleTest builds
// its Notification; its other thread parts on Windows are the system's own.
// Notification serves GoogleTest's tests of its own threads alone, which are
// not built here: a flag that the waiting thread polls does for it.
#ifndef QRBMP_TESTS_GTEST_CUSTOM_GTEST_PORT_H
#define QRBMP_TESTS_GTEST_CUSTOM_GTEST_PORT_H

#include <atomic>

#define GTEST_HAS_NOTIFICATION_ 1

namespace testing {
namespace internal {

class Notification {
 public:
  Notification() : notified_(false) {}
  Notification(const Notification &) = delete;
  Notification &operator=(const Notification &) = delete;

  void Notify() { notified_.store(true); }
  void WaitForNotification() {
    while (!notified_.load()) {
    }
  }

 private:
  std::atomic<bool> notified_;
};

}  // namespace internal
}  // namespace testing

#endif
