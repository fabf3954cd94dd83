// SPDX-License-Identifier: GPL-3.0-or-later
// A stand-in for the internet inside the test's own network namespace: the loopback device up,
// with an address of the shared address space (100.64.0.0/10), which the program takes for an
// address on the internet. Servers a test starts there can be named by a downloaded list, and
// anything sent further goes nowhere: the namespace has no other device.
#pragma once

#include <string>

namespace quillon::testing {

// The address on the internet that servers of the test listen on.
inline constexpr const char* kInternetAddress = "100.64.250.1";

// Sets the namespace up. It must be one of the test's own, with only a loopback device (the test
// runs under `unshare -n`, as root); anything else is refused and `problem` says why.
bool JoinPrivateInternet(std::string* problem);

// For a test program's main, after InitGoogleTest: joins the stand-in internet, unless the tests
// are only being listed (CTest does, to find them). False, after saying why on standard error,
// when it cannot.
bool JoinPrivateInternetToTest(const char* program);

}  // namespace quillon::testing
