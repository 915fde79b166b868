// SPDX-License-Identifier: BSD-2-Clause
// Reading the status code recorder's ring log out of the HOB list. The log's
// layout is the recorder's own (StatusCodeLog.h beside the recorder); this is
// the host's view of it. PI names for the codes are in core/StatusCodeNames.h.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Base.h"
#include "core/StatusCodeNames.h"

namespace corvane::sim {

class PeiFoundation;

struct StatusCodeRecord {
  uint32_t slot = 0;
  uint32_t type = 0;
  uint32_t value = 0;
  uint32_t instance = 0;
};

struct StatusCodeLogView {
  uint16_t wrapCount = 0;
  uint16_t nextSlot = 0;
  uint32_t slotCount = 0;
  std::vector<StatusCodeRecord> slots;  // all slots, in slot order

  // The records that hold reports, oldest first: from NextSlot when the log
  // has wrapped, else slots 0 .. NextSlot - 1.
  std::vector<StatusCodeRecord> OldestFirst() const;
};

// The first log HOB's contents, or nothing when no log HOB exists. Slots that
// lie past the HOB's end are not read.
std::optional<StatusCodeLogView> ReadStatusCodeLog(const PeiFoundation &pei);

}  // namespace corvane::sim
