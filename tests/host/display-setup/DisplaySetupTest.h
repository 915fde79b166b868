// SPDX-License-Identifier: BSD-2-Clause
// The fixture of the display setup driver's host tests: a fresh fake DXE
// platform (and a fresh load of the driver) per test, and readers for what
// the driver left on the debug console.
#pragma once

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "DisplaySetup.h"
#include "FakeDxe.h"
#include "FakeMachine.h"

class DisplaySetupTest : public ::testing::Test {
 protected:
  FakeDxe Dxe;

  EFI_STATUS RunEntry() { return DisplaySetupDriverEntry(Dxe.ImageHandle(), Dxe.SystemTable()); }

  // The descriptions of the assertion lines on the console, in order.
  static std::vector<std::string> Assertions() {
    std::vector<std::string> Descriptions;
    for (const std::string &Line : Machine().AssertionLines()) {
      size_t Colon = Line.find("): ");
      Descriptions.push_back(Colon == std::string::npos ? Line : Line.substr(Colon + 3));
    }
    return Descriptions;
  }
  static std::string Console() { return Machine().ConsoleText(); }
};

// A GOP's modes in a test's own words.
using ModeList = std::vector<std::pair<UINT32, UINT32>>;
