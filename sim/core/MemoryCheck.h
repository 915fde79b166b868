// SPDX-License-Identifier: BSD-2-Clause
// Guest memory checking: what a sanitizer does on the host, for the images.
//
// The platform's allocators tell the checker about every block they hand to
// the guest (Allocated) and every block the guest gives back (Releasing).
// Each block is kept apart from its neighbours by redzones; a guest store
// into a redzone, any access to a freed block, a free of something that is
// no block and a second free of one end the run as a fault that names the
// block (its size and where it was allocated: the service, the calling image,
// its symbol and source line) and the instruction or service that did it.
// Freed blocks stay poisoned (the allocators never hand freed pool out
// again), so a use after free is caught however late it comes. Blocks still
// live at any time are listed by owner image: the leak report.
//
// The checker watches guest loads and stores with one memory hook over RAM
// and a byte map of the pages that hold blocks; stores the host makes for a
// guest service (CopyMem, a file read into a buffer) are checked the same way
// through GuestMemory. Reads of block bytes nobody wrote yet are counted, and
// listed by reader, when `uninitializedReads` is on: a guest that copies a
// record with padding reads such bytes legitimately, so they are findings,
// not faults.
//
//   Machine m({.checkMemory = true});
//   MemoryCheck &check = *m.memoryCheck();
//   check.Allocated(BlockKind::Pool, address, size, 16, 16);   // in AllocatePool
//   if (check.Releasing(BlockKind::Pool, address)) ...          // in FreePool
//   for (const ImageUse &use : check.LiveByImage()) ...
#pragma once

#include <array>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "core/GuestAddress.h"
#include "core/GuestMemory.h"

struct uc_struct;

namespace corvane::sim {

class Machine;

enum class BlockKind { Pool, Pages };

// Where a block was allocated or freed: the service the guest called and the
// address it called from, with the words above the caller's return address
// so that an allocation through a small wrapper can name the wrapper's caller.
struct MemorySite {
  std::string service;  // empty: the platform for itself (no guest call)
  GuestAddress caller;
  std::vector<uint64_t> stack;
};

struct CheckedBlock {
  BlockKind kind = BlockKind::Pool;
  uint64_t address = 0;
  uint64_t size = 0;  // bytes (Pool) or the pages' bytes (Pages)
  uint64_t before = 0, after = 0;  // redzone bytes around it
  MemorySite allocated;
  std::optional<MemorySite> freed;
  std::string owner;  // the image that called the allocating service, "" for the platform
};

// The blocks one image still holds.
struct ImageUse {
  std::string image;
  uint64_t blocks = 0;
  uint64_t bytes = 0;
};

// A read of block bytes that were never written, once per reading instruction.
struct UninitializedRead {
  GuestAddress reader;
  uint64_t address = 0;  // the first such read of that instruction
  int size = 0;
  uint64_t count = 0;  // reads of unwritten bytes by that instruction
  uint64_t block = 0;  // address of the block read
};

class MemoryCheck final : public StoreWatch {
 public:
  // Fill of redzones and of freed blocks, so that a guest (or a test) looking
  // at the bytes sees what they are.
  static constexpr uint8_t kRedzoneFill = 0xFA;
  static constexpr uint8_t kFreedFill = 0xFD;
  static constexpr uint64_t kPoolRedzone = 16;

  MemoryCheck(Machine &machine, uc_struct *uc, uint64_t ramTop, bool uninitializedReads);
  virtual ~MemoryCheck();
  MemoryCheck(const MemoryCheck &) = delete;
  MemoryCheck &operator=(const MemoryCheck &) = delete;

  // A block [address, address + size) handed to the guest, with `before`
  // bytes of redzone below it and `after` above it (filled with kRedzoneFill
  // here) and its bytes filled with `fill` if given. The site is the service being
  // served now, if any. Bytes of the block count as unwritten until the
  // guest or a service writes them.
  // A block the platform takes for its own records (forPlatform) has no
  // site and no owner.
  void Allocated(BlockKind kind, uint64_t address, uint64_t size, uint64_t before, uint64_t after,
                 std::optional<uint8_t> fill, bool forPlatform = false);
  // The guest gives back the block at address (the service being served is
  // the freeing site). Checks that it is a live block of that kind (and of
  // `size` bytes when given) with its redzones intact; true when the
  // allocator should release it, after which its bytes are kFreedFill and
  // poisoned. Otherwise the run stops with a fault and this gives false.
  [[nodiscard]] bool Releasing(BlockKind kind, uint64_t address,
                               std::optional<uint64_t> size = std::nullopt);
  // Makes [address, address + size) plain memory again (an allocator hands
  // out pages that were freed earlier for something the checker does not
  // track).
  void Forget(uint64_t address, uint64_t size);

  // Every block the checker knows, live or freed, by address.
  const std::map<uint64_t, CheckedBlock> &blocks() const { return blocks_; }
  std::vector<const CheckedBlock *> Live() const;
  // Live blocks of the guest (not the platform's own) by owner image, in
  // image name order.
  std::vector<ImageUse> LiveByImage() const;
  std::vector<const CheckedBlock *> LiveOf(const std::string &image) const;
  // "AllocatePool from display-setup.efi+0x1234 (ListModes+0x2c,
  // firmware/display-setup/ResolutionForm.cpp:31)"; a site inside the
  // support library's wrappers adds ", called from ..." for the frame above.
  std::string Describe(const MemorySite &site) const;
  // "pool block of 46 bytes at 0x4001010 (AllocatePool from ...)"
  std::string DescribeBlock(const CheckedBlock &block) const;

  const std::vector<UninitializedRead> &uninitializedReads() const { return uninitialized_; }

  // GuestMemory calls this for every store the host makes.
  void HostWrote(uint64_t address, uint64_t size) override;

  // The checker's state (what every watched byte is, the blocks, the reads
  // of unwritten bytes), saved with the machine's snapshot and put back with
  // it. From Save on the checker notes the shadow pages it marks and the
  // blocks it changes, so Restore (of that Save's state) puts back only those.
  struct Saved;
  std::unique_ptr<Saved> Save();
  void Restore(const Saved &saved);

 private:
  enum State : uint8_t { kPlain = 0, kUnwritten, kRedzone, kFreed };
  using PageShadow = std::array<uint8_t, 4096>;
  static void OnAccess(uc_struct *uc, int type, uint64_t address, int size, int64_t value,
                       void *user);
  void Access(bool write, uint64_t address, uint64_t size, GuestAddress who,
              const std::string &service);
  void Mark(uint64_t address, uint64_t size, State state);
  State StateAt(uint64_t address) const;
  MemorySite CurrentSite() const;
  std::string OwnerOf(const MemorySite &site) const;
  const CheckedBlock *BlockAround(uint64_t address) const;
  void Fault(GuestAddress at, std::string detail);
  GuestAddress NextFrame(const MemorySite &site) const;

  Machine &m_;
  uint64_t ramTop_;
  bool uninitializedReads_;
  std::vector<std::unique_ptr<PageShadow>> shadow_;  // by page, null: nothing watched there
  std::map<uint64_t, CheckedBlock> blocks_;
  std::vector<UninitializedRead> uninitialized_;
  std::map<uint64_t, size_t> uninitializedByReader_;
  bool filling_ = false;  // the checker's own stores
  // Since the last Save: the shadow pages marked, and each block's state
  // before its change (none: it was new).
  bool journal_ = false;
  std::vector<uint8_t> marked_;  // by page
  std::vector<size_t> markedPages_;
  std::vector<std::pair<uint64_t, std::optional<CheckedBlock>>> blockChanges_;
  void NoteBlock(uint64_t address);
};

struct MemoryCheck::Saved {
  std::vector<std::pair<size_t, PageShadow>> shadow;  // the watched pages, by index
  std::vector<UninitializedRead> uninitialized;
  std::map<uint64_t, size_t> uninitializedByReader;
};

}  // namespace corvane::sim
