// SPDX-License-Identifier: BSD-2-Clause
#include "BootServices.h"

namespace corvane::sim::uefi {

// Bitwise CRC-32, low bit first. Empty input gives 0, the complement of the starting value.
uint32_t Crc32(std::span<const uint8_t> bytes) {
  uint32_t crc = 0xFFFFFFFF;
  for (uint8_t b : bytes) {
    crc ^= b;
    // The subtraction yields all ones when the low bit is set and 0 otherwise, so the polynomial
    // is applied without a branch.
    for (int k = 0; k < 8; ++k) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1)));
  }
  return ~crc;
}

BootServices::BootServices(UefiPlatform &p, ImageServices &images)
    : memory_(p), protocols_(p), events_(p) {
  using S = BootServices;
  static constexpr ServiceRow<S> kRows[] = {
      {offsetof(EFI_BOOT_SERVICES, GetNextMonotonicCount), "GetNextMonotonicCount",
       &S::GetNextMonotonicCount},
      {offsetof(EFI_BOOT_SERVICES, Stall), "Stall", &S::Stall},
      {offsetof(EFI_BOOT_SERVICES, SetWatchdogTimer), "SetWatchdogTimer", &S::SetWatchdogTimer},
      {offsetof(EFI_BOOT_SERVICES, ConnectController), "ConnectController"},
      {offsetof(EFI_BOOT_SERVICES, DisconnectController), "DisconnectController"},
      {offsetof(EFI_BOOT_SERVICES, CalculateCrc32), "CalculateCrc32", &S::CalculateCrc32},
  };
  std::vector<BoundService> services = BindRows(*this, kRows);
  for (std::vector<BoundService> family :
       {memory_.Services(), protocols_.Services(), events_.Services(), images.Services()}) {
    services.insert(services.end(), family.begin(), family.end());
  }
  table_ = p.tables().Build(sizeof(EFI_BOOT_SERVICES), services);
  // The checksum covers the whole table with its own CRC32 field at zero. The header is therefore
  // written once with 0, summed together with the service pointers, and written again with the
  // result. A later change to the table would make it stale.
  EFI_TABLE_HEADER header{EFI_BOOT_SERVICES_SIGNATURE, EFI_SPECIFICATION_VERSION,
                          sizeof(EFI_BOOT_SERVICES), 0, 0};
  p.memory().Write(table_, header);
  header.CRC32 = Crc32(p.memory().ReadVector(table_, sizeof(EFI_BOOT_SERVICES)));
  p.memory().Write(table_, header);
}

uint64_t BootServices::GetNextMonotonicCount(ServiceCall &c, CallRecord &r) {
  // Rejected before the increment, so a null pointer uses up no count.
  if (c.arg(0) == 0) return EFI_INVALID_PARAMETER;
  c.memory().Write<uint64_t>(c.argAddress(0), ++monotonic_);
  r.result["Count"] = monotonic_;
  return EFI_SUCCESS;
}

// Returns at once; the requested delay is only recorded.
uint64_t BootServices::Stall(ServiceCall &c, CallRecord &r) {
  r.args["Microseconds"] = c.arg(0);
  return EFI_SUCCESS;
}

uint64_t BootServices::SetWatchdogTimer(ServiceCall &c, CallRecord &r) {
  r.args["Timeout"] = c.arg(0);
  return EFI_SUCCESS;
}

uint64_t BootServices::CalculateCrc32(ServiceCall &c, CallRecord &r) {
  r.args["Data"] = Hex(c.arg(0));
  r.args["DataSize"] = c.arg(1);
  // The arguments are recorded above, so a rejected call still shows them.
  if (c.arg(0) == 0 || c.arg(1) == 0 || c.arg(2) == 0) return EFI_INVALID_PARAMETER;
  const uint32_t crc = Crc32(c.memory().ReadVector(c.argAddress(0), c.arg(1)));
  c.memory().Write<uint32_t>(c.argAddress(2), crc);
  r.result["Crc32"] = Hex(crc);
  return EFI_SUCCESS;
}

void BootServices::Save() {
  memory_.Save();
  protocols_.Save();
  savedMonotonic_ = monotonic_;
}

void BootServices::Restore() {
  memory_.Restore();
  protocols_.Restore();
  monotonic_ = savedMonotonic_;
}

}  // namespace corvane::sim::uefi
