#include "cli/UefiCommand.h"

#include <charconv>
#include <filesystem>
#include <iostream>
#include <optional>

#include <nlohmann/json.hpp>

#include "image/PeFile.h"
#include "uefi/Console.h"
#include "uefi/GraphicsOutput.h"
#include "core/EfiStatus.h"
#include "uefi/UefiPlatform.h"

namespace corvane::sim::cli {

namespace {

using uefi::UefiConfig;

struct Options {
  UefiConfig config;
  std::optional<std::string> screenshot;
  bool trace = false;
  bool json = false;
  std::string image;
};

struct UsageError {
  std::string message;
};

uint64_t Number(const std::string &option, const std::string &text) {
  uint64_t value = 0;
  const auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (ec != std::errc() || end != text.data() + text.size()) {
    throw UsageError{option + " needs a number, not \"" + text + "\""};
  }
  return value;
}

Options Parse(const std::vector<std::string> &args) {
  Options o;
  bool gopModeGiven = false;
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string &a = args[i];
    auto value = [&]() -> const std::string & {
      if (i + 1 >= args.size()) throw UsageError{a + " needs a value"};
      return args[++i];
    };
    if (a == "--volume") {
      o.config.volume = value();
    } else if (a == "--gop") {
      try {
        o.config.gopModes = uefi::ParseGopModes(value());
      } catch (const std::invalid_argument &e) {
        throw UsageError{std::string("--gop: ") + e.what()};
      }
    } else if (a == "--gop-mode") {
      o.config.gopMode = static_cast<uint32_t>(Number(a, value()));
      gopModeGiven = true;
    } else if (a == "--no-gop") {
      o.config.gop = false;
    } else if (a == "--screenshot") {
      o.screenshot = value();
    } else if (a == "--variables") {
      o.config.variableFile = value();
    } else if (a == "--trace") {
      o.trace = true;
    } else if (a == "--json") {
      o.json = true;
    } else if (a == "--help" || a == "-h") {
      throw UsageError{};
    } else if (!a.empty() && a[0] == '-') {
      throw UsageError{"unknown option " + a};
    } else if (o.image.empty()) {
      o.image = a;
    } else {
      throw UsageError{"more than one image given (" + o.image + ", " + a + ")"};
    }
  }
  if (o.image.empty()) throw UsageError{"no image given"};
  if (o.config.gopMode >= o.config.gopModes.size()) {
    throw UsageError{"--gop-mode " + std::to_string(o.config.gopMode) +
                     " is out of range: there are " + std::to_string(o.config.gopModes.size()) +
                     " modes"};
  }
  if (!o.config.gop && (gopModeGiven || o.screenshot)) {
    throw UsageError{std::string("--no-gop cannot go with ") +
                     (o.screenshot ? "--screenshot" : "--gop-mode")};
  }
  if (o.config.volume && !std::filesystem::is_directory(*o.config.volume)) {
    throw UsageError{"--volume " + o.config.volume->string() + " is not a folder"};
  }
  return o;
}

nlohmann::json OutcomeJson(const uefi::ApplicationRun &run) {
  if (run.returned) {
    return {
        {"kind", "returned"}, {"status", run.status}, {"status_name", EfiStatusName(run.status)}};
  }
  const Outcome &o = run.outcome;
  switch (o.kind) {
    case OutcomeKind::Exited:
      return {{"kind", "exited"}, {"code", o.exitCode}};
    case OutcomeKind::Halted:
      return {{"kind", "halted"}, {"detail", o.detail}, {"assertion", o.assertion}};
    case OutcomeKind::Fault:
      return {{"kind", "fault"}, {"detail", o.detail}};
    case OutcomeKind::OutOfBudget:
      return {{"kind", "out_of_budget"}, {"detail", o.detail}};
    default:
      return {{"kind", OutcomeKindName(o.kind)}, {"detail", o.detail}};
  }
}

std::string OutcomeText(const uefi::ApplicationRun &run) {
  if (run.returned) return "returned " + EfiStatusName(run.status);
  return run.outcome.describe();
}

bool Succeeded(const uefi::ApplicationRun &run) {
  return run.returned || run.outcome.kind == OutcomeKind::Exited ||
         run.outcome.kind == OutcomeKind::Completed;
}

}  // namespace

const char *UefiCommandUsage() {
  return "usage: fwsim uefi [--volume DIR] [--gop WxH[/PPS][,WxH[/PPS]...]] [--gop-mode N] "
         "[--no-gop]\n"
         "                  [--screenshot FILE.png] [--variables FILE] [--trace] [--json] IMAGE\n";
}

int RunUefiCommand(const std::vector<std::string> &args, std::ostream &out, std::ostream &err) {
  Options o;
  try {
    o = Parse(args);
  } catch (const UsageError &e) {
    if (!e.message.empty()) err << "fwsim uefi: " << e.message << "\n";
    err << UefiCommandUsage();
    return e.message.empty() ? 0 : 2;
  }

  Machine machine;
  std::unique_ptr<uefi::UefiPlatform> platform;
  try {
    platform = std::make_unique<uefi::UefiPlatform>(machine, o.config);
  } catch (const std::exception &e) {
    err << "fwsim uefi: " << e.what() << "\n";
    return 2;
  }
  if (o.trace && !o.json) {
    platform->log().onCall = [&out](const uefi::CallRecord &r) {
      out << "call: " << r.Format() << "\n";
    };
  }

  uefi::ApplicationRun run;
  try {
    run = platform->StartApplication(o.image);
  } catch (const image::ImageError &e) {
    err << "fwsim uefi: " << o.image << ": " << e.what() << "\n";
    return 2;
  } catch (const SimError &e) {
    err << "fwsim uefi: " << o.image << ": " << e.what() << "\n";
    return 2;
  }

  try {
    if (o.screenshot) platform->graphics()->WritePng(*o.screenshot);
    platform->SaveVariables();
  } catch (const std::exception &e) {
    err << "fwsim uefi: " << e.what() << "\n";
  }

  if (o.json) {
    nlohmann::json j = {{"image", o.image},
                        {"console", platform->console().text()},
                        {"debug_console", machine.console().text()},
                        {"outcome", OutcomeJson(run)},
                        {"instructions", run.instructions}};
    if (o.trace) {
      nlohmann::json calls = nlohmann::json::array();
      for (const auto &r : platform->log().records()) calls.push_back(r.ToJson());
      j["calls"] = calls;
    }
    if (o.screenshot) j["screenshot"] = *o.screenshot;
    out << j.dump(2) << "\n";
  } else {
    out << "console:\n" << platform->console().text();
    if (!platform->console().text().empty() && platform->console().text().back() != '\n')
      out << "\n";
    out << "debug console:\n" << machine.console().text();
    if (!machine.console().text().empty() && machine.console().text().back() != '\n') out << "\n";
    out << "outcome: " << OutcomeText(run) << "\n";
    out << "instructions: " << run.instructions << "\n";
  }
  return Succeeded(run) ? 0 : 1;
}

}  // namespace corvane::sim::cli
