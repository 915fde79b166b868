// SPDX-License-Identifier: BSD-2-Clause
// Boots of the real display-setup.efi on the DXE platform, one fresh machine
// each, and readers of what a boot left behind.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "dxe/DxePlatform.h"

namespace corvane::sim::dxe::test {

inline const EFI_GUID kPlatformConfigGuid = {
    0x7235C51C, 0x0C80, 0x4CAB, {0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1}};
inline const char *const kNextPrompt = "Change Preferred Resolution for Next Boot";
inline const char *const kCurrentPrompt = "Preferred Resolution at Next Boot";
inline const char *const kCommit = "Commit Changes and Exit";
inline const char *const kDiscard = "Discard Changes and Exit";

struct Boot {
  std::unique_ptr<DxePlatform> dxe;
  DxeRun run;

  // The stored "PlatformConfig", or null.
  const uefi::Variable *PlatformConfig() const;
  // The form's question of this kind, or null.
  const IfrQuestion *Question(QuestionKind kind) const;
  std::vector<std::string> OptionTexts() const;
  std::string CurrentText() const;
  // Whether the driver's image handle carries this protocol.
  bool HasProtocol(const EFI_GUID &guid) const;
  // Calls the service log has of this service ("EFI_HII_DATABASE_PROTOCOL.NewPackageList").
  size_t Calls(const std::string &service) const;
  std::string Console() const;
};

// The scenario with the real image; Run() unless run is false.
Boot BootWith(DxeScenario scenario, bool run = true);

BrowserStep Select(const std::string &option);
BrowserStep Action(const std::string &prompt);
VariableSeed Config(std::vector<uint8_t> data, uint32_t attributes = 7);

// A variable file in the test's temporary folder, removed with the object.
struct TempFile {
  std::filesystem::path path;
  explicit TempFile(const std::string &name);
  ~TempFile();
};

}  // namespace corvane::sim::dxe::test
