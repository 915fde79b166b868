// SPDX-License-Identifier: BSD-2-Clause
// Memory blocks, 8-bit string length, unaligned values, GUIDs and pool.
#include <cstring>
#include <numeric>

#include "Memory.h"
#include "SupportTest.h"
#include "Uefi/UefiMultiPhase.h"

namespace {

using MemoryRoutines = SupportTest;

// Checks the memory routines on the fake machine by their return values, the buffers they leave
// and the assertion lines they print. For bad arguments a test arms StopAtHalt first, so the halt
// after a failed check throws out of the routine and AssertionDescriptions shows what fired up to
// then. Halt counts and console lines pile up on the shared machine, so a test with several such
// calls clears the records between them. The pool tests point gBS at a small fake table whose
// service notes its arguments in globals.
std::vector<UINT8> Bytes(std::initializer_list<int> Values) {
  return std::vector<UINT8>(Values.begin(), Values.end());
}

TEST_F(MemoryRoutines, CopyOverlappingUpwardsCopiesBackwards) {
  std::vector<UINT8> B = Bytes({1, 2, 3, 4, 5});
  EXPECT_EQ(CopyBytes(B.data() + 1, B.data(), 4), B.data() + 1);
  // With the destination one byte above the source, a copy from the low end would reread bytes it
  // had just written and give 1, 1, 1, 1, 1. Starting at the high end moves each byte before it is
  // overwritten.
  EXPECT_EQ(B, Bytes({1, 1, 2, 3, 4}));
}

TEST_F(MemoryRoutines, CopyOverlappingDownwardsCopiesForwards) {
  std::vector<UINT8> B = Bytes({1, 2, 3, 4, 5});
  CopyBytes(B.data(), B.data() + 1, 4);
  // Here the low end must go first; from the high end the 5 would spread downwards over the
  // buffer. The last byte lies outside the destination and keeps its 5.
  EXPECT_EQ(B, Bytes({2, 3, 4, 5, 5}));
}

TEST_F(MemoryRoutines, CopyMatchesMemmoveForEveryOverlapAndTail) {
  // Offsets and lengths that cover the 8-byte units, the byte tail, and both
  // overlap directions at distances below and above one unit.
  for (int From = 0; From < 12; From++) {
    for (int To = 0; To < 12; To++) {
      // Length 21 is two 8-byte units and a tail of 5. The highest index written is 11 + 20 = 31,
      // so the 40-byte buffers leave room to show a write past the end.
      for (UINTN Length = 0; Length <= 21; Length++) {
        std::vector<UINT8> Ours(40), Reference(40);
        // The values 1 to 40 are all different, so a byte taken from a wrong offset cannot go
        // unnoticed.
        std::iota(Ours.begin(), Ours.end(), 1);
        Reference = Ours;
        CopyBytes(Ours.data() + To, Ours.data() + From, Length);
        std::memmove(Reference.data() + To, Reference.data() + From, Length);
        // Comparing whole buffers also catches writes outside the destination. ASSERT ends the
        // test at the first mismatch, since there are 12 * 12 * 22 = 3168 combinations.
        ASSERT_EQ(Ours, Reference) << "from " << From << " to " << To << " length " << Length;
      }
    }
  }
  EXPECT_EQ(Machine().HaltCount(), 0u);
}

TEST_F(MemoryRoutines, CopyOfNothingChecksNothing) {
  EXPECT_EQ(CopyBytes(nullptr, nullptr, 0), nullptr);
  // A range check made with Length 0 would fail here: Length - 1 wraps to the largest value while
  // no byte is left above this address. The zero length must therefore return before the checks.
  auto *Top = reinterpret_cast<void *>(~0ULL);
  EXPECT_EQ(CopyBytes(Top, Top, 0), Top);
  EXPECT_EQ(Machine().HaltCount(), 0u);
}

TEST_F(MemoryRoutines, CopyRangeRunningPastTheTopAsserts) {
  UINT8 Buffer[32] = {};
  // From this address to the top there are 16 bytes, so for a length of 32 the check 31 <= 15
  // fails.
  auto *High = reinterpret_cast<void *>(0xFFFFFFFFFFFFFFF0ULL);
  StopAtHalt();
  EXPECT_THROW(CopyBytes(High, Buffer, 32), HaltedForDebugger);
  // Drops the destination's assertion line, so that the list compared below holds just the one for
  // the source.
  Machine().ClearRecords();
  EXPECT_THROW(CopyBytes(Buffer, High, 32), HaltedForDebugger);
  EXPECT_EQ(
      AssertionDescriptions(),
      (std::vector<std::string>{"(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)SourceBuffer)"}));
  Machine().ClearRecords();
  // Without the handler a halt in the next copy would be counted instead of thrown. That copy
  // passes the check with 15 <= 15, and as source and destination are equal it has no byte to move
  // at an address the test could not access.
  Machine().OnHalt(nullptr);
  // Reaching the very top is fine: the range's last byte is the last address.
  EXPECT_EQ(CopyBytes(High, High, 16), High);
  EXPECT_EQ(Machine().HaltCount(), 0u);
}

TEST_F(MemoryRoutines, CopyDestinationPastTheTopAssertsFirst) {
  auto *High = reinterpret_cast<void *>(0xFFFFFFFFFFFFFFF0ULL);
  StopAtHalt();
  // Both ranges run past the top, and the throw at the first halt leaves one line, which shows
  // that the destination is checked before the source. Equal pointers do not skip the range check
  // here, unlike in CompareBytes.
  EXPECT_THROW(CopyBytes(High, High, 32), HaltedForDebugger);
  EXPECT_EQ(AssertionDescriptions(),
            (std::vector<std::string>{
                "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)DestinationBuffer)"}));
}

TEST_F(MemoryRoutines, ZeroClearsUnitsAndTail) {
  std::vector<UINT8> B(21, 0xAA);
  // 19 bytes are two 8-byte units and a tail of 3. The bytes at index 0 and 20 stay 0xAA as guards
  // on either side.
  EXPECT_EQ(ZeroBytes(B.data() + 1, 19), B.data() + 1);
  EXPECT_EQ(B.front(), 0xAA);
  EXPECT_EQ(B.back(), 0xAA);
  for (int Index = 1; Index < 20; Index++) EXPECT_EQ(B[Index], 0) << Index;
  EXPECT_EQ(ZeroBytes(nullptr, 0), nullptr);
  EXPECT_EQ(Machine().HaltCount(), 0u);
}

TEST_F(MemoryRoutines, ZeroOfNullRaisesBothChecks) {
  // The first halt has to return so that the code goes on to the second check. That one fails too,
  // because for address 0 the room 0xFFFFFFFFFFFFFFFF - 0 + 1 wraps to 0, and 4 <= 0 is false.
  StopAtHalt(2);
  EXPECT_THROW(ZeroBytes(nullptr, 4), HaltedForDebugger);
  EXPECT_EQ(AssertionDescriptions(),
            (std::vector<std::string>{"Buffer != ((void *) 0)",
                                      "Length <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer + 1)"}));
}

TEST_F(MemoryRoutines, ZeroPastTheTopRaisesOnlyTheRangeCheck) {
  StopAtHalt();
  // The room is 15 + 1 = 16 bytes, so 17 is the smallest length that fails. The pointer is not
  // null, so the first check stays quiet.
  EXPECT_THROW(ZeroBytes(reinterpret_cast<void *>(0xFFFFFFFFFFFFFFF0ULL), 17), HaltedForDebugger);
  EXPECT_EQ(AssertionDescriptions(),
            (std::vector<std::string>{"Length <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)Buffer + 1)"}));
}

TEST_F(MemoryRoutines, CompareGivesTheFirstUnsignedDifference) {
  struct CompareCase {
    std::vector<UINT8> Destination, Source;
    INTN Expected;
  };
  // The result is the destination byte minus the source byte at the first difference, both taken
  // as unsigned: 0x01 against 0xFF gives 1 - 255 = -254, where signed bytes would give 2. In the
  // last row 9 - 2 = 7 decides and the third byte no longer counts.
  const CompareCase kCases[] = {
      {Bytes({0x01}), Bytes({0xFF}), -254},    {Bytes({0xFF}), Bytes({0x01}), 254},
      {Bytes({0x00}), Bytes({0xFF}), -255},    {Bytes({1, 2, 3}), Bytes({1, 2, 3}), 0},
      {Bytes({1, 9, 0}), Bytes({1, 2, 7}), 7},
  };
  for (const CompareCase &Case : kCases) {
    EXPECT_EQ(CompareBytes(Case.Destination.data(), Case.Source.data(), Case.Destination.size()),
              Case.Expected);
  }
  EXPECT_EQ(Machine().HaltCount(), 0u);
}

TEST_F(MemoryRoutines, CompareOfNothingOrItselfIsZeroWithoutChecks) {
  EXPECT_EQ(CompareBytes(nullptr, nullptr, 0), 0);
  auto *Top = reinterpret_cast<void *>(0xFFFFFFFFFFFFFFF0ULL);
  // 64 bytes from here would fail the range check, so equal pointers must give 0 before any check
  // or access.
  EXPECT_EQ(CompareBytes(Top, Top, 64), 0);
  EXPECT_EQ(Machine().HaltCount(), 0u);
}

TEST_F(MemoryRoutines, CompareRaisesItsChecksInOrder) {
  UINT8 Buffer[4] = {};
  auto *High = reinterpret_cast<void *>(0xFFFFFFFFFFFFFFF0ULL);
  struct CheckCase {
    const void *Destination;
    const void *Source;
    const char *Description;
  };
  // Each row has one bad argument, so the single description ties a check to its argument. Buffer
  // has 4 bytes although the length is 32; this works because the halt throws before any byte is
  // compared.
  const CheckCase kCases[] = {
      {nullptr, Buffer, "DestinationBuffer != ((void *) 0)"},
      {Buffer, nullptr, "SourceBuffer != ((void *) 0)"},
      {High, Buffer, "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)DestinationBuffer)"},
      {Buffer, High, "(Length - 1) <= (0xFFFFFFFFFFFFFFFFULL - (UINTN)SourceBuffer)"},
  };
  for (const CheckCase &Case : kCases) {
    // Sets the halt count back to 0 and drops the previous row's line, so each row is judged by
    // its own assertion.
    Machine().ClearRecords();
    StopAtHalt();
    EXPECT_THROW(CompareBytes(Case.Destination, Case.Source, 32), HaltedForDebugger);
    EXPECT_EQ(AssertionDescriptions(), (std::vector<std::string>{Case.Description}));
  }
}

TEST_F(MemoryRoutines, LengthOfOneMillionCharactersIsAccepted) {
  // One million is the longest text without an assertion. The check compares the count so far with
  // the limit, so the last character is checked as 999999 < 1000000.
  std::string Text(1000000, 'a');
  EXPECT_EQ(AsciiLength(Text.c_str()), 1000000u);
  EXPECT_EQ(AsciiLength(""), 0u);
  EXPECT_EQ(Machine().HaltCount(), 0u);
}

TEST_F(MemoryRoutines, LengthAssertsForEachCharacterBeyondTheLimitAndCountsOn) {
  // The characters checked at counts 1000000 and 1000001 fail, which gives two assertion lines. No
  // halt handler is set, so counting goes on to the terminator and the full length is returned.
  std::string Text(1000002, 'a');
  EXPECT_EQ(AsciiLength(Text.c_str()), 1000002u);
  EXPECT_EQ(AssertionDescriptions(),
            (std::vector<std::string>{"Length < _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength",
                                      "Length < _gPcd_FixedAtBuild_PcdMaximumAsciiStringLength"}));
}

TEST_F(MemoryRoutines, LengthOfNullAsserts) {
  StopAtHalt();
  EXPECT_THROW(AsciiLength(nullptr), HaltedForDebugger);
  EXPECT_EQ(AssertionDescriptions(), (std::vector<std::string>{"String != ((void *) 0)"}));
}

TEST_F(MemoryRoutines, ValuesAreReadAndWrittenAtAnyAlignment) {
  alignas(8) UINT8 Buffer[24];
  // The byte at index N holds N + 1, so an expected value can be read off its offset: LoadU16 at 1
  // takes the bytes 2 and 3, which is 0x0302 in little-endian order.
  std::iota(Buffer, Buffer + sizeof(Buffer), 1);
  EXPECT_EQ(LoadU16(Buffer + 1), 0x0302);
  EXPECT_EQ(LoadU32(Buffer + 3), 0x07060504u);
  EXPECT_EQ(LoadU64(Buffer + 5), 0x0D0C0B0A09080706ULL);
  EXPECT_EQ(StoreU64(Buffer + 7, 0x1122334455667788ULL), 0x1122334455667788ULL);
  // The low byte is stored first, so the eight bytes at 7 to 14 run from 0x88 up to 0x11.
  EXPECT_EQ(Buffer[7], 0x88);
  EXPECT_EQ(Buffer[14], 0x11);
  EXPECT_EQ(Buffer[15], 16) << "the byte after is untouched";
}

TEST_F(MemoryRoutines, LoadU32OfNullAsserts) {
  StopAtHalt();
  EXPECT_THROW(LoadU32(nullptr), HaltedForDebugger);
  EXPECT_EQ(AssertionDescriptions(), (std::vector<std::string>{"Buffer != ((void *) 0)"}));
}

TEST_F(MemoryRoutines, GuidsCompareAndCopyAsTwoHalvesAtAnyAlignment) {
  const EFI_GUID Guid = {0x01020304, 0x0506, 0x0708, {9, 10, 11, 12, 13, 14, 15, 16}};
  alignas(8) UINT8 Storage[40] = {};
  // Storage is aligned to 8, so adding 3 makes the GUID misaligned for certain. Its 16 bytes
  // occupy Storage[3] to Storage[18].
  auto *Odd = reinterpret_cast<EFI_GUID *>(Storage + 3);
  EXPECT_EQ(GuidCopy(Odd, &Guid), Odd);
  EXPECT_EQ(std::memcmp(Storage + 3, &Guid, 16), 0);
  EXPECT_EQ(Storage[19], 0) << "nothing written after the GUID";
  EXPECT_TRUE(GuidEqual(Odd, &Guid));

  EFI_GUID LastByte = Guid;
  // The last byte lies in the second 8-byte half and Data1 in the first, so a comparison that
  // ignored either half would fail one of the two checks.
  LastByte.Data4[7] ^= 1;
  EXPECT_FALSE(GuidEqual(&Guid, &LastByte));
  EFI_GUID FirstByte = Guid;
  FirstByte.Data1 ^= 1;
  EXPECT_FALSE(GuidEqual(&Guid, &FirstByte));
}

// A boot services table with only AllocatePool, at its offset 0x40.
struct FakeBootServices {
  UINT8 Head[0x40] = {};
  EFI_STATUS(EFIAPI *AllocatePool)(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer);
};
// The table is handed over as an EFI_BOOT_SERVICES, so the pointer must sit where that layout has
// AllocatePool, or the code would call whatever lies there.
static_assert(offsetof(FakeBootServices, AllocatePool) == 0x40);

// The service is a plain function pointer without a context argument, so its arguments and the
// status it should give pass through these globals.
UINT32 gPoolType;
UINTN gPoolSize;
EFI_STATUS gPoolStatus;
alignas(16) UINT8 gPool[64];

EFI_STATUS EFIAPI FakeAllocatePool(EFI_MEMORY_TYPE PoolType, UINTN Size, VOID **Buffer) {
  gPoolType = PoolType;
  gPoolSize = Size;
  // Refilled on each call, so bytes cleared by the caller stand out from untouched ones, even
  // after an earlier test cleared some.
  std::memset(gPool, 0xAB, sizeof(gPool));
  *Buffer = EFI_ERROR(gPoolStatus) ? nullptr : gPool;
  return gPoolStatus;
}

// Installs the fake table before each test and sets the status to success, so a test that wants a
// failure changes gPoolStatus itself.
class PoolRoutines : public SupportTest {
 protected:
  void SetUp() override {
    SupportTest::SetUp();
    Services.AllocatePool = FakeAllocatePool;
    gBS = reinterpret_cast<EFI_BOOT_SERVICES *>(&Services);
    gPoolStatus = EFI_SUCCESS;
  }
  // gBS points into this fixture, which is destroyed after the test, so the pointer must not
  // outlive it.
  void TearDown() override { gBS = nullptr; }
  FakeBootServices Services;
};

TEST_F(PoolRoutines, PoolComesFromBootServicesData) {
  EXPECT_EQ(AllocatePoolBytes(24), gPool);
  // 4 is EfiBootServicesData in the order of EFI_MEMORY_TYPE.
  EXPECT_EQ(gPoolType, 4u);
  EXPECT_EQ(gPoolSize, 24u);
  EXPECT_EQ(gPool[0], 0xAB) << "not cleared";
}

TEST_F(PoolRoutines, ZeroedPoolIsClearedOverItsSize) {
  EXPECT_EQ(AllocateZeroedPool(21), gPool);
  for (int Index = 0; Index < 21; Index++) EXPECT_EQ(gPool[Index], 0) << Index;
  // 21 bytes are two 8-byte units and a tail of 5; the first byte after them must keep the fill
  // value.
  EXPECT_EQ(gPool[21], 0xAB);
}

TEST_F(PoolRoutines, FailedAllocationGivesNullSilently) {
  gPoolStatus = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(AllocatePoolBytes(8), nullptr);
  EXPECT_EQ(AllocateZeroedPool(8), nullptr);
  // No port access means that no text went to the console. It also shows that the null result was
  // not passed on for clearing, which would have raised an assertion.
  EXPECT_TRUE(Machine().PortAccesses().empty());
}

}  // namespace
