// SPDX-License-Identifier: BSD-2-Clause
// The status code recorder over the fake PEI foundation, with the real router
// in front of it: the log's header, the ring and its wrap, and the entry's
// assertions.
#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "FakeMachine.h"
#include "FakePeiFoundation.h"
#include "StatusNames.h"
#include "StatusRecorder.h"
#include "StatusRouter.h"

namespace {

const EFI_GUID kLogGuid = STATUS_CODE_LOG_GUID;
const EFI_GUID kCallbackHobGuid = RSC_CALLBACK_HOB_GUID;

class StatusRecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_STATUS(EFI_SUCCESS, StatusRouterEntry(nullptr, Foundation.Services()));
    ASSERT_STATUS(EFI_SUCCESS, StatusRecorderEntry(nullptr, Foundation.Services()));
    std::vector<EFI_HOB_GUID_TYPE *> Logs = Foundation.Hobs().GuidHobs(kLogGuid);
    ASSERT_EQ(Logs.size(), 1u);
    LogHob = Logs[0];
    Data = reinterpret_cast<UINT8 *>(LogHob) + GUID_HOB_HEADER_SIZE;
    Log = reinterpret_cast<StatusCodeLog *>(Data);
  }

  void Report(UINT32 Type, UINT32 Value, UINT32 Instance) {
    ASSERT_STATUS(EFI_SUCCESS, Foundation.ReportStatusCode(Type, Value, Instance));
  }

  // Reports codes numbered First, First+1, ...: type 1, value 0x1000 + n,
  // instance n.
  void ReportNumbered(int First, int Count) {
    for (int n = First; n < First + Count; n++) {
      Report(EFI_PROGRESS_CODE, 0x1000 + n, n);
    }
  }

  std::vector<UINT8> HobBytes() const {
    auto *Start = reinterpret_cast<const UINT8 *>(LogHob);
    return {Start, Start + LogHob->Header.HobLength};
  }

  FakePeiFoundation Foundation;
  EFI_HOB_GUID_TYPE *LogHob = nullptr;
  UINT8 *Data = nullptr;
  StatusCodeLog *Log = nullptr;
};

TEST_F(StatusRecorderTest, EntryCreatesAnEmptyLogAndRegistersItsHandler) {
  EXPECT_EQ(LogHob->Header.HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(LogHob->Header.HobLength, 1056);
  EXPECT_EQ(Log->Header.WrapCount, 0);
  EXPECT_EQ(Log->Header.NextSlot, 0);
  EXPECT_EQ(Log->Header.SlotCount, 85u);
  // The record slots and the unused tail are left as CreateHob gave them.
  for (UINTN Offset = 8; Offset < 1032; Offset++) {
    ASSERT_EQ(Data[Offset], HobListBuilder::kFreshByte) << "data offset " << Offset;
  }

  std::vector<EFI_HOB_GUID_TYPE *> Packets = Foundation.Hobs().GuidHobs(kCallbackHobGuid);
  ASSERT_EQ(Packets.size(), 1u);
  auto *Packet = reinterpret_cast<RscCallbackPacket *>(reinterpret_cast<UINT8 *>(Packets[0]) + 24);
  EXPECT_EQ(Packet->NumberOfEntries, 1u);
  EXPECT_EQ(Packet->Callbacks[0], &RecordStatusCode);
  EXPECT_EQ(Machine().HaltCount(), 0u);
}

TEST_F(StatusRecorderTest, RecordHoldsTypeValueInstanceAndNothingElse) {
  ReportNumbered(0, 3);
  std::vector<UINT8> Before = HobBytes();

  const EFI_GUID CallerId = {0xDEADBEEF, 0x1111, 0x2222, {1, 2, 3, 4, 5, 6, 7, 8}};
  const EFI_STATUS_CODE_DATA ExtendedData = {20, 0, CallerId};
  ASSERT_STATUS(EFI_SUCCESS,
                Foundation.ReportStatusCode(0x00000001, 0x03031006, 0, &CallerId, &ExtendedData));

  // Slot 3 lies at data offset 8 + 12 * 3; only it and NextSlot change.
  std::vector<UINT8> Expected = Before;
  const UINT8 Record[12] = {0x01, 0, 0, 0, 0x06, 0x10, 0x03, 0x03, 0, 0, 0, 0};
  std::memcpy(&Expected[24 + 8 + 12 * 3], Record, sizeof Record);
  Expected[24 + 2] = 4;  // NextSlot, low byte
  EXPECT_EQ(HobBytes(), Expected);
}

TEST_F(StatusRecorderTest, IdenticalCodesGiveTwoRecords) {
  Report(EFI_ERROR_CODE | EFI_ERROR_MAJOR, 0x03058003, 2);
  Report(EFI_ERROR_CODE | EFI_ERROR_MAJOR, 0x03058003, 2);
  EXPECT_EQ(Log->Header.NextSlot, 2);
  for (int Slot = 0; Slot < 2; Slot++) {
    EXPECT_EQ(Log->Records[Slot].Type, 0x80000002u);
    EXPECT_EQ(Log->Records[Slot].Value, 0x03058003u);
    EXPECT_EQ(Log->Records[Slot].Instance, 2u);
  }
}

// After n codes the last sits in slot (n - 1) mod 85, NextSlot is n mod 85
// and WrapCount n div 85.
struct RingCase {
  int Reports;
  UINT16 NextSlot;
  UINT16 WrapCount;
  UINTN LastSlot;
};
void PrintTo(const RingCase &Case, std::ostream *Out) { *Out << Case.Reports << " codes"; }
const RingCase kRingCases[] = {
    {1, 1, 0, 0}, {84, 84, 0, 83}, {85, 0, 1, 84}, {86, 1, 1, 0}, {170, 0, 2, 84}, {171, 1, 2, 0},
};

class StatusRecorderRingTest : public StatusRecorderTest,
                               public ::testing::WithParamInterface<RingCase> {};

TEST_P(StatusRecorderRingTest, LogWrapsAfterSlot84AndCountsTheWrap) {
  const RingCase &Case = GetParam();
  ReportNumbered(1, Case.Reports);
  EXPECT_EQ(Log->Header.NextSlot, Case.NextSlot);
  EXPECT_EQ(Log->Header.WrapCount, Case.WrapCount);
  EXPECT_EQ(Log->Header.SlotCount, 85u);
  EXPECT_EQ(Log->Records[Case.LastSlot].Instance, static_cast<UINT32>(Case.Reports));
  EXPECT_EQ(Log->Records[Case.LastSlot].Value, static_cast<UINT32>(0x1000 + Case.Reports));
  // The slot before the last holds the code before it (or the one of the
  // previous round, on a wrap).
  UINTN Previous = (Case.LastSlot + 84) % 85;
  if (Case.Reports > 1) {
    EXPECT_EQ(Log->Records[Previous].Instance, static_cast<UINT32>(Case.Reports - 1));
  }
  // The 4 bytes behind slot 84 are never written.
  for (UINTN Offset = 1028; Offset < 1032; Offset++) {
    EXPECT_EQ(Data[Offset], HobListBuilder::kFreshByte);
  }
}

INSTANTIATE_TEST_SUITE_P(Recorder, StatusRecorderRingTest, ::testing::ValuesIn(kRingCases),
                         [](const auto &Info) {
                           return "After" + std::to_string(Info.param.Reports) + "Codes";
                         });

TEST_F(StatusRecorderTest, WrapCountWrapsSilentlyAt65536) {
  Log->Header.WrapCount = 65535;
  Log->Header.NextSlot = 84;
  Report(EFI_PROGRESS_CODE, 0x55, 5);
  EXPECT_EQ(Log->Header.WrapCount, 0);
  EXPECT_EQ(Log->Header.NextSlot, 0);
  EXPECT_EQ(Log->Records[84].Value, 0x55u);
}

TEST_F(StatusRecorderTest, HandlerFindsTheLogAnewOnEveryCall) {
  // Moving the log out of reach (renaming its HOB) leaves the handler without
  // one: it asserts and records nothing.
  LogHob->Name.Data1 ^= 1;
  std::vector<UINT8> Before = HobBytes();
  EXPECT_STATUS(EFI_SUCCESS, RecordStatusCode(Foundation.Services(), 1, 2, 3, nullptr, nullptr));
  EXPECT_EQ(HobBytes(), Before);
  ASSERT_EQ(Machine().AssertionLines().size(), 1u);
  EXPECT_TRUE(Machine().AssertionLines()[0].ends_with(": Hob.Raw != ((void *) 0)"))
      << Machine().AssertionLines()[0];
  EXPECT_NE(Machine().AssertionLines()[0].find("StatusRecorder.cpp("), std::string::npos);
  EXPECT_EQ(Machine().HaltCount(), 1u);
}

TEST_F(StatusRecorderTest, SecondStartAssertsOnTheRefusedRegistration) {
  StatusRecorderEntry(nullptr, Foundation.Services());
  EXPECT_NE(Machine().ConsoleText().find("\r\nASSERT_EFI_ERROR (Status = Already started)\r\n"),
            std::string::npos)
      << Machine().ConsoleText();
  ASSERT_EQ(Machine().AssertionLines().size(), 1u);
  EXPECT_TRUE(Machine().AssertionLines()[0].ends_with("): !EFI_ERROR (Status)"));
  // The first log keeps receiving the codes.
  Report(EFI_PROGRESS_CODE, 9, 0);
  EXPECT_EQ(Log->Header.NextSlot, 1);
}

TEST(StatusRecorderEntryTest, StartedWithoutTheRouterHaltsOnNotFound) {
  FakePeiFoundation Foundation;
  EFI_STATUS Status = StatusRecorderEntry(nullptr, Foundation.Services());

  EXPECT_EQ(Machine().HaltCount(), 1u);
  EXPECT_NE(Machine().ConsoleText().find("\r\nASSERT_EFI_ERROR (Status = Not Found)\r\n"),
            std::string::npos)
      << Machine().ConsoleText();
  ASSERT_EQ(Machine().AssertionLines().size(), 1u);
  EXPECT_NE(Machine().AssertionLines()[0].find("StatusRecorder.cpp("), std::string::npos);
  EXPECT_TRUE(Machine().AssertionLines()[0].ends_with("): !EFI_ERROR (Status)"))
      << Machine().AssertionLines()[0];
  // Released by a debugger, the entry stops there: no log, no call through a
  // PPI it does not have.
  EXPECT_STATUS(EFI_NOT_FOUND, Status);
  EXPECT_TRUE(Foundation.Hobs().GuidHobs(kLogGuid).empty());
}

TEST(StatusRecorderEntryTest, LogThatCannotBeCreatedAssertsAndIsNotRegistered) {
  FakePeiFoundation Foundation;
  ASSERT_STATUS(EFI_SUCCESS, StatusRouterEntry(nullptr, Foundation.Services()));
  Foundation.FailCreateHob = true;
  StatusRecorderEntry(nullptr, Foundation.Services());

  ASSERT_EQ(Machine().AssertionLines().size(), 2u);
  EXPECT_TRUE(Machine().AssertionLines()[0].ends_with(": Hob != ((void *) 0)"));
  EXPECT_TRUE(Machine().AssertionLines()[1].ends_with(": PacketHeader != ((void *) 0)"))
      << Machine().AssertionLines()[1];
  auto *Packet = reinterpret_cast<RscCallbackPacket *>(
      reinterpret_cast<UINT8 *>(Foundation.Hobs().GuidHobs(kCallbackHobGuid).at(0)) + 24);
  EXPECT_EQ(Packet->NumberOfEntries, 0u);
}

}  // namespace
