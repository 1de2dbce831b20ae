#!/usr/bin/env bash
# Builds the `tsan` preset and runs the test suite under ThreadSanitizer; exits non-zero on any
# report (TSAN_OPTIONS halt_on_error=1 in the preset) or failed test.
#
# Qt 6 from Debian is not built with ThreadSanitizer, so the window tests that create widgets and
# paint them (WindowTest.*, and RunUpdateWindowDeathTest.*, which runs the whole window) report
# races between Qt's own threads inside libQt6Gui, where none of our code is on either stack. Those
# two suites are left out here; the calls from worker threads into the window's thread
# (WindowCalls.*) and the rest of the suite, the fault matrix's procedures on worker threads and
# the log lock included, run under ThreadSanitizer. The emulated-chip tests (LibftdiOnChip.*,
# VendorLibrary*, and DriverContract.*, which run in the same program) are left out too: libusb,
# the vendor's library, GLib and umockdev's preload are not built with it either, so it cannot see
# their locking, and the preload would come before its runtime.
set -euo pipefail
cd "$(dirname "$0")/.."

cmake --preset tsan
cmake --build --preset tsan -j 2
ctest --preset tsan -j 2 -E '^(WindowTest|RunUpdateWindowDeathTest|LibftdiOnChip|VendorLibrary[A-Za-z]*|DriverContract)\.'
