// The test-only build of the vendor's D2XX library (scripts/vendor-d2xx.sh, run by the build into
// ZOLT_VENDOR_D2XX_DIR). Without it the tests that need it skip, saying why; with
// ZOLT_REQUIRE_VENDOR_D2XX=1 in the environment (CI) they fail instead.
#pragma once

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>

namespace zolt::testing {

// Two ways the library may be linked: with its copy of libusb bound inside it (only the FT_*
// functions exported), and as it comes, its libusb_* exported beside the FT_* functions.
enum class VendorBuild { OwnLibusb, Exported };

inline std::string VendorLibraryPath(VendorBuild build) {
    return std::string(ZOLT_VENDOR_D2XX_DIR) +
           (build == VendorBuild::OwnLibusb ? "/own-libusb" : "/exported") + "/libftd2xx.so";
}

// Empty when both builds are there; otherwise why not.
inline std::string VendorLibraryMissing() {
    namespace fs = std::filesystem;
    if (fs::exists(VendorLibraryPath(VendorBuild::OwnLibusb)) &&
        fs::exists(VendorLibraryPath(VendorBuild::Exported))) {
        return {};
    }
    std::ifstream note(std::string(ZOLT_VENDOR_D2XX_DIR) + "/unavailable.txt");
    std::stringstream why;
    why << note.rdbuf();
    return "the vendor's D2XX library was not built (" +
           (why.str().empty() ? std::string("scripts/vendor-d2xx.sh did not run") : why.str()) +
           ")";
}

inline bool VendorLibraryRequired() {
    const char* value = std::getenv("ZOLT_REQUIRE_VENDOR_D2XX");
    return value != nullptr && std::string(value) == "1";
}

}  // namespace zolt::testing

// In a test: skips it (fails it where the library is required) when the vendor library is not
// there.
#define ZOLT_NEED_VENDOR_LIBRARY()                                       \
    do {                                                                 \
        const std::string why = ::zolt::testing::VendorLibraryMissing(); \
        if (!why.empty()) {                                              \
            if (::zolt::testing::VendorLibraryRequired()) {              \
                FAIL() << why;                                           \
            }                                                            \
            GTEST_SKIP() << why;                                         \
        }                                                                \
    } while (false)
