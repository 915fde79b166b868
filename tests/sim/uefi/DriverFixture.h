// SPDX-License-Identifier: BSD-2-Clause
// The UEFI platform with the test driver started in it, and calls of the
// driver's exported probes (what its notify function saw, how often its
// Unload ran).
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "uefi/UefiPlatform.h"

namespace corvane::test {

inline const std::string kDriver = std::string(CORVANE_TEST_IMAGE_DIR) + "/sim-uefi-driver.efi";
inline const std::string kApplication = std::string(CORVANE_IMAGE_DIR) + "/loader.efi";

// {5C4D3B2A-1908-4F7E-8D6C-5B4A39281706}: the driver's own protocol.
inline constexpr EFI_GUID kDriverProtocol = {
    0x5C4D3B2A, 0x1908, 0x4F7E, {0x8D, 0x6C, 0x5B, 0x4A, 0x39, 0x28, 0x17, 0x06}};
inline constexpr uint64_t kAddOneOffset = 8;  // TEST_DRIVER_PROTOCOL.AddOne

class DriverSim {
 public:
  explicit DriverSim(sim::uefi::UefiConfig config = {}) : uefi(std::move(config)) {}

  sim::uefi::DriverRun Start() {
    run = uefi.StartDriver(kDriver);
    image = uefi.machine().images().back().get();
    return run;
  }
  // Calls one of the driver's exports; it must return.
  uint64_t Probe(const char *name, std::initializer_list<uint64_t> args = {}) {
    const auto at = image->Symbol(name);
    EXPECT_TRUE(at) << name << " is not in the driver's map";
    if (!at) return 0;
    const sim::GuestCallResult r = uefi.machine().Call(*at, args);
    EXPECT_TRUE(r.returned) << uefi.machine().outcome().Describe();
    return r.value;
  }
  std::string Explain() {
    return "outcome: " + uefi.machine().outcome().Describe() + "\ncalls:\n" + uefi.log().Format();
  }

  sim::uefi::UefiPlatform uefi;
  sim::uefi::DriverRun run;
  const sim::LoadedImage *image = nullptr;
};

}  // namespace corvane::test
