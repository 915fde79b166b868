// SPDX-License-Identifier: BSD-2-Clause
// The DXE platform of the simulator: the UEFI platform with what a DXE
// driver of the setup kind finds in the firmware. The HII database, string
// and configuration routing protocols and the platform configuration
// database are installed before the driver; the driver is loaded and
// started as a boot service driver and stays resident; graphics output
// protocols appear before it, after its entry or later; then the form
// browser opens the driver's form, and the driver can be unloaded.
//
//   DxePlatform dxe({.image = "build/images/display-setup.efi",
//                            .gop = {{{1024, 768}, {640, 480}, {800, 600}}}});
//   DxeRun run = dxe.Run();
//   run.entry, dxe.pcd().sets(), dxe.browser()->Render() ...
#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "dxe/ConfigRouting.h"
#include "dxe/DxeVariables.h"
#include "dxe/Faults.h"
#include "dxe/FormBrowser.h"
#include "dxe/GuestConfigAccess.h"
#include "dxe/HiiDatabase.h"
#include "dxe/HiiString.h"
#include "dxe/PackageLists.h"
#include "dxe/PlatformConfigDatabase.h"
#include "uefi/GraphicsOutput.h"
#include "uefi/UefiPlatform.h"

namespace corvane::sim::dxe {

enum class GopWhen { Before, AfterEntry, Never };

// A graphics output protocol of the scenario: a graphics driver's that only
// blits (no framebuffer, PixelBltOnly), with any number of modes (none gives
// MaxMode 0) and QueryMode failing for one of them if the scenario says.
struct GopSpec {
  std::vector<uefi::GopModeSpec> modes;
  std::optional<uint32_t> queryFails;  // QueryMode of this mode fails
};

// A variable stored before the run, as another tool would have.
struct VariableSeed {
  std::u16string name;
  EFI_GUID vendor{};
  uint32_t attributes = 0;
  std::vector<uint8_t> data;
};

// One step of the scripted browser: pick an option, or select an action.
struct BrowserStep {
  enum class Kind { Select, Action } kind = Kind::Select;
  std::string prompt;
  std::string option;  // Select only
};

struct DxeScenario {
  std::string image;
  MachineConfig machine;
  std::optional<std::filesystem::path> variableFile;
  uint64_t variableStoreSize = uefi::kDefaultVariableStoreSize;  // names and data, in bytes
  std::vector<VariableSeed> setVariables;
  GopSpec gop = {{{1024, 768, 0}, {640, 480, 0}, {800, 600, 0}}, std::nullopt};
  GopWhen gopWhen = GopWhen::AfterEntry;
  std::optional<GopSpec> gopLater;     // a second GOP, installed after the first
  std::vector<std::string> languages;  // the registered list's languages, in order
  std::map<uint64_t, uint32_t> pcd = {{34, 0}, {35, 0}};
  std::vector<ServiceFault> faults;
  std::vector<BrowserStep> steps;
  // A front end that drives the open browser itself (after the steps).
  std::function<void(FormBrowser &)> frontEnd;
  bool browse = true;
  bool unload = false;
};

struct [[nodiscard]] DxeRun {
  Outcome outcome;
  std::optional<EFI_STATUS> entry;        // the entry returned this
  std::optional<EFI_STATUS> unload;       // the Unload function returned this
  std::string browserError;               // a step the form could not take
  uint64_t instructions = 0;              // the whole run
  uint64_t entryInstructions = 0;         // the entry call, notify functions it ran included
  uint64_t entryStack = 0;                // deepest stack of the entry
  std::vector<uint64_t> gopInstructions;  // each GOP installed after the entry: its notify work
};

class DxePlatform {
 public:
  explicit DxePlatform(DxeScenario scenario);
  ~DxePlatform();

  DxeRun Run();

  // Pieces of the run, for the tests, the command and the figures.
  uefi::UefiPlatform &uefi() { return uefi_; }
  Machine &machine() { return machine_; }
  PackageLists &packageLists() { return lists_; }
  PlatformConfigDatabase &pcd() { return *pcd_; }
  FormBrowser *browser() { return browser_.get(); }
  GuestConfigAccess *configAccess() { return access_.get(); }
  const std::vector<std::unique_ptr<uefi::GraphicsOutput>> &gops() const { return uefi_.gops(); }
  uint64_t imageHandle() const { return imageHandle_; }
  const LoadedImage *image() const { return image_; }
  const DxeScenario &scenario() const { return scenario_; }

  // The steps of a run, for tests that go one at a time (Run does them all).
  EFI_STATUS StartDriver();
  // Installs a GOP now and gives the instructions its notify functions ran.
  uint64_t InstallGop(const GopSpec &spec);
  // Opens the browser on the driver's package list; false when the driver
  // registered none or installed no configuration access protocol.
  bool OpenBrowser();
  std::optional<EFI_STATUS> UnloadDriver();

  // The UEFI platform's snapshot (UefiPlatform::TakeSnapshot) with the DXE
  // models' state: the package lists, the platform configuration database
  // and the scenario's fault counts. The browser is host state and not part
  // of it (a snapshot is for calls into the driver, through configAccess()).
  void TakeSnapshot();
  size_t RestoreSnapshot();

 private:
  std::vector<uint8_t> DriverDevicePath();

  DxeScenario scenario_;
  uefi::UefiPlatform uefi_;
  Machine &machine_;
  FaultPlan faults_;
  PackageLists lists_;
  std::unique_ptr<DxeVariables> variables_;
  std::unique_ptr<HiiDatabase> database_;
  std::unique_ptr<HiiString> strings_;
  std::unique_ptr<ConfigRouting> routing_;
  std::unique_ptr<PlatformConfigDatabase> pcd_;
  std::unique_ptr<GuestConfigAccess> access_;
  std::unique_ptr<FormBrowser> browser_;
  const LoadedImage *image_ = nullptr;
  uint64_t imageHandle_ = 0;
  DxeRun run_;
};

}  // namespace corvane::sim::dxe
