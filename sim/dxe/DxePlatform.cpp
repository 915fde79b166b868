// SPDX-License-Identifier: BSD-2-Clause
#include "dxe/DxePlatform.h"

#include "Protocol/DevicePath.h"
#include "Protocol/HiiConfigAccess.h"
#include "Protocol/HiiConfigRouting.h"
#include "Protocol/HiiDatabase.h"
#include "Protocol/HiiString.h"
#include "Protocol/LoadedImage.h"
#include "Protocol/PlatformConfigDatabase.h"
#include "core/EfiStatus.h"
#include "core/Guid.h"
#include "uefi/ImageServices.h"

namespace corvane::sim::dxe {

namespace {

uefi::GopSpec PlatformGop(const GopSpec &gop, uefi::GopInstall install) {
  return {.modes = gop.modes, .failQueryMode = gop.queryFails, .install = install, .bltOnly = true};
}

// The first GOP before the driver or after its entry; the later one after
// the first, once the entry returned.
uefi::UefiConfig PlatformConfig(const DxeScenario &s) {
  uefi::UefiConfig config;
  config.machine = s.machine;
  config.gops = {};
  if (s.gopWhen == GopWhen::Before)
    config.gops.push_back(PlatformGop(s.gop, uefi::GopInstall::AtStart));
  if (s.gopWhen == GopWhen::AfterEntry)
    config.gops.push_back(PlatformGop(s.gop, uefi::GopInstall::AfterEntry));
  if (s.gopLater) config.gops.push_back(PlatformGop(*s.gopLater, uefi::GopInstall::AfterEntry));
  config.variableFile = s.variableFile;
  config.variableStoreSize = s.variableStoreSize;
  return config;
}

// The boot services whose failures the scenario injects at the platform's
// service boundary (the DXE models check their own).
bool InjectedAtBoundary(const std::string &service) {
  static const char *const kServices[] = {"CreateEvent",
                                          "RegisterProtocolNotify",
                                          "InstallMultipleProtocolInterfaces",
                                          "UninstallMultipleProtocolInterfaces",
                                          "SignalEvent",
                                          "CloseEvent",
                                          "LocateProtocol",
                                          "HandleProtocol",
                                          "AllocatePool",
                                          "FreePool"};
  for (const char *s : kServices)
    if (service == s) return true;
  return false;
}

}  // namespace

DxePlatform::DxePlatform(DxeScenario scenario)
    : scenario_(std::move(scenario)),
      uefi_(PlatformConfig(scenario_)),
      machine_(uefi_.machine()),
      faults_(scenario_.faults),
      lists_([this] { return uefi_.NewToken(); }) {
  variables_ = std::make_unique<DxeVariables>(uefi_, faults_);
  database_ = std::make_unique<HiiDatabase>(uefi_, lists_, faults_);
  strings_ = std::make_unique<HiiString>(uefi_, lists_, faults_);
  routing_ = std::make_unique<ConfigRouting>(uefi_, faults_);
  pcd_ = std::make_unique<PlatformConfigDatabase>(uefi_, scenario_.pcd, faults_);
  database_->onNewPackageList = [this](uint64_t handle) {
    if (!scenario_.languages.empty()) lists_.SetLanguages(handle, scenario_.languages);
  };

  // Failures of the core's boot services, by name and call number.
  uefi_.tables().failService = [this](const std::string &service) -> std::optional<uint64_t> {
    if (!InjectedAtBoundary(service)) return std::nullopt;
    return faults_.Hit(service);
  };

  const struct {
    EFI_GUID guid;
    GuestAddress protocol;
  } installs[] = {
      {EFI_HII_DATABASE_PROTOCOL_GUID, database_->protocol()},
      {EFI_HII_STRING_PROTOCOL_GUID, strings_->protocol()},
      {EFI_HII_CONFIG_ROUTING_PROTOCOL_GUID, routing_->protocol()},
      {PLATFORM_CONFIG_DATABASE_PROTOCOL_GUID, pcd_->protocol()},
  };
  for (const auto &i : installs) uefi_.InstallProtocol(i.guid, i.protocol);

  // Each seed replaces what the store had, with 0 bytes too (which
  // SetVariable cannot make).
  for (const VariableSeed &v : scenario_.setVariables) {
    const EFI_STATUS status = uefi_.variables().Put({v.vendor, v.name, v.attributes, v.data});
    if (EFI_ERROR(status)) {
      throw std::invalid_argument("the variable store refuses the variable (" +
                                  std::to_string(v.data.size()) + " bytes, attributes " +
                                  uefi::Hex(v.attributes) + "): " + EfiStatusName(status));
    }
  }
}

DxePlatform::~DxePlatform() = default;

EFI_STATUS DxePlatform::StartDriver() {
  // GOPs present before the driver starts are left out, so gopInstructions lists only those that
  // appear while it is being started.
  const size_t gopsBefore = uefi_.gops().size();
  const uefi::DriverRun driver = uefi_.StartDriver(scenario_.image);
  imageHandle_ = driver.imageHandle;
  // A borrowed pointer to the newest image in the machine's list, which must be taken before
  // another image is loaded.
  image_ = machine_.images().back().get();
  run_.entryInstructions = driver.instructions;
  run_.entryStack = driver.stackUsed;
  for (size_t i = gopsBefore; i < uefi_.gops().size(); ++i)
    run_.gopInstructions.push_back(uefi_.gops()[i]->installInstructions());
  // The entry did not return, so run_.entry stays empty; that, not the status given here, is how
  // Run tells this from a driver that itself returned EFI_ABORTED.
  if (driver.outcome.kind != OutcomeKind::Returned) return EFI_ABORTED;
  run_.entry = driver.outcome.status;
  return *run_.entry;
}

uint64_t DxePlatform::InstallGop(const GopSpec &spec) {
  return uefi_.InstallGop(PlatformGop(spec, uefi::GopInstall::OnRequest)).installInstructions();
}

std::vector<uint8_t> DxePlatform::DriverDevicePath() {
  const GuestAddress path = uefi_.FindProtocol(EFI_DEVICE_PATH_PROTOCOL_GUID, imageHandle_);
  std::vector<uint8_t> bytes;
  if (path.isNull()) return bytes;
  GuestMemory &mem = uefi_.memory();
  // The limit is tested before each node, so a path with no end node stops growing once it has
  // 4096 bytes or more; the last node is still copied whole.
  for (GuestAddress node = path; bytes.size() < 4096;) {
    const auto header = mem.Read<EFI_DEVICE_PATH_PROTOCOL>(node);
    // The length is stored low byte first: 2c 01 means 300.
    const uint16_t length = static_cast<uint16_t>(header.Length[0] | (header.Length[1] << 8));
    // A node shorter than its own header is malformed, and one of length 0 would keep the loop on
    // the same address for ever.
    if (length < sizeof header) break;
    const std::vector<uint8_t> n = mem.ReadVector(node, length);
    bytes.insert(bytes.end(), n.begin(), n.end());
    if (header.Type == END_DEVICE_PATH_TYPE && header.SubType == END_ENTIRE_DEVICE_PATH_SUBTYPE)
      break;
    node += length;
  }
  return bytes;
}

bool DxePlatform::OpenBrowser() {
  const PackageList *list = nullptr;
  // The loop does not stop at a match, so with several lists for this driver the last one is used.
  for (const PackageList &l : lists_.lists())
    if (l.driverHandle == imageHandle_) list = &l;
  const GuestAddress access = uefi_.FindProtocol(EFI_HII_CONFIG_ACCESS_PROTOCOL_GUID, imageHandle_);
  if (list == nullptr || access.isNull()) return false;
  access_ = std::make_unique<GuestConfigAccess>(uefi_, access);
  // The browser is built on *access_, so the access object has to be created first.
  browser_ = std::make_unique<FormBrowser>(*access_, DriverDevicePath());
  std::vector<uint8_t> bytes;
  lists_.Export(list->handle, bytes);
  browser_->Open(bytes);
  return true;
}

// The driver's Unload function through UnloadImage, which frees the image
// when it succeeds; nothing when the driver has none or it did not return.
std::optional<EFI_STATUS> DxePlatform::UnloadDriver() {
  const GuestAddress li = uefi_.images().loadedImage(imageHandle_);
  if (li.isNull()) return std::nullopt;
  // Without an Unload function UnloadImage is not called at all, and run_.unload stays empty.
  if (uefi_.memory().Read<uint64_t>(li + offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload)) == 0)
    return std::nullopt;
  const EFI_STATUS status = uefi_.UnloadImage(imageHandle_);
  // If the guest stopped the machine during the unload, the status is not the driver's answer and
  // is not recorded.
  if (machine_.stopped()) return std::nullopt;
  run_.unload = status;
  return status;
}

DxeRun DxePlatform::Run() {
  auto stopped = [&] { return machine_.stopped(); };
  StartDriver();  // the scenario's GOPs come with it, when it says
  // Browsing needs an entry that returned without an error; an empty run_.entry means it never
  // returned.
  if (!stopped() && scenario_.browse && run_.entry && !EFI_ERROR(*run_.entry)) {
    try {
      if (OpenBrowser()) {
        for (const BrowserStep &step : scenario_.steps) {
          if (step.kind == BrowserStep::Kind::Select) {
            browser_->Select(step.prompt, step.option);
          } else {
            browser_->Action(step.prompt);
          }
          // A step may run driver code that stops the machine, and no further step may follow
          // that.
          if (stopped()) break;
        }
        if (!stopped() && scenario_.frontEnd) scenario_.frontEnd(*browser_);
      } else if (!scenario_.steps.empty() || scenario_.frontEnd) {
        run_.browserError = "the driver published no form to browse";
      }
    } catch (const std::runtime_error &e) {
      // A browser failure is recorded rather than passed on, so the unload and the final
      // bookkeeping below still take place.
      run_.browserError = e.what();
    }
  }
  if (!stopped() && scenario_.unload && run_.entry && !EFI_ERROR(*run_.entry)) UnloadDriver();
  // Complete is called only for a run that nothing else ended, and before the outcome is read, so
  // an earlier stop keeps its own outcome.
  if (!stopped()) machine_.Complete();
  run_.outcome = machine_.outcome();
  run_.instructions = machine_.instructionCount();
  // Variables are saved however the run ended, including after a stop.
  uefi_.SaveVariables();
  return run_;
}

void DxePlatform::TakeSnapshot() {
  uefi_.TakeSnapshot();
  lists_.Save();
  pcd_->Save();
  faults_.Save();
}

size_t DxePlatform::RestoreSnapshot() {
  const size_t pages = uefi_.RestoreSnapshot();
  lists_.Restore();
  pcd_->Restore();
  faults_.Restore();
  return pages;
}

}  // namespace corvane::sim::dxe
