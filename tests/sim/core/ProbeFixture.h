// SPDX-License-Identifier: BSD-2-Clause
// Loads the core's probe image into a fresh machine and calls its functions by name.
#pragma once

#include <gtest/gtest.h>

#include <string>

#include "core/Machine.h"

namespace corvane::test {

inline const std::string kProbePath = std::string(CORVANE_TEST_IMAGE_DIR) + "/sim-core-probe.efi";

class ProbeMachine {
 public:
  explicit ProbeMachine(sim::MachineConfig config = {})
      : machine(config), image(&machine.LoadImage(kProbePath)) {}

  sim::GuestAddress Fn(const char *name) const {
    std::optional<sim::GuestAddress> a = image->Symbol(name);
    // ADD_FAILURE marks the test as failed without stopping it, so a misspelled name goes on with
    // a default-built address.
    if (!a) ADD_FAILURE() << "probe image has no symbol " << name;
    return a.value_or(sim::GuestAddress());
  }
  sim::GuestCallResult Call(const char *name, std::initializer_list<uint64_t> args,
                            sim::CallingConvention cc = sim::CallingConvention::MicrosoftX64) {
    return machine.Call(Fn(name), args, cc);
  }

  // Must stay declared ahead of image: members are built in declaration order, and image's
  // initializer calls LoadImage on this machine.
  sim::Machine machine;
  const sim::LoadedImage *image;
};

}  // namespace corvane::test
