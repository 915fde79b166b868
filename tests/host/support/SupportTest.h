// SPDX-License-Identifier: BSD-2-Clause
// Shared pieces of the support library's host tests.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "FakeMachine.h"

// Every test starts on a fresh machine with a freshly loaded module.
class SupportTest : public ::testing::Test {
 protected:
  void SetUp() override { Machine().Reset(); }
};

// Thrown from a halt to stop the code after a failed check, as a debugger
// that never releases the halt would.
struct HaltedForDebugger {};

inline void StopAtHalt(UINTN Number = 1) {
  Machine().OnHalt([Number] {
    if (Machine().HaltCount() >= Number) throw HaltedForDebugger{};
  });
}

// The descriptions of the assertion lines on the console, in order.
inline std::vector<std::string> AssertionDescriptions() {
  std::vector<std::string> Descriptions;
  for (const std::string &Line : Machine().AssertionLines()) {
    size_t Colon = Line.find("): ");
    Descriptions.push_back(Colon == std::string::npos ? Line : Line.substr(Colon + 3));
  }
  return Descriptions;
}
