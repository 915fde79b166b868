#include "cli/Command.h"

#include <CLI/CLI.hpp>
#include <algorithm>
#include <ostream>

#include "cli/ChildRun.h"

namespace corvane::sim::cli {
namespace {

// CLI11 takes the words last first.
void Parse(CLI::App &app, const std::vector<std::string> &args) {
  std::vector<std::string> reversed(args.rbegin(), args.rend());
  app.parse(reversed);
}

// Words left over after parsing: an option nobody declared, or one argument too many.
std::string LeftOverMessage(const CLI::App &app) {
  const std::vector<std::string> rest = app.remaining();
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
int RunBody(const CommandBody &body, const CLI::App &app, const std::string &who,
            const ChildLimits &limits, std::ostream &out, std::ostream &err) {
  auto guarded = [&](std::ostream &o, std::ostream &e) {
    try {
      return body(o, e);
    } catch (const UsageError &x) {
      return UsageFailure(e, who, x.what(), false);
    }
  };
  const CLI::Option *json = app.get_option_no_throw("--json");
  // Time spent at an interactive screen is the user's: no wall-clock limit
  // unless one was asked for.
  ChildLimits childLimits = limits;
  const CLI::Option *browse = app.get_option_no_throw("--browse");
  const CLI::Option *timeout = app.get_option_no_throw("--timeout");
  if (browse && browse->count() > 0 && timeout && timeout->count() == 0)
    childLimits.timeoutSeconds = 0;
  const int code =
      RunInChild(guarded, {.json = json && json->count() > 0, .limits = childLimits}, out, err);
  // A report that did not reach its reader (a full disk, a closed pipe) is a failure.
  out.flush();
  if (!out) return UsageFailure(err, who, "cannot write the output", false);
  return code;
}

}  // namespace

int RunCommand(const Command &command, const std::vector<std::string> &args, std::ostream &out,
               std::ostream &err) {
  const std::string who = std::string("fwsim ") + command.name;
  CLI::App app(command.summary, who);
  app.allow_extras();
  CommandBody body = command.declare(app);
  std::shared_ptr<ChildLimits> limits = DeclareChildOptions(app);
  try {
    Parse(app, args);
  } catch (const CLI::CallForHelp &) {
    out << app.help();
    return kExitSuccess;
  } catch (const CLI::ParseError &e) {
    return UsageFailure(err, who, e.what());
  }
  if (std::string left = LeftOverMessage(app); !left.empty()) return UsageFailure(err, who, left);
  return RunBody(body, app, who, *limits, out, err);
}

int RunFwsim(std::span<const Command> commands, const std::vector<std::string> &args,
             std::ostream &out, std::ostream &err) {
  CLI::App app("Runs firmware images on an emulated x86-64 processor against platform models.",
               "fwsim");
  app.allow_extras();
  struct Subcommand {
    CLI::App *app;
    CommandBody body;
    std::shared_ptr<ChildLimits> limits;
  };
  std::vector<Subcommand> subcommands;
  for (const Command &c : commands) {
    CLI::App *sub = app.add_subcommand(c.name, c.summary);
    sub->allow_extras();
    CommandBody body = c.declare(*sub);
    subcommands.push_back({sub, std::move(body), DeclareChildOptions(*sub)});
  }
  auto selected = [&]() -> const Subcommand * {
    for (const auto &s : subcommands)
      if (s.app->parsed()) return &s;
    return nullptr;
  };
  try {
    Parse(app, args);
  } catch (const CLI::CallForHelp &) {
    out << app.help();
    return kExitSuccess;
  } catch (const CLI::ParseError &e) {
    const auto *s = selected();
    return UsageFailure(err, s ? "fwsim " + s->app->get_name() : "fwsim", e.what());
  }
  const auto *s = selected();
  if (s == nullptr) {
    std::string left = LeftOverMessage(app);
    if (left.starts_with("unexpected argument ")) left = "unknown command " + app.remaining()[0];
    return UsageFailure(err, "fwsim", left.empty() ? "no command given" : left);
  }
  const std::string who = "fwsim " + s->app->get_name();
  if (std::string left = LeftOverMessage(*s->app); !left.empty())
    return UsageFailure(err, who, left);
  return RunBody(s->body, *s->app, who, *s->limits, out, err);
}

}  // namespace corvane::sim::cli
