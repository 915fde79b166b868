// SPDX-License-Identifier: BSD-2-Clause
#include "core/GuestMemory.h"

#include <fmt/format.h>
#include <optional>
#include <unicorn/unicorn.h>

#include "core/MemoryLayout.h"

namespace corvane::sim {

GuestMemory::GuestMemory(uc_struct *uc, uint64_t ramTop) : uc_(uc), ramTop_(ramTop) {}

bool GuestMemory::IsMapped(GuestAddress address, uint64_t length) const {
  uint64_t a = address.value;
  // The order matters: once a is known not to exceed ramTop_, the subtraction cannot wrap, and
  // comparing length with the remainder avoids an overflowing a + length.
  if (a < layout::kRamBase || a > ramTop_ || length > ramTop_ - a) return false;
  // The stack guard gap below the run stack is not RAM.
  uint64_t gapLow = layout::kStackBase - layout::kStackGuardSize, gapHigh = layout::kStackBase;
  // The range must end at or before the gap or start at or after its top, so one that spans the
  // gap is refused even though both its ends are RAM.
  return a + length <= gapLow || a >= gapHigh;
}

namespace {

GuestMemoryError OutsideRam(const char *access, uint64_t length, GuestAddress address) {
  return GuestMemoryError(fmt::format("guest memory {} of {} bytes at 0x{:x} is outside RAM",
                                      access, length, address.value));
}

}  // namespace

void GuestMemory::RequireMapped(GuestAddress address, uint64_t length, const char *access) const {
  // An empty range touches nothing, wherever it points (CopyMem of 0 bytes).
  if (length == 0 || IsMapped(address, length)) return;
  throw OutsideRam(access, length, address);
}

void GuestMemory::ReadBytes(GuestAddress address, std::span<uint8_t> out) const {
  if (out.empty()) return;
  RequireMapped(address, out.size(), "read");
  if (uc_mem_read(uc_, address.value, out.data(), out.size()) != UC_ERR_OK) {
    throw OutsideRam("read", out.size(), address);
  }
}

void GuestMemory::WriteBytes(GuestAddress address, std::span<const uint8_t> bytes) {
  if (bytes.empty()) return;
  RequireMapped(address, bytes.size(), "write");
  if (watch_ != nullptr) watch_->HostWrote(address.value, bytes.size());
  if (tracker_ != nullptr) tracker_(trackerContext_, address.value, bytes.size());
  if (uc_mem_write(uc_, address.value, bytes.data(), bytes.size()) != UC_ERR_OK) {
    throw OutsideRam("write", bytes.size(), address);
  }
}

std::vector<uint8_t> GuestMemory::ReadVector(GuestAddress address, size_t length) const {
  // Checked before the buffer is made: a length from a guest or a file can be
  // far larger than RAM.
  RequireMapped(address, length, "read");
  std::vector<uint8_t> bytes(length);
  ReadBytes(address, bytes);
  return bytes;
}

void GuestMemory::Fill(GuestAddress address, size_t length, uint8_t value) {
  // Checked before the buffer is built, for the same reason as in ReadVector.
  RequireMapped(address, length, "write");
  std::vector<uint8_t> bytes(length, value);
  WriteBytes(address, bytes);
}

std::string GuestMemory::ReadAscii(GuestAddress address, size_t maxLength) const {
  std::string s;
  for (size_t i = 0; i < maxLength; ++i) {
    // Read one character at a time so that a string ending just below the top of RAM works; a
    // block read of maxLength would fail on bytes past the terminator. The zero must be among the
    // first maxLength characters.
    char c = static_cast<char>(Read<uint8_t>(address + i));
    if (c == '\0') return s;
    s.push_back(c);
  }
  throw GuestMemoryError(fmt::format(
      "string at 0x{:x} has no terminating zero within {} characters", address.value, maxLength));
}

std::u16string GuestMemory::ReadUtf16(GuestAddress address, size_t maxLength) const {
  std::u16string s;
  for (size_t i = 0; i < maxLength; ++i) {
    char16_t c = Read<char16_t>(address + 2 * i);
    if (c == u'\0') return s;
    s.push_back(c);
  }
  throw GuestMemoryError(
      fmt::format("UTF-16 string at 0x{:x} has no terminating zero within {} characters",
                  address.value, maxLength));
}

GuestAddress GuestMemory::Allocate(uint64_t size, uint64_t alignment, uint8_t fill) {
  // The mask in alignUp rounds correctly only for powers of two.
  if (alignment == 0 || (alignment & (alignment - 1)) != 0) {
    throw SimError(fmt::format("allocation alignment {} is not a power of two", alignment));
  }
  // An empty request still claims one byte, so its address is not shared with another block.
  uint64_t want = size == 0 ? 1 : size;
  auto alignUp = [alignment](uint64_t a) { return (a + alignment - 1) & ~(alignment - 1); };
  uint64_t candidate = layout::kHeapBase;
  std::optional<uint64_t> found;
  // Walks the claims in address order, moving candidate past each until a gap fits. Counting from
  // the heap base, with blocks at 0 (size 0x10) and 0x40, a request for 0x20 bytes aligned to 0x10
  // moves to 0x10, ends at 0x30 and fits.
  for (const auto &[start, length] : blocks_) {
    // Fixed claims below the heap end before candidate and must not affect it.
    if (start + length <= candidate) continue;
    if (alignUp(candidate) + want <= start) {
      found = alignUp(candidate);
      break;
    }
    candidate = std::max(candidate, start + length);
  }
  if (!found && alignUp(candidate) + want <= ramTop_) found = alignUp(candidate);
  if (found) {
    blocks_[*found] = want;
    Fill(GuestAddress(*found), want, fill);
    return GuestAddress(*found);
  }
  throw SimError(fmt::format("guest memory exhausted: no room for {} bytes", size));
}

GuestAddress GuestMemory::AllocatePages(uint64_t pages, uint8_t fill) {
  return Allocate(pages * layout::kPageSize, layout::kPageSize, fill);
}

bool GuestMemory::AllocateAt(GuestAddress address, uint64_t size) {
  uint64_t a = address.value;
  if (size == 0 || !IsMapped(address, size)) return false;
  for (const layout::Area &area : layout::kMachineAreas) {
    // Both ranges are half-open, so a claim that only touches an area is allowed.
    if (a < area.top && a + size > area.base) return false;
  }
  // Claims never overlap, so only the nearest neighbours need checking: the first block starting
  // at or after a, and the one before it.
  auto next = blocks_.lower_bound(a);
  if (next != blocks_.end() && next->first < a + size) return false;
  if (next != blocks_.begin() && std::prev(next)->first + std::prev(next)->second > a) return false;
  blocks_[a] = size;
  return true;
}

// Only the exact start address matches. The bytes keep their contents; Allocate fills them again
// on reuse.
bool GuestMemory::Free(GuestAddress address) { return blocks_.erase(address.value) == 1; }

uint64_t GuestMemory::BlockSize(GuestAddress address) const {
  auto it = blocks_.find(address.value);
  return it == blocks_.end() ? 0 : it->second;
}

}  // namespace corvane::sim
