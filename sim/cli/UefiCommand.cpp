// SPDX-License-Identifier: BSD-2-Clause
#include "cli/UefiCommand.h"

#include <filesystem>
#include <iostream>
#include <optional>

#include <nlohmann/json.hpp>

#include "cli/CommandLine.h"
#include "cli/ConsoleText.h"
#include "cli/MachineOptions.h"
#include "cli/MemoryReport.h"
#include "cli/OutcomeReport.h"
#include "cli/PathCheck.h"
#include "cli/RunnableImage.h"
#include "cli/ServiceFaultOption.h"
#include "cli/VariableStoreOption.h"
#include "core/CallLog.h"
#include "image/PeFile.h"
#include "uefi/Console.h"
#include "uefi/GraphicsOutput.h"
#include "uefi/MemoryMap.h"
#include "uefi/UefiPlatform.h"

namespace corvane::sim::cli {

namespace {

using uefi::UefiConfig;

// Runs one UEFI application on a simulated platform and reports how it went. DeclareUefiCommand
// binds the command line options to one shared Options object and returns the body that runs after
// parsing. That body lets CheckOptions refuse combinations that cannot work, then RunUefi checks
// the image, builds the platform, starts the application, saves the screenshot and variables, and
// prints the report as text or JSON. The exit code comes from Succeeded, unless an earlier step or
// the saving failed. The graphics settings are read and written through gops.at(0), so the
// configuration must start with at least one entry there.
struct Options {
  UefiConfig config;
  std::optional<std::string> screenshot;
  bool trace = false;
  bool json = false;
  bool memoryMap = false;
  std::vector<ServiceFault> faults;
  std::string image;
};

// Holds the rules that span several options or touch the host's files. It runs once everything is
// parsed, so the order of the options on the command line does not matter.
void CheckOptions(const Options &o, bool gopModeGiven) {
  if (o.image.empty()) throw UsageError("no image given");
  // Modes count from 0: with the two default modes, 0 and 1 pass and 2 is refused.
  if (o.config.gops.at(0).mode >= o.config.gops.at(0).modes.size()) {
    throw UsageError("--gop-mode " + std::to_string(o.config.gops.at(0).mode) +
                     " is out of range: there are " +
                     std::to_string(o.config.gops.at(0).modes.size()) + " modes");
  }
  // gopModeGiven is passed in because the stored mode cannot tell an explicit 0 from the default.
  // The rule also covers --no-gop, which sets the same install value; when both other options are
  // given, the message names --screenshot.
  if (o.config.gops.at(0).install == uefi::GopInstall::OnRequest &&
      (gopModeGiven || o.screenshot)) {
    throw UsageError(std::string("--gop none cannot go with ") +
                     (o.screenshot ? "--screenshot" : "--gop-mode"));
  }
  if (o.config.volume && !std::filesystem::is_directory(*o.config.volume)) {
    throw UsageError("--volume " + o.config.volume->string() + " is not a folder");
  }
  // Both files are checked before the application starts, so a path refused here does not cost a
  // whole run.
  if (o.config.variableFile)
    CheckFileOption("--variables", o.config.variableFile->string(), FileUse::Store);
  if (o.screenshot) CheckFileOption("--screenshot", *o.screenshot, FileUse::Output);
}

// A plain return counts whatever the outcome's kind; without one, only Exited and Completed do.
// The other outcomes end in kExitStopped.
bool Succeeded(const uefi::ApplicationRun &run) {
  return run.returned || run.outcome.kind == OutcomeKind::Exited ||
         run.outcome.kind == OutcomeKind::Completed;
}

int RunUefi(const Options &o, std::ostream &out, std::ostream &err) {
  // Throws UsageError, which is not caught in this function but left to the caller. It comes first
  // so that a refused image never gets a platform built for it.
  CheckRunnableImage(o.image, image::kSubsystemEfiApplication);
  std::unique_ptr<uefi::UefiPlatform> platform;
  try {
    platform = std::make_unique<uefi::UefiPlatform>(o.config);
    // The faults have to be in place before StartApplication, or the application's first calls
    // would go through unfaulted.
    InjectServiceFaults(platform->tables(), o.faults);
  } catch (const std::exception &e) {
    err << "fwsim uefi: " << e.what() << "\n";
    return kExitUsage;
  }
  // Text mode prints each call as it is made. With --json the calls go into the object after the
  // run instead, since loose lines would spoil the single JSON document.
  if (o.trace && !o.json) {
    platform->log().onCall = [&out](const uefi::CallRecord &r) {
      out << "call: " << r.Format() << "\n";
    };
  }

  // The map as the application finds it: its image lies in the image area,
  // which the map has taken from the start.
  const std::vector<uefi::MemoryRange> mapAtStart = platform->memoryMap().ranges();

  uefi::ApplicationRun run;
  // An image that cannot be started ends the command here, with no report printed and no variables
  // saved.
  try {
    run = platform->StartApplication(o.image);
  } catch (const image::ImageError &e) {
    err << "fwsim uefi: " << o.image << ": " << e.what() << "\n";
    return kExitUsage;
  } catch (const SimError &e) {
    err << "fwsim uefi: " << o.image << ": " << e.what() << "\n";
    return kExitUsage;
  }

  // A screenshot or store that cannot be written fails the command; the
  // run's report is printed all the same.
  bool saved = true;
  try {
    // graphics() is used without a test because CheckOptions has refused --screenshot together
    // with a platform that installs no graphics output.
    if (o.screenshot) platform->graphics()->WritePng(*o.screenshot);
    platform->SaveVariables();
  } catch (const std::exception &e) {
    err << "fwsim uefi: " << e.what() << "\n";
    saved = false;
  }

  if (o.json) {
    nlohmann::json j = {{"image", o.image},
                        {"console", platform->console().text()},
                        {"debug_console", platform->machine().console().text()},
                        {"outcome", OutcomeJson(run.outcome)},
                        {"instructions", run.instructions},
                        {"memory", MemoryJson(platform->machine())}};
    // The calls, screenshot and memory_map keys exist only when their options were given, so a
    // reader must not expect them.
    if (o.trace) PutCalls(j, platform->log());
    if (o.screenshot) j["screenshot"] = *o.screenshot;
    // Reports the copy taken before the start, not the map as the application left it.
    if (o.memoryMap) {
      nlohmann::json ranges = nlohmann::json::array();
      for (const uefi::MemoryRange &r : mapAtStart)
        ranges.push_back(WithHexTwins(
            {{"start", r.start}, {"end", r.end()}, {"type", uefi::MemoryTypeName(r.type)}},
            {"start", "end"}));
      j["memory_map"] = ranges;
    }
    // Bytes that are not UTF-8 (a guest may print anything, a path may hold
    // anything) are replaced, not fatal.
    out << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
  } else {
    PrintConsole(out, "console", platform->console().text());
    PrintConsole(out, "debug console", platform->machine().console().text());
    out << "outcome: " << OutcomeText(run.outcome) << "\n";
    out << "instructions: " << run.instructions << "\n";
    if (o.memoryMap) {
      out << "memory map:\n";
      for (const uefi::MemoryRange &r : mapAtStart)
        out << "  " << Hex(r.start) << "-" << Hex(r.end()) << " " << uefi::MemoryTypeName(r.type)
            << "\n";
    }
    PrintMemory(out, platform->machine());
  }
  // A failed save outranks the application's own result: even a run that succeeded then exits with
  // kExitUsage.
  if (!saved) return kExitUsage;
  return Succeeded(run) ? kExitSuccess : kExitStopped;
}

}  // namespace

CommandBody DeclareUefiCommand(OptionSet &options) {
  // Shared between the option callbacks and the returned body. Some options below are bound to
  // plain references into this object, so it has to stay alive until parsing is over; the captured
  // pointers see to that.
  auto o = std::make_shared<Options>();
  options.Text(
      "--volume", [o](const std::string &dir) { o->config.volume = dir; },
      "the host folder that is the application's volume (read-only; paths cannot leave it)", "DIR");
  options.Text(
      "--gop",
      [o](const std::string &text) {
        // Returns early so that "none" is not parsed as a mode list. Giving modes leaves install
        // alone, so --no-gop together with --gop 800x600 still installs no protocol.
        if (text == "none") {
          o->config.gops.at(0).install = uefi::GopInstall::OnRequest;
          return;
        }
        try {
          o->config.gops.at(0).modes = uefi::ParseGopModes(text);
        } catch (const std::invalid_argument &e) {
          // Turns the parser's exception into an error that names the option; the modes stay as
          // they were.
          throw OptionError("--gop", e.what());
        }
      },
      "the graphics modes, PPS pixels per scanline (default 800x600,1024x768), or none for "
      "no graphics output protocol",
      "WxH[/PPS][,WxH[/PPS]...]|none");
  // Stored without a range check, because a later --gop may still change the number of modes.
  // CheckOptions tests it.
  options.Number("--gop-mode", o->config.gops.at(0).mode,
                 "the mode current at start, counted from 0 (default 0)");
  options.Flag(
      "--no-gop", [o] { o->config.gops.at(0).install = uefi::GopInstall::OnRequest; },
      "install no graphics output protocol (the same as --gop none)");
  options.Text(
      "--screenshot", [o](const std::string &path) { o->screenshot = path; },
      "write the framebuffer as a PNG file when the run ends", "FILE.png");
  options.Text(
      "--variables", [o](const std::string &path) { o->config.variableFile = path; },
      "keep the variable store in FILE between runs (created when missing)", "FILE");
  DeclareVariableStoreSize(options, o->config.variableStoreSize);
  DeclareMachineOptions(options, o->config.machine);
  DeclareMemoryCheckOptions(options, o->config.machine);
  options.Flag("--trace", o->trace, "print every service call with its arguments and result");
  DeclareServiceFaultOption(
      options, o->faults, NaturalFailure,
      "make a service fail, on every call or on its N-th, with STATUS (a name or number; "
      "repeatable; without one, the service's natural error: EFI_OUT_OF_RESOURCES for the "
      "allocating ones, EFI_NOT_FOUND for LocateProtocol, EFI_UNSUPPORTED for HandleProtocol "
      "and OpenProtocol, EFI_DEVICE_ERROR for the rest): boot and runtime services "
      "(AllocatePool, AllocatePages, GetMemoryMap, LocateProtocol, HandleProtocol, "
      "OpenProtocol, GetVariable, SetVariable, ...) and protocol members by their own name "
      "(OpenVolume, Open, Read, GetInfo, SetPosition of the volume's files; QueryMode, SetMode "
      "of the graphics output)");
  options.Flag("--json", o->json, "print one JSON object instead of text");
  options.Flag("--memory-map", o->memoryMap,
               "report the memory map as the application found it at its start");
  options.Text("IMAGE", o->image, "the UEFI application image (subsystem 10)", "FILE");
  // Holds options by reference, so the OptionSet must outlive the body. Given is asked when the
  // body runs, as nothing is parsed yet while the options are being declared.
  return [o, &options](std::ostream &out, std::ostream &err) {
    CheckOptions(*o, options.Given("--gop-mode"));
    return RunUefi(*o, out, err);
  };
}

const Command kUefiCommand = {"uefi", "run a UEFI application on the simulated UEFI platform",
                              &DeclareUefiCommand};

int RunUefiCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
  return RunCommand(kUefiCommand, args, out, err);
}

}  // namespace corvane::sim::cli
