// Every call to a service that can fail, failed once in each scenario: the
// loader booting the demo kernel, PEI dispatch of the status router and
// recorder with reports, and the S3 resume of every example scenario. Each
// run must end in a defined way; the table of endings is printed.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iostream>
#include <optional>

#include <fmt/format.h>

#include "Pi/PiStatusCode.h"
#include "Sweep.h"
#include "core/EfiStatus.h"
#include "core/Guid.h"
#include "dxe/DxePlatform.h"
#include "pei/PeiFoundation.h"
#include "s3/S3Platform.h"
#include "uefi/Console.h"
#include "uefi/UefiPlatform.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;
using sim::FaultPlan;
using sim::OutcomeKind;

std::string Image(const std::string &name) { return std::string(CORVANE_IMAGE_DIR) + "/" + name; }

// The assertions a run may halt on, by scenario family ("file: condition").
const std::set<std::string> kLoaderAssertions = {};
// The router's packet HOB (CreateHob's own check halts first), its two
// installs, the recorder's locate of the router's PPI, its log HOB and its
// registration.
const std::set<std::string> kStatusAssertions = {
    "firmware/support/src/Hob.cpp: Hob != ((void *) 0)",
    "firmware/status-router/StatusRouter.cpp: !EFI_ERROR (Status)",
    "firmware/status-recorder/StatusRecorder.cpp: !EFI_ERROR (Status)",
};
// Every failure of the resume path halts: the status modules' checks, and
// sleep-resume's install, lock box restores, pool and the waking-vector
// decision.
std::set<std::string> S3Assertions() {
  std::set<std::string> all = kStatusAssertions;
  all.insert({
      "firmware/sleep-resume/S3Resume.cpp: !EFI_ERROR (Status)",
      "firmware/sleep-resume/BootScript.cpp: !EFI_ERROR (Status)",
      "firmware/sleep-resume/BootScript.cpp: ((BOOLEAN)(0==1))",
      "firmware/sleep-resume/WakingVector.cpp: !EFI_ERROR (Status)",
      "firmware/sleep-resume/WakingVector.cpp: ((BOOLEAN)(0==1))",
  });
  return all;
}
const std::set<std::string> kS3Assertions = S3Assertions();

std::vector<SweepResult> &Table() {
  static std::vector<SweepResult> table;
  return table;
}

// Keeps a sweep's row for the table and checks it: the scenario makes calls
// that can fail, the run without faults does all it sets out to do (unless
// the scenario may end otherwise on purpose), and no run ends undefined.
void Record(const SweepResult &r, bool baselineCompletes = true) {
  Table().push_back(r);
  EXPECT_GT(r.calls, 0u) << r.scenario;
  if (baselineCompletes) {
    EXPECT_EQ(r.baseline.kind, Ending::Completed)
        << r.scenario << " without faults: " << r.baseline.detail;
  }
  EXPECT_TRUE(r.undefined.empty()) << Describe(r);
  if (getenv("SWEEP_DETAIL")) std::cout << Describe(r);
}

// Reports every entry that gave an error back, or none when all succeeded.
std::optional<RunEnding> EntryErrors(const sim::PeiFoundation &pei) {
  for (const sim::EntryStatus &e : pei.entries()) {
    if (e.status != EFI_SUCCESS) {
      return RunEnding{Ending::ErrorReturned,
                       fmt::format("{} returned {}", e.image, sim::EfiStatusName(e.status))};
    }
  }
  return std::nullopt;
}

// --- The loader booting the demo kernel ------------------------------------

class LoaderVolume {
 public:
  LoaderVolume() {
    path_ = fs::temp_directory_path() / ("sweep-volume-" + std::to_string(::getpid()));
    fs::remove_all(path_);
    fs::create_directories(path_);
    fs::copy_file(CORVANE_DEMO_KERNEL, path_ / "kernel.elf");
    fs::copy_file(CORVANE_DEMO_FONT, path_ / "brix-light18.psf");
  }
  ~LoaderVolume() { fs::remove_all(path_); }
  const fs::path &path() const { return path_; }

 private:
  fs::path path_;
};

// The first line of the console that starts with the loader's fatal prefix.
std::string FatalLine(const std::string &console) {
  const size_t at = console.find("FATAL ERROR");
  if (at == std::string::npos) return {};
  return console.substr(at, console.find('\r', at) - at);
}

constexpr const char *kNoFont = "Font is invalid or wasn't found.";

// The kernel's report of the boot without faults, as it reads without a font.
std::string WithoutFont(std::string report) {
  const size_t at = report.find("font=");
  if (at == std::string::npos) return report;
  const size_t end = report.find_first_of("\r\n", at);
  return report.replace(at, end - at, "font=none");
}

SweepScenario LoaderScenario(const LoaderVolume &volume) {
  auto report = std::make_shared<std::optional<std::string>>();
  return {"loader boots the demo kernel", [&volume, report](FaultPlan &plan) -> RunEnding {
            sim::uefi::UefiPlatform uefi({.volume = volume.path()});
            uefi.tables().SetFaultPlan(&plan);
            const sim::uefi::ApplicationRun run = uefi.StartApplication(CORVANE_LOADER_IMAGE);
            const std::string console = uefi.console().text();
            const std::string kernel = uefi.machine().console().text();
            if (run.outcome.kind == OutcomeKind::Exited) {
              // The kernel's own report says what it was given: it must be the
              // report of the boot without faults, or the kernel was entered
              // with something missing.
              if (!report->has_value()) *report = kernel;
              if (run.outcome.exitCode == 0x10 && kernel == **report)
                return {Ending::Completed, {}};
              // The font is optional: without it the loader says so and boots
              // the kernel with everything else in place.
              if (run.outcome.exitCode == 0x10 && console.find(kNoFont) != std::string::npos &&
                  kernel == WithoutFont(**report)) {
                return {Ending::Degraded, kNoFont};
              }
              return {Ending::Undefined,
                      fmt::format("kernel entered with a different report (exit 0x{:x}):\n{}"
                                  "the boot without faults reported:\n{}",
                                  run.outcome.exitCode, kernel, **report)};
            }
            if (run.returned && run.status != EFI_SUCCESS) {
              const std::string fatal = FatalLine(console);
              if (!fatal.empty()) return {Ending::FatalMessage, fatal};
              return {Ending::Undefined,
                      fmt::format("returned {} without a fatal message; console:\n{}",
                                  sim::EfiStatusName(run.status), console)};
            }
            if (run.returned) return {Ending::Undefined, "returned EFI_SUCCESS without a boot"};
            return ClassifyStop(run.outcome, kLoaderAssertions);
          }};
}

TEST(FaultSweep, LoaderBootingTheDemoKernel) {
  LoaderVolume volume;
  const SweepResult r = Sweep(LoaderScenario(volume));
  Record(r);
}

// --- PEI dispatch of the status router and recorder, with reports ----------

RunEnding RunStatusModules(FaultPlan &plan) {
  sim::PeiFoundation pei;
  pei.tables().SetFaultPlan(&plan);
  pei.Dispatch({Image("status-router.efi"), Image("status-recorder.efi")});
  if (pei.machine().outcome().kind != OutcomeKind::Completed) {
    return ClassifyStop(pei.machine().outcome(), kStatusAssertions);
  }
  const std::optional<RunEnding> error = EntryErrors(pei);
  // Reports reach whatever the dispatch left installed, error or not.
  const struct {
    EFI_STATUS_CODE_TYPE type;
    EFI_STATUS_CODE_VALUE value;
  } kReports[] = {
      {EFI_PROGRESS_CODE, 0x03020001},
      {EFI_ERROR_CODE | EFI_ERROR_MAJOR, 0x03058002},
      {EFI_PROGRESS_CODE, 0x03020002},
  };
  for (const auto &report : kReports) {
    pei.ReportStatusCode(report.type, report.value, 0);
    if (pei.machine().outcome().stopped()) {
      return ClassifyStop(pei.machine().outcome(), kStatusAssertions);
    }
  }
  if (error) return *error;
  return {Ending::Completed, {}};
}

TEST(FaultSweep, PeiDispatchOfRouterAndRecorderWithReports) {
  const SweepResult r = Sweep({"PEI router and recorder with reports", RunStatusModules});
  Record(r);
}

// --- The S3 resume of every example scenario -------------------------------

RunEnding RunS3(const std::string &scenarioFile, FaultPlan &plan) {
  sim::PeiFoundation pei;
  sim::s3::S3Platform s3(pei, sim::s3::LoadScenario(scenarioFile));
  pei.tables().SetFaultPlan(&plan);
  pei.Dispatch(
      {Image("status-router.efi"), Image("status-recorder.efi"), Image("sleep-resume.efi")});
  if (pei.machine().outcome().kind != OutcomeKind::Completed) {
    return ClassifyStop(pei.machine().outcome(), kS3Assertions, /*bareHalt=*/true);
  }
  if (std::optional<RunEnding> error = EntryErrors(pei)) return *error;
  s3.Resume();
  const sim::Outcome &outcome = pei.machine().outcome();
  if (outcome.kind == OutcomeKind::Woke) return {Ending::Completed, {}};
  if (outcome.kind == OutcomeKind::Arrived && outcome.probe.ends_with("waking_vector")) {
    return {Ending::Completed, {}};
  }
  // sleep-resume halts on purpose where the operating system cannot be woken.
  return ClassifyStop(outcome, kS3Assertions, /*bareHalt=*/true);
}

std::vector<std::string> S3Examples() {
  std::vector<std::string> files;
  for (const auto &entry : fs::directory_iterator(CORVANE_SOURCE_DIR "/examples/s3")) {
    if (entry.path().extension() == ".json") files.push_back(entry.path().string());
  }
  std::sort(files.begin(), files.end());
  return files;
}

TEST(FaultSweep, S3ResumeOfEveryExampleScenario) {
  const std::vector<std::string> files = S3Examples();
  ASSERT_FALSE(files.empty());
  for (const std::string &file : files) {
    const SweepResult r = Sweep({"S3 " + fs::path(file).stem().string(),
                                 [&file](FaultPlan &plan) { return RunS3(file, plan); }});
    // Some examples end in sleep-resume's halt on purpose, faults or not.
    Record(r, /*baselineCompletes=*/false);
  }
}

// --- The display setup driver: entry, GOP arrival, form round trip, unload --

const EFI_GUID kPlatformConfigGuid = {
    0x7235C51C, 0x0C80, 0x4CAB, {0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1}};
// The stored choice before the run (800 x 600) and the one the form commits.
const std::vector<uint8_t> kStored800x600 = {0x20, 0x03, 0x00, 0x00, 0x58, 0x02, 0x00, 0x00};
const std::vector<uint8_t> kCommitted1024x768 = {0x00, 0x04, 0x00, 0x00, 0x00, 0x03, 0x00, 0x00};
// The protocols and the loaded image located at the entry, the pool for a
// variable's record, the configuration database's protocol and its two sets.
const std::set<std::string> kDisplaySetupAssertions = {
    "firmware/display-setup/DisplaySetupEntry.cpp: !EFI_ERROR (Status)",
    "firmware/display-setup/PlatformConfig.cpp: *Value != ((void *) 0)",
    "firmware/display-setup/ApplyPlatformConfig.cpp: !EFI_ERROR (Status)",
    "firmware/display-setup/ApplyPlatformConfig.cpp: !RETURN_ERROR (PcdStatus)",
};

// The first protocol interface that lies inside the image, as text, or "".
std::string InterfaceInImage(sim::dxe::DxePlatform &dxe) {
  const sim::LoadedImage *image = dxe.image();
  if (image == nullptr) return {};
  for (const sim::uefi::Handle &h : dxe.uefi().protocols().handles()) {
    for (const sim::uefi::ProtocolEntry &p : h.protocols) {
      if (image->Contains(sim::GuestAddress(p.interface))) {
        return fmt::format("{} on handle {} at {}", sim::FormatGuid(p.guid), sim::Hex(h.value),
                           sim::Hex(p.interface));
      }
    }
  }
  return {};
}

RunEnding RunDisplaySetup(FaultPlan &plan) {
  sim::dxe::DxeScenario scenario;
  scenario.image = Image("display-setup.efi");
  scenario.setVariables = {{u"PlatformConfig", kPlatformConfigGuid, 7, kStored800x600}};
  scenario.steps = {{sim::dxe::BrowserStep::Kind::Select,
                     "Change Preferred Resolution for Next Boot", "1024x768"},
                    {sim::dxe::BrowserStep::Kind::Action, "Commit Changes and Exit", ""}};
  scenario.unload = true;
  sim::dxe::DxePlatform dxe(std::move(scenario));
  dxe.uefi().tables().SetFaultPlan(&plan);
  const sim::dxe::DxeRun run = dxe.Run();
  if (run.outcome.stopped()) return ClassifyStop(run.outcome, kDisplaySetupAssertions);

  // The variable holds one whole record: the one stored before, or the
  // one the form committed.
  const sim::uefi::Variable *config =
      dxe.uefi().variables().find(u"PlatformConfig", kPlatformConfigGuid);
  if (config == nullptr) return {Ending::Undefined, "PlatformConfig is gone"};
  if (config->data != kStored800x600 && config->data != kCommitted1024x768) {
    return {Ending::Undefined,
            fmt::format("PlatformConfig half-written: {} bytes", config->data.size())};
  }
  // A driver that is gone (its entry failed, or it unloaded) leaves no
  // protocol behind whose interface is its own memory, and no notify
  // function that a later GOP would call.
  const bool gone = (run.entry && EFI_ERROR(*run.entry)) || run.unload == EFI_SUCCESS;
  if (gone) {
    if (const std::string left = InterfaceInImage(dxe); !left.empty()) {
      return {Ending::Undefined, "protocol left installed over the unloaded image: " + left};
    }
    dxe.InstallGop({{{640, 480, 0}}, std::nullopt});
    if (dxe.machine().stopped()) {
      return {Ending::Undefined, "a GOP after the unload: " + dxe.machine().outcome().describe()};
    }
  }
  if (run.entry && EFI_ERROR(*run.entry)) {
    return {Ending::ErrorReturned, "entry returned " + sim::EfiStatusName(*run.entry)};
  }
  if (run.unload && EFI_ERROR(*run.unload)) {
    return {Ending::ErrorReturned, "Unload returned " + sim::EfiStatusName(*run.unload)};
  }
  if (!run.browserError.empty()) return {Ending::Degraded, "browser: " + run.browserError};
  if (config->data != kCommitted1024x768) return {Ending::Degraded, "the choice was not stored"};
  return {Ending::Completed, {}};
}

TEST(FaultSweep, DisplaySetupEntryGopFormAndUnload) {
  const SweepResult r = Sweep({"display-setup entry, GOP, form, unload", RunDisplaySetup});
  Record(r);
}

// Prints the table once every sweep above has run.
class PrintTable : public ::testing::Environment {
 public:
  void TearDown() override {
    if (!Table().empty()) std::cout << "\n" << FormatTable(Table());
  }
};
const auto *const kPrintTable = ::testing::AddGlobalTestEnvironment(new PrintTable);

}  // namespace
}  // namespace corvane::test
