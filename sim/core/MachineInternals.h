// SPDX-License-Identifier: BSD-2-Clause
// The machine's side of the emulator: the hooks Unicorn calls and the
// bookkeeping they share (call frames, block sizes, the halt loop tracker).
// Only the machine's own files include this.
#pragma once

#include <array>
#include <bitset>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <unicorn/unicorn.h>
#include <unordered_map>
#include <vector>

#include "core/Machine.h"
#include "core/MemoryLayout.h"
#include "core/SegmentCache.h"

namespace corvane::sim {

// Every call returns to the return trap, whose `hlt` ends the run. That also
// works in an outer run after a nested one has ended (a nested uc_emu_start
// leaves uc_emu_stop ineffective for the rest of the outer run); a stop is
// made effective the same way, by sending the guest to the trap. The run ends
// on the trap (its hook stopped it) or just after it (the `hlt` did).
inline constexpr uint64_t kReturnTrap = layout::kTrapBase;
inline bool AtReturnTrap(uint64_t rip) { return rip == kReturnTrap || rip == kReturnTrap + 1; }

// BlockCoverage.cpp: the coverage asked for through the environment.
void NoteMachineForEnvironmentCoverage(Machine &machine, bool starting);

// Throws SimError naming what failed.
void Check(uc_err err, const char *what);

// EFER and the segment base MSRs, answered by the emulated processor itself.
std::unique_ptr<MsrDevice> MakeProcessorMsrs(uc_engine *uc);
inline constexpr uint32_t kProcessorMsrRanges[][2] = {{0xC0000080, 0xC0000084},
                                                      {0xC0000100, 0xC0000102}};

// What the block hook needs to know of a translated block, learnt the first
// time it runs: its instruction count, and whether it may move RSP (a block
// that cannot leaves the next block on the RSP this one started with).
struct BlockFacts {
  uint32_t instructions = 0;  // 0 for a block not seen yet (a block has at least one)
  bool movesStack = true;
  bool inImage = false;
};

// The facts of translated blocks, keyed by address ^ size << 48. The block
// hook asks at every block, so a direct-mapped table of recent blocks answers
// before the map does.
class BlockFactsTable {
 public:
  BlockFacts find(uint64_t key) {
    Slot &slot = slots_[SlotOf(key)];
    if (slot.key == key) return slot.facts;
    auto it = facts_.find(key);
    if (it == facts_.end()) return BlockFacts{};
    slot = {key, it->second};
    return it->second;
  }
  void emplace(uint64_t key, BlockFacts facts) {
    facts_.emplace(key, facts);
    slots_[SlotOf(key)] = {key, facts};
  }
  void clear() {
    facts_.clear();
    slots_.fill(Slot{});
  }
  // Forgets the blocks that start in [first, last].
  void Forget(uint64_t first, uint64_t last) {
    auto inside = [&](uint64_t key) {
      const uint64_t address = key & ((uint64_t{1} << 48) - 1);
      return address >= first && address <= last;
    };
    std::erase_if(facts_, [&](const auto &entry) { return inside(entry.first); });
    for (Slot &slot : slots_) {
      if (slot.key != Slot{}.key && inside(slot.key)) slot = Slot{};
    }
  }

 private:
  struct Slot {
    uint64_t key = ~uint64_t{0};  // no block has this key
    BlockFacts facts;
  };
  static constexpr size_t kSlots = 4096;
  static size_t SlotOf(uint64_t key) { return (key ^ (key >> 12)) & (kSlots - 1); }
  std::array<Slot, kSlots> slots_{};
  std::unordered_map<uint64_t, BlockFacts> facts_;
};

struct Machine::Internals {
  struct Frame {
    uint64_t entryRsp;
    uint64_t minRsp;  // on the entry stack
    uint64_t startInstructions;
    size_t stack;  // the gauge's index of the entry stack
  };
  struct Mmio {
    MmioDevice *device;
  };
  struct Probe {
    Machine *machine;
    GuestAddress at;
    std::string name;
    ArrivalJudge judge;
  };
  struct Fence {
    uint64_t begin, end;
    std::string name;
  };
  using SpinSnapshot = std::array<uint64_t, 17>;

  Machine &m;
  std::vector<Frame> frames;
  BlockFactsTable blocks;
  // RSP inside [quietLow, quietHigh] changes no stack figure (see OnStackMove).
  uint64_t quietLow = ~uint64_t{0}, quietHigh = 0;
  // Whether the next block reads RSP: the block before it may have moved it,
  // or the host may have (a register write, a call, a service).
  bool sampleStack = true;
  size_t disassembler = 0;  // capstone's handle, opened at the first block in an image
  // Loop detection: the recent block addresses, the period of the loop they
  // form (1..kMaxPeriod blocks), and how many blocks in a row kept to it.
  static constexpr unsigned kMaxPeriod = 8;
  std::array<uint64_t, 2 * kMaxPeriod> recent{};
  uint64_t recentTags = 0;  // a byte of each of the last kMaxPeriod addresses, newest lowest
  uint64_t sequence = 0;
  unsigned period = 0;
  uint32_t repeats = 0;
  uint64_t loopHead = 0;
  SpinSnapshot snapshot{};
  std::vector<uint8_t> stackSnapshot;
  // Releasing a halt: the next stack read of the loop gives the word to set.
  bool releaseArmed = false;
  uint64_t releaseAddress = 0;
  int releaseSize = 0;
  std::map<uint64_t, std::unique_ptr<Mmio>> mmio;  // by base
  std::vector<std::unique_ptr<MmioDevice>> mmioAdapters;
  std::vector<std::unique_ptr<Probe>> probes;
  std::vector<Fence> fences;
  std::unique_ptr<SegmentCache> segments;
  uc_context *longMode = nullptr;  // the processor as the machine set it up
  std::optional<GuestJump> jump;   // to take when the current service returns
  // The bytes of every block that has run, by page.
  std::vector<uint8_t> pagesWithCode;
  std::unordered_map<uint64_t, std::bitset<4096>> codeBytes;

  // Observers (Observers.cpp), by id.
  struct Observer {
    Machine *machine;
    uc_hook hook;
    Machine::BlockObserver block;  // blocks and instructions
    Machine::AccessObserver access;
  };
  std::map<Machine::ObserverId, std::unique_ptr<Observer>> observers;
  Machine::ObserverId nextObserver = 1;
  std::vector<std::unique_ptr<Observer>> retiredObservers;
  std::vector<Machine::StopObserver> stopObservers;
  std::vector<std::function<void(Machine &)>> endObservers;
  bool inStopObservers = false;
  // The snapshot (Snapshot.cpp): the processor, the machine's own state,
  // and the first contents of each page written since it was taken.
  struct SavedState {
    uc_context *registers = nullptr;
    Outcome outcome;
    uint64_t instructions = 0;
    uint64_t budget = 0;
    size_t consoleLength = 0;
    StackGauge gauge;
    std::vector<std::string> releasedHalts;
    std::map<uint64_t, uint64_t> claims;
    std::unique_ptr<MemoryCheck::Saved> memoryCheck;  // with checkMemory
    std::vector<uint8_t> dirty;                       // per page: its first contents are kept
    std::vector<uint64_t> dirtyPages;                 // in the order they were first written
    std::vector<uint8_t> contents;                    // a page's worth for each of dirtyPages

    // What had run as code (codeBytes below) when the snapshot was taken.
    std::unordered_map<uint64_t, std::bitset<4096>> codeBytes;
  };
  std::unique_ptr<SavedState> saved;
  void NoteWrite(uint64_t address, uint64_t length);
  void NoteHostWrite(uint64_t address, uint64_t length);
  void ForgetCode(uint64_t page);
  static void OnSnapshotWrite(uc_engine *uc, uc_mem_type, uint64_t address, int size, int64_t,
                              void *user);
  // Edge coverage: the counters, and the image block entered last (shifted).
  uint8_t *edgeCounters = nullptr;
  size_t edgeMask = 0;
  uint64_t previousEdge = 0;

  explicit Internals(Machine &machine);
  ~Internals();
  Internals(const Internals &) = delete;
  Internals &operator=(const Internals &) = delete;

  // Machine.cpp: a call's frame, from its entry RSP to its figures.
  void EnterFrame(uint64_t rsp);
  GuestCallResult LeaveFrame();

  // BlockHook.cpp
  BlockFacts LearnBlock(uint64_t address, uint32_t size);  // the first time a block runs
  bool MayMoveStack(uint64_t address, uint32_t size, uint32_t instructions);
  void CloseDisassembler();
  SpinSnapshot Snapshot() const;
  std::vector<uint8_t> StackWindow() const;
  void ResetLoop();
  void TrackLoop(uint64_t address);
  void OnSpin(uint64_t address);
  void OnStackMove(uint64_t rsp);
  void ForgetQuietStack() {
    quietLow = ~uint64_t{0};
    quietHigh = 0;
    sampleStack = true;
  }
  static void OnBlock(uc_engine *uc, uint64_t address, uint32_t size, void *user);
  static void OnStackRead(uc_engine *uc, uc_mem_type, uint64_t address, int size, int64_t,
                          void *user);

  // FaultReports.cpp
  void OnBudgetExhausted(uint64_t address);
  static bool OnUnmapped(uc_engine *uc, uc_mem_type type, uint64_t address, int size, int64_t,
                         void *user);
  static bool OnInvalid(uc_engine *uc, void *user);
  static void OnInterrupt(uc_engine *uc, uint32_t vector, void *user);

  // InstructionHooks.cpp
  static uint32_t OnIn(uc_engine *, uint32_t port, int width, void *user);
  static void OnOut(uc_engine *, uint32_t port, int width, uint32_t value, void *user);
  static int OnCpuid(uc_engine *uc, void *user);
  static void OnMsrInstruction(uc_engine *uc, uint64_t address, uint32_t, void *user);
  static uint64_t OnMmioRead(uc_engine *, uint64_t offset, unsigned size, void *user);
  static void OnMmioWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *user);

  // Machine.cpp
  static void OnTrap(uc_engine *uc, uint64_t address, uint32_t, void *user);
  void TakeJump();

  // CodeWrites.cpp
  void MarkExecuted(uint64_t address, uint32_t size);
  bool RanAsCode(uint64_t address, uint64_t size) const;
  static void OnCodeWrite(uc_engine *uc, uc_mem_type, uint64_t address, int size, int64_t,
                          void *user);

  // Observers.cpp
  Machine::ObserverId AddObserver(std::unique_ptr<Observer> o, int type, void *callback,
                                  uint64_t first, uint64_t last);
  static void OnObservedCode(uc_engine *, uint64_t address, uint32_t size, void *user);
  static void OnObservedAccess(uc_engine *, uc_mem_type type, uint64_t address, int size,
                               int64_t value, void *user);
  void NotifyStop();
  void NotifyNewMachine();

  // ArrivalProbes.cpp
  static void OnProbe(uc_engine *uc, uint64_t address, uint32_t, void *user);
  static bool OnFence(uc_engine *uc, uc_mem_type type, uint64_t address, int size, int64_t,
                      void *user);

  static Machine &Of(void *user) { return *static_cast<Machine *>(user); }
};

}  // namespace corvane::sim
