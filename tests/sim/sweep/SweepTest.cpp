// SPDX-License-Identifier: BSD-2-Clause
// Every call to a service that can fail, failed once in each scenario: the
// loader booting the demo kernel, PEI dispatch of the status router and
// recorder with reports, and the S3 resume of every example scenario. Each
// run must end in a defined way; the table of endings is printed.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <csignal>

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
#include "uefi/Utf16.h"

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

// --- The sweep itself ------------------------------------------------------

// A run that takes its process down, as Unicorn does on some guest code, is
// counted as that run's undefined ending and the sweep goes on.
TEST(FaultSweep, ARunThatKillsItsProcessIsAnUndefinedEndingOfThatRun) {
  const SweepResult r =
      Sweep({"dies at call 2", [](FaultPlan &plan, const std::string &) -> RunEnding {
               for (int i = 0; i < 3; ++i) (void)plan.Next("AllocatePool");
               if (plan.failCall() == 2) std::raise(SIGSEGV);
               return {Ending::Completed, {}};
             }});
  EXPECT_EQ(r.calls, 3u);
  EXPECT_EQ(r.runs, 3u);
  EXPECT_EQ(r.counts[static_cast<size_t>(Ending::Completed)], 2u);
  ASSERT_EQ(r.undefined.size(), 1u) << Describe(r);
  EXPECT_THAT(r.undefined[0], ::testing::StartsWith("call 2 (AllocatePool, as the run without "
                                                    "faults made it): the emulator failed"));
  EXPECT_THAT(r.undefined[0], ::testing::HasSubstr("signal"));
}

// --- The loader booting the demo kernel ------------------------------------

// The demo kernel and a font: the demo font, or the given font file's bytes.
class LoaderVolume {
 public:
  explicit LoaderVolume(std::optional<std::vector<uint8_t>> font = std::nullopt) {
    static int volumes = 0;
    path_ = fs::temp_directory_path() /
            fmt::format("sweep-volume-{}-{}", ::getpid(), volumes++);
    fs::remove_all(path_);
    fs::create_directories(path_);
    fs::copy_file(CORVANE_DEMO_KERNEL, path_ / "kernel.elf");
    if (font) {
      std::ofstream(path_ / "brix-light18.psf", std::ios::binary)
          .write(reinterpret_cast<const char *>(font->data()),
                 static_cast<std::streamsize>(font->size()));
    } else {
      fs::copy_file(CORVANE_DEMO_FONT, path_ / "brix-light18.psf");
    }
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

SweepScenario LoaderScenario(std::string name, const LoaderVolume &volume) {
  return {std::move(name), [&volume](FaultPlan &plan, const std::string &report) -> RunEnding {
            sim::uefi::UefiPlatform uefi({.volume = volume.path()});
            uefi.tables().SetFaultPlan(&plan);
            const sim::uefi::ApplicationRun run = uefi.StartApplication(CORVANE_LOADER_IMAGE);
            const std::string console = uefi.console().text();
            const std::string kernel = uefi.machine().console().text();
            if (run.outcome.kind == OutcomeKind::Exited) {
              // The kernel's own report says what it was given: it must be the
              // report of the boot without faults, or the kernel was entered
              // with something missing.
              if (report.empty() && run.outcome.exitCode == 0x10) {
                if (console.find(kNoFont) != std::string::npos)
                  return {Ending::Undefined, "the boot without faults found no font"};
                return {Ending::Completed, {}, kernel};
              }
              if (run.outcome.exitCode == 0x10 && kernel == report)
                return {Ending::Completed, {}};
              // The font is optional: without it the loader says so and boots
              // the kernel with everything else in place.
              if (run.outcome.exitCode == 0x10 && console.find(kNoFont) != std::string::npos &&
                  kernel == WithoutFont(report)) {
                return {Ending::Degraded, kNoFont};
              }
              return {Ending::Undefined,
                      fmt::format("kernel entered with a different report (exit 0x{:x}):\n{}"
                                  "the boot without faults reported:\n{}",
                                  run.outcome.exitCode, kernel, report)};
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
  const SweepResult r = Sweep(LoaderScenario("loader boots the demo kernel", volume));
  Record(r);
}

// The font path's other size: a PSF1 font of 512 glyphs (mode bit 0) of 16
// bytes each, which the loader reads into a glyph buffer twice the demo's.
TEST(FaultSweep, LoaderBootingTheDemoKernelWithA512GlyphFont) {
  std::vector<uint8_t> font = {0x36, 0x04, 0x01, 16};
  font.resize(4 + 512 * 16, 0x5A);
  LoaderVolume volume(font);
  const SweepResult r = Sweep(LoaderScenario("loader with a 512-glyph font", volume));
  Record(r);
}

// --- PEI dispatch of the status router and recorder, with reports ----------

RunEnding RunStatusModules(FaultPlan &plan, const std::string &) {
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
                                 [&file](FaultPlan &plan, const std::string &) { return RunS3(file, plan); }});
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

// The driver with 800 x 600 stored, whose form chooses 1024 x 768 and commits.
sim::dxe::DxeScenario CommitOf1024x768() {
  sim::dxe::DxeScenario scenario;
  scenario.image = Image("display-setup.efi");
  scenario.setVariables = {{u"PlatformConfig", kPlatformConfigGuid, 7, kStored800x600}};
  scenario.steps = {{sim::dxe::BrowserStep::Kind::Select,
                     "Change Preferred Resolution for Next Boot", "1024x768"},
                    {sim::dxe::BrowserStep::Kind::Action, "Commit Changes and Exit", ""}};
  return scenario;
}

RunEnding RunDisplaySetup(FaultPlan &plan, const std::string &) {
  sim::dxe::DxeScenario scenario = CommitOf1024x768();
  scenario.unload = true;
  sim::dxe::DxePlatform dxe(std::move(scenario));
  dxe.uefi().tables().SetFaultPlan(&plan);
  const sim::dxe::DxeRun run = dxe.Run();
  if (run.outcome.stopped()) return ClassifyStop(run.outcome, kDisplaySetupAssertions);

  // The variable holds one whole record: the one stored before, or the
  // one the form committed.
  const sim::uefi::Variable *config =
      dxe.uefi().variables().Find(u"PlatformConfig", kPlatformConfigGuid);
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
      return {Ending::Undefined, "a GOP after the unload: " + dxe.machine().outcome().Describe()};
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

// --- display-setup's configuration access, called as the browser calls it --

// The driver after its entry and a GOP, with the form's strings as the
// browser sent them in a round trip that committed 1024 x 768; the stored
// choice is back at 800 x 600 before the calls that are swept.
struct ConfigAccessSetUp {
  std::unique_ptr<sim::dxe::DxePlatform> dxe;
  std::u16string request;        // ExtractConfig's, as the browser fetched the storage
  std::u16string configuration;  // RouteConfig's, as the browser committed
  uint16_t commitQuestion = 0;
};

ConfigAccessSetUp SetUpConfigAccess() {
  ConfigAccessSetUp s{std::make_unique<sim::dxe::DxePlatform>(CommitOf1024x768())};
  const sim::dxe::DxeRun run = s.dxe->Run();
  if (run.outcome.stopped() || !run.browserError.empty() || s.dxe->browser() == nullptr)
    throw sim::SimError("the set-up of the configuration access did not complete");
  for (const sim::dxe::BrowserExchange &e : s.dxe->browser()->exchanges()) {
    if (e.function == "ExtractConfig" && s.request.empty()) s.request = sim::uefi::Utf8ToUtf16(e.sent);
    if (e.function == "RouteConfig") s.configuration = sim::uefi::Utf8ToUtf16(e.sent);
    if (e.function == "Callback")
      s.commitQuestion = static_cast<uint16_t>(std::stoul(e.sent.substr(e.sent.rfind('=') + 1)));
  }
  if (s.request.empty() || s.configuration.empty() || s.commitQuestion == 0)
    throw sim::SimError("the browser's round trip made no ExtractConfig, RouteConfig or Callback");
  s.dxe->uefi().variables().Set(u"PlatformConfig", kPlatformConfigGuid, 7, kStored800x600);
  return s;
}

// ExtractConfig with the browser's request and with its header alone (which
// asks for the whole storage), RouteConfig with the committed configuration,
// Callback with the commit question and with an action the driver does not
// take. A call that fails must say where in its string (Progress inside it)
// and leave the stored choice whole; ExtractConfig's success gives results.
RunEnding RunConfigAccess(FaultPlan &plan, const std::string &) {
  ConfigAccessSetUp s = SetUpConfigAccess();
  sim::dxe::DxePlatform &dxe = *s.dxe;
  dxe.uefi().tables().SetFaultPlan(&plan);
  sim::dxe::GuestConfigAccess &access = *dxe.configAccess();
  std::vector<std::string> errors;
  auto stopped = [&]() -> std::optional<RunEnding> {
    if (!dxe.machine().stopped()) return std::nullopt;
    return ClassifyStop(dxe.machine().outcome(), kDisplaySetupAssertions);
  };
  auto check = [&](const char *what, const std::u16string &sent,
                   const sim::dxe::ConfigAccessPort::Answer &a) -> std::optional<RunEnding> {
    if (!EFI_ERROR(a.status)) {
      if (std::string(what).starts_with("ExtractConfig") && a.text.empty())
        return RunEnding{Ending::Undefined, fmt::format("{} succeeded without results", what)};
      return std::nullopt;
    }
    if (!a.progress || *a.progress > sent.size()) {
      return RunEnding{Ending::Undefined,
                       fmt::format("{} returned {} with Progress outside its string", what,
                                   sim::EfiStatusName(a.status))};
    }
    errors.push_back(fmt::format("{} returned {}", what, sim::EfiStatusName(a.status)));
    return std::nullopt;
  };

  const std::u16string header = s.request.substr(0, s.request.find(u"&OFFSET="));
  const struct {
    const char *what;
    const std::u16string &text;
  } kExtracts[] = {{"ExtractConfig of the browser's request", s.request},
                   {"ExtractConfig of the header alone", header}};
  for (const auto &e : kExtracts) {
    const auto a = access.ExtractConfig(e.text);
    if (auto end = stopped()) return *end;
    if (auto end = check(e.what, e.text, a)) return *end;
  }
  const auto route = access.RouteConfig(s.configuration);
  if (auto end = stopped()) return *end;
  if (auto end = check("RouteConfig", s.configuration, route)) return *end;
  const sim::uefi::Variable *config =
      dxe.uefi().variables().Find(u"PlatformConfig", kPlatformConfigGuid);
  const std::vector<uint8_t> &expected =
      EFI_ERROR(route.status) ? kStored800x600 : kCommitted1024x768;
  if (config == nullptr || config->data != expected) {
    return {Ending::Undefined, fmt::format("PlatformConfig after RouteConfig returned {} is not "
                                           "the expected record",
                                           sim::EfiStatusName(route.status))};
  }

  const auto commit = access.Callback(EFI_BROWSER_ACTION_CHANGED, s.commitQuestion, EFI_IFR_TYPE_ACTION);
  if (auto end = stopped()) return *end;
  if (commit.status != EFI_SUCCESS ||
      commit.actionRequest != EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT) {
    return {Ending::Undefined, "Callback of the commit question did not ask to submit and exit"};
  }
  const auto open = access.Callback(EFI_BROWSER_ACTION_FORM_OPEN, s.commitQuestion, EFI_IFR_TYPE_ACTION);
  if (auto end = stopped()) return *end;
  if (open.status != EFI_UNSUPPORTED)
    return {Ending::Undefined, "Callback of FORM_OPEN returned " + sim::EfiStatusName(open.status)};

  if (!errors.empty()) return {Ending::ErrorReturned, errors.front()};
  return {Ending::Completed, {}};
}

TEST(FaultSweep, DisplaySetupConfigurationAccessCalledByTheBrowser) {
  const SweepResult r =
      Sweep({"display-setup config access callbacks", RunConfigAccess});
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
