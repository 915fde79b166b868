// SPDX-License-Identifier: BSD-2-Clause
#include "MemoryServices.h"

#include "core/MemoryCheck.h"

namespace corvane::sim::uefi {

namespace {

// Larger ranges (a kernel's, a framebuffer's) go without guards: the guard
// pages would be the smallest part, and the map may have no room for them.
constexpr uint64_t kMaxGuardedPages = 4096;

const char *AllocateTypeName(uint32_t type) {
  switch (type) {
    case AllocateAnyPages:
      return "AllocateAnyPages";
    case AllocateMaxAddress:
      return "AllocateMaxAddress";
    case AllocateAddress:
      return "AllocateAddress";
    default:
      return "(invalid)";
  }
}

}  // namespace

std::vector<BoundService> MemoryServices::Services() {
  using S = MemoryServices;
  // CopyMem and SetMem are marked as returning a value because they have no status to report.
  static constexpr ServiceRow<S> kRows[] = {
      {offsetof(EFI_BOOT_SERVICES, AllocatePages), "AllocatePages", &S::AllocatePages},
      {offsetof(EFI_BOOT_SERVICES, FreePages), "FreePages", &S::FreePages},
      {offsetof(EFI_BOOT_SERVICES, GetMemoryMap), "GetMemoryMap", &S::GetMemoryMap},
      {offsetof(EFI_BOOT_SERVICES, AllocatePool), "AllocatePool", &S::AllocatePool},
      {offsetof(EFI_BOOT_SERVICES, FreePool), "FreePool", &S::FreePool},
      {offsetof(EFI_BOOT_SERVICES, CopyMem), "CopyMem", &S::CopyMem, ServiceReturns::Value},
      {offsetof(EFI_BOOT_SERVICES, SetMem), "SetMem", &S::SetMem, ServiceReturns::Value},
  };
  return BindRows(*this, kRows);
}

uint64_t MemoryServices::AllocatePages(ServiceCall &c, CallRecord &r) {
  const auto type = static_cast<EFI_ALLOCATE_TYPE>(c.arg32(0));
  const auto memoryType = static_cast<EFI_MEMORY_TYPE>(c.arg32(1));
  const uint64_t pages = c.arg(2);
  const GuestAddress out = c.argAddress(3);
  r.args["Type"] = AllocateTypeName(type);
  r.args["MemoryType"] = MemoryTypeName(memoryType);
  r.args["Pages"] = pages;
  if (out.isNull()) return EFI_INVALID_PARAMETER;
  uint64_t address = c.memory().Read<uint64_t>(out);
  if (type != AllocateAnyPages) r.args["Memory"] = Hex(address);
  if (UefiPlatform::Hits(p_.faults().failAllocatePages, ++pagesCalls_)) {
    r.result["Fault"] = "injected";
    return type == AllocateAddress ? EFI_NOT_FOUND : EFI_OUT_OF_RESOURCES;
  }
  MemoryCheck *check = c.machine().memoryCheck();
  // A checked range gets an unmapped-like guard page on each side when the
  // request lets the map choose where it goes.
  const uint64_t guard =
      check && type != AllocateAddress && pages <= kMaxGuardedPages ? kPageSize : 0;
  const EFI_STATUS status =
      p_.memoryMap().AllocatePages(type, memoryType, pages + 2 * (guard / kPageSize), address);
  if (status == EFI_SUCCESS) {
    address += guard;
    if (check)
      check->Allocated(BlockKind::Pages, address, pages * kPageSize, guard, guard, std::nullopt);
    c.memory().Write<uint64_t>(out, address);
    r.result["Memory"] = Hex(address);
  }
  return status;
}

uint64_t MemoryServices::FreePages(ServiceCall &c, CallRecord &r) {
  const uint64_t address = c.arg(0), pages = c.arg(1);
  r.args["Memory"] = Hex(address);
  r.args["Pages"] = pages;
  MemoryCheck *check = c.machine().memoryCheck();
  if (!check) return p_.memoryMap().FreePages(address, pages);
  const auto block = check->blocks().find(address);
  const uint64_t guard = block == check->blocks().end() ? 0 : block->second.before;
  if (pages > (~uint64_t{0} >> 12) ||
      !check->Releasing(BlockKind::Pages, address, pages * kPageSize))
    return EFI_NOT_FOUND;
  return p_.memoryMap().FreePages(address - guard, pages + 2 * (guard / kPageSize));
}

uint64_t MemoryServices::GetMemoryMap(ServiceCall &c, CallRecord &r) {
  GuestMemory &mem = c.memory();
  if (c.arg(0) == 0) return EFI_INVALID_PARAMETER;
  const uint64_t size = mem.Read<uint64_t>(c.argAddress(0));
  const auto descriptors = p_.memoryMap().descriptors();
  const uint64_t need = descriptors.size() * sizeof(EFI_MEMORY_DESCRIPTOR);
  r.args["MemoryMapSize"] = size;
  // Written before the size check, so a guest can probe with size 0 and then allocate a buffer.
  // Ten descriptors of 40 bytes give 400.
  mem.Write<uint64_t>(c.argAddress(0), need);
  r.result["MemoryMapSize"] = need;
  if (c.arg(3) != 0) mem.Write<uint64_t>(c.argAddress(3), sizeof(EFI_MEMORY_DESCRIPTOR));
  if (c.arg(4) != 0) mem.Write<uint32_t>(c.argAddress(4), EFI_MEMORY_DESCRIPTOR_VERSION);
  if (size < need) return EFI_BUFFER_TOO_SMALL;
  if (c.arg(1) == 0) return EFI_INVALID_PARAMETER;
  for (size_t i = 0; i < descriptors.size(); ++i) {
    mem.Write(c.argAddress(1) + i * sizeof(EFI_MEMORY_DESCRIPTOR), descriptors[i]);
  }
  // Nothing changes the map after the descriptors were taken, so the key belongs to them. A call
  // that ended with EFI_BUFFER_TOO_SMALL gives no key.
  if (c.arg(2) != 0) mem.Write<uint64_t>(c.argAddress(2), p_.memoryMap().mapKey());
  r.result["MapKey"] = p_.memoryMap().mapKey();
  return EFI_SUCCESS;
}

uint64_t MemoryServices::AllocatePool(ServiceCall &c, CallRecord &r) {
  const auto type = static_cast<EFI_MEMORY_TYPE>(c.arg32(0));
  r.args["PoolType"] = MemoryTypeName(type);
  r.args["Size"] = c.arg(1);
  if (c.arg(2) == 0) return EFI_INVALID_PARAMETER;
  if (UefiPlatform::Hits(p_.faults().failAllocatePool, ++poolCalls_)) {
    r.result["Fault"] = "injected";
    return EFI_OUT_OF_RESOURCES;
  }
  uint64_t address = 0;
  const EFI_STATUS status = p_.pool().Allocate(type, c.arg(1), address);
  if (status == EFI_SUCCESS) {
    c.memory().Write<uint64_t>(c.argAddress(2), address);
    r.result["Buffer"] = Hex(address);
  }
  return status;
}

uint64_t MemoryServices::FreePool(ServiceCall &c, CallRecord &r) {
  r.args["Buffer"] = Hex(c.arg(0));
  return p_.pool().Free(c.arg(0));
}

uint64_t MemoryServices::CopyMem(ServiceCall &c, CallRecord &r) {
  r.args["Destination"] = Hex(c.arg(0));
  r.args["Source"] = Hex(c.arg(1));
  r.args["Length"] = c.arg(2);
  // The source is read into a vector before anything is written, so overlapping ranges copy
  // correctly. A zero length touches no memory.
  if (c.arg(2) != 0)
    c.memory().WriteBytes(c.argAddress(0), c.memory().ReadVector(c.argAddress(1), c.arg(2)));
  return 0;
}

uint64_t MemoryServices::SetMem(ServiceCall &c, CallRecord &r) {
  r.args["Buffer"] = Hex(c.arg(0));
  r.args["Size"] = c.arg(1);
  r.args["Value"] = c.arg(2) & 0xFF;
  // The size comes before the value, unlike memset, and just the low byte of the value is used:
  // 0x1FF fills with 0xFF.
  if (c.arg(1) != 0) c.memory().Fill(c.argAddress(0), c.arg(1), c.arg(2) & 0xFF);
  return 0;
}

}  // namespace corvane::sim::uefi
