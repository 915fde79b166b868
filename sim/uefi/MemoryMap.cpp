// SPDX-License-Identifier: BSD-2-Clause
#include "MemoryMap.h"

#include <algorithm>
#include <cstdio>
#include <stdexcept>
#include <string>

namespace corvane::sim::uefi {

namespace {

// Firmware-owned ranges are neither free nor allocated by these two tests, which is what keeps
// allocatePages and freePages away from them.
bool IsFree(const MemoryRange &r) { return r.type == EfiConventionalMemory && !r.firmwareOwned; }
bool IsAllocated(const MemoryRange &r) {
  return r.type != EfiConventionalMemory && !r.firmwareOwned;
}

std::string Hex(uint64_t v) {
  char buf[24];
  snprintf(buf, sizeof buf, "0x%llx", static_cast<unsigned long long>(v));
  return buf;
}

}  // namespace

bool IsValidAllocationType(EFI_MEMORY_TYPE type) {
  // OEM (0x70000000..0x7FFFFFFF) and OS (0x80000000..) ranges are allowed;
  // free memory is not a type one can allocate.
  if (type >= 0x70000000u) return true;
  // Numbers from EfiMaxMemoryType up to 0x6FFFFFFF belong to no range and are refused.
  return type < EfiMaxMemoryType && type != EfiConventionalMemory && type != EfiPersistentMemory &&
         type != EfiUnacceptedMemoryType;
}

const char *MemoryTypeName(uint32_t type) {
  // Indexed by the type's number, so the order must follow the EFI_MEMORY_TYPE values.
  static const char *const kNames[] = {"EfiReservedMemoryType",
                                       "EfiLoaderCode",
                                       "EfiLoaderData",
                                       "EfiBootServicesCode",
                                       "EfiBootServicesData",
                                       "EfiRuntimeServicesCode",
                                       "EfiRuntimeServicesData",
                                       "EfiConventionalMemory",
                                       "EfiUnusableMemory",
                                       "EfiACPIReclaimMemory",
                                       "EfiACPIMemoryNVS",
                                       "EfiMemoryMappedIO",
                                       "EfiMemoryMappedIOPortSpace",
                                       "EfiPalCode",
                                       "EfiPersistentMemory",
                                       "EfiUnacceptedMemoryType"};
  return type < sizeof(kNames) / sizeof(kNames[0]) ? kNames[type] : "(OEM or OS type)";
}

void MemoryMap::AddConventional(uint64_t start, uint64_t pages) {
  if (start % kPageSize != 0)
    throw std::invalid_argument("memory range start " + Hex(start) + " is not page aligned");
  const uint64_t end = start + pages * kPageSize;
  auto next = ranges_.lower_bound(start);
  if ((next != ranges_.end() && next->first < end) ||
      (next != ranges_.begin() && std::prev(next)->second.end() > start)) {
    throw std::invalid_argument("memory range " + Hex(start) + "-" + Hex(end) +
                                " overlaps one already described");
  }
  ranges_[start] = MemoryRange{start, pages, EfiConventionalMemory, EFI_MEMORY_WB, false};
  Merge();
  ++mapKey_;
}

void MemoryMap::Reserve(uint64_t start, uint64_t bytes, EFI_MEMORY_TYPE type) {
  const uint64_t first = start & ~(kPageSize - 1);
  const uint64_t end = (start + bytes + kPageSize - 1) & ~(kPageSize - 1);
  // Fill holes so that the reserved range is described, then take it.
  uint64_t at = first;
  while (at < end) {
    auto it = ranges_.upper_bound(at);
    if (it != ranges_.begin() && std::prev(it)->second.end() > at) {
      at = std::prev(it)->second.end();
      continue;
    }
    const uint64_t holeEnd = it != ranges_.end() ? std::min(end, it->first) : end;
    ranges_[at] = MemoryRange{at, (holeEnd - at) / kPageSize, type, EFI_MEMORY_UC, true};
    at = holeEnd;
  }
  Assign(first, end, type, true);
}

void MemoryMap::Release(uint64_t start, uint64_t bytes) {
  const uint64_t first = start & ~(kPageSize - 1);
  const uint64_t end = (start + bytes + kPageSize - 1) & ~(kPageSize - 1);
  if (!allOf(first, end, [](const MemoryRange &r) { return r.firmwareOwned; })) return;
  Assign(first, end, EfiConventionalMemory, false);
}

void MemoryMap::Save() { saved_.Save(ranges_, mapKey_); }

void MemoryMap::Restore() { saved_.Restore(ranges_, mapKey_); }

void MemoryMap::Split(uint64_t at) {
  auto it = ranges_.upper_bound(at);
  if (it == ranges_.begin()) return;
  --it;
  MemoryRange &r = it->second;
  if (r.start == at || r.end() <= at) return;
  MemoryRange tail = r;
  tail.start = at;
  tail.pages = (r.end() - at) / kPageSize;
  r.pages = (at - r.start) / kPageSize;
  ranges_[at] = tail;
}

void MemoryMap::Assign(uint64_t start, uint64_t end, EFI_MEMORY_TYPE type, bool firmwareOwned) {
  Split(start);
  Split(end);
  for (auto it = ranges_.lower_bound(start); it != ranges_.end() && it->first < end; ++it) {
    it->second.type = type;
    it->second.firmwareOwned = firmwareOwned;
    it->second.attribute =
        firmwareOwned && type == EfiMemoryMappedIO ? EFI_MEMORY_UC : EFI_MEMORY_WB;
  }
  Merge();
  ++mapKey_;
}

void MemoryMap::Merge() {
  for (auto it = ranges_.begin(); it != ranges_.end();) {
    auto next = std::next(it);
    if (next == ranges_.end()) break;
    MemoryRange &a = it->second;
    const MemoryRange &b = next->second;
    if (a.end() == b.start && a.type == b.type && a.firmwareOwned == b.firmwareOwned &&
        a.attribute == b.attribute) {
      a.pages += b.pages;
      ranges_.erase(next);
    } else {
      it = next;
    }
  }
}

// True only if ranges cover the span without a gap and all pass the test. The first may begin
// before start; after that, a range starting beyond the point reached reveals a hole.
bool MemoryMap::allOf(uint64_t start, uint64_t end, bool (*accept)(const MemoryRange &)) const {
  uint64_t at = start;
  auto it = ranges_.upper_bound(at);
  if (it == ranges_.begin()) return false;
  --it;
  for (; it != ranges_.end() && at < end; ++it) {
    if (it->first > at || !accept(it->second)) return false;
    at = it->second.end();
  }
  return at >= end;
}

EFI_STATUS MemoryMap::AllocatePages(EFI_ALLOCATE_TYPE allocateType, EFI_MEMORY_TYPE memoryType,
                                    uint64_t pages, uint64_t &address) {
  if (allocateType >= MaxAllocateType || !IsValidAllocationType(memoryType)) {
    return EFI_INVALID_PARAMETER;
  }
  if (pages == 0 || pages > (~uint64_t{0} >> 12)) return EFI_NOT_FOUND;
  const uint64_t bytes = pages * kPageSize;

  if (allocateType == AllocateAddress) {
    if (address % kPageSize != 0 || address + bytes < address) return EFI_NOT_FOUND;
    if (!allOf(address, address + bytes, IsFree)) return EFI_NOT_FOUND;
    Assign(address, address + bytes, memoryType, false);
    if (onAllocate) onAllocate(address, bytes);
    return EFI_SUCCESS;
  }

  // Highest fit first, as firmware commonly allocates top-down.
  // AllocateMaxAddress: the last page must end at or below *address.
  const uint64_t limitEnd = allocateType == AllocateMaxAddress && address != ~uint64_t{0}
                                ? (address + 1) & ~(kPageSize - 1)
                                : ~uint64_t{0};
  for (auto it = ranges_.rbegin(); it != ranges_.rend(); ++it) {
    const MemoryRange &r = it->second;
    if (!IsFree(r) || r.pages < pages) continue;
    const uint64_t top = std::min(r.end(), limitEnd);
    if (top < r.start + bytes) continue;
    const uint64_t start = top - bytes;
    Assign(start, top, memoryType, false);
    address = start;
    if (onAllocate) onAllocate(address, bytes);
    return EFI_SUCCESS;
  }
  return EFI_OUT_OF_RESOURCES;
}

EFI_STATUS MemoryMap::FreePages(uint64_t address, uint64_t pages) {
  if (address % kPageSize != 0) return EFI_INVALID_PARAMETER;
  if (pages == 0 || address + pages * kPageSize < address) return EFI_NOT_FOUND;
  const uint64_t end = address + pages * kPageSize;
  if (!allOf(address, end, IsAllocated)) return EFI_NOT_FOUND;
  Assign(address, end, EfiConventionalMemory, false);
  return EFI_SUCCESS;
}

std::vector<MemoryRange> MemoryMap::ranges() const {
  std::vector<MemoryRange> out;
  for (const auto &[start, r] : ranges_) out.push_back(r);
  return out;
}

// The guest's view of the map, in address order. It can have fewer entries than ranges(), which
// keeps firmware-owned and allocated memory apart.
std::vector<EFI_MEMORY_DESCRIPTOR> MemoryMap::descriptors() const {
  std::vector<EFI_MEMORY_DESCRIPTOR> out;
  for (const auto &[start, r] : ranges_) {
    EFI_MEMORY_DESCRIPTOR d{};
    d.Type = r.type;
    d.PhysicalStart = r.start;
    d.VirtualStart = 0;
    d.NumberOfPages = r.pages;
    d.Attribute = r.attribute;
    // Neighbours that differ only in who owns them look the same to the guest.
    if (!out.empty() && out.back().Type == d.Type && out.back().Attribute == d.Attribute &&
        out.back().PhysicalStart + out.back().NumberOfPages * kPageSize == d.PhysicalStart) {
      out.back().NumberOfPages += d.NumberOfPages;
      continue;
    }
    out.push_back(d);
  }
  return out;
}

// The last range starting at or below the address is the only one that can hold it. With
// 0x1000-0x3000 alone, 0x2FFF has a type and 0x3000 has none, as ends are exclusive.
std::optional<EFI_MEMORY_TYPE> MemoryMap::typeAt(uint64_t address) const {
  auto it = ranges_.upper_bound(address);
  if (it == ranges_.begin()) return std::nullopt;
  --it;
  if (it->second.end() <= address) return std::nullopt;
  return it->second.type;
}

}  // namespace corvane::sim::uefi
