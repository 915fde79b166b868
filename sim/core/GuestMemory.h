// SPDX-License-Identifier: BSD-2-Clause
// Typed access to the simulated machine's physical memory, and the allocator
// that platform models use for their tables, pools and buffers.
//
// Every access is bounds-checked against the mapped RAM and throws
// GuestMemoryError naming the address; no host pointer into guest memory is
// ever handed out.
#pragma once

#include <cstdint>
#include <map>
#include <span>
#include <string>
#include <type_traits>
#include <vector>

#include "core/GuestAddress.h"
#include "core/SimError.h"

struct uc_struct;

namespace corvane::sim {

// Sees every store the host makes into guest memory (the memory checker).
class StoreWatch {
 public:
  virtual void HostWrote(uint64_t address, uint64_t size) = 0;

 protected:
  ~StoreWatch() = default;
};

class GuestMemory {
 public:
  GuestMemory(uc_struct *uc, uint64_t ramTop);

  template <typename T>
  T Read(GuestAddress address) const {
    static_assert(std::is_trivially_copyable_v<T>);
    T value;
    ReadBytes(address, std::span(reinterpret_cast<uint8_t *>(&value), sizeof(T)));
    return value;
  }
  template <typename T>
  void Write(GuestAddress address, const T &value) {
    static_assert(std::is_trivially_copyable_v<T>);
    WriteBytes(address, std::span(reinterpret_cast<const uint8_t *>(&value), sizeof(T)));
  }
  // An array of n records of type T starting at address.
  template <typename T>
  std::vector<T> ReadArray(GuestAddress address, size_t n) const {
    std::vector<T> values(n);
    ReadBytes(address, std::span(reinterpret_cast<uint8_t *>(values.data()), n * sizeof(T)));
    return values;
  }

  void ReadBytes(GuestAddress address, std::span<uint8_t> out) const;
  void WriteBytes(GuestAddress address, std::span<const uint8_t> bytes);
  std::vector<uint8_t> ReadVector(GuestAddress address, size_t length) const;
  void Fill(GuestAddress address, size_t length, uint8_t value);
  // A zero-terminated 8-bit string (without the zero); throws past maxLength.
  std::string ReadAscii(GuestAddress address, size_t maxLength = 1 << 16) const;
  // A zero-terminated UTF-16 string (without the zero).
  std::u16string ReadUtf16(GuestAddress address, size_t maxLength = 1 << 16) const;
  bool IsMapped(GuestAddress address, uint64_t length) const;
  uint64_t ramTop() const { return ramTop_; }
  // Stores of the host are shown to the watch (null: to nobody).
  void SetStoreWatch(StoreWatch *watch) { watch_ = watch; }

  // Allocation from the heap window [layout::kHeapBase, ramTop): first fit,
  // the bytes filled with fill. Throws SimError when nothing fits.
  GuestAddress Allocate(uint64_t size, uint64_t alignment = 8, uint8_t fill = 0);
  GuestAddress AllocatePages(uint64_t pages, uint8_t fill = 0);
  // Claims a fixed range anywhere in RAM outside the machine's own areas
  // (layout::kMachineAreas), below 1 MiB too; false when it overlaps a claimed
  // range or one of those areas, or leaves RAM.
  bool AllocateAt(GuestAddress address, uint64_t size);
  // Releases a block given by Allocate, AllocatePages or AllocateAt; false if
  // address does not start one.
  bool Free(GuestAddress address);
  // Size of the block starting at address, 0 if none.
  uint64_t BlockSize(GuestAddress address) const;

  // Dirty-page tracking for the machine's snapshot: while a tracker is set,
  // every host write calls it before the bytes change (the guest's stores
  // reach it through the machine's write hook).
  using WriteTracker = void (*)(void *context, uint64_t address, uint64_t length);
  void SetWriteTracker(WriteTracker tracker, void *context) {
    tracker_ = tracker;
    trackerContext_ = context;
  }
  // The allocator's claims, saved and put back with the snapshot.
  const std::map<uint64_t, uint64_t> &claims() const { return blocks_; }
  void RestoreClaims(const std::map<uint64_t, uint64_t> &claims) { blocks_ = claims; }

 private:
  // Throws GuestMemoryError naming the access unless [address, +length) is
  // RAM; an empty range passes wherever it points.
  void RequireMapped(GuestAddress address, uint64_t length, const char *access) const;

  uc_struct *uc_;
  uint64_t ramTop_;
  StoreWatch *watch_ = nullptr;
  std::map<uint64_t, uint64_t> blocks_;  // start -> size, heap and fixed claims
  WriteTracker tracker_ = nullptr;
  void *trackerContext_ = nullptr;
};

}  // namespace corvane::sim
