#include "BootServices.h"

namespace corvane::sim::uefi {

uint32_t Crc32(std::span<const uint8_t> bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t b : bytes) {
    crc ^= b;
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

BootServices::BootServices(UefiPlatform &p, ImageServices &images)
    : p_(p), memory_(p), protocols_(p), events_(p) {
  std::vector<TableEntry> entries;
  for (auto *family : {&memory_}) {
    auto e = family->Entries();
    entries.insert(entries.end(), e.begin(), e.end());
  }
  for (auto &&e : protocols_.Entries()) entries.push_back(std::move(e));
  for (auto &&e : events_.Entries()) entries.push_back(std::move(e));
  for (auto &&e : images.Entries()) entries.push_back(std::move(e));
  const std::vector<TableEntry> misc = {
      {offsetof(EFI_BOOT_SERVICES, GetNextMonotonicCount), "GetNextMonotonicCount",
       [this](ServiceCall &c, CallRecord &r) -> uint64_t {
         if (c.arg(0) == 0) return EFI_INVALID_PARAMETER;
         c.memory().Write<uint64_t>(c.argAddress(0), ++monotonic_);
         r.result["Count"] = monotonic_;
         return EFI_SUCCESS;
       }},
      // Time does not pass in the simulator: a stall returns at once.
      {offsetof(EFI_BOOT_SERVICES, Stall), "Stall",
       [](ServiceCall &c, CallRecord &r) -> uint64_t {
         r.args["Microseconds"] = c.arg(0);
         return EFI_SUCCESS;
       }},
      {offsetof(EFI_BOOT_SERVICES, SetWatchdogTimer), "SetWatchdogTimer",
       [](ServiceCall &c, CallRecord &r) -> uint64_t {
         r.args["Timeout"] = c.arg(0);
         return EFI_SUCCESS;
       }},
      {offsetof(EFI_BOOT_SERVICES, ConnectController), "ConnectController", {}},
      {offsetof(EFI_BOOT_SERVICES, DisconnectController), "DisconnectController", {}},
      {offsetof(EFI_BOOT_SERVICES, CalculateCrc32), "CalculateCrc32",
       [](ServiceCall &c, CallRecord &r) -> uint64_t {
         r.args["Data"] = Hex(c.arg(0));
         r.args["DataSize"] = c.arg(1);
         if (c.arg(0) == 0 || c.arg(1) == 0 || c.arg(2) == 0) return EFI_INVALID_PARAMETER;
         const uint32_t crc = Crc32(c.memory().ReadVector(c.argAddress(0), c.arg(1)));
         c.memory().Write<uint32_t>(c.argAddress(2), crc);
         r.result["Crc32"] = Hex(crc);
         return EFI_SUCCESS;
       }},
  };
  entries.insert(entries.end(), misc.begin(), misc.end());

  table_ = p.BuildTable(sizeof(EFI_BOOT_SERVICES), entries);
  EFI_TABLE_HEADER header{EFI_BOOT_SERVICES_SIGNATURE, EFI_SPECIFICATION_VERSION,
                          sizeof(EFI_BOOT_SERVICES), 0, 0};
  p.memory().Write(table_, header);
  header.CRC32 = Crc32(p.memory().ReadVector(table_, sizeof(EFI_BOOT_SERVICES)));
  p.memory().Write(table_, header);
}

}  // namespace corvane::sim::uefi
