// SPDX-License-Identifier: BSD-2-Clause
// The gdb stub of fwsim on the real PEI images: the protocol against a small
// client of ours, and lldb-14 in batch mode as a person would use it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <fmt/format.h>
#include <regex>

#include "CommandRun.h"
#include "PeBuilder.h"
#include "InspectFixture.h"
#include "DebugSession.h"
#include "cli/PeiCommand.h"
#include "image/LinkMap.h"
#include "inspect/GdbTarget.h"

namespace corvane::test {
namespace {

const std::string kWake = std::string(CORVANE_SOURCE_DIR) + "/examples/s3/smm64-32bit-wake.json";

uint64_t LittleEndian(const std::string &hex) {
  auto bytes = sim::inspect::FromHex(hex);
  uint64_t v = 0;
  for (size_t i = bytes->size(); i-- > 0;) v = v << 8 | (*bytes)[i];
  return v;
}

// A whole qXfer document, read in parts.
std::string Xfer(GdbClient &c, const std::string &object) {
  std::string doc;
  for (;;) {
    const std::string part = c.Ask(fmt::format("qXfer:{}:{:x},200", object, doc.size()));
    if (part.empty() || (part[0] != 'm' && part[0] != 'l')) return "(bad reply " + part + ")";
    doc += part.substr(1);
    if (part[0] == 'l') return doc;
  }
}

// The load address of the image's first section, from the library list.
uint64_t LibraryAddress(const std::string &libraries, const std::string &image) {
  std::smatch m;
  const std::regex entry(image + R"re("><segment address="0x([0-9a-f]+)")re");
  if (!std::regex_search(libraries, m, entry)) return 0;
  return std::stoull(m[1], nullptr, 16);
}

std::string Hex(uint64_t v) { return fmt::format("{:x}", v); }

// A function of the map by its plain name (C++ names are decorated there).
const image::LinkSymbol *Function(const image::LinkMap &map, const std::string &name) {
  for (const image::LinkSymbol &s : map.symbols()) {
    if (s.name == name || s.name.starts_with("?" + name + "@@")) return &s;
  }
  return nullptr;
}

// The report without its instruction counts: under an attached client every
// instruction passes a hook, and Unicorn then translates the code that the
// host wrote (the resume path's SMM and executor models) into other blocks,
// so the machine's block-granular count may differ by a few instructions.
std::string WithoutCounts(const std::string &report) {
  return std::regex_replace(report, std::regex(R"(instructions[^\n]*: \d+)"), "instructions: N");
}

// The first stop, then packets the stub refuses and how it answers them.
void ExpectPacketsAndTheirErrors(GdbClient &c) {
  EXPECT_EQ(c.Ask("?"), "T05thread:1;");
  c.SendRaw("$qC#00");
  EXPECT_EQ(c.Next(), "-") << "a packet whose checksum is wrong is refused";
  EXPECT_EQ(c.Ask("vFrobnicate"), "") << "an unknown packet is unsupported";
  EXPECT_NE(c.Ask("qSupported:swbreak+").find("qXfer:libraries:read+"), std::string::npos);
  const struct {
    const char *packet, *reply;
  } errors[] = {
      {"m0,4", "E14"},        // page 0 is unmapped
      {"mzz", "E01"},         // not ADDRESS,LENGTH
      {"M1000,2:zz", "E01"},  // not hex
      {"M1000,4:00", "E01"},  // fewer bytes than the length
      {"p999", "E45"},        // no such register
      {"Z2,1000,0", ""},      // a watchpoint of no bytes
  };
  for (const auto &e : errors) EXPECT_EQ(c.Ask(e.packet), e.reply) << e.packet;
}

// The target description, the library list, registers, memory and one
// step at the router's entry; gives the recorder's text address.
uint64_t ExpectRegistersMemoryAndAStep(GdbClient &c) {
  const std::string xml = Xfer(c, "features:read:target.xml");
  for (const char *reg : {"\"rip\"", "\"cr0\"", "\"cr4\"", "\"efer\"", "\"gdtr_base\"", "\"idtr_limit\""})
    EXPECT_NE(xml.find(reg), std::string::npos) << reg << " missing from\n" << xml;
  const std::string libraries = Xfer(c, "libraries:read:");
  const uint64_t routerText = LibraryAddress(libraries, "status-router.efi");
  const uint64_t recorderText = LibraryAddress(libraries, "status-recorder.efi");
  EXPECT_NE(routerText, 0u) << libraries;
  EXPECT_NE(recorderText, 0u) << libraries;

  unsigned bits = 0;
  for (const auto &r : sim::inspect::GdbRegisters()) bits += r.bits;
  const std::string g = c.Ask("g");
  EXPECT_EQ(g.size(), bits / 4);
  const uint64_t rip = LittleEndian(c.Ask("p10"));
  const uint64_t cr0 = LittleEndian(c.Ask("p3b"));
  EXPECT_EQ(cr0 & 0x80000001, 0x80000001u) << "paging and protection on";
  // The run stops before the router's entry, whose first instruction is push rsi.
  const image::LinkMap routerMap = image::LinkMap::LoadBeside(kRouter);
  const auto *entry = Function(routerMap, "StatusRouterEntry");
  EXPECT_TRUE(entry != nullptr);
  if (entry) EXPECT_EQ(rip, routerText - 0x1000 + entry->rva);
  EXPECT_EQ(c.Ask("m" + Hex(rip) + ",1"), "56");
  EXPECT_EQ(c.Ask("M" + Hex(rip) + ",1:56"), "OK");

  EXPECT_EQ(c.Ask("s"), "T05thread:1;");
  EXPECT_EQ(LittleEndian(c.Ask("p10")), rip + 1);
  return recorderText;
}

// A breakpoint at the recorder's handler: the guest stops there, and the
// instruction count at the stop (0 when it did not stop).
uint64_t StopAtTheRecordersHandler(GdbClient &c, uint64_t recorderText) {
  uint64_t instructions = 0;
  const image::LinkMap recorderMap = image::LinkMap::LoadBeside(kRecorder);
  const auto *handler = Function(recorderMap, "RecordStatusCode");
  EXPECT_TRUE(handler != nullptr);
  if (handler) {
    const uint64_t at = recorderText - 0x1000 + handler->rva;
    EXPECT_EQ(c.Ask("Z0," + Hex(at) + ",1"), "OK");
    EXPECT_EQ(c.Ask("c"), "T05thread:1;swbreak:;");
    EXPECT_EQ(LittleEndian(c.Ask("p10")), at);
    EXPECT_EQ(c.Ask("qRcmd," + sim::inspect::ToHex(std::string_view("instructions"))), "OK");
    std::smatch m;
    if (std::regex_search(c.console, m, std::regex(R"(instructions: (\d+))")))
      instructions = std::stoull(m[1]);
    EXPECT_EQ(c.Ask("z0," + Hex(at) + ",1"), "OK");
  }
  return instructions;
}

struct ProtocolRun {
  uint64_t instructionsAtBreakpoint = 0;
};

// One session over the router and the recorder: packets and their errors,
// registers, memory, a step, a breakpoint, and the end of the run.
ProtocolRun RunProtocolSession(const std::string &name) {
  ProtocolRun result;
  const std::vector<std::string> args = {"pei", "--report", "1,2", kRouter, kRecorder};
  FwsimUnderDebugger fwsim(name, args);
  const std::optional<uint16_t> port = fwsim.WaitForStub();
  EXPECT_TRUE(port) << fwsim.err();
  if (!port) return result;
  GdbClient c(*port);
  EXPECT_TRUE(c.connected());

  ExpectPacketsAndTheirErrors(c);

  const uint64_t recorderText = ExpectRegistersMemoryAndAStep(c);

  result.instructionsAtBreakpoint = StopAtTheRecordersHandler(c, recorderText);
  EXPECT_EQ(c.Ask("c"), "W00") << "the end of the run, with fwsim's exit code";
  EXPECT_EQ(fwsim.Wait(), 0) << fwsim.out() << fwsim.err();
  const CommandRun plain = RunCaptured("pei", sim::cli::RunPeiCommand,
                                       std::vector<std::string>(args.begin() + 1, args.end()));
  EXPECT_EQ(fwsim.out(), plain.out) << "the run under the debugger reports as without it";
  return result;
}

TEST(GdbStub, PacketsRegistersMemoryStepsAndBreakpointsOnTheRealImages) {
  const ProtocolRun first = RunProtocolSession("protocol-1");
  EXPECT_NE(first.instructionsAtBreakpoint, 0u);
  const ProtocolRun second = RunProtocolSession("protocol-2");
  EXPECT_EQ(second.instructionsAtBreakpoint, first.instructionsAtBreakpoint)
      << "two sessions of the same run stop at the same instruction count";
}

TEST(GdbStub, AClientThatGoesAwayWhileTheGuestIsStoppedEndsTheRun) {
  FwsimUnderDebugger fwsim("disconnect", {"pei", kRouter, kRecorder});
  const std::optional<uint16_t> port = fwsim.WaitForStub();
  ASSERT_TRUE(port) << fwsim.err();
  {
    GdbClient c(*port);
    EXPECT_EQ(c.Ask("?"), "T05thread:1;");
  }
  EXPECT_EQ(fwsim.Wait(), 1);
  EXPECT_NE(fwsim.out().find(
                "outcome: fault: the debugger's connection closed while the guest was stopped"),
            std::string::npos)
      << fwsim.out();
}

TEST(GdbStub, AnAssertionHaltStopsWithItsDescriptionBeforeTheRunEnds) {
  // The recorder without the router halts on its assertion.
  FwsimUnderDebugger fwsim("halt", {"pei", kRecorder});
  const std::optional<uint16_t> port = fwsim.WaitForStub();
  ASSERT_TRUE(port) << fwsim.err();
  GdbClient c(*port);
  const std::string stop = c.Ask("c");
  const std::string prefix = "T05thread:1;reason:exception;description:";
  ASSERT_TRUE(stop.starts_with(prefix)) << stop;
  auto description = sim::inspect::FromHex(stop.substr(prefix.size(), stop.size() - prefix.size() - 1));
  ASSERT_TRUE(description);
  EXPECT_NE(std::string(description->begin(), description->end()).find("assertion halt at"),
            std::string::npos);
  EXPECT_EQ(c.Ask("c"), "W01");
  EXPECT_EQ(fwsim.Wait(), 1);
  EXPECT_NE(fwsim.out().find("outcome: halted"), std::string::npos) << fwsim.out();
}

// The number of the first line of a source file that holds `text`.
unsigned LineOf(const std::string &file, const std::string &text) {
  std::ifstream in(std::string(CORVANE_SOURCE_DIR) + "/" + file);
  std::string line;
  for (unsigned n = 1; std::getline(in, line); ++n) {
    if (line.find(text) != std::string::npos) return n;
  }
  ADD_FAILURE() << "no line with \"" << text << "\" in " << file;
  return 0;
}

// Each text must follow the one before it in the session's output.
void ExpectInOrder(const std::string &session, std::initializer_list<const char *> texts) {
  size_t at = 0;
  for (const char *text : texts) {
    const size_t found = session.find(text, at);
    ASSERT_NE(found, std::string::npos) << "missing, in order: \"" << text << "\" in\n" << session;
    at = found;
  }
}

TEST(GdbStub, AClientAttachesToARunningGuestAndCtrlCStopsIt) {
  // mov [rsp-8], rax; inc rax; jmp back: a loop that never halts.
  std::vector<uint8_t> bytes = BuildPe({.subsystem = 11});
  const uint8_t loop[] = {0x48, 0x89, 0x44, 0x24, 0xF8, 0x48, 0xFF, 0xC0, 0xEB, 0xF6};
  std::copy(std::begin(loop), std::end(loop), bytes.begin() + PeLayout::kTextRaw);
  const std::string image = PrivateTempDir("spin") + "/spin.efi";
  std::ofstream(image, std::ios::binary)
      .write(reinterpret_cast<const char *>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
  FwsimUnderDebugger fwsim("attach", {"pei", "--timeout", "20", image}, false);
  const std::optional<uint16_t> port = fwsim.WaitForStub();
  ASSERT_TRUE(port) << fwsim.err();
  GdbClient c(*port);
  EXPECT_EQ(c.Ask("?"), "T02thread:1;") << "attaching stops the guest";
  const uint64_t rip = LittleEndian(c.Ask("p10"));
  EXPECT_TRUE(rip >= LibraryAddress(Xfer(c, "libraries:read:"), "spin.efi")) << std::hex << rip;
  // Continue, then interrupt. A loaded machine may not schedule the guest at
  // all in the pause, so the pair is repeated until the count moves.
  const auto continueThenInterrupt = [&c] {
    c.SendRaw(sim::inspect::Frame("c"));
    EXPECT_EQ(c.Next(), "+");
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    c.SendRaw("\x03");
    EXPECT_EQ(c.Next(), "$T02thread:1;") << "Ctrl-C";
    c.console.clear();
    EXPECT_EQ(c.Ask("qRcmd," + sim::inspect::ToHex(std::string_view("instructions"))), "OK");
    return std::stoull(c.console.substr(c.console.find(": ") + 2));
  };
  const uint64_t first = continueThenInterrupt();
  uint64_t later = first;
  for (int tries = 0; later == first && tries < 100 && !::testing::Test::HasFailure(); ++tries)
    later = continueThenInterrupt();
  EXPECT_GT(later, first) << "the guest ran between the two interrupts";
  c.SendRaw(sim::inspect::Frame("k"));
  EXPECT_EQ(fwsim.Wait(), 1);
  EXPECT_NE(fwsim.out().find("outcome: fault: the debugger ended the run"), std::string::npos)
      << fwsim.out();
}

TEST(GdbStub, ModeSwitchesStopTheResumePathWhenAskedFor) {
  FwsimUnderDebugger fwsim("modes", {"pei", "--s3", kWake, kRouter, kRecorder, kSleepResume});
  const std::optional<uint16_t> port = fwsim.WaitForStub();
  ASSERT_TRUE(port) << fwsim.err();
  GdbClient c(*port);
  EXPECT_EQ(c.Ask("qRcmd," + sim::inspect::ToHex(std::string_view("mode-stops on"))), "OK");
  EXPECT_EQ(c.console, "stops at mode switches: on\n");
  std::vector<std::string> modes;
  const std::string prefix = "T05thread:1;reason:exception;description:";
  for (int i = 0; i < 10; ++i) {
    const std::string stop = c.Ask("c");
    if (!stop.starts_with(prefix)) {
      EXPECT_EQ(stop, "W00");
      break;
    }
    auto text = sim::inspect::FromHex(stop.substr(prefix.size(), stop.size() - prefix.size() - 1));
    ASSERT_TRUE(text) << stop;
    modes.emplace_back(text->begin(), text->end());
  }
  ASSERT_FALSE(modes.empty());
  EXPECT_EQ(modes.back(), "mode switch to 32-bit protected mode") << "the wake to the 32-bit vector";
  EXPECT_EQ(fwsim.Wait(), 0);
}

bool HaveLldb() { return std::system("lldb-14 --version > /dev/null 2>&1") == 0; }

// lldb-14 runs the command file fwsim wrote, then the session's steps.
std::string RunLldb(const FwsimUnderDebugger &fwsim, const std::string &steps) {
  const std::string stepsFile = fwsim.dir() + "/steps.lldb";
  std::ofstream(stepsFile) << steps;
  const std::string log = fwsim.dir() + "/lldb.txt";
  const std::string command = "timeout 60 lldb-14 -b -s " + fwsim.commands() + " -s " +
                              stepsFile + " > " + log + " 2>&1 < /dev/null";
  std::system(command.c_str());
  return ReadFile(log);
}

TEST(GdbStubLldb, BreakStepPrintAndWatchOnTheResumePathThenRunToTheEnd) {
  if (!HaveLldb()) GTEST_SKIP() << "lldb-14 not installed";
  const std::vector<std::string> args = {"pei", "--s3", kWake, kRouter, kRecorder, kSleepResume};
  FwsimUnderDebugger fwsim("lldb-s3", args);
  ASSERT_TRUE(fwsim.WaitForStub()) << fwsim.err();
  const unsigned boxFound = LineOf("firmware/sleep-resume/LockBox.cpp", "VOID *Destination = Buffer;");
  const unsigned slotWritten =
      LineOf("firmware/status-recorder/StatusRecorder.cpp", "Log->Header.NextSlot = static_cast");
  const std::string session = RunLldb(fwsim, fmt::format(R"(breakpoint set -n RestoreLockBox
continue
finish
frame variable Length
breakpoint delete -f
breakpoint set -f LockBox.cpp -l {}
continue
memory read --type LockBoxEntry --count 1 $rbx
breakpoint delete -f
breakpoint set -f StatusRecorder.cpp -l {}
continue
next
watchpoint set expression -w write -s 2 -- $rax+0x1a
breakpoint delete -f
continue
watchpoint delete -f
continue
)", boxFound, slotWritten));
  ExpectInOrder(session, {
      "stop reason = breakpoint 1.1\n    frame #0: 0x",  // a breakpoint at a named function
      "sleep-resume.efi`RestoreLockBox\n",
      "sleep-resume.efi`S3RestoreConfig2 at S3Resume.cpp:",  // finish: back in the caller
      "(unsigned long long) Length = 8",                     // a local's value
      "(LockBoxEntry) 0x806",                                // a lock box in its area
      "SavedFromAddress = ",
      "stop reason = step over\n    frame #0: 0x",  // a source-line step
      "status-recorder.efi`RecordStatusCode at StatusRecorder.cpp:",
      "stop reason = watchpoint 1",  // the slot index written
      "Process 1 exited with status = 0",
  });
  EXPECT_EQ(fwsim.Wait(), 0) << fwsim.out();
  const CommandRun plain = RunCaptured("pei", sim::cli::RunPeiCommand,
                                       std::vector<std::string>(args.begin() + 1, args.end()));
  EXPECT_EQ(WithoutCounts(fwsim.out()), WithoutCounts(plain.out))
      << "the outcome under the debugger is the run's own";
}

TEST(GdbStubLldb, RouteConfigOnACommitSeesTheFormStateAndTheModeList) {
  if (!HaveLldb()) GTEST_SKIP() << "lldb-14 not installed";
  const std::string store = PrivateTempDir("route-config") + "/variables.store";
  FwsimUnderDebugger fwsim(
      "lldb-dxe", {"dxe", "--variables", store, "--gop", "1024x768,640x480,800x600", "--select",
                   "Change Preferred Resolution for Next Boot=800x600", "--action",
                   "Commit Changes and Exit", kImages + "/display-setup.efi"});
  ASSERT_TRUE(fwsim.WaitForStub()) << fwsim.err();
  const unsigned indexChecked = LineOf("firmware/display-setup/ConfigAccess.cpp",
                                       "if (State.NextResolutionIndex >= mGopModeCount)");
  const std::string session = RunLldb(fwsim, fmt::format(R"(breakpoint set -n RouteConfig
continue
breakpoint set -f ConfigAccess.cpp -l {}
continue
frame variable State
target variable mGopModeCount
breakpoint delete -f
continue
)", indexChecked));
  ExpectInOrder(session, {
      "display-setup.efi`RouteConfig\n",
      fmt::format("display-setup.efi`RouteConfig at ConfigAccess.cpp:{}", indexChecked).c_str(),
      "NextResolutionIndex = 2)",
      "mGopModeCount = 3",
      "Process 1 exited with status = 0",
  });
  EXPECT_EQ(fwsim.Wait(), 0) << fwsim.out();
  EXPECT_NE(fwsim.out().find("outcome: completed"), std::string::npos) << fwsim.out();
}

}  // namespace
}  // namespace corvane::test

namespace corvane::test {
namespace {

TEST(GdbStubGdb, GdbAtTheMachineLevelReadsTheSystemRegistersStepsAndSeesTheEnd) {
  if (std::system("gdb --version > /dev/null 2>&1") != 0) GTEST_SKIP() << "gdb not installed";
  FwsimUnderDebugger fwsim("gdb", {"pei", kRouter});
  const std::optional<uint16_t> port = fwsim.WaitForStub();
  ASSERT_TRUE(port) << fwsim.err();
  const std::string log = fwsim.dir() + "/gdb.txt";
  const std::string command = fmt::format(
      "timeout 60 gdb -q -nx -batch -ex 'target remote 127.0.0.1:{}' "
      "-ex 'info registers cr0 efer gdtr_base idtr_limit' -ex 'x/i $pc' -ex stepi "
      "-ex 'info sharedlibrary' -ex 'monitor instructions' -ex continue > {} 2>&1 < /dev/null",
      *port, log);
  std::system(command.c_str());
  const std::string session = ReadFile(log);
  ExpectInOrder(session, {
      "cr0            0x80010033",
      "efer           0x500",
      "gdtr_base      0x",
      "idtr_limit     0xfff",
      ":\tpush   %rsi",
      "status-router.efi",
      "instructions: ",
      "[Inferior 1 (Remote target) exited normally]",
  });
  EXPECT_EQ(fwsim.Wait(), 0) << fwsim.out();
}

}  // namespace
}  // namespace corvane::test
