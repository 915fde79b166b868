// Reading the status code recorder's ring log out of the HOB list, and PI
// names for status code types and values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "Base.h"

namespace corvane::sim {

class PeiFoundation;

// {060CC026-4C0D-4DDA-8F41-595FEF00A502}
inline constexpr EFI_GUID kStatusCodeLogGuid = {0x060CC026, 0x4C0D, 0x4DDA,
                                                {0x8F, 0x41, 0x59, 0x5F, 0xEF, 0x00, 0xA5, 0x02}};

struct StatusCodeRecord {
  uint32_t slot = 0;
  uint32_t type = 0;
  uint32_t value = 0;
  uint32_t instance = 0;
};

struct StatusCodeLog {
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
std::optional<StatusCodeLog> ReadStatusCodeLog(const PeiFoundation& pei);

// "EFI_PROGRESS_CODE", "EFI_ERROR_CODE | EFI_ERROR_MAJOR", or "" when unknown.
std::string StatusCodeTypeName(uint32_t type);
// "EFI_SOFTWARE_PEI_MODULE", "EFI_SOFTWARE", or "" when the class is unknown.
std::string StatusCodeValueName(uint32_t value);

}  // namespace corvane::sim
