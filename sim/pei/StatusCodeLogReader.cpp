#include "pei/StatusCodeLogReader.h"

#include <fmt/format.h>

#include "Pi/PiStatusCode.h"
#include "StatusCodeLog.h"
#include "pei/PeiFoundation.h"

namespace corvane::sim {
namespace {

constexpr EFI_GUID kStatusCodeLogGuid = STATUS_CODE_LOG_GUID;
constexpr uint64_t kHeaderSize = offsetof(::StatusCodeLog, Records);
constexpr uint64_t kRecordSize = sizeof(StatusCodeLogRecord);

struct Name {
  uint32_t code;
  const char *name;
};

constexpr Name kClasses[] = {
    {EFI_COMPUTING_UNIT, "EFI_COMPUTING_UNIT"},
    {EFI_PERIPHERAL, "EFI_PERIPHERAL"},
    {EFI_IO_BUS, "EFI_IO_BUS"},
    {EFI_SOFTWARE, "EFI_SOFTWARE"},
};

// Subclasses (class and subclass bytes) as the PI specification numbers them.
constexpr Name kSubclasses[] = {
    {0x00000000, "EFI_COMPUTING_UNIT_UNSPECIFIED"},
    {0x00010000, "EFI_COMPUTING_UNIT_HOST_PROCESSOR"},
    {0x00020000, "EFI_COMPUTING_UNIT_FIRMWARE_PROCESSOR"},
    {0x00030000, "EFI_COMPUTING_UNIT_IO_PROCESSOR"},
    {0x00040000, "EFI_COMPUTING_UNIT_CACHE"},
    {0x00050000, "EFI_COMPUTING_UNIT_MEMORY"},
    {0x00060000, "EFI_COMPUTING_UNIT_CHIPSET"},
    {0x03000000, "EFI_SOFTWARE_UNSPECIFIED"},
    {0x03010000, "EFI_SOFTWARE_SEC"},
    {0x03020000, "EFI_SOFTWARE_PEI_CORE"},
    {0x03030000, "EFI_SOFTWARE_PEI_MODULE"},
    {0x03040000, "EFI_SOFTWARE_DXE_CORE"},
    {0x03050000, "EFI_SOFTWARE_DXE_BS_DRIVER"},
    {0x03060000, "EFI_SOFTWARE_DXE_RT_DRIVER"},
    {0x03070000, "EFI_SOFTWARE_SMM_DRIVER"},
    {0x03080000, "EFI_SOFTWARE_EFI_APPLICATION"},
    {0x03090000, "EFI_SOFTWARE_EFI_OS_LOADER"},
    {0x030A0000, "EFI_SOFTWARE_EFI_RT"},
    {0x030B0000, "EFI_SOFTWARE_EFI_AL"},
    {0x030F0000, "EFI_SOFTWARE_PEI_SERVICE"},
    {0x03100000, "EFI_SOFTWARE_EFI_BOOT_SERVICE"},
    {0x03110000, "EFI_SOFTWARE_EFI_RUNTIME_SERVICE"},
    {0x03120000, "EFI_SOFTWARE_EFI_DXE_SERVICE"},
};

const char *Find(const Name *begin, const Name *end, uint32_t code) {
  for (const Name *n = begin; n != end; ++n) {
    if (n->code == code) return n->name;
  }
  return nullptr;
}

}  // namespace

std::vector<StatusCodeRecord> StatusCodeLogView::OldestFirst() const {
  std::vector<StatusCodeRecord> out;
  if (slots.empty()) return out;
  if (wrapCount == 0) {
    for (uint32_t i = 0; i < nextSlot && i < slots.size(); ++i) out.push_back(slots[i]);
    return out;
  }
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
  if (dataLength < kHeaderSize) return log;
  log.wrapCount = p.memory().Read<uint16_t>(data + offsetof(StatusCodeLogHeader, WrapCount));
  log.nextSlot = p.memory().Read<uint16_t>(data + offsetof(StatusCodeLogHeader, NextSlot));
  log.slotCount = p.memory().Read<uint32_t>(data + offsetof(StatusCodeLogHeader, SlotCount));
  for (uint32_t i = 0; i < log.slotCount && kHeaderSize + kRecordSize * (i + 1) <= dataLength;
       ++i) {
    GuestAddress at = data + kHeaderSize + kRecordSize * i;
    log.slots.push_back({i, p.memory().Read<uint32_t>(at + offsetof(StatusCodeLogRecord, Type)),
                         p.memory().Read<uint32_t>(at + offsetof(StatusCodeLogRecord, Value)),
                         p.memory().Read<uint32_t>(at + offsetof(StatusCodeLogRecord, Instance))});
  }
  return log;
}

std::string StatusCodeTypeName(uint32_t type) {
  std::string name;
  switch (type & EFI_STATUS_CODE_TYPE_MASK) {
    case EFI_PROGRESS_CODE:
      name = "EFI_PROGRESS_CODE";
      break;
    case EFI_ERROR_CODE:
      name = "EFI_ERROR_CODE";
      break;
    case EFI_DEBUG_CODE:
      name = "EFI_DEBUG_CODE";
      break;
    default:
      return "";
  }
  switch (type & EFI_STATUS_CODE_SEVERITY_MASK) {
    case 0:
      break;
    case EFI_ERROR_MINOR:
      name += " | EFI_ERROR_MINOR";
      break;
    case EFI_ERROR_MAJOR:
      name += " | EFI_ERROR_MAJOR";
      break;
    case EFI_ERROR_UNRECOVERED:
      name += " | EFI_ERROR_UNRECOVERED";
      break;
    case EFI_ERROR_UNCONTAINED:
      name += " | EFI_ERROR_UNCONTAINED";
      break;
    default:
      name += fmt::format(" | severity 0x{:08X}", type & EFI_STATUS_CODE_SEVERITY_MASK);
      break;
  }
  return name;
}

std::string StatusCodeValueName(uint32_t value) {
  if (const char *sub =
          Find(std::begin(kSubclasses), std::end(kSubclasses),
               value & (EFI_STATUS_CODE_CLASS_MASK | EFI_STATUS_CODE_SUBCLASS_MASK))) {
    return sub;
  }
  if (const char *cls =
          Find(std::begin(kClasses), std::end(kClasses), value & EFI_STATUS_CODE_CLASS_MASK))
    return cls;
  return "";
}

}  // namespace corvane::sim
