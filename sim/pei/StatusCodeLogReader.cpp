// SPDX-License-Identifier: BSD-2-Clause
#include "pei/StatusCodeLogReader.h"

#include "status-recorder/StatusCodeLog.h"
#include "pei/PeiFoundation.h"

namespace corvane::sim {
namespace {

// Copies the recorder's ring log out of a GUID HOB in guest memory and puts its records in time
// order. ReadStatusCodeLog takes the header's counters first, then the slots; OldestFirst works on
// that copy alone, so later guest writes don't show in it.
constexpr EFI_GUID kStatusCodeLogGuid = STATUS_CODE_LOG_GUID;
constexpr uint64_t kHeaderSize = offsetof(::StatusCodeLog, Records);
constexpr uint64_t kRecordSize = sizeof(StatusCodeLogRecord);

}  // namespace

std::vector<StatusCodeRecord> StatusCodeLogView::OldestFirst() const {
  std::vector<StatusCodeRecord> out;
  if (slots.empty()) return out;
  // Before the first wrap, slots from nextSlot on hold no report yet; the size test covers a
  // nextSlot beyond the slots that were read.
  if (wrapCount == 0) {
    for (uint32_t i = 0; i < nextSlot && i < slots.size(); ++i) out.push_back(slots[i]);
    return out;
  }
  // After a wrap nextSlot is the oldest record: with 4 slots and nextSlot 1 the order is 1, 2, 3,
  // 0.
  for (size_t i = 0; i < slots.size(); ++i) out.push_back(slots[(nextSlot + i) % slots.size()]);
  return out;
}

std::optional<StatusCodeLogView> ReadStatusCodeLog(const PeiFoundation &pei) {
  std::optional<HobView> hob = pei.FirstGuidHob(kStatusCodeLogGuid);
  if (!hob) return std::nullopt;
  PeiFoundation &p = const_cast<PeiFoundation &>(pei);
  GuestAddress data = hob->data();
  uint64_t dataLength = hob->length - GUID_HOB_HEADER_SIZE;
  StatusCodeLogView log;
  // A HOB too short for the header gives an empty log with zero counters, which differs from the
  // nullopt of no HOB.
  if (dataLength < kHeaderSize) return log;
  log.wrapCount = p.memory().Read<uint16_t>(data + offsetof(StatusCodeLogHeader, WrapCount));
  log.nextSlot = p.memory().Read<uint16_t>(data + offsetof(StatusCodeLogHeader, NextSlot));
  log.slotCount = p.memory().Read<uint32_t>(data + offsetof(StatusCodeLogHeader, SlotCount));
  // slotCount keeps the header's figure even when fewer slots fit: a count of 8 with room for 3
  // records leaves slots.size() at 3.
  for (uint32_t i = 0; i < log.slotCount && kHeaderSize + kRecordSize * (i + 1) <= dataLength;
       ++i) {
    GuestAddress at = data + kHeaderSize + kRecordSize * i;
    log.slots.push_back({i, p.memory().Read<uint32_t>(at + offsetof(StatusCodeLogRecord, Type)),
                         p.memory().Read<uint32_t>(at + offsetof(StatusCodeLogRecord, Value)),
                         p.memory().Read<uint32_t>(at + offsetof(StatusCodeLogRecord, Instance))});
  }
  return log;
}

}  // namespace corvane::sim
