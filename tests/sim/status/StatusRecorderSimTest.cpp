// SPDX-License-Identifier: BSD-2-Clause
// The real status-recorder.efi behind the real router in the simulator: the
// log after the entry, the records and the ring, and the recorder's halts.
#include <gtest/gtest.h>

#include <cstring>
#include <regex>

#include "StatusCodeLog.h"
#include "StatusFixture.h"
#include "pei/StatusCodeLogReader.h"

namespace corvane::test {
namespace {

using sim::GuestAddress;

// Checks the recorder's log byte by byte in guest memory while status codes are reported through
// the router. The fixture starts the router before the recorder, finds the log HOB and keeps its
// view, and the tests then read the header and records at fixed offsets from it. Some tests
// overwrite the log first to reach a state that would otherwise take too many reports or could not
// arise. The last test uses a bare simulator, because the fixture would start the router it has to
// do without.
constexpr EFI_GUID kLogGuid = STATUS_CODE_LOG_GUID;

class StatusRecorderSim : public ::testing::Test {
 protected:
  void SetUp() override {
    s.Start({kRouterImage, kRecorderImage});
    std::optional<sim::HobView> hob = s.pei().FirstGuidHob(kLogGuid);
    // A fatal failure in SetUp makes GoogleTest skip the test body, so no test reads through an
    // unset log view.
    ASSERT_TRUE(hob);
    log = *hob;
  }

  ::StatusCodeLogHeader Header() { return s.memory().Read<::StatusCodeLogHeader>(log.data()); }
  ::StatusCodeLogRecord Record(unsigned slot) {
    // The header takes 8 bytes and each record 12, so slot 84 starts at 8 + 12 * 84 = 1016 and
    // ends at 1028.
    return s.memory().Read<::StatusCodeLogRecord>(log.data() + 8 + 12 * slot);
  }
  // Puts the number n in both value and instance, so a record tells which report wrote it.
  // Starting from an empty log with first = 1, report n lands in slot n - 1 until the ring wraps.
  void ReportNumbered(unsigned first, unsigned count) {
    for (unsigned n = first; n < first + count; ++n)
      ASSERT_EQ(s.Report(EFI_PROGRESS_CODE, 0x1000 + n, n), EFI_SUCCESS);
  }

  StatusSim s;
  sim::HobView log;
};

TEST_F(StatusRecorderSim, EntryCreatesAnEmptyLogAndRegistersItsHandler) {
  EXPECT_EQ(log.type, EFI_HOB_TYPE_GUID_EXTENSION);
  // 24 bytes of GUID HOB header, 8 of log header and 1024 for slots. The 85 records use 1020 of
  // those, which leaves 4 bytes over.
  EXPECT_EQ(log.length, 1056);
  ::StatusCodeLogHeader header = Header();
  EXPECT_EQ(header.WrapCount, 0);
  EXPECT_EQ(header.NextSlot, 0);
  EXPECT_EQ(header.SlotCount, 85u);
  // The slots are left as CreateHob gave them.
  std::vector<uint8_t> slots = s.memory().ReadVector(log.data() + 8, 1024);
  EXPECT_EQ(slots, std::vector<uint8_t>(1024, sim::kHobFill));

  std::vector<PacketView> packets = s.Packets();
  ASSERT_EQ(packets.size(), 1u);
  ASSERT_EQ(packets[0].numberOfEntries, 1u);
  GuestAddress handler(packets[0].slots[0]);
  EXPECT_NE(s.machine().Describe(handler).find("status-recorder.efi+"), std::string::npos)
      << s.machine().Describe(handler);
  EXPECT_NE(s.machine().Describe(handler).find("RecordStatusCode"), std::string::npos);
}

TEST_F(StatusRecorderSim, RecordIsTypeValueInstanceOnlyAndCallerIdAndDataLeaveNoTrace) {
  GuestAddress callerId = s.memory().Allocate(sizeof(EFI_GUID), 8, 0x5A);
  GuestAddress data = s.memory().Allocate(64, 8, 0x6B);
  // Header size 20 plus data size 44 makes up the 64 bytes allocated. The fill patterns 0x5A and
  // 0x6B would show up if any of this were copied into the log.
  s.memory().Write(data, EFI_STATUS_CODE_DATA{20, 44, {}});
  // The snapshot covers the whole HOB, so the comparison below also catches a write outside the
  // record and NextSlot.
  std::vector<uint8_t> before = s.memory().ReadVector(log.address, 1056);

  ASSERT_EQ(s.Report(0x00000001, 0x03031006, 0, callerId, data), EFI_SUCCESS);
  std::vector<uint8_t> expected = before;
  // Three little-endian 32-bit fields: type 1, value 0x03031006 stored as 06 10 03 03, and
  // instance 0.
  const uint8_t record[12] = {0x01, 0, 0, 0, 0x06, 0x10, 0x03, 0x03, 0, 0, 0, 0};
  std::memcpy(&expected[24 + 8], record, sizeof record);
  expected[24 + 2] = 1;  // NextSlot
  EXPECT_EQ(s.memory().ReadVector(log.address, 1056), expected);

  // An identical report gets a slot of its own; the recorder does not merge repeats.
  ASSERT_EQ(s.Report(0x00000001, 0x03031006, 0, callerId, data), EFI_SUCCESS);
  EXPECT_EQ(Header().NextSlot, 2);
  EXPECT_EQ(s.memory().ReadVector(log.data() + 8 + 12, 12),
            std::vector<uint8_t>(record, record + 12));
}

TEST_F(StatusRecorderSim, EightySixReportsWrapTheRingOnce) {
  ReportNumbered(1, 85);
  // The wrap is counted when slot 84 is filled, not when slot 0 is overwritten. Report 86
  // therefore leaves WrapCount at 1.
  EXPECT_EQ(Header().NextSlot, 0);
  EXPECT_EQ(Header().WrapCount, 1);
  EXPECT_EQ(Record(84).Instance, 85u);

  ReportNumbered(86, 1);
  EXPECT_EQ(Header().NextSlot, 1);
  EXPECT_EQ(Header().WrapCount, 1);
  EXPECT_EQ(Record(0).Value, 0x1000u + 86);
  EXPECT_EQ(Record(0).Instance, 86u);
  EXPECT_EQ(Record(1).Instance, 2u);
  // The 4 bytes behind slot 84 are never written.
  EXPECT_EQ(s.memory().ReadVector(log.data() + 1028, 4), std::vector<uint8_t>(4, sim::kHobFill));

  // The simulator's own reader of the log agrees: oldest first from slot 1.
  std::optional<sim::StatusCodeLogView> read = sim::ReadStatusCodeLog(s.pei());
  ASSERT_TRUE(read);
  std::vector<sim::StatusCodeRecord> oldestFirst = read->OldestFirst();
  ASSERT_EQ(oldestFirst.size(), 85u);
  EXPECT_EQ(oldestFirst.front().instance, 2u);
  EXPECT_EQ(oldestFirst.back().instance, 86u);
}

TEST_F(StatusRecorderSim, WrapCountWrapsSilentlyAfter65535Wraps) {
  // Seeds the header one report short of a wrap, with WrapCount at its 16-bit maximum. One report
  // fills slot 84 and carries the count from 65535 to 0.
  s.memory().Write(log.data(), ::StatusCodeLogHeader{65535, 84, 85});
  ReportNumbered(1, 1);
  EXPECT_EQ(Header().WrapCount, 0);
  EXPECT_EQ(Header().NextSlot, 0);
  EXPECT_EQ(Record(84).Instance, 1u);
}

TEST_F(StatusRecorderSim, HandlerWithoutItsLogHalts) {
  // Rename the log HOB: the handler's walk no longer finds it.
  s.memory().Write<uint32_t>(log.address + offsetof(EFI_HOB_GUID_TYPE, Name), 0);
  s.pei().ReportStatusCode(EFI_PROGRESS_CODE, 1, 0);
  EXPECT_EQ(s.machine().outcome().kind, sim::OutcomeKind::Halted)
      << s.machine().outcome().Describe();
  // The pattern leaves the source line number open, so edits that move the assertion do not break
  // the test.
  EXPECT_TRUE(std::regex_match(
      s.machine().outcome().assertion,
      std::regex(
          R"(ASSERT firmware/status-recorder/StatusRecorder\.cpp\(\d+\): Hob\.Raw != \(\(void \*\) 0\))")))
      << s.machine().outcome().assertion;
}

TEST(StatusRecorderAlone, StartedWithoutTheRouterHaltsOnNotFound) {
  StatusSim s;
  sim::Outcome outcome = s.StartExpectingStop({kRecorderImage});
  EXPECT_EQ(outcome.kind, sim::OutcomeKind::Halted) << outcome.Describe();
  const std::string &console = s.machine().console().text();
  EXPECT_NE(console.find("\r\nASSERT_EFI_ERROR (Status = Not Found)\r\n"), std::string::npos)
      << console;
  EXPECT_TRUE(std::regex_match(
      outcome.assertion,
      std::regex(
          R"(ASSERT firmware/status-recorder/StatusRecorder\.cpp\(\d+\): !EFI_ERROR \(Status\))")))
      << outcome.assertion;
  EXPECT_TRUE(console.ends_with(outcome.assertion + "\r\n")) << console;
  // The halt comes before any log HOB exists, so a failed start leaves nothing behind for a log
  // reader to find.
  EXPECT_FALSE(s.pei().FirstGuidHob(kLogGuid));
}

}  // namespace
}  // namespace corvane::test
