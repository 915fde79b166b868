// SPDX-License-Identifier: BSD-2-Clause
#include "s3/LockBoxWriter.h"

#include <fmt/format.h>

#include "sleep-resume/S3ResumeRecords.h"
#include "core/Guid.h"

namespace corvane::sim::s3 {
namespace {

// Gives the address as 8 little-endian bytes, the form a 64-bit pointer has in guest memory:
// 0x12345678 becomes 78 56 34 12 and four zeros.
std::vector<uint8_t> Pointer(GuestAddress address) {
  std::vector<uint8_t> bytes(8);
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<uint8_t>(address.value >> (8 * i));
  return bytes;
}

}  // namespace

LockBoxWriter::LockBoxWriter(GuestMemory &memory, const S3Scenario &scenario,
                             const ResumeRecords &records)
    : memory_(memory) {
  const GuestAddress area(LOCK_BOX_STORAGE_ADDRESS);
  memory_.Fill(area, sizeof(LockBoxStorage), 0);
  LockBoxStorageHeader header{};
  header.Signature = scenario.lockBoxSignature ? LOCK_BOX_STORAGE_SIGNATURE : 0;
  // The writer's own header bytes: a tag the module must leave alone.
  for (int i = 0; i < 8; ++i) header.WriterOwned[i] = static_cast<uint8_t>(0xA0 + i);
  memory_.Write(area, header);
  for (size_t i = 0; i < scenario.lockBoxes.size(); ++i)
    boxes_.push_back(Resolve(scenario.lockBoxes[i], records, fmt::format("lock_boxes[{}]", i)));
  for (size_t i = 0; i < boxes_.size(); ++i) Write(boxes_[i], i);
}

LaidOutBox LockBoxWriter::Resolve(const LockBoxSpec &spec, const ResumeRecords &records,
                                  const std::string &key) {
  LaidOutBox box;
  if (spec.freeSlot()) return box;
  box.guid = spec.guid;
  box.standard = StandardBoxOf(*spec.guid);
  std::vector<uint8_t> data;
  uint64_t from = 0;
  if (box.standard) {
    switch (*box.standard) {
      case StandardBox::AcpiS3Pointer:
        data = Pointer(records.acpiS3Context);
        break;
      case StandardBox::AcpiS3Context:
        data = records.acpiS3ContextBytes;
        from = records.acpiS3Context.value;
        box.inPlace = true;
        break;
      case StandardBox::ExecutorPointer:
        data = Pointer(records.executorRecord);
        break;
      case StandardBox::ExecutorContext:
        data = records.executorRecordBytes;
        from = records.executorRecord.value;
        box.inPlace = true;
        break;
    }
  }
  if (spec.data) data = *spec.data;
  box.size = spec.size.value_or(static_cast<uint32_t>(data.size()));
  box.inPlace = spec.inPlace.value_or(box.inPlace);
  if (data.size() > box.size) data.resize(box.size);
  box.data = std::move(data);
  // A box that names no range of its own gets one: where the saved bytes came
  // from, and the copy. The size is checked before anything is allocated.
  box.from = spec.from.value_or(from);
  const bool allocates = box.from == 0 || !spec.copy;
  if (allocates && box.size > memory_.ramTop()) {
    throw ScenarioError(fmt::format(
        "{}.size: 0x{:x} bytes do not fit in guest memory of 0x{:x} bytes (a box this large "
        "needs \"from\" and \"copy\")",
        key, box.size, memory_.ramTop()));
  }
  if (box.from == 0) box.from = memory_.Allocate(std::max<uint32_t>(box.size, 8), 8, 0).value;
  box.copy = spec.copy ? *spec.copy : memory_.Allocate(std::max<uint32_t>(box.size, 8), 8, 0).value;
  return box;
}

void LockBoxWriter::Write(const LaidOutBox &box, size_t slot) {
  LockBoxEntry entry{};
  if (box.guid) {
    entry.Guid = *box.guid;
    entry.SavedFromAddress = box.from;
    entry.SavedCopyAddress = box.copy;
    entry.Size = box.size;
    entry.Attributes = box.inPlace ? LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE : 0;
    if (memory_.IsMapped(GuestAddress(box.copy), box.size)) {
      memory_.WriteBytes(GuestAddress(box.copy), box.data);
      memory_.Fill(GuestAddress(box.copy + box.data.size()), box.size - box.data.size(), 0);
    }
    if (memory_.IsMapped(GuestAddress(box.from), box.size)) {
      memory_.Fill(GuestAddress(box.from), box.size, 0);
    }
  }
  memory_.Write(GuestAddress(LOCK_BOX_FIRST_SLOT_ADDRESS + slot * sizeof(LockBoxEntry)), entry);
}

bool LockBoxWriter::Restored(size_t i) const {
  const LaidOutBox &box = boxes_.at(i);
  if (!box.guid || box.size == 0 || !memory_.IsMapped(GuestAddress(box.from), box.size))
    return false;
  std::vector<uint8_t> expected = box.data;
  expected.resize(box.size, 0);  // bounded: the range is mapped guest memory
  return memory_.ReadVector(GuestAddress(box.from), box.size) == expected;
}

}  // namespace corvane::sim::s3
