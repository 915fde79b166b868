// SPDX-License-Identifier: BSD-2-Clause
#include "cli/Inspection.h"

#include <charconv>
#include <fstream>
#include <map>
#include <ostream>
#include <vector>

#include "cli/CommandLine.h"
#include "core/BlockCoverage.h"
#include "core/Machine.h"
#include "inspect/GdbStub.h"
#include "inspect/InstructionTrace.h"
#include "inspect/LineCoverage.h"

namespace corvane::sim::cli {

namespace {

// Block coverage of every machine, tallied when the machine ends or the
// body returns.
class CoverageRecorder {
 public:
  void Attach(Machine &m) {
    live_[&m] = std::make_unique<BlockCoverage>(m);
    m.ObserveEnd([this](Machine &ending) { Harvest(ending); });
  }
  void Harvest(Machine &m) {
    auto it = live_.find(&m);
    if (it == live_.end()) return;
    tally_.Add(m, *it->second);
    live_.erase(it);
  }
  void HarvestAll() {
    while (!live_.empty()) Harvest(*live_.begin()->first);
  }
  // Writes the tracefile; false (with the reason on err) when it cannot.
  bool Write(const std::string &path, std::ostream &err, const std::string &who) {
    HarvestAll();
    std::vector<std::string> skipped;
    std::vector<inspect::ImageLines> images;
    try {
      images = inspect::CoverTally(tally_, &skipped);
    } catch (const std::exception &e) {
      err << who << ": --coverage: " << e.what() << "\n";
      return false;
    }
    for (const std::string &image : skipped)
      err << who << ": --coverage: no PDB beside " << image << ", its lines are left out\n";
    std::ofstream out(path);
    inspect::WriteLcov(out, images);
    out.flush();
    if (!out) {
      err << who << ": --coverage: cannot write " << path << "\n";
      return false;
    }
    return true;
  }

 private:
  std::map<Machine *, std::unique_ptr<BlockCoverage>> live_;
  BlockTally tally_;
};

}  // namespace

std::shared_ptr<InspectionOptions> DeclareInspectionOptions(OptionSet &options) {
  auto o = std::make_shared<InspectionOptions>();
  options.Text("--coverage", o->coverage,
               "write an lcov tracefile of the guest source lines the run executed, for every "
               "image with a PDB beside it (lines with code that never ran count 0)",
               "FILE.info");
  options.Text(
      "--gdb",
      [o](const std::string &text) {
        o->gdb = true;
        uint64_t port = 0;
        const char *end = text.data() + text.size();
        auto [at, ec] = std::from_chars(text.data(), end, port);
        if (ec != std::errc() || at != end || port > 65535)
          throw OptionError("--gdb", "\"" + text + "\" is not a TCP port (0-65535)");
        o->gdbPort = static_cast<uint16_t>(port);
      },
      "serve the GDB remote protocol for the run's machine on 127.0.0.1:PORT (0: a free port); "
      "writes an lldb command file and prints the line that starts a session on stderr",
      "PORT");
  options.Flag("--gdb-wait", o->gdbWait,
               "with --gdb: stop before the first instruction until a debugger attaches");
  options.Text("--gdb-commands", o->gdbCommands,
               "with --gdb: the lldb command file to write (default: fwsim-PORT.lldb in the "
               "temporary folder)",
               "FILE");
  options.Text("--trace-instructions", o->trace,
               "write every executed instruction (address, image, symbol, source line, "
               "disassembly, the registers it changed) to FILE, up to --trace-limit",
               "FILE");
  options.Text("--trace-only", o->traceRange,
               "with --trace-instructions: only the instructions in FIRST-LAST (hex addresses) or "
               "in the image of this file name",
               "RANGE|IMAGE");
  options.Text("--trace-from", o->traceFrom,
               "with --trace-instructions: start at the first instruction of this function", "SYMBOL");
  options.Number("--trace-limit", o->traceLimit,
                 "with --trace-instructions: the most instructions written (default 100000)");
  return o;
}

namespace {

// "--trace-only 0x101000-0x101fff" or "--trace-only status-router.efi".
inspect::InstructionTraceOptions TraceOptions(const InspectionOptions &o) {
  inspect::InstructionTraceOptions t{.path = o.trace, .from = o.traceFrom, .limit = o.traceLimit};
  const std::string &only = o.traceRange;
  const size_t dash = only.find('-');
  if (!only.empty() && dash != std::string::npos && only.starts_with("0x")) {
    auto number = [&](std::string_view text) -> uint64_t {
      uint64_t v = 0;
      if (text.starts_with("0x")) text.remove_prefix(2);
      auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), v, 16);
      if (ec != std::errc() || end != text.data() + text.size() || text.empty())
        throw UsageError("--trace-only: \"" + only + "\" is not FIRST-LAST in hex");
      return v;
    };
    const uint64_t first = number(std::string_view(only).substr(0, dash));
    const uint64_t last = number(std::string_view(only).substr(dash + 1));
    if (last < first) throw UsageError("--trace-only: \"" + only + "\" ends before it starts");
    t.range = std::pair(first, last);
  } else {
    t.image = only;
  }
  return t;
}

}  // namespace

CommandBody Inspected(CommandBody body, const InspectionOptions &options, std::string who) {
  if (!options.given()) return body;
  return [body = std::move(body), options, who](std::ostream &out, std::ostream &err) {
    CoverageRecorder coverage;
    std::unique_ptr<inspect::GdbStub> gdb;
    if (options.gdb) {
      try {
        gdb = std::make_unique<inspect::GdbStub>(
            inspect::GdbStubOptions{.port = options.gdbPort,
                                    .waitForClient = options.gdbWait,
                                    .lldbCommands = options.gdbCommands},
            err);
      } catch (const std::exception &e) {
        err << who << ": --gdb: " << e.what() << "\n";
        return kExitUsage;
      }
    }
    std::unique_ptr<inspect::InstructionTrace> trace;
    if (!options.trace.empty()) {
      try {
        trace = std::make_unique<inspect::InstructionTrace>(TraceOptions(options));
      } catch (const UsageError &) {
        throw;
      } catch (const std::exception &e) {
        err << who << ": --trace-instructions: " << e.what() << "\n";
        return kExitUsage;
      }
    }
    Machine::ObserveNewMachines([&](Machine &m) {
      if (!options.coverage.empty()) coverage.Attach(m);
      if (gdb) gdb->Attach(m);
      if (trace) trace->Attach(m);
    });
    int code;
    try {
      code = body(out, err);
    } catch (...) {
      Machine::ObserveNewMachines(nullptr);
      throw;
    }
    Machine::ObserveNewMachines(nullptr);
    out.flush();
    if (gdb) gdb->Finish(code);
    if (trace) {
      if (std::string problem = trace->Finish(); !problem.empty()) {
        err << who << ": --trace-instructions: " << problem << "\n";
        if (code == kExitSuccess) code = kExitUsage;
      }
    }
    if (!options.coverage.empty() && !coverage.Write(options.coverage, err, who) &&
        code == kExitSuccess)
      code = kExitUsage;
    return code;
  };
}

}  // namespace corvane::sim::cli
