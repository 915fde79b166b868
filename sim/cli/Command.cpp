// SPDX-License-Identifier: BSD-2-Clause
#include "cli/Command.h"

#include <algorithm>
#include <ostream>
#include <streambuf>

#include <nlohmann/json.hpp>

#include "cli/BuildVersion.h"
#include "cli/ChildRun.h"
#include "cli/CommandLine.h"
#include "cli/Inspection.h"

namespace corvane::sim::cli {
namespace {

// Words left over after parsing: an option nobody declared, or one argument too many.
std::string LeftOverMessage(const std::vector<std::string> &rest) {
  if (rest.empty()) return "";
  if (rest.front().starts_with("-")) return "unknown option " + rest.front();
  return "unexpected argument " + rest.front();
}

// The report of a run refused with exit 2 when --json asked for one.
void PrintUsageJson(std::ostream &out, const std::string &message) {
  const nlohmann::json j = {{"error", {{"kind", "usage"}, {"message", message}}}};
  out << j.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << "\n";
}

// Whether the words ask for JSON: for a line that does not parse, --json
// among them is taken at its word.
bool AsksForJson(const std::vector<std::string> &words) {
  return std::find(words.begin(), words.end(), "--json") != words.end();
}

int UsageFailure(std::ostream &err, const std::string &who, const std::string &message,
                 bool hint = true, std::ostream *json = nullptr) {
  err << who << ": " << message << "\n";
  if (hint) err << "run \"" << who << " --help\" to list the options\n";
  if (json) PrintUsageJson(*json, message);
  return kExitUsage;
}

// Passes everything on to another stream and keeps a copy of the first
// line, and whether anything came at all.
class CopyingBuffer : public std::streambuf {
 public:
  explicit CopyingBuffer(std::streambuf *to) : to_(to) {}
  bool written() const { return written_; }
  const std::string &firstLine() const { return firstLine_; }

 protected:
  int_type overflow(int_type c) override {
    if (traits_type::eq_int_type(c, traits_type::eof())) return traits_type::not_eof(c);
    Keep(traits_type::to_char_type(c));
    return to_->sputc(traits_type::to_char_type(c));
  }
  std::streamsize xsputn(const char *s, std::streamsize n) override {
    for (std::streamsize i = 0; i < n; ++i) Keep(s[i]);
    return to_->sputn(s, n);
  }
  int sync() override { return to_->pubsync(); }

 private:
  void Keep(char c) {
    written_ = true;
    if (lineDone_) return;
    if (c == '\n') {
      lineDone_ = true;
    } else {
      firstLine_ += c;
    }
  }

  std::streambuf *to_;
  bool written_ = false, lineDone_ = false;
  std::string firstLine_;
};

// A body's exit 2 with --json: when it wrote no report of its own, its
// first error line, without the command's name, is the error's message.
int WithUsageJson(const CommandBody &body, const std::string &who, std::ostream &out,
                  std::ostream &err) {
  CopyingBuffer outCopy(out.rdbuf()), errCopy(err.rdbuf());
  std::ostream o(&outCopy), e(&errCopy);
  const int code = body(o, e);
  o.flush();
  e.flush();
  if (code != kExitUsage || outCopy.written()) return code;
  std::string message = errCopy.firstLine();
  if (message.starts_with(who + ": ")) message.erase(0, who.size() + 2);
  PrintUsageJson(out, message);
  return code;
}

// The body runs in a child process, so that an emulator that dies takes only
// the child with it (cli/ChildRun.h).
int RunBody(const Command &command, const CommandBody &plainBody, const OptionSet &options,
            const ChildLimits &limits, const InspectionOptions &inspection, std::ostream &out,
            std::ostream &err) {
  const std::string who = std::string("fwsim ") + command.name;
  const CommandBody body = Inspected(plainBody, inspection, who);
  const bool json = options.Given("--json");
  auto guarded = [&](std::ostream &o, std::ostream &e) {
    auto run = [&](std::ostream &o2, std::ostream &e2) {
      try {
        return body(o2, e2);
      } catch (const UsageError &x) {
        return UsageFailure(e2, who, x.what(), false);
      } catch (const OptionError &x) {  // a value read once the options are all known
        return UsageFailure(e2, who, x.what(), false);
      } catch (const Interrupted &x) {
        e2 << who << ": " << x.what() << "\n";
        return kExitInterrupted;
      }
    };
    return json ? WithUsageJson(run, who, o, e) : run(o, e);
  };
  ChildLimits childLimits = limits;
  const bool interactive = command.interactiveFlag && options.Given(command.interactiveFlag);
  // Time spent at a debugger's prompt is the user's too.
  if ((interactive || inspection.gdb) && !options.Given("--timeout"))
    childLimits.timeoutSeconds = 0;
  const int code =
      RunInChild(guarded, {.json = json, .limits = childLimits, .terminal = interactive}, out, err);
  // A report that did not reach its reader (a full disk, a closed pipe) is a failure.
  out.flush();
  if (!out) return UsageFailure(err, who, "cannot write the output", false);
  return code;
}

}  // namespace

int RunCommand(const Command &command, const std::vector<std::string> &args, std::ostream &out,
               std::ostream &err) {
  const std::string who = std::string("fwsim ") + command.name;
  CommandLine line(command.summary, who);
  OptionSet &options = line.options();
  CommandBody body = command.declare(options);
  std::shared_ptr<ChildLimits> limits = DeclareChildOptions(options);
  std::shared_ptr<InspectionOptions> inspection = DeclareInspectionOptions(options);
  const ParsedLine parsed = line.Parse(args);
  if (parsed.help) {
    out << *parsed.help;
    return kExitSuccess;
  }
  std::ostream *json = AsksForJson(args) ? &out : nullptr;
  if (!parsed.error.empty()) return UsageFailure(err, who, parsed.error, true, json);
  if (std::string left = LeftOverMessage(parsed.leftOver); !left.empty())
    return UsageFailure(err, who, left, true, json);
  return RunBody(command, body, options, *limits, *inspection, out, err);
}

int RunFwsim(std::span<const Command> commands, const std::vector<std::string> &args,
             std::ostream &out, std::ostream &err) {
  CommandLine line("Runs firmware images on an emulated x86-64 processor against platform models.",
                   "fwsim");
  struct Subcommand {
    const OptionSet *options;
    CommandBody body;
    std::shared_ptr<ChildLimits> limits;
    std::shared_ptr<InspectionOptions> inspection;
  };
  std::vector<Subcommand> subcommands;
  for (const Command &c : commands) {
    OptionSet &options = line.AddSubcommand(c.name, c.summary);
    CommandBody body = c.declare(options);
    std::shared_ptr<ChildLimits> limits = DeclareChildOptions(options);
    subcommands.push_back(
        {&options, std::move(body), std::move(limits), DeclareInspectionOptions(options)});
  }
  bool version = false;
  line.options().Flag("--version", version,
                      "print the version and the git revision it was built from");
  const ParsedLine parsed = line.Parse(args);
  if (parsed.help) {
    out << *parsed.help;
    return kExitSuccess;
  }
  const std::string who =
      parsed.subcommand ? std::string("fwsim ") + commands[*parsed.subcommand].name : "fwsim";
  std::ostream *json = AsksForJson(args) ? &out : nullptr;
  if (!parsed.error.empty()) return UsageFailure(err, who, parsed.error, true, json);
  if (!parsed.subcommand) {
    if (version && parsed.leftOver.empty()) {
      out << "fwsim " << BuildVersion() << "\n";
      return kExitSuccess;
    }
    std::string left = LeftOverMessage(parsed.leftOver);
    if (left.starts_with("unexpected argument ")) left = "unknown command " + parsed.leftOver[0];
    return UsageFailure(err, "fwsim", left.empty() ? "no command given" : left, true, json);
  }
  if (std::string left = LeftOverMessage(parsed.leftOver); !left.empty())
    return UsageFailure(err, who, left, true, json);
  const Subcommand &s = subcommands[*parsed.subcommand];
  return RunBody(commands[*parsed.subcommand], s.body, *s.options, *s.limits, *s.inspection, out,
                 err);
}

}  // namespace corvane::sim::cli
