// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include "ProbeFixture.h"
#include "core/MemoryLayout.h"

namespace corvane::test {
namespace {

using sim::GuestAddress;
using sim::HostBridge;

// Reads the port from guest code, so the access takes the path of a real IN instruction. Width is
// in bytes.
uint64_t In(ProbeMachine &p, uint16_t port, unsigned width) {
  return p.Call("PortIn", {port, width}).value;
}
void Out(ProbeMachine &p, uint16_t port, unsigned width, uint32_t value) {
  EXPECT_TRUE(p.Call("PortOut", {port, width, value}).returned);
}

TEST(DebugConsole, AnswersPresenceAndKeepsBytesFromStringOutput) {
  ProbeMachine p;
  EXPECT_EQ(In(p, 0x402, 1), 0xE9u);
  GuestAddress text = p.machine.memory().Allocate(16);
  // The length 5 leaves out the literal's closing zero byte.
  p.machine.memory().WriteBytes(text, std::span(reinterpret_cast<const uint8_t *>("abc\r\n"), 5));
  sim::TraceRecorder trace;
  // Added after the presence read, so that the trace covers Print alone.
  p.machine.AddTraceListener(trace.listener());
  ASSERT_TRUE(p.Call("Print", {text.value, 5}).returned);
  EXPECT_EQ(p.machine.console().text(), "abc\r\n");
  EXPECT_EQ(trace.OfKind(sim::TraceKind::ConsoleByte).size(), 5u);  // rep outsb: one event per byte
}

TEST(DebugConsole, AbsentConsoleReadsAllOnesAndDropsBytes) {
  ProbeMachine p({.debugConsolePresent = false});
  EXPECT_EQ(In(p, 0x402, 1), 0xFFu);
  Out(p, 0x402, 1, 'x');
  EXPECT_EQ(p.machine.console().text(), "");
  // The one read counts as a probe; the write that followed does not.
  EXPECT_EQ(p.machine.console().probeCount(), 1u);
}

TEST(DebugConsole, QuotesTheLastAssertionLine) {
  sim::Machine m;
  // Two lines begin with ASSERT and plain text follows them. The answer must be the later of the
  // two, without its line ending.
  for (char c :
       std::string("\r\nASSERT_EFI_ERROR (Status = Not Found)\r\nASSERT a.c(3): x\r\nmore\r\n")) {
    m.console().Out(0x402, 1, static_cast<uint8_t>(c));
  }
  EXPECT_EQ(m.console().LastAssertionLine(), "ASSERT a.c(3): x");
}

// One configuration read. In the address, bit 31 enables, bits 15:11 are the device, 10:8 the
// function and 7:2 the register: 0x80000B40 is device 1, function 3, register 0x40.
struct PciCase {
  const char *name;
  HostBridge bridge;
  uint32_t address;  // written to 0xCF8
  // The offset from 0xCFC picks the byte within the register: a 2-byte read at 0xCFE takes the
  // upper half of 0x12378086, which is 0x1237.
  uint16_t port;
  unsigned width;
  uint32_t expected;
};

// The last three rows fail to reach a device for different reasons (wrong bridge, empty slot,
// enable bit clear), and all of them read as all ones.
const PciCase kPciReads[] = {
    {"440FX device ID", HostBridge::I440fx, 0x80000000, 0xCFE, 2, 0x1237},
    {"440FX vendor and device", HostBridge::I440fx, 0x80000000, 0xCFC, 4, 0x12378086},
    {"440FX vendor low byte", HostBridge::I440fx, 0x80000000, 0xCFC, 1, 0x86},
    {"440FX vendor high byte", HostBridge::I440fx, 0x80000000, 0xCFD, 1, 0x80},
    {"PIIX4 PM base reads bit 0 set", HostBridge::I440fx, 0x80000B40, 0xCFC, 4, 0x00000001},
    {"PIIX4 PM enable clear", HostBridge::I440fx, 0x80000B80, 0xCFC, 1, 0x00},
    {"Q35 device ID", HostBridge::Q35, 0x80000000, 0xCFE, 2, 0x29C0},
    {"ICH9 LPC vendor", HostBridge::Q35, 0x8000F800, 0xCFC, 2, 0x8086},
    {"ICH9 ACPI control clear", HostBridge::Q35, 0x8000F844, 0xCFC, 1, 0x00},
    {"Q35 has no PIIX4 function", HostBridge::Q35, 0x80000B00, 0xCFC, 4, 0xFFFFFFFF},
    {"absent device", HostBridge::I440fx, 0x80001800, 0xCFC, 4, 0xFFFFFFFF},
    {"enable bit clear", HostBridge::I440fx, 0x00000000, 0xCFC, 4, 0xFFFFFFFF},
};

TEST(PciConfig, ReadsBothHostBridgesThroughMechanismOne) {
  for (const PciCase &c : kPciReads) {
    ProbeMachine p({.hostBridge = c.bridge});
    Out(p, 0xCF8, 4, c.address);
    EXPECT_EQ(In(p, c.port, c.width), c.expected) << c.name;
    // This holds even where no device answers, since the address register belongs to the bridge.
    EXPECT_EQ(In(p, 0xCF8, 4), c.address) << c.name << ": the address register reads back";
  }
}

TEST(PciConfig, PowerManagementRegistersTakeWritesOfEveryWidth) {
  ProbeMachine p;
  Out(p, 0xCF8, 4, 0x80000B40);
  Out(p, 0xCFC, 4, 0x0000B000);
  EXPECT_EQ(In(p, 0xCFC, 4), 0x0000B001u);  // bit 0 stays set
  // A one-byte write at 0xCFD replaces only bits 15:8, turning 0xB001 into 0xC001.
  Out(p, 0xCFD, 1, 0xC0);
  EXPECT_EQ(In(p, 0xCFC, 2), 0xC001u);
  Out(p, 0xCF8, 4, 0x80000B80);
  Out(p, 0xCFC, 1, 0x01);
  // Read from the host side with bus, device, function and register spelled out, which also checks
  // how the address was decoded: 0x80000B80 is 0, 1, 3, 0x80.
  EXPECT_EQ(p.machine.pci().Read(0, 1, 3, 0x80, 1), 0x01u);
  // Identification registers are read only.
  Out(p, 0xCF8, 4, 0x80000000);
  Out(p, 0xCFC, 4, 0);
  EXPECT_EQ(In(p, 0xCFE, 2), 0x1237u);

  ProbeMachine q({.hostBridge = HostBridge::Q35});
  Out(q, 0xCF8, 4, 0x8000F844);
  Out(q, 0xCFC, 1, 0x80);
  EXPECT_EQ(q.machine.pci().Read(0, 31, 0, 0x44, 1), 0x80u);
}

TEST(IoBus, UnclaimedPortsReadAllOnesAndAreTraced) {
  ProbeMachine p;
  sim::TraceRecorder trace;
  p.machine.AddTraceListener(trace.listener());
  EXPECT_EQ(In(p, 0x80, 1), 0xFFu);
  // All ones are as wide as the access: 0xFF for one byte, 0xFFFF for two.
  EXPECT_EQ(In(p, 0x80, 2), 0xFFFFu);
  Out(p, 0x80, 1, 0x55);
  ASSERT_EQ(trace.OfKind(sim::TraceKind::IoWrite).size(), 1u);
  EXPECT_EQ(trace.OfKind(sim::TraceKind::IoWrite)[0].result, 0x55u);
  EXPECT_EQ(trace.OfKind(sim::TraceKind::IoRead).size(), 2u);
}

TEST(GuestMemory, AllocatesAlignedFilledBlocksAndKeepsClaimsApart) {
  sim::Machine m;
  sim::GuestMemory &mem = m.memory();
  // Size, alignment and fill byte; reading offset 99 shows that the fill reaches the last of the
  // 100 bytes.
  GuestAddress a = mem.Allocate(100, 64, 0xAF);
  EXPECT_EQ(a.value % 64, 0u);
  EXPECT_EQ(mem.Read<uint8_t>(a + 99), 0xAF);
  GuestAddress b = mem.Allocate(10);
  EXPECT_GE(b.value, a.value + 100);
  EXPECT_TRUE(mem.Free(a));
  EXPECT_EQ(mem.Allocate(50, 64), a);  // first fit reuses the freed block
  EXPECT_TRUE(mem.AllocateAt(GuestAddress(0x1000000), 0x2000));
  EXPECT_FALSE(mem.AllocateAt(GuestAddress(0x1001000), 0x10));             // overlaps the claim
  EXPECT_FALSE(mem.AllocateAt(GuestAddress(sim::layout::kStackBase), 8));  // the machine's stack
  EXPECT_EQ(mem.AllocatePages(2).value % sim::layout::kPageSize, 0u);
}

struct FixedClaim {
  const char *name;
  uint64_t address, size;
  bool granted;
};

// Each claim is made on a new machine, so a refusal comes from the machine's own layout and not
// from an earlier row.
TEST(GuestMemory, FixedClaimsReachLowMemoryAndTheLockBoxAreaButNotTheMachinesOwn) {
  // Some rows probe edges. 0x9F000 plus 0x61000 ends exactly at 1 MiB, and the image area claim
  // starts a page below the base and runs one page into it, so a partial overlap is enough to
  // refuse.
  const FixedClaim cases[] = {
      {"real-mode code below 1 MiB", 0x8000, 0x1000, true},
      {"top of low memory", 0x9F000, 0x61000, true},
      {"lock box area", 0x806000, 0x1000, true},
      {"page 0", 0x0, 0x1000, false},
      {"the PEI services pointer below the IDT", 0x2FF8, 8, false},
      {"page tables", 0x12000, 0x10, false},
      {"trap page", 0x2FFF0, 0x20, false},
      {"a kernel at 1 MiB", 0x100000, 0x10000, true},
      {"image area", sim::layout::kImageBase - 0x1000, 0x2000, false},
      {"stack guard", sim::layout::kStackBase - 0x1000, 0x10, false},
      {"between run stack and heap", sim::layout::kStackTop, 0x10, false},
  };
  for (const FixedClaim &c : cases) {
    sim::Machine m;
    EXPECT_EQ(m.memory().AllocateAt(GuestAddress(c.address), c.size), c.granted) << c.name;
  }
  // A scenario fills the lock box area before anything runs.
  sim::Machine m;
  // The area has to be claimed first; the write and read after it show that the claimed memory is
  // usable from the host side.
  ASSERT_TRUE(m.memory().AllocateAt(GuestAddress(0x806000), 0x1000));
  m.memory().Write<uint64_t>(GuestAddress(0x806000), 0x584F424B434F4CULL);
  EXPECT_EQ(m.memory().Read<uint64_t>(GuestAddress(0x806000)), 0x584F424B434F4CULL);
}

TEST(GuestMemory, AccessOutsideRamThrowsNamingTheAddress) {
  sim::Machine m;
  // Caught by hand and not with EXPECT_THROW, because the text of the message is under test as
  // well. FAIL reports the case where nothing was thrown.
  try {
    m.memory().Read<uint32_t>(GuestAddress(0x20));
    FAIL() << "page 0 is readable";
  } catch (const sim::GuestMemoryError &e) {
    EXPECT_STREQ(e.what(), "guest memory read of 4 bytes at 0x20 is outside RAM");
  }
  // Eight bytes starting four below the top: the first half lies in RAM and the second does not,
  // and the access as a whole is refused.
  EXPECT_THROW(m.memory().Write<uint64_t>(GuestAddress(m.memory().ramTop() - 4), 0),
               sim::GuestMemoryError);
  EXPECT_THROW(m.memory().ReadAscii(GuestAddress(sim::layout::kStackBase - 8)),
               sim::GuestMemoryError);
  // Lengths far beyond RAM (an image's SizeOfImage) are refused before any
  // host buffer of that size is made.
  try {
    // 0xFFFFFFFF00 is 1099511627520 bytes, 256 short of a terabyte, so the test could not pass if
    // a buffer of that length were needed.
    m.memory().Fill(GuestAddress(0x100000), 0xFFFFFFFF00, 0);
    FAIL() << "a terabyte was filled";
  } catch (const sim::GuestMemoryError &e) {
    EXPECT_STREQ(e.what(), "guest memory write of 1099511627520 bytes at 0x100000 is outside RAM");
  }
  EXPECT_THROW(m.memory().ReadVector(GuestAddress(0x100000), 0xFFFFFFFF00), sim::GuestMemoryError);
}

TEST(GuestMemory, ZeroLengthAccessIsANoOpWhereverItPoints) {
  // CopyMem(NULL, NULL, 0) is a valid call: an empty range touches nothing.
  sim::Machine m;
  // One address in the unmapped page 0 and one beyond the end of RAM; a single byte at either
  // would be refused.
  for (uint64_t address : {uint64_t{0}, m.memory().ramTop() + 0x1000}) {
    EXPECT_TRUE(m.memory().ReadVector(GuestAddress(address), 0).empty());
    EXPECT_NO_THROW(m.memory().Fill(GuestAddress(address), 0, 0xAA));
    EXPECT_NO_THROW(m.memory().ReadBytes(GuestAddress(address), {}));
    EXPECT_NO_THROW(m.memory().WriteBytes(GuestAddress(address), {}));
  }
  // The counterpart at the same address: from one byte on, the range check applies again, for
  // reads here and for writes below.
  try {
    m.memory().ReadVector(GuestAddress(0), 1);
    FAIL() << "page 0 is readable";
  } catch (const sim::GuestMemoryError &e) {
    EXPECT_STREQ(e.what(), "guest memory read of 1 bytes at 0x0 is outside RAM");
  }
  try {
    m.memory().Fill(GuestAddress(0), 1, 0xAA);
    FAIL() << "page 0 is writable";
  } catch (const sim::GuestMemoryError &e) {
    EXPECT_STREQ(e.what(), "guest memory write of 1 bytes at 0x0 is outside RAM");
  }
}

}  // namespace
}  // namespace corvane::test
