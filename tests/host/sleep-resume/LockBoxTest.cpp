// SPDX-License-Identifier: BSD-2-Clause
// Lock box restore over the storage area: the start-up stamp, every result of
// RestoreLockBox, the slot walk's ends, and the in-place restore of all boxes.
#include <gtest/gtest.h>

#include <array>
#include <cstring>

#include "S3Platform.h"
#include "SleepResume.h"
#include "StatusNames.h"

namespace {

// Runs RestoreLockBox and RestoreAllLockBoxInPlace over slots that LockBoxArea lays out at the
// fixed storage address. A test adds boxes in slot order, makes the call, and compares status,
// length and bytes. Slots hold addresses of the test's own arrays, so those arrays must outlive
// the calls. The two GUIDs differ only in their last byte, so a shortened comparison would mix
// them up.
const EFI_GUID kBoxA = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};
const EFI_GUID kBoxB = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 9}};

class LockBoxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Machine().Reset();
    // The Area member is built before SetUp runs and its constructor clears the storage, so the
    // signature has to be stamped here, afterwards.
    InitLockBoxStorage();
    Saved.fill(0);
    // The bytes run from 0x40 to 0x4F: none is zero and no two are equal, so a missing copy or a
    // wrong offset shows.
    for (size_t i = 0; i < Saved.size(); i++) Saved[i] = static_cast<UINT8>(0x40 + i);
  }

  LockBoxArea Area;
  std::array<UINT8, 16> Saved{};
  std::array<UINT8, 16> Origin{};
};

TEST(LockBoxStorageTest, StartUpStampsTheSignatureAndLeavesTheSlots) {
  Machine().Reset();
  LockBoxArea Area;
  auto &Storage = Area.Storage();
  // Patterns in the header and the first two slots make a start-up that clears more than it should
  // visible.
  std::memset(Storage.Header.WriterOwned, 0x5A, sizeof Storage.Header.WriterOwned);
  std::memset(&Storage.Slots[0], 0x77, sizeof(LockBoxEntry) * 2);
  // Starts four bytes in, just past the signature, the one field that may change.
  std::vector<UINT8> Before(reinterpret_cast<UINT8 *>(&Storage) + 4,
                            reinterpret_cast<UINT8 *>(&Storage) + sizeof Storage);

  InitLockBoxStorage();
  EXPECT_EQ(Storage.Header.Signature, 0x5347424Cu);
  std::vector<UINT8> After(reinterpret_cast<UINT8 *>(&Storage) + 4,
                           reinterpret_cast<UINT8 *>(&Storage) + sizeof Storage);
  EXPECT_EQ(Before, After);
}

// LengthIn is what the caller offers and LengthOut what it must find afterwards. Offering 9 for
// the 10-byte box fails but still reports 10, so the caller can retry with enough room.
struct RestoreCase {
  const char *Name;
  bool GiveBuffer;
  bool GiveLength;
  UINT64 LengthIn;
  UINT64 Attributes;
  EFI_STATUS Expected;
  UINT64 LengthOut;  // when a length was given
  bool Copied;
};

// The box holds 10 bytes.
const RestoreCase kRestoreCases[] = {
    {"buffer without length", true, false, 0, 0, EFI_INVALID_PARAMETER, 0, false},
    {"length without buffer", false, true, 10, 1, EFI_INVALID_PARAMETER, 10, false},
    {"length equal to the box", true, true, 10, 0, EFI_SUCCESS, 10, true},
    {"length one smaller", true, true, 9, 0, EFI_BUFFER_TOO_SMALL, 10, false},
    {"length larger shrinks", true, true, 16, 0, EFI_SUCCESS, 10, true},
    {"in place without the attribute", false, false, 0, 0, EFI_WRITE_PROTECTED, 0, false},
    {"in place with the attribute", false, false, 0, 1, EFI_SUCCESS, 0, true},
};

class RestoreLockBoxCases : public LockBoxTest,
                            public ::testing::WithParamInterface<RestoreCase> {};

TEST_P(RestoreLockBoxCases, GivesTheResultOfTheTable) {
  const RestoreCase &Case = GetParam();
  Area.Add(kBoxA, Origin.data(), Saved.data(), 10, Case.Attributes);
  std::array<UINT8, 16> Buffer{};
  UINT64 Length = Case.LengthIn;

  EFI_STATUS Status = RestoreLockBox(&kBoxA, Case.GiveBuffer ? Buffer.data() : nullptr,
                                     Case.GiveLength ? &Length : nullptr);
  EXPECT_STATUS(Case.Expected, Status);
  if (Case.GiveLength) {
    EXPECT_EQ(Length, Case.LengthOut);
  }
  const std::array<UINT8, 16> &Destination = Case.GiveBuffer ? Buffer : Origin;
  // Only the call with neither buffer nor length restores in place; giving just one of them is an
  // invalid request.
  bool InPlace = !Case.GiveBuffer && !Case.GiveLength;
  // For a length without a buffer, both references name Origin. That works because nothing is
  // copied in that row and all bytes must be zero.
  const std::array<UINT8, 16> &Untouched = InPlace ? Buffer : Origin;
  for (size_t i = 0; i < 16; i++) {
    // Bytes 10 to 15 stay zero even when the caller offers 16, since the box size limits the copy.
    UINT8 Want = (Case.Copied && i < 10) ? Saved[i] : 0;
    EXPECT_EQ(Destination[i], Want) << "byte " << i;
    EXPECT_EQ(Untouched[i], 0) << "byte " << i << " of the other range";
  }
}

INSTANTIATE_TEST_SUITE_P(LockBox, RestoreLockBoxCases, ::testing::ValuesIn(kRestoreCases),
                         [](const auto &Info) {
                           std::string Name = Info.param.Name;
                           // Replaces whatever a test name may not contain, so "length one
                           // smaller" becomes length_one_smaller.
                           for (char &c : Name)
                             c = std::isalnum(static_cast<unsigned char>(c)) ? c : '_';
                           return Name;
                         });

TEST_F(LockBoxTest, AFreeSlotEndsTheWalkAndHidesTheBoxesBehindIt) {
  Area.Add(kBoxA, Origin.data(), Saved.data(), 4, 1);
  Area.Add(kBoxB, Origin.data(), Saved.data(), 4, 1);
  // A zero size is what marks a slot free; the GUID and addresses left in it do not count.
  Area.Slot(0).Size = 0;
  UINT64 Length = 16;
  EXPECT_STATUS(EFI_NOT_FOUND, RestoreLockBox(&kBoxB, Saved.data(), &Length));
  EXPECT_EQ(Length, 16u);
}

// The order of the Add calls is the slot order: box B comes first and must be passed over, then
// the box A holding ones must win over the one holding twos.
TEST_F(LockBoxTest, AGuidDifferingInItsLastByteIsAnotherBoxAndTheFirstOfTwoWins) {
  std::array<UINT8, 4> First = {1, 1, 1, 1};
  std::array<UINT8, 4> Second = {2, 2, 2, 2};
  Area.Add(kBoxB, Origin.data(), Second.data(), 4, 0);
  Area.Add(kBoxA, Origin.data(), First.data(), 4, 0);
  Area.Add(kBoxA, Origin.data(), Second.data(), 4, 0);
  std::array<UINT8, 4> Buffer{};
  UINT64 Length = 4;
  ASSERT_STATUS(EFI_SUCCESS, RestoreLockBox(&kBoxA, Buffer.data(), &Length));
  EXPECT_EQ(Buffer, First);
}

TEST_F(LockBoxTest, AFullAreaEndsAfterTheLastSlot) {
  // Fills all slots but one, so that box A lands in the very last slot and the walk has to reach
  // it.
  for (int i = 0; i < LOCK_BOX_SLOT_COUNT - 1; i++) {
    Area.Add(kBoxB, Origin.data(), Saved.data(), 1, 0);
  }
  Area.Add(kBoxA, Origin.data(), Saved.data(), 2, 0);
  // A slot-shaped record right behind the area must not be read as a box.
  const EFI_GUID kBehind = {0xBEEF, 0, 0, {9, 9, 9, 9, 9, 9, 9, 9}};
  LockBoxEntry Behind{};
  std::memcpy(&Behind.Guid, &kBehind, sizeof kBehind);
  Behind.Size = 1;
  Behind.SavedCopyAddress = reinterpret_cast<UINT64>(Saved.data());
  // The area's mapping extends past the last slot, so this write lands in mapped memory.
  std::memcpy(Area.PastTheSlots(), &Behind, sizeof Behind);

  UINT64 Length = 2;
  std::array<UINT8, 2> Buffer{};
  EXPECT_STATUS(EFI_SUCCESS, RestoreLockBox(&kBoxA, Buffer.data(), &Length));
  EXPECT_EQ(Buffer[1], Saved[1]);
  Length = 1;
  // A walk going one slot too far would find this record and return success, since its size fits
  // the length of 1.
  EXPECT_STATUS(EFI_NOT_FOUND, RestoreLockBox(&kBehind, Buffer.data(), &Length));
}

TEST_F(LockBoxTest, RestoreAllCopiesEveryInPlaceBoxUpToTheFirstFreeSlot) {
  std::array<UINT8, 4> A{}, B{}, C{};
  Area.Add(kBoxA, A.data(), Saved.data(), 4, 1);
  Area.Add(kBoxB, B.data(), Saved.data(), 4, 0);        // not restorable in place
  // The source starts at Saved[4], which is 0x44, and three bytes leave the last element of C
  // zero.
  Area.Add(kBoxA, C.data(), Saved.data() + 4, 3, 0x3);  // other attribute bits ignored
  size_t Free = Area.Add(kBoxB, Origin.data(), Saved.data(), 4, 1);
  // Add writes a complete box first, so freeing it afterwards leaves a restorable record whose
  // only obstacle is its zero size.
  Area.Slot(Free).Size = 0;
  Area.Add(kBoxB, Origin.data(), Saved.data(), 4, 1);  // behind the free slot

  EXPECT_STATUS(EFI_SUCCESS, RestoreAllLockBoxInPlace());
  EXPECT_EQ(A, (std::array<UINT8, 4>{0x40, 0x41, 0x42, 0x43}));
  EXPECT_EQ(B, (std::array<UINT8, 4>{}));
  EXPECT_EQ(C, (std::array<UINT8, 4>{0x44, 0x45, 0x46, 0}));
  // Both the freed box and the one behind it point at Origin, so a zero Origin shows that neither
  // was copied.
  EXPECT_EQ(Origin, (std::array<UINT8, 16>{}));
  // Its messages are verbose: nothing reaches the console, not even a probe.
  EXPECT_EQ(Machine().PortReadCount(DEBUG_CONSOLE_PORT), 0u);
}

}  // namespace
