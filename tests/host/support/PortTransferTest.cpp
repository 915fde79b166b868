// SPDX-License-Identifier: BSD-2-Clause
// Block port transfers: one string instruction, or single transfers in buffer
// order when the guard asks for them; the guard's tests and their order.
#include <cstring>

#include "Debug.h"
#include "SupportTest.h"

namespace {

// Tests six block port routines and the guard that picks their path, using the CPU queries and
// port accesses the fake machine records. One table fixes the guard's answer together with the
// queries it makes on the way. A second table sends the same three elements through each routine,
// once on a freshly reset machine, where one string transfer is expected, and once on an SEV
// guest, where single accesses are. The machine is reset between table rows, because the records
// are compared whole.
constexpr UINT16 kPort = 0x3F8;

using PortTransfer = SupportTest;

struct GuardCase {
  const char *Name;
  bool Hypervisor;
  UINT32 HighestExtendedLeaf;
  bool SevSupported;
  UINT64 SevStatus;
  // The exact queries expected, in order. They show where the guard stopped, which the bare result
  // cannot, since several rows give false for different reasons.
  std::vector<std::string> Queries;
  bool Unroll;
};

const std::vector<std::string> kAllQueries = {"cpuid 0x1", "cpuid 0x80000000", "cpuid 0x8000001F",
                                              "rdmsr 0xC0010131"};

// Gives the first Count entries of kAllQueries; 2 gives the two cpuid queries 0x1 and 0x80000000.
// Count must not exceed the 4 entries there.
std::vector<std::string> FirstQueries(size_t Count) {
  return {kAllQueries.begin(), kAllQueries.begin() + Count};
}

// A row that stops early has later inputs that would pass, so the test it names is the one that
// decides. The status values pin the bits: 1 and 5 have bit 0 set and bit 1 clear and give true,
// while 3 and 2 have bit 1 set and give false.
const GuardCase kGuardCases[] = {
    {"bare metal", false, 0x8000001F, true, 1, FirstQueries(1), false},
    {"no encryption leaf", true, 0x8000001E, true, 1, FirstQueries(2), false},
    {"SEV not supported", true, 0x8000001F, false, 1, FirstQueries(3), false},
    {"SEV off", true, 0x80000021, true, 0, FirstQueries(4), false},
    {"SEV on", true, 0x8000001F, true, 1, FirstQueries(4), true},
    {"SEV on, other status bits", true, 0x8000001F, true, 0x5, FirstQueries(4), true},
    {"SEV-ES on", true, 0x8000001F, true, 3, FirstQueries(4), false},
    {"SEV-ES bit alone", true, 0x8000001F, true, 2, FirstQueries(4), false},
};

TEST_F(PortTransfer, GuardTestsInOrderAndStopsAtTheFirstFailure) {
  for (const GuardCase &Case : kGuardCases) {
    Machine().Reset();
    // Bit 31 of ECX in leaf 1 is the bit that tells a guest it runs under a hypervisor.
    Machine().SetCpuid(0x1, {.Ecx = Case.Hypervisor ? 1u << 31 : 0u});
    Machine().SetCpuid(0x80000000, {.Eax = Case.HighestExtendedLeaf});
    // The unsupported case sets bit 0 instead of leaving the register at 0, so the guard has to
    // test bit 1 and not merely a nonzero value.
    Machine().SetCpuid(0x8000001F, {.Eax = Case.SevSupported ? 0x2u : 0x1u});
    Machine().SetMsr(0xC0010131, Case.SevStatus);
    EXPECT_EQ(PortIoMustUnroll(), Case.Unroll) << Case.Name;
    EXPECT_EQ(Machine().CpuQueries(), Case.Queries) << Case.Name;
  }
}

TEST_F(PortTransfer, GuardIsAskedOnEveryTransfer) {
  UINT8 Byte = 1;
  PortWriteBlock8(kPort, 1, &Byte);
  PortWriteBlock8(kPort, 1, &Byte);
  // The second transfer asks again, so the guard's answer is not kept from one call to the next.
  EXPECT_EQ(Machine().CpuQueries(), (std::vector<std::string>{"cpuid 0x1", "cpuid 0x1"}));
}

// Each of the six operations over a buffer of three elements.
struct Operation {
  const char *Name;
  bool Write;
  UINT8 Width;
  // One of the two pointers is null, and Write tells which one may be called.
  void (*Read)(UINTN, UINTN, void *);
  void (*Write_)(UINTN, UINTN, const void *);
};

const Operation kOperations[] = {
    {"PortReadBlock8", false, 1, PortReadBlock8, nullptr},
    {"PortReadBlock16", false, 2, PortReadBlock16, nullptr},
    {"PortReadBlock32", false, 4, PortReadBlock32, nullptr},
    {"PortWriteBlock8", true, 1, nullptr, PortWriteBlock8},
    {"PortWriteBlock16", true, 2, nullptr, PortWriteBlock16},
    {"PortWriteBlock32", true, 4, nullptr, PortWriteBlock32},
};

void CheckOperation(const Operation &Op, bool Unrolled) {
  const UINT32 Values[3] = {0x11223344, 0x55667788, 0x99AABBCC};
  // Width 4 is handled apart because shifting a 32-bit 1 by 32 is undefined. Width 2 gives (1 <<
  // 16) - 1 = 0xFFFF.
  const UINT32 Mask = Op.Width == 4 ? 0xFFFFFFFFu : (1u << (Op.Width * 8)) - 1;
  alignas(4) UINT8 Buffer[12] = {};
  for (int Index = 0; Index < 3; Index++) {
    UINT32 Value = Values[Index] & Mask;
    // Packs the low bytes of each value without gaps, as the transfer expects them; taking them
    // from the start of Value relies on a little-endian host.
    std::memcpy(Buffer + Index * Op.Width, &Value, Op.Width);
  }
  if (Op.Write) {
    Op.Write_(kPort, 3, Buffer);
  } else {
    // The script holds full 32-bit values while the checks expect them cut to the element width.
    // Clearing the buffer afterwards makes sure that what is found there came from the port.
    Machine().ScriptPortReads(kPort, {Values[0], Values[1], Values[2]});
    std::memset(Buffer, 0, sizeof(Buffer));
    Op.Read(kPort, 3, Buffer);
  }
  std::string Where = std::string(Op.Name) + (Unrolled ? " unrolled" : " block");
  const auto &Accesses = Machine().PortAccesses();
  ASSERT_EQ(Accesses.size(), 3u) << Where;
  for (int Index = 0; Index < 3; Index++) {
    EXPECT_EQ(Accesses[Index].Write, Op.Write) << Where;
    EXPECT_EQ(Accesses[Index].Width, Op.Width) << Where;
    EXPECT_EQ(Accesses[Index].Value, Values[Index] & Mask) << Where << " element " << Index;
    // Tells the two paths apart: both give three accesses with the same values, but only the block
    // path marks them as part of a string instruction.
    EXPECT_EQ(Accesses[Index].String, !Unrolled) << Where;
    UINT32 InBuffer = 0;
    std::memcpy(&InBuffer, Buffer + Index * Op.Width, Op.Width);
    EXPECT_EQ(InBuffer, Values[Index] & Mask) << Where << " buffer element " << Index;
  }
  EXPECT_EQ(Machine().StringTransfers().size(), Unrolled ? 0u : 1u) << Where;
}

TEST_F(PortTransfer, EveryOperationMovesAllElementsInOneStringInstruction) {
  for (const Operation &Op : kOperations) {
    Machine().Reset();
    CheckOperation(Op, false);
  }
}

TEST_F(PortTransfer, EveryOperationMovesElementsSinglyInBufferOrderUnderSev) {
  for (const Operation &Op : kOperations) {
    Machine().Reset();
    // Must follow Reset, which puts the machine back to its starting state.
    Machine().MakeSevGuest();
    CheckOperation(Op, true);
  }
}

TEST_F(PortTransfer, CountZeroMovesNothingOnBothPaths) {
  UINT8 Buffer[4] = {1, 2, 3, 4};
  // A count of 0 is tried on both paths, since a string instruction and a loop of single transfers
  // each have to cope with it on their own.
  for (bool Sev : {false, true}) {
    Machine().Reset();
    if (Sev) Machine().MakeSevGuest();
    PortWriteBlock8(kPort, 0, Buffer);
    PortReadBlock8(kPort, 0, Buffer);
    EXPECT_TRUE(Machine().PortAccesses().empty()) << (Sev ? "unrolled" : "block");
  }
  EXPECT_EQ(Buffer[0], 1);
}

TEST_F(PortTransfer, DebugTextGoesByteByByteUnderSev) {
  Machine().MakeSevGuest();
  DebugMessage(DEBUG_LEVEL_INFO, "hi\n");
  EXPECT_EQ(Machine().ConsoleText(), "hi\r\n");
  EXPECT_TRUE(Machine().StringTransfers().empty());
  // The line feed goes out as carriage return and line feed, so three characters make four port
  // writes.
  EXPECT_EQ(Machine().PortWriteCount(DEBUG_CONSOLE_PORT), 4u);
}

}  // namespace
