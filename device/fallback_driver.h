// The driver a process uses when the vendor library does not load: libftdi1 where the build has
// it, the null driver (which finds nothing) where it has not. libftdi_driver.cpp and
// null_driver.cpp each define it, and a build compiles one of the two.
#pragma once

#include <memory>

#include "device/d2xx.h"

namespace zolt {

std::unique_ptr<D2xxDriver> MakeFallbackDriver();

}  // namespace zolt
