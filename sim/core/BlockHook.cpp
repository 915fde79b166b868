// SPDX-License-Identifier: BSD-2-Clause
// The hook at every translated block: the deterministic instruction count,
// the budget, the stack gauge, and recognising the assertion halt loop (and
// releasing it as a debugger would).
#include "core/MachineInternals.h"

#include <capstone/capstone.h>
#include <fmt/format.h>
#include <array>
#include <cstring>
#include <tuple>

#include "core/RunWatch.h"

namespace corvane::sim {

namespace {

// The registers compared to tell a halt loop from a loop that makes progress.
constexpr int kSpinRegs[] = {UC_X86_REG_RAX,   UC_X86_REG_RBX, UC_X86_REG_RCX, UC_X86_REG_RDX,
                             UC_X86_REG_RSI,   UC_X86_REG_RDI, UC_X86_REG_RBP, UC_X86_REG_RSP,
                             UC_X86_REG_R8,    UC_X86_REG_R9,  UC_X86_REG_R10, UC_X86_REG_R11,
                             UC_X86_REG_R12,   UC_X86_REG_R13, UC_X86_REG_R14, UC_X86_REG_R15,
                             UC_X86_REG_RFLAGS};
static_assert(std::size(kSpinRegs) == std::tuple_size_v<Machine::Internals::SpinSnapshot>);

// The module's frame that led into the halt loop: return addresses above RSP
// are followed from the loop's function to its caller (a direct call whose
// target is the function a frame is in), past the support library's frames.
// Empty when the chain cannot be followed.
std::string HaltCaller(const Machine &m, uc_engine *uc, uint64_t address) {
  uint64_t rsp;
  uc_reg_read(uc, UC_X86_REG_RSP, &rsp);
  std::array<uint64_t, 128> words{};
  if (uc_mem_read(uc, rsp, words.data(), sizeof words) != UC_ERR_OK) return "";
  uint64_t current = address;
  size_t from = 0;
  for (int depth = 0; depth < 4; ++depth) {
    const LoadedImage *img = m.ImageAt(GuestAddress(current));
    if (img == nullptr) return "";
    const image::LinkSymbol *function =
        img->map.symbolAt(static_cast<uint32_t>(current - img->base.value));
    if (function == nullptr) return "";
    const uint64_t start = img->base.value + function->rva;
    bool found = false;
    for (size_t i = from; i < words.size(); ++i) {
      uint64_t word = words[i];
      if (m.ImageAt(GuestAddress(word)) != img || word - img->base.value < 5) continue;
      uint8_t call[5];
      if (uc_mem_read(uc, word - 5, call, sizeof call) != UC_ERR_OK || call[0] != 0xE8) continue;
      int32_t rel;
      std::memcpy(&rel, call + 1, 4);
      if (word + static_cast<int64_t>(rel) != start) continue;
      std::string where = m.DescribeWithSource(GuestAddress(word - 5));
      if (where.find("firmware/support/") == std::string::npos) return where;
      current = word - 5;
      from = i + 1;
      found = true;
      break;
    }
    if (!found) return "";
  }
  return "";
}

}  // namespace

BlockFacts Machine::Internals::LearnBlock(uint64_t address, uint32_t size) {
  const uint64_t key = address ^ (uint64_t{size} << 48);
  BlockFacts facts;
  uc_tb tb{};
  facts.instructions =
      uc_ctl_request_cache(m.uc_, address, &tb) == UC_ERR_OK && tb.icount != 0 ? tb.icount : 1;
  facts.inImage = m.ImageAt(GuestAddress(address)) != nullptr;
  facts.movesStack = MayMoveStack(address, size, facts.instructions);
  blocks.emplace(key, facts);
  MarkExecuted(address, size);
  return facts;
}

// Only the images' own code is read, which is all 64-bit: the models' code
// and what runs in the other modes (a waking vector, the mode switch) is
// taken to move the stack. So is a block the disassembler cannot read whole.
bool Machine::Internals::MayMoveStack(uint64_t address, uint32_t size, uint32_t instructions) {
  if (m.ImageAt(GuestAddress(address)) == nullptr || !m.ImageAt(GuestAddress(address + size - 1)))
    return true;
  if (disassembler == 0) {
    csh handle;
    if (cs_open(CS_ARCH_X86, CS_MODE_64, &handle) != CS_ERR_OK) return true;
    cs_option(handle, CS_OPT_DETAIL, CS_OPT_ON);
    disassembler = handle;
  }
  std::vector<uint8_t> code(size);
  if (uc_mem_read(m.uc_, address, code.data(), size) != UC_ERR_OK) return true;
  cs_insn *insn = nullptr;
  const size_t count = cs_disasm(disassembler, code.data(), size, address, 0, &insn);
  bool moves = count != instructions;
  for (size_t i = 0; i < count && !moves; ++i) {
    const cs_detail &d = *insn[i].detail;
    for (uint8_t g = 0; g < d.groups_count; ++g) {
      const uint8_t group = d.groups[g];
      if (group == CS_GRP_CALL || group == CS_GRP_RET || group == CS_GRP_INT ||
          group == CS_GRP_IRET || group == X86_GRP_PRIVILEGE)
        moves = true;
    }
    cs_regs read, written;
    uint8_t readCount = 0, writtenCount = 0;
    if (cs_regs_access(disassembler, &insn[i], read, &readCount, written, &writtenCount) !=
        CS_ERR_OK) {
      moves = true;
      break;
    }
    for (uint8_t r = 0; r < writtenCount; ++r) {
      const uint16_t reg = written[r];
      if (reg == X86_REG_RSP || reg == X86_REG_ESP || reg == X86_REG_SP || reg == X86_REG_SPL)
        moves = true;
    }
  }
  cs_free(insn, count);
  return moves;
}

void Machine::Internals::CloseDisassembler() {
  if (disassembler == 0) return;
  csh handle = disassembler;
  cs_close(&handle);
  disassembler = 0;
}

Machine::Internals::SpinSnapshot Machine::Internals::Snapshot() const {
  SpinSnapshot s;
  for (size_t i = 0; i < s.size(); ++i) uc_reg_read(m.uc_, kSpinRegs[i], &s[i]);
  return s;
}

// The stack words around RSP: a loop that only counts in a stack local
// changes them, the halt loop (which only reads its word) does not.
std::vector<uint8_t> Machine::Internals::StackWindow() const {
  uint64_t rsp;
  uc_reg_read(m.uc_, UC_X86_REG_RSP, &rsp);
  std::vector<uint8_t> bytes(1024);
  if (uc_mem_read(m.uc_, rsp - 256, bytes.data(), bytes.size()) != UC_ERR_OK) bytes.clear();
  return bytes;
}

void Machine::Internals::ResetLoop() {
  sequence = 0;
  period = 0;
  repeats = 0;
}

// A halt loop is a short cycle of blocks (the support library's loop calls
// a helper each turn) that comes round to the same registers and stack.
// The search for a period is skipped when no byte of the last blocks' tags
// matches this address's tag: then none of those blocks is this one.
void Machine::Internals::TrackLoop(uint64_t address) {
  static_assert(kMaxPeriod == 8, "one tag byte for each block of a period");
  auto back = [&](unsigned p) { return recent[(sequence - p) % recent.size()]; };
  const uint64_t tag = (address ^ (address >> 8) ^ (address >> 16)) & 0xFF;
  if (period != 0 && sequence >= period && back(period) == address) {
    ++repeats;
  } else {
    period = 0;
    repeats = 0;
    const uint64_t differences = recentTags ^ (tag * 0x0101010101010101ULL);
    const bool tagSeen =
        ((differences - 0x0101010101010101ULL) & ~differences & 0x8080808080808080ULL) != 0;
    for (unsigned p = 1; tagSeen && p <= kMaxPeriod && p <= sequence; ++p) {
      if (back(p) == address) {
        period = p;
        break;
      }
    }
  }
  recentTags = (recentTags << 8) | tag;
  recent[sequence % recent.size()] = address;
  ++sequence;
  const uint32_t threshold = m.config_.haltSpinThreshold;
  if (period == 0 || repeats < threshold) return;
  if (repeats == threshold) {
    loopHead = address;
    snapshot = Snapshot();
    stackSnapshot = StackWindow();
    return;
  }
  if (repeats < threshold + period || address != loopHead) return;
  if (Snapshot() != snapshot || StackWindow() != stackSnapshot) {
    repeats = 0;  // a loop that changes registers or its stack makes progress
    return;
  }
  OnSpin(address);
}

void Machine::Internals::OnSpin(uint64_t address) {
  ResetLoop();
  std::string assertion = m.console_.LastAssertionLine();
  if (m.config_.releaseHalts) {
    releaseArmed = true;
    m.releasedHalts_.push_back(assertion);
    return;
  }
  Outcome o{.kind = OutcomeKind::Halted, .assertion = assertion, .address = GuestAddress(address)};
  const std::string where = m.DescribeWithSource(GuestAddress(address));
  if (assertion.empty()) {
    // No ASSERT line to say what failed (no debug console): say where.
    o.detail = fmt::format("guest spins without progress at {}", where);
    if (std::string caller = HaltCaller(m, m.uc_, address); !caller.empty())
      o.detail += ", called from " + caller;
  } else {
    o.detail = fmt::format("assertion halt at {} after \"{}\"", where, assertion);
  }
  m.Stop(std::move(o));
}

void Machine::Internals::OnBlock(uc_engine *uc, uint64_t address, uint32_t size, void *user) {
  Machine &m = Of(user);
  Internals &in = *m.internals_;
  if (address == kReturnTrap) return;  // the host's, where the run ends
  if (m.stopped()) {
    // A stop requested where the emulator does not take a new RIP (an IN/OUT
    // or MMIO callback) takes effect here, at the next block.
    m.SendToReturnTrap();
    return;
  }
  if (in.releaseAddress != 0) {
    uint64_t one = 1;
    uc_mem_write(uc, in.releaseAddress, &one, static_cast<size_t>(in.releaseSize));
    in.releaseAddress = 0;
  }
  BlockFacts facts = in.blocks.find(address ^ (uint64_t{size} << 48));
  if (facts.instructions == 0) facts = in.LearnBlock(address, size);
  m.instructions_ += facts.instructions;
  if (gRunWatch && gRunWatch->NoteBlock(address, m.instructions_)) {
    StopAtWallClockLimit(m, address);
    return;
  }
  if (m.instructions_ > m.budget_) {
    in.OnBudgetExhausted(address);
    return;
  }
  if (in.sampleStack) {
    uint64_t rsp;
    uc_reg_read(uc, UC_X86_REG_RSP, &rsp);
    if (rsp < in.quietLow || rsp > in.quietHigh) in.OnStackMove(rsp);
  }
  in.sampleStack = facts.movesStack;
  if (in.edgeCounters != nullptr && facts.inImage) {
    const uint64_t here = (address ^ (address >> 15)) * 0x9E3779B97F4A7C15ULL >> 40;
    uint8_t &counter = in.edgeCounters[(here ^ in.previousEdge) & in.edgeMask];
    counter = static_cast<uint8_t>(counter + 1);
    in.previousEdge = here >> 1;
  }
  in.TrackLoop(address);
}

// RSP left the window in which neither the gauge nor the current frame has
// anything to record.
void Machine::Internals::OnStackMove(uint64_t rsp) {
  StackGauge &gauge = m.gauge_;
  gauge.Sample(rsp);
  const StackUse &s = gauge.stacks()[gauge.current()];
  quietLow = s.lowest;
  quietHigh = s.top;
  if (frames.empty()) return;
  Frame &f = frames.back();
  if (gauge.current() != f.stack) return;
  if (rsp < f.minRsp) f.minRsp = rsp;
  quietLow = f.minRsp;
}

// The loop's word is the first stack location it reads that holds zero (a
// return address popped on the way never does).
void Machine::Internals::OnStackRead(uc_engine *uc, uc_mem_type, uint64_t address, int size,
                                     int64_t, void *user) {
  Internals &in = *Of(user).internals_;
  if (!in.releaseArmed || size > 8) return;
  uint64_t current = 0;
  if (uc_mem_read(uc, address, &current, static_cast<size_t>(size)) != UC_ERR_OK || current != 0)
    return;
  in.releaseArmed = false;
  in.releaseAddress = address;
  in.releaseSize = size;
}

}  // namespace corvane::sim
