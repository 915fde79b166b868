// SPDX-License-Identifier: BSD-2-Clause
// The configuration access protocol's RouteConfig and ExtractConfig over any
// string, with the simulator's routing model behind BlockToConfig and
// ConfigToBlock, any stored "PlatformConfig" and any resolution list. Progress
// always points into the caller's string; RouteConfig stores only on success
// and then a mode of the list, and a failure leaves the variable as it was;
// every pool block but ExtractConfig's Results is freed.
//
// Input: byte 0 says whether the variable exists (bit 0) and how many modes
// the list has (bits 1-3); bytes 1-12 are up to 12 bytes of the variable
// (byte 13 its size); then 8 bytes per mode; the rest, one UTF-16 unit per
// byte, is the string.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "ConfigAccess.h"
#include "DisplaySetup.h"
#include "FakeMachine.h"
#include "FuzzDxe.h"
#include "SetupForm.h"

namespace {

[[noreturn]] void Fail(const char *What) {
  std::fprintf(stderr, "route config fuzzer: %s\n", What);
  std::abort();
}

void CheckProgress(const std::vector<CHAR16> &Text, EFI_STRING Progress) {
  if (Progress < Text.data() || Progress > Text.data() + Text.size() - 1) {
    Fail("Progress does not point into the caller's string");
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *Data, size_t Size) {
  if (Size < 14) {
    return 0;
  }
  Machine().Reset();
  FuzzDxe Dxe;
  Dxe.HasVariable = (Data[0] & 1) != 0;
  Dxe.Attributes = 7;
  Dxe.Variable.assign(Data + 1, Data + 1 + (Data[13] % 13));
  const size_t ModeCount = (Data[0] >> 1) & 7;
  if (Size < 14 + 8 * ModeCount) {
    return 0;
  }
  std::vector<GopModeEntry> Modes(ModeCount);
  if (ModeCount != 0) std::memcpy(Modes.data(), Data + 14, 8 * ModeCount);
  mGopModes = ModeCount == 0 ? nullptr : Modes.data();
  mGopModeCount = ModeCount;
  std::vector<CHAR16> Text(Data + 14 + 8 * ModeCount, Data + Size);
  Text.push_back(0);

  const bool HadVariable = Dxe.HasVariable;
  const std::vector<uint8_t> Stored = Dxe.Variable;
  EFI_STRING Progress = nullptr;
  EFI_STATUS Status = RouteConfig(&mConfigAccessInstance, Text.data(), &Progress);
  if (Status != EFI_BUFFER_TOO_SMALL) CheckProgress(Text, Progress);
  if (Status == EFI_SUCCESS) {
    bool OfTheList = false;
    for (const GopModeEntry &Mode : Modes) {
      OfTheList |= Dxe.HasVariable && Dxe.Variable.size() == 8 &&
                   std::memcmp(Dxe.Variable.data(), &Mode, 8) == 0;
    }
    if (!OfTheList) Fail("RouteConfig succeeded without storing a mode of the list");
  } else if (Dxe.HasVariable != HadVariable || Dxe.Variable != Stored) {
    Fail("a failed RouteConfig changed the stored preference");
  }
  if (!Dxe.Blocks.empty() || Dxe.FreedUnknownBlock) Fail("RouteConfig leaked pool");

  EFI_STRING Results = nullptr;
  Progress = nullptr;
  Status = ExtractConfig(&mConfigAccessInstance, Text.data(), &Progress, &Results);
  if (Status != EFI_DEVICE_ERROR) CheckProgress(Text, Progress);
  if (Status == EFI_SUCCESS) {
    if (Results == nullptr || Dxe.Blocks.size() != 1 || Dxe.Blocks.count(Results) == 0) {
      Fail("ExtractConfig's Results are not the one block left");
    }
  } else if (!Dxe.Blocks.empty()) {
    Fail("a failed ExtractConfig leaked pool");
  }
  mGopModes = nullptr;
  mGopModeCount = 0;
  return 0;
}
