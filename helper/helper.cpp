// SPDX-License-Identifier: GPL-3.0-or-later
// The program's helper library. The program loads it at start and never calls it; this one
// exported function identifies it as ours.

extern "C" __attribute__((visibility("default"))) const char* quillon_helper_version() {
    return "3.3";
}
