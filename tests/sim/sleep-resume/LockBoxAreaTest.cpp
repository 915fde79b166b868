// SPDX-License-Identifier: BSD-2-Clause
// The lock box area as the module reads it at its entry and on the resume.
#include <gtest/gtest.h>

#include "S3Fixture.h"
#include <fmt/format.h>

#include "sleep-resume/S3ResumeRecords.h"

namespace corvane::test {
namespace {

using sim::GuestAddress;

// Starts from an area whose signature is missing. After the run the signature must be there, while
// the eight writer's bytes (0xA0 to 0xA7) and the slots of the boxes keep their contents, and the
// resume still reaches a wake.
TEST(S3LockBoxArea, AHeaderWithoutTheSignatureIsStampedAndItsSlotsKept) {
  S3Run r(R"({"lock_box_signature": false})");
  auto area = r.pei().memory().Read<LockBoxStorage>(GuestAddress(LOCK_BOX_STORAGE_ADDRESS));
  uint32_t signature = area.Header.Signature;
  EXPECT_EQ(signature, LOCK_BOX_STORAGE_SIGNATURE);
  for (int i = 0; i < 8; ++i)
    EXPECT_EQ(area.Header.WriterOwned[i], 0xA0 + i) << "writer's byte " << i;
  const std::vector<sim::s3::LaidOutBox> &boxes = r.platform().lockBoxes().boxes();
  // Slot i belongs to box i, in the order the boxes were laid out.
  for (size_t i = 0; i < boxes.size(); ++i) {
    uint32_t size = area.Slots[i].Size;
    uint64_t copy = area.Slots[i].SavedCopyAddress;
    EXPECT_EQ(size, boxes[i].size);
    EXPECT_EQ(copy, boxes[i].copy);
  }
  EXPECT_TRUE(r.wake()) << r.Describe();
}

// The two executor boxes stand behind the free slot. The walk stops there, so their lookup ends in
// Not Found and the module halts.
TEST(S3LockBoxArea, AFreeSlotEndsTheWalk) {
  S3Run r(R"({"lock_boxes": ["acpi_s3_pointer", "acpi_s3_context", "free",
                             "executor_pointer", "executor_context"]})");
  EXPECT_EQ(r.outcome().kind, sim::OutcomeKind::Halted) << r.Describe();
  EXPECT_TRUE(r.Printed("ASSERT_EFI_ERROR (Status = Not Found)"));
}

// The 88 fillers come first and the four boxes the resume needs take slots 88 to 91, so a walk
// that stops short of the 92nd slot cannot wake.
TEST(S3LockBoxArea, AFullAreaIsWalkedToItsLastSlot) {
  std::string boxes;
  for (int i = 0; i < 88; ++i) {
    boxes += fmt::format(R"({{"guid": "00000000-0000-0000-0000-{:012X}", "data": "{:02X}"}},)",
                         i + 1, i);
  }
  S3Run r(R"({"lock_boxes": [)" + boxes +
          R"("acpi_s3_pointer", "acpi_s3_context", "executor_pointer", "executor_context"]})");
  EXPECT_TRUE(r.wake()) << r.Describe();
  EXPECT_EQ(r.platform().lockBoxes().boxes().size(), 92u);
}

TEST(S3LockBoxArea, OnlyBoxesMarkedInPlaceAreRestoredToWhereTheyCameFrom) {
  S3Run r(R"({"lock_boxes": ["acpi_s3_pointer", "acpi_s3_context", "executor_pointer",
                             "executor_context",
                             {"guid": "11111111-0000-0000-0000-000000000001", "data": "C0FFEE",
                              "in_place": true},
                             {"guid": "11111111-0000-0000-0000-000000000002", "data": "BADBAD"}]})");
  ASSERT_TRUE(r.wake()) << r.Describe();
  const sim::s3::LockBoxWriter &w = r.platform().lockBoxes();
  // Indexes follow the scenario's list: 4 is the marked box, 5 the unmarked one.
  EXPECT_TRUE(w.Restored(4));
  EXPECT_FALSE(w.Restored(5));
  // The three bytes of BADBAD must not have reached their source address, which still reads zero.
  EXPECT_EQ(r.pei().memory().ReadVector(GuestAddress(w.boxes()[5].from), 3),
            (std::vector<uint8_t>{0, 0, 0}));
}

}  // namespace
}  // namespace corvane::test
