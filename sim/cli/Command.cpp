#include "cli/Command.h"

#include <ostream>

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

int UsageFailure(std::ostream &err, const std::string &who, const std::string &message,
                 bool hint = true) {
  err << who << ": " << message << "\n";
  if (hint) err << "run \"" << who << " --help\" to list the options\n";
  return kExitUsage;
}

// The body runs in a child process, so that an emulator that dies takes only
// the child with it (cli/ChildRun.h).
int RunBody(const Command &command, const CommandBody &plainBody, const OptionSet &options,
            const ChildLimits &limits, const InspectionOptions &inspection, std::ostream &out,
            std::ostream &err) {
  const std::string who = std::string("fwsim ") + command.name;
  const CommandBody body = Inspected(plainBody, inspection, who);
  auto guarded = [&](std::ostream &o, std::ostream &e) {
    try {
      return body(o, e);
    } catch (const UsageError &x) {
      return UsageFailure(e, who, x.what(), false);
    }
  };
  ChildLimits childLimits = limits;
  const bool interactive = command.interactiveFlag && options.Given(command.interactiveFlag);
  // Time spent at a debugger's prompt is the user's too.
  if ((interactive || inspection.gdb) && !options.Given("--timeout")) childLimits.timeoutSeconds = 0;
  const int code = RunInChild(
      guarded,
      {.json = options.Given("--json"), .limits = childLimits, .terminal = interactive}, out,
      err);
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
  if (!parsed.error.empty()) return UsageFailure(err, who, parsed.error);
  if (std::string left = LeftOverMessage(parsed.leftOver); !left.empty())
    return UsageFailure(err, who, left);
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
  const ParsedLine parsed = line.Parse(args);
  if (parsed.help) {
    out << *parsed.help;
    return kExitSuccess;
  }
  const std::string who =
      parsed.subcommand ? std::string("fwsim ") + commands[*parsed.subcommand].name : "fwsim";
  if (!parsed.error.empty()) return UsageFailure(err, who, parsed.error);
  if (!parsed.subcommand) {
    std::string left = LeftOverMessage(parsed.leftOver);
    if (left.starts_with("unexpected argument ")) left = "unknown command " + parsed.leftOver[0];
    return UsageFailure(err, "fwsim", left.empty() ? "no command given" : left);
  }
  if (std::string left = LeftOverMessage(parsed.leftOver); !left.empty())
    return UsageFailure(err, who, left);
  const Subcommand &s = subcommands[*parsed.subcommand];
  return RunBody(commands[*parsed.subcommand], s.body, *s.options, *s.limits, *s.inspection, out,
                 err);
}

}  // namespace corvane::sim::cli
