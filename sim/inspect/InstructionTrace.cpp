// SPDX-License-Identifier: BSD-2-Clause
#include "inspect/InstructionTrace.h"

#include <capstone/capstone.h>

#include <algorithm>
#include <array>
#include <fmt/format.h>
#include <fstream>
#include <map>
#include <vector>

#include "core/Machine.h"
#include "core/SimError.h"
#include "image/LinkMap.h"
#include "inspect/LineTable.h"

namespace corvane::sim::inspect {

namespace {

// Writes one text line for each observed instruction that passes the filters. The observer hands
// OnInstruction an address before that instruction has run, so its line is held in `pending` with
// a register snapshot in `before`; the next call, the machine's end, a new Attach or Finish
// completes it with the registers that differ. Attach has to come first, since it sets the machine
// that the callbacks and FlushPending read. Source lines come from a per-image index that
// SourcesOf builds on first use and keeps.
constexpr Reg kTracedRegs[] = {Reg::Rax, Reg::Rbx, Reg::Rcx, Reg::Rdx, Reg::Rsi,   Reg::Rdi,
                               Reg::Rbp, Reg::Rsp, Reg::R8,  Reg::R9,  Reg::R10,   Reg::R11,
                               Reg::R12, Reg::R13, Reg::R14, Reg::R15, Reg::Rflags};
// Must keep the order and length of kTracedRegs: FlushPending uses one index for both.
constexpr const char *kTracedNames[] = {"rax", "rbx", "rcx", "rdx", "rsi",   "rdi",
                                        "rbp", "rsp", "r8",  "r9",  "r10",   "r11",
                                        "r12", "r13", "r14", "r15", "rflags"};
using Registers = std::array<uint64_t, std::size(kTracedRegs)>;

Registers ReadRegisters(const Machine &m) {
  Registers r;
  for (size_t i = 0; i < r.size(); ++i) r[i] = m.Read(kTracedRegs[i]);
  return r;
}

}  // namespace

struct InstructionTrace::State {
  // Source lines of an image by RVA, from its PDB (empty without one).
  struct SourceIndex {
    LineTable table;
    // The ranges stay in dump order, which need not ascend by address, so the binary search in At
    // goes through this sorted index.
    std::vector<size_t> byRva;  // indexes into table.ranges, sorted by rva

    std::string At(uint32_t rva) const {
      // upper_bound gives the first range that starts after rva, so the one before it is the
      // candidate. With ranges at 0x10 and 0x20, rva 0x1c lands on 0x20 and steps back to 0x10.
      auto it = std::upper_bound(byRva.begin(), byRva.end(), rva,
                                 [&](uint32_t a, size_t i) { return a < table.ranges[i].rva; });
      if (it == byRva.begin()) return "";
      const LineRange &r = table.ranges[*(it - 1)];
      if (rva >= r.rva + std::max<uint32_t>(r.size, 1) || r.line == 0) return "";
      return fmt::format("{}:{}", table.files[r.file], r.line);
    }
  };

  InstructionTraceOptions options;
  std::ofstream out;
  csh capstone = 0;
  Machine *machine = nullptr;
  Machine::ObserverId observer = 0;
  bool started = false;
  bool stopped = false;
  uint64_t written = 0;
  std::map<std::string, std::unique_ptr<SourceIndex>> sources;  // by image path
  // The instruction whose line waits for the registers it changed.
  std::string pending;
  Registers before{};

  const SourceIndex &SourcesOf(const LoadedImage &img) {
    // An empty slot means the image has not been seen. A failed read leaves an empty index in the
    // slot, so a missing PDB is looked for once and not at every instruction.
    auto &slot = sources[img.path];
    if (!slot) {
      slot = std::make_unique<SourceIndex>();
      try {
        if (!img.path.empty()) slot->table = ReadLineTable(img.path);
      } catch (const SimError &) {
        // No PDB: the lines go without a source line.
      }
      for (size_t i = 0; i < slot->table.ranges.size(); ++i) slot->byRva.push_back(i);
      std::sort(slot->byRva.begin(), slot->byRva.end(), [&](size_t a, size_t b) {
        return slot->table.ranges[a].rva < slot->table.ranges[b].rva;
      });
    }
    return *slot;
  }

  bool Wanted(uint64_t address, const LoadedImage *img) const {
    if (options.range && (address < options.range->first || address > options.range->second))
      return false;
    // With an image filter, code that belongs to no image is left out too.
    if (!options.image.empty() && (img == nullptr || img->name != options.image)) return false;
    return true;
  }

  bool IsStart(uint64_t address, const LoadedImage *img) const {
    if (img == nullptr) return false;
    const uint32_t rva = static_cast<uint32_t>(address - img->base.value);
    const image::LinkSymbol *s = img->map.symbolAt(rva);
    // The symbol must begin exactly at this address; an address further inside the function does
    // not start the trace.
    return s != nullptr && s->rva == rva && image::ReadableName(s->name) == options.from;
  }

  void FlushPending() {
    // A pending line implies that `machine` is set, because the end callback flushes before it
    // clears the pointer.
    if (pending.empty()) return;
    const Registers now = ReadRegisters(*machine);
    std::string changed;
    for (size_t i = 0; i < now.size(); ++i) {
      if (now[i] != before[i]) changed += fmt::format(" {}=0x{:x}", kTracedNames[i], now[i]);
    }
    out << pending;
    if (!changed.empty()) out << "  ;" << changed;
    out << "\n";
    pending.clear();
  }

  void OnInstruction(uint64_t address, uint32_t size) {
    if (stopped) return;
    // Runs before the filters below: the waiting line needs the registers as they are now, even
    // when the present instruction is not wanted.
    FlushPending();
    const LoadedImage *img = machine->ImageAt(GuestAddress(address));
    if (!started) {
      // Nothing is written until the function's first instruction is reached. From then on
      // `started` stays true, also after the function returns.
      if (!options.from.empty() && !IsStart(address, img)) return;
      started = true;
    }
    if (!Wanted(address, img)) return;
    // Checked before counting, so the note replaces the first instruction beyond the limit: with a
    // limit of 2, the third wanted instruction writes it.
    if (written == options.limit) {
      out << fmt::format("(trace limit of {} instructions reached)\n", options.limit);
      stopped = true;
      machine->RemoveObserver(observer);  // the rest of the run pays no more for it
      return;
    }
    ++written;
    std::string where = machine->Describe(GuestAddress(address));
    if (img != nullptr) {
      const std::string line = SourcesOf(*img).At(static_cast<uint32_t>(address - img->base.value));
      where = fmt::format("{}", img->Describe(GuestAddress(address), line));
    }
    std::array<uint8_t, 16> bytes{};
    // A size of 0 means the length is not known, so 16 bytes are offered and Capstone decodes one
    // instruction from them. A size of 3 reads just 3 bytes.
    const size_t length = std::min<size_t>(size == 0 ? 16 : size, bytes.size());
    std::string text = "(unreadable)";
    if (machine->memory().IsMapped(GuestAddress(address), length)) {
      machine->memory().ReadBytes(GuestAddress(address), std::span(bytes.data(), length));
      cs_insn *insn = nullptr;
      // The guest can change between 16, 32 and 64-bit code during a run, so the decoder's mode is
      // set again for each instruction.
      const unsigned bits = machine->State().codeBits();
      cs_option(capstone, CS_OPT_MODE,
                bits == 64   ? CS_MODE_64
                : bits == 32 ? CS_MODE_32
                             : CS_MODE_16);
      if (cs_disasm(capstone, bytes.data(), length, address, 1, &insn) == 1) {
        text = insn->op_str[0] ? fmt::format("{} {}", insn->mnemonic, insn->op_str)
                               : std::string(insn->mnemonic);
        cs_free(insn, 1);
      }
    }
    pending = fmt::format("{:>8} 0x{:x} {}  {}", machine->instructionCount(), address, where, text);
    // The state before the instruction runs, which FlushPending compares with the state after it.
    before = ReadRegisters(*machine);
  }
};

InstructionTrace::InstructionTrace(InstructionTraceOptions options)
    : s_(std::make_unique<State>()) {
  s_->options = std::move(options);
  s_->out.open(s_->options.path);
  if (!s_->out) throw SimError("cannot write " + s_->options.path);
  if (cs_open(CS_ARCH_X86, CS_MODE_64, &s_->capstone) != CS_ERR_OK)
    throw SimError("Capstone does not open for x86-64");
  s_->out << "# count: the machine's instruction count at the block's entry; the registers "
             "after ';' are those the instruction changed\n";
}

InstructionTrace::~InstructionTrace() {
  if (s_->capstone != 0) cs_close(&s_->capstone);
}

void InstructionTrace::Attach(Machine &m) {
  State &s = *s_;
  // Completes the line of a machine that is still attached, while `machine` points to it.
  s.FlushPending();
  if (s.stopped) return;
  s.machine = &m;
  uint64_t first = 0, last = m.memory().ramTop() - 1;
  // With a start function the whole RAM is observed, since that function may lie outside the
  // range; Wanted then applies the range. Without one, only the range itself is hooked.
  if (s.options.range && s.options.from.empty()) {
    first = s.options.range->first;
    last = std::min(last, s.options.range->second);
  }
  // This callback and the one below hold a reference to the State, so the trace has to live as
  // long as the machine can call them.
  s.observer = m.ObserveInstructions(
      GuestAddress(first), GuestAddress(last),
      [&s](GuestAddress a, uint32_t size) { s.OnInstruction(a.value, size); });
  m.ObserveEnd([&s](Machine &ending) {
    // A machine that another Attach has replaced must not flush or detach its successor.
    if (s.machine != &ending) return;
    s.FlushPending();
    s.machine = nullptr;
  });
}

std::string InstructionTrace::Finish() {
  // A null machine has ended already, and its end callback has written the last line.
  if (s_->machine) s_->FlushPending();
  // Flushed before the stream is tested, so that a failure to write buffered text is reported as
  // well.
  s_->out.flush();
  if (!s_->out) return "cannot write " + s_->options.path;
  if (!s_->options.from.empty() && !s_->started)
    return "--trace-from " + s_->options.from + " was never reached";
  return "";
}

uint64_t InstructionTrace::written() const { return s_->written; }

}  // namespace corvane::sim::inspect
