// SPDX-License-Identifier: BSD-2-Clause
#include "core/MemoryCheck.h"

#include <algorithm>
#include <fmt/format.h>
#include <unicorn/unicorn.h>

#include "core/Machine.h"
#include "core/MachineInternals.h"
#include "core/MemoryLayout.h"

namespace corvane::sim {

namespace {

// Caps both what CurrentSite copies from the guest stack and what NextFrame later searches: 48
// words of 8 bytes, so 384 bytes per site.
constexpr size_t kStackWords = 48;  // above a wrapper's return address: its frame and caller

const char *KindName(BlockKind kind) { return kind == BlockKind::Pool ? "pool block" : "page range"; }

// Whether the bytes before `address` are a near call, an indirect call
// through a register or memory: what a return address follows.
bool FollowsCall(const GuestMemory &memory, uint64_t address) {
  // The first test keeps address - 6 from wrapping below zero. Words taken from a stack can hold
  // any value, so the six bytes must also be mapped before they are read.
  if (address < 6 || !memory.IsMapped(GuestAddress(address - 6), 6)) return false;
  const std::vector<uint8_t> b = memory.ReadVector(GuestAddress(address - 6), 6);
  // Bits 3 to 5 of the ModRM byte select the operation behind opcode 0xFF, and the value 2 there
  // is a near indirect call. For `call rax` (FF D0), 0xD0 & 0x38 is 0x10, so it matches.
  const auto callModRm = [](uint8_t modrm) { return (modrm & 0x38) == 0x10; };
  // Each test places an instruction so that it ends exactly at `address`: E8 with its 32-bit
  // offset takes five bytes and starts at b[1], while a two-byte FF D0 starts at b[4]. This is a
  // match on bytes alone, so other data can pass by chance.
  return b[1] == 0xE8 || (b[0] == 0xFF && callModRm(b[1])) || (b[3] == 0xFF && callModRm(b[4])) ||
         (b[4] == 0xFF && callModRm(b[5]));
}

}  // namespace

MemoryCheck::MemoryCheck(Machine &machine, uc_struct *uc, uint64_t ramTop, bool uninitializedReads)
    : m_(machine), ramTop_(ramTop), uninitializedReads_(uninitializedReads) {
  // One null slot per 4 KiB page. A page's 4096-byte shadow is allocated only when Mark first puts
  // a state other than kPlain there.
  shadow_.resize(ramTop >> 12);
  // Reads are seen after they happen: Unicorn 2.0.1 with a UC_HOOK_MEM_READ
  // hook runs 16-bit real-mode code wrongly (the resume path's transfer).
  uc_hook h;
  for (const uc_hook_type type : {UC_HOOK_MEM_READ_AFTER, UC_HOOK_MEM_WRITE}) {
    // The end of a hook's range is inclusive, hence ramTop - 1. The hooks keep `this` as their
    // user pointer, so the checker must stay at one address while the engine can run.
    Check(uc_hook_add(uc, &h, type, reinterpret_cast<void *>(&OnAccess), this, layout::kRamBase,
                      ramTop - 1),
          "memory check hook");
  }
}

MemoryCheck::~MemoryCheck() = default;

// Copies the shadow pages and the read findings, but not the blocks: those are rolled back from
// the journal that starts here. A new Save empties that journal, so an earlier Saved can no longer
// be restored correctly.
std::unique_ptr<MemoryCheck::Saved> MemoryCheck::Save() {
  auto saved = std::make_unique<Saved>();
  // Going up by page index leaves saved->shadow sorted, which the binary search in Restore depends
  // on.
  for (size_t page = 0; page < shadow_.size(); ++page) {
    if (shadow_[page]) saved->shadow.emplace_back(page, *shadow_[page]);
  }
  saved->uninitialized = uninitialized_;
  saved->uninitializedByReader = uninitializedByReader_;
  journal_ = true;
  marked_.assign(shadow_.size(), 0);
  markedPages_.clear();
  blockChanges_.clear();
  return saved;
}

void MemoryCheck::Restore(const Saved &saved) {
  // Only pages that Mark touched since Save, or since the last Restore, can differ from the saved
  // ones.
  for (const size_t page : markedPages_) {
    marked_[page] = 0;
    const auto it = std::lower_bound(
        saved.shadow.begin(), saved.shadow.end(), page,
        [](const std::pair<size_t, PageShadow> &p, size_t index) { return p.first < index; });
    if (it != saved.shadow.end() && it->first == page) {
      if (!shadow_[page]) shadow_[page] = std::make_unique<PageShadow>();
      *shadow_[page] = it->second;
    } else {
      // The page had no shadow at Save. A null slot brings back the early exit in OnAccess as well
      // as the plain state.
      shadow_[page].reset();
    }
  }
  markedPages_.clear();
  // Newest first, because one block may have changed twice. A block allocated and then freed since
  // Save has the entries (none) and (live); undoing them backwards makes it live and then erases
  // it, whereas forward order would leave it behind.
  for (auto change = blockChanges_.rbegin(); change != blockChanges_.rend(); ++change) {
    if (change->second) {
      blocks_.insert_or_assign(change->first, std::move(*change->second));
    } else {
      blocks_.erase(change->first);
    }
  }
  // journal_ stays on and `saved` is only copied from, so the same state can be restored again
  // after another run.
  blockChanges_.clear();
  // The map holds indexes into the vector, so the two are replaced together. When both lists are
  // empty there is nothing to copy.
  if (!uninitialized_.empty() || !saved.uninitialized.empty()) {
    uninitialized_ = saved.uninitialized;
    uninitializedByReader_ = saved.uninitializedByReader;
  }
}

// Must be called before the block is changed, since it records the block as it stands now.
void MemoryCheck::NoteBlock(uint64_t address) {
  if (!journal_) return;
  const auto it = blocks_.find(address);
  blockChanges_.emplace_back(address, it == blocks_.end() ? std::nullopt
                                                          : std::optional<CheckedBlock>(it->second));
}

void MemoryCheck::OnAccess(uc_struct *uc, int type, uint64_t address, int size, int64_t,
                           void *user) {
  auto *self = static_cast<MemoryCheck *>(user);
  // An access can straddle two pages: 8 bytes at 0x1FFC give first = 1 and last = 0x2003 >> 12 =
  // 2.
  const uint64_t first = address >> 12, last = (address + size - 1) >> 12;
  if (first >= self->shadow_.size()) return;
  // Quick way out for the bulk of guest memory: with no shadow on either page, every byte is plain
  // and there is nothing to judge.
  if (!self->shadow_[first] && (last == first || last >= self->shadow_.size() ||
                                !self->shadow_[last]))
    return;
  uint64_t rip = 0;
  uc_reg_read(uc, UC_X86_REG_RIP, &rip);
  // The empty service name tells Access that a guest instruction made the access, so the report
  // names `who` itself and not a service called from it.
  self->Access(type == UC_MEM_WRITE, address, static_cast<uint64_t>(size), GuestAddress(rip), {});
}

MemoryCheck::State MemoryCheck::StateAt(uint64_t address) const {
  const uint64_t page = address >> 12;
  if (page >= shadow_.size() || !shadow_[page]) return kPlain;
  return static_cast<State>((*shadow_[page])[address & 0xFFF]);
}

void MemoryCheck::Mark(uint64_t address, uint64_t size, State state) {
  for (uint64_t a = address; a < address + size && (a >> 12) < shadow_.size();) {
    // Journals each page once, before its first change, so Restore visits it once however often it
    // is marked.
    if (journal_ && marked_[a >> 12] == 0) {
      marked_[a >> 12] = 1;
      markedPages_.push_back(a >> 12);
    }
    std::unique_ptr<PageShadow> &page = shadow_[a >> 12];
    // Bytes up to the end of the range or of the page, whichever is nearer. Marking 16 bytes at
    // 0x1FF8 does 8 on this page and 8 on the one at 0x2000.
    const uint64_t run = std::min(address + size, (a | 0xFFF) + 1) - a;
    if (!page) {
      // A missing shadow already reads as plain, so none is allocated just to say so.
      if (state == kPlain) {
        a += run;
        continue;
      }
      page = std::make_unique<PageShadow>();
      page->fill(kPlain);
    }
    std::fill_n(page->begin() + (a & 0xFFF), run, state);
    a += run;
  }
}

void MemoryCheck::Access(bool write, uint64_t address, uint64_t size, GuestAddress who,
                         const std::string &service) {
  // Nothing is judged once the machine has stopped, so a later access adds no second fault.
  if (m_.stopped()) return;
  bool redzone = false, freed = false, unwritten = false;
  uint64_t hit = address;
  for (uint64_t a = address; a < address + size; ++a) {
    const State s = StateAt(a);
    // A freed byte outranks a redzone byte even when it comes later in the access, and `hit` moves
    // to it so that BlockAround looks up the freed block.
    if (s == kFreed && !freed) {
      freed = true;
      hit = a;
    }
    if (s == kRedzone && !redzone && !freed) {
      redzone = true;
      hit = a;
    }
    unwritten |= s == kUnwritten;
  }
  const auto by = [&] {
    return service.empty() ? "by " + m_.DescribeWithSource(who)
                           : fmt::format("by {} called from {}", service,
                                         m_.DescribeWithSource(who));
  };
  const char *access = write ? "write" : "read";
  if (freed) {
    const CheckedBlock *block = BlockAround(hit);
    Fault(who, fmt::format("guest fault: {} of {} bytes at 0x{:x} into the freed {}, freed by {}; "
                           "the {} {}",
                           access, size, address, block ? DescribeBlock(*block) : "memory",
                           block && block->freed ? Describe(*block->freed) : "the platform",
                           access, by()));
    return;
  }
  // Only writes fault on a redzone. A read that touches one goes on to the check for unwritten
  // bytes.
  if (write && redzone) {
    const CheckedBlock *block = BlockAround(hit);
    const bool below = block && hit < block->address;
    Fault(who, fmt::format("guest fault: write of {} bytes at 0x{:x} into the redzone {} the {}; "
                           "the write {}",
                           size, address, below ? "before" : "after",
                           block ? DescribeBlock(*block) : "memory", by()));
    return;
  }
  if (!unwritten) return;
  if (write) {
    // Clears only the bytes this write covers; the rest of the block stays unwritten. Bytes become
    // kUnwritten only when uninitializedReads_ is on.
    for (uint64_t a = address; a < address + size; ++a)
      if (StateAt(a) == kUnwritten) Mark(a, 1, kPlain);
    return;
  }
  // The size taken before the push_back is the index the new entry will get. Later reads by the
  // same instruction find that index and only raise the count, so address and size stay those of
  // the first read.
  auto [it, fresh] = uninitializedByReader_.try_emplace(who.value, uninitialized_.size());
  if (fresh) {
    const CheckedBlock *block = BlockAround(address);
    uninitialized_.push_back(UninitializedRead{.reader = who,
                                               .address = address,
                                               .size = static_cast<int>(size),
                                               .block = block ? block->address : 0});
  }
  ++uninitialized_[it->second].count;
}

void MemoryCheck::HostWrote(uint64_t address, uint64_t size) {
  // The checker's own fills also arrive here through GuestMemory and must not be judged. Filling a
  // range that is still marked freed would otherwise count as a use after free.
  if (filling_ || size == 0) return;
  const std::vector<HostServices::Active> &active = m_.services().active();
  if (active.empty()) {
    // The platform's own store (setting up a record, a test): nothing to blame.
    for (uint64_t a = address; a < address + size; ++a)
      if (StateAt(a) == kUnwritten) Mark(a, 1, kPlain);
    return;
  }
  // The innermost active service is named, and the guest address that called it becomes the
  // address of the fault.
  Access(true, address, size, active.back().caller, active.back().name);
}

// Stopping the machine does not unwind the host code, so each caller returns right after this.
void MemoryCheck::Fault(GuestAddress at, std::string detail) {
  m_.Stop(Outcome{.kind = OutcomeKind::Fault, .detail = std::move(detail), .address = at});
}

MemorySite MemoryCheck::CurrentSite() const {
  const std::vector<HostServices::Active> &active = m_.services().active();
  if (active.empty()) return {};
  MemorySite site{.service = active.back().name, .caller = active.back().caller};
  // Skips the 8-byte return address, which is already recorded as the caller.
  const uint64_t above = active.back().stack + 8;
  for (size_t i = 0; i < kStackWords; ++i) {
    // Stops at the first unmapped word, so a call made near the top of a stack gives a shorter
    // list.
    if (!m_.memory().IsMapped(GuestAddress(above + 8 * i), 8)) break;
    site.stack.push_back(m_.memory().Read<uint64_t>(GuestAddress(above + 8 * i)));
  }
  return site;
}

// A caller outside every image is owned by its description, so its blocks still show up in
// LiveByImage. The platform's own blocks get an empty owner and are left out there.
std::string MemoryCheck::OwnerOf(const MemorySite &site) const {
  if (site.service.empty()) return {};
  const LoadedImage *image = m_.ImageAt(site.caller);
  return image ? image->name : m_.Describe(site.caller);
}

void MemoryCheck::Allocated(BlockKind kind, uint64_t address, uint64_t size, uint64_t before,
                            uint64_t after, std::optional<uint8_t> fill, bool forPlatform) {
  filling_ = true;
  if (fill) m_.memory().Fill(GuestAddress(address), size, *fill);
  if (before) m_.memory().Fill(GuestAddress(address - before), before, kRedzoneFill);
  if (after) m_.memory().Fill(GuestAddress(address + size), after, kRedzoneFill);
  filling_ = false;
  // Marks follow the fills, so `fill` does not count as a write by the guest. For 46 bytes at
  // 0x4001010 with 16 on each side, the redzones are 0x4001000 to 0x400100F and 0x400103E to
  // 0x400104D.
  Mark(address - before, before, kRedzone);
  // Needed even when the state is plain: it clears a freed state left by an earlier block in the
  // same range.
  Mark(address, size, uninitializedReads_ ? kUnwritten : kPlain);
  Mark(address + size, after, kRedzone);
  CheckedBlock block{.kind = kind,
                     .address = address,
                     .size = size,
                     .before = before,
                     .after = after,
                     .allocated = forPlatform ? MemorySite{} : CurrentSite()};
  block.owner = OwnerOf(block.allocated);
  // Journals the old record first, as the next line replaces a freed block that had the same
  // address.
  NoteBlock(address);
  blocks_[address] = std::move(block);
}

bool MemoryCheck::Releasing(BlockKind kind, uint64_t address, std::optional<uint64_t> size) {
  const MemorySite site = CurrentSite();
  const auto freer = [&] { return Describe(site); };
  const GuestAddress at = site.caller;
  auto it = blocks_.find(address);
  // Only the exact start address counts, and a pool free of a page range is refused like an
  // unknown address. The lines below only work out what the address is, for the message.
  if (it == blocks_.end() || it->second.kind != kind) {
    const CheckedBlock *around = BlockAround(address);
    std::string what = "no block of the platform";
    if (around) {
      what = fmt::format("inside the {}", DescribeBlock(*around));
      if (around->freed) what += ", freed by " + Describe(*around->freed);
    } else if (const LoadedImage *image = m_.ImageAt(GuestAddress(address))) {
      what = "inside the image " + image->name;
    } else if (address >= layout::kStackBase && address < layout::kStackTop) {
      what = "on the run stack";
    }
    Fault(at, fmt::format("guest fault: {} of 0x{:x}, which starts no {} ({}), by {}",
                          site.service.empty() ? "free" : site.service, address, KindName(kind),
                          what, freer()));
    return false;
  }
  CheckedBlock &block = it->second;
  // Freed blocks keep their record in blocks_, which is how a second free is told from a free of
  // an unknown address.
  if (block.freed) {
    Fault(at, fmt::format("guest fault: double free: {} of the {}, already freed by {}; "
                          "again by {}",
                          site.service, DescribeBlock(block), Describe(*block.freed), freer()));
    return false;
  }
  if (size && *size != block.size) {
    Fault(at, fmt::format("guest fault: {} of {} bytes at 0x{:x}, but the {}; by {}", site.service,
                          *size, address, DescribeBlock(block), freer()));
    return false;
  }
  // Gives the address of the first byte that differs from kRedzoneFill. It compares memory and not
  // the shadow, so a stray store of that same value goes unnoticed.
  const auto intact = [&](uint64_t from, uint64_t n) -> std::optional<uint64_t> {
    if (n == 0) return std::nullopt;
    const std::vector<uint8_t> bytes = m_.memory().ReadVector(GuestAddress(from), n);
    for (uint64_t i = 0; i < n; ++i)
      if (bytes[i] != kRedzoneFill) return from + i;
    return std::nullopt;
  };
  std::optional<uint64_t> damaged = intact(block.address - block.before, block.before);
  if (!damaged) damaged = intact(block.address + block.size, block.after);
  if (damaged) {
    Fault(at, fmt::format("guest fault: {} finds the redzone {} the {} overwritten at 0x{:x}; "
                          "freed by {}",
                          site.service, *damaged < block.address ? "before" : "after",
                          DescribeBlock(block), *damaged, freer()));
    return false;
  }
  filling_ = true;
  m_.memory().Fill(GuestAddress(block.address), block.size, kFreedFill);
  filling_ = false;
  // Poisons the redzones along with the block, 16 + 46 + 16 = 78 bytes in the example of
  // Allocated. The redzones keep their 0xFA bytes; only the block's bytes become kFreedFill.
  Mark(block.address - block.before, block.before + block.size + block.after, kFreed);
  // Comes before `freed` is set, so that the journal holds the block as still live.
  NoteBlock(block.address);
  block.freed = site;
  return true;
}

// Changes the shadow only; the records in blocks_ stay as they are.
void MemoryCheck::Forget(uint64_t address, uint64_t size) { Mark(address, size, kPlain); }

const CheckedBlock *MemoryCheck::BlockAround(uint64_t address) const {
  // The first block that starts above `address`; the one before it is the last that starts at or
  // below it. The lower block is tried with its upper redzone, then the higher one with its lower
  // redzone, so 0x4001005 finds the block at 0x4001010.
  auto next = blocks_.upper_bound(address);
  if (next != blocks_.begin()) {
    const CheckedBlock &b = std::prev(next)->second;
    if (address < b.address + b.size + b.after) return &b;
  }
  if (next != blocks_.end() && address >= next->second.address - next->second.before)
    return &next->second;
  return nullptr;
}

// The pointers lead into blocks_. They survive other insertions, but not a Restore that erases the
// block, and a new block at the same address overwrites what they show.
std::vector<const CheckedBlock *> MemoryCheck::Live() const {
  std::vector<const CheckedBlock *> live;
  for (const auto &[address, block] : blocks_)
    if (!block.freed) live.push_back(&block);
  return live;
}

std::vector<ImageUse> MemoryCheck::LiveByImage() const {
  // Keyed by name, which gives the result its image name order.
  std::map<std::string, ImageUse> by;
  for (const CheckedBlock *block : Live()) {
    if (block->owner.empty()) continue;
    ImageUse &use = by[block->owner];
    use.image = block->owner;
    ++use.blocks;
    use.bytes += block->size;
  }
  std::vector<ImageUse> uses;
  for (auto &[name, use] : by) uses.push_back(use);
  return uses;
}

// The name must equal the owner exactly; an empty one selects the platform's own blocks.
std::vector<const CheckedBlock *> MemoryCheck::LiveOf(const std::string &image) const {
  std::vector<const CheckedBlock *> live;
  for (const CheckedBlock *block : Live())
    if (block->owner == image) live.push_back(block);
  return live;
}

GuestAddress MemoryCheck::NextFrame(const MemorySite &site) const {
  for (uint64_t word : site.stack) {
    // Passes over the recorded caller and words outside every image, such as saved registers and
    // locals. What is left counts only if it follows a call, yet a stale return address can still
    // match. No match gives a null address, which Describe tests for.
    if (word == site.caller.value || m_.ImageAt(GuestAddress(word)) == nullptr) continue;
    if (FollowsCall(m_.memory(), word)) return GuestAddress(word);
  }
  return {};
}

std::string MemoryCheck::Describe(const MemorySite &site) const {
  if (site.service.empty()) return "the platform";
  // A return address follows its call: the byte before it is in the call's
  // source line.
  const auto call = [this](GuestAddress returnTo) {
    return m_.DescribeWithSource(GuestAddress(returnTo.value - 1));
  };
  const std::string where = call(site.caller);
  std::string s = fmt::format("{} from {}", site.service, where);
  // The support library's pool wrappers are not where the memory is used.
  if (where.find("/support/") != std::string::npos) {
    if (const GuestAddress next = NextFrame(site); !next.isNull())
      s += ", called from " + call(next);
  }
  return s;
}

// Names only where the block was allocated; callers that also report the free add `freed`
// themselves.
std::string MemoryCheck::DescribeBlock(const CheckedBlock &block) const {
  return fmt::format("{} of {} bytes at 0x{:x} ({})", KindName(block.kind), block.size,
                     block.address, Describe(block.allocated));
}

}  // namespace corvane::sim
