#include "core/Machine.h"

#include <array>
#include <filesystem>
#include <fmt/format.h>
#include <unicorn/unicorn.h>
#include <unordered_map>

#include "core/MemoryLayout.h"

namespace corvane::sim {
namespace {

// Every call runs "until" the return trap. The emulator stops there by itself,
// which also works in an outer run after a nested one has ended (a nested
// uc_emu_start leaves uc_emu_stop ineffective for the rest of the outer run);
// a stop is made effective the same way, by sending the guest to the trap.
constexpr uint64_t kReturnTrap = layout::kTrapBase;

constexpr uint64_t kCr0 = 0x80010033;  // PG, WP, NE, ET, MP, PE; EM and TS clear
constexpr uint64_t kCr4 = 0x620;       // OSXMMEXCPT, OSFXSR, PAE
constexpr uint64_t kEfer = 0xD00;      // NXE, LMA, LME

constexpr uint64_t kGdt[] = {
    0x0000000000000000,  // null
    0x00AF9A000000FFFF,  // 0x08 64-bit code
    0x00CF92000000FFFF,  // 0x10 data
    0x00CF9A000000FFFF,  // 0x18 32-bit code
    0x008F9A000000FFFF,  // 0x20 16-bit code
    0x008F92000000FFFF,  // 0x28 16-bit data
};

int UcReg(Reg r) {
  switch (r) {
    case Reg::Rax:
      return UC_X86_REG_RAX;
    case Reg::Rbx:
      return UC_X86_REG_RBX;
    case Reg::Rcx:
      return UC_X86_REG_RCX;
    case Reg::Rdx:
      return UC_X86_REG_RDX;
    case Reg::Rsi:
      return UC_X86_REG_RSI;
    case Reg::Rdi:
      return UC_X86_REG_RDI;
    case Reg::Rbp:
      return UC_X86_REG_RBP;
    case Reg::Rsp:
      return UC_X86_REG_RSP;
    case Reg::R8:
      return UC_X86_REG_R8;
    case Reg::R9:
      return UC_X86_REG_R9;
    case Reg::R10:
      return UC_X86_REG_R10;
    case Reg::R11:
      return UC_X86_REG_R11;
    case Reg::R12:
      return UC_X86_REG_R12;
    case Reg::R13:
      return UC_X86_REG_R13;
    case Reg::R14:
      return UC_X86_REG_R14;
    case Reg::R15:
      return UC_X86_REG_R15;
    case Reg::Rip:
      return UC_X86_REG_RIP;
    case Reg::Rflags:
      return UC_X86_REG_RFLAGS;
    case Reg::Cr0:
      return UC_X86_REG_CR0;
    case Reg::Cr3:
      return UC_X86_REG_CR3;
    case Reg::Cr4:
      return UC_X86_REG_CR4;
  }
  return UC_X86_REG_INVALID;
}

// The registers compared to tell a halt loop from a loop that makes progress.
constexpr int kSpinRegs[] = {UC_X86_REG_RAX,   UC_X86_REG_RBX, UC_X86_REG_RCX, UC_X86_REG_RDX,
                             UC_X86_REG_RSI,   UC_X86_REG_RDI, UC_X86_REG_RBP, UC_X86_REG_RSP,
                             UC_X86_REG_R8,    UC_X86_REG_R9,  UC_X86_REG_R10, UC_X86_REG_R11,
                             UC_X86_REG_R12,   UC_X86_REG_R13, UC_X86_REG_R14, UC_X86_REG_R15,
                             UC_X86_REG_RFLAGS};
using SpinSnapshot = std::array<uint64_t, std::size(kSpinRegs)>;

const char *ExceptionName(uint32_t vector) {
  static constexpr const char *kNames[] = {"#DE", "#DB", "NMI", "#BP", "#OF", "#BR", "#UD",
                                           "#NM", "#DF", "",    "#TS", "#NP", "#SS", "#GP",
                                           "#PF", "",    "#MF", "#AC", "#MC", "#XM"};
  return vector < std::size(kNames) ? kNames[vector] : "";
}

void Check(uc_err err, const char *what) {
  if (err != UC_ERR_OK)
    throw SimError(fmt::format("emulator: {} failed: {}", what, uc_strerror(err)));
}

}  // namespace

struct Machine::Internals {
  struct Frame {
    uint64_t entryRsp;
    uint64_t minRsp;
    uint64_t startInstructions;
  };
  struct Mmio {
    MmioRead read;
    MmioWrite write;
  };

  Machine &m;
  std::vector<Frame> frames;
  std::unordered_map<uint64_t, uint32_t> blockInstructions;  // key: address ^ size << 48
  // Loop detection: the recent block addresses, the period of the loop they
  // form (1..kMaxPeriod blocks), and how many blocks in a row kept to it.
  static constexpr unsigned kMaxPeriod = 8;
  std::array<uint64_t, 2 * kMaxPeriod> recent{};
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
  std::vector<std::unique_ptr<Mmio>> mmio;

  explicit Internals(Machine &machine) : m(machine) {}

  uint32_t InstructionsIn(uint64_t address, uint32_t size) {
    uint64_t key = address ^ (uint64_t{size} << 48);
    auto it = blockInstructions.find(key);
    if (it != blockInstructions.end()) return it->second;
    uc_tb tb{};
    uint32_t count =
        uc_ctl_request_cache(m.uc_, address, &tb) == UC_ERR_OK && tb.icount != 0 ? tb.icount : 1;
    blockInstructions.emplace(key, count);
    return count;
  }

  SpinSnapshot Snapshot() const {
    SpinSnapshot s;
    for (size_t i = 0; i < s.size(); ++i) uc_reg_read(m.uc_, kSpinRegs[i], &s[i]);
    return s;
  }

  // The stack words around RSP: a loop that only counts in a stack local
  // changes them, the halt loop (which only reads its word) does not.
  std::vector<uint8_t> StackWindow() const {
    uint64_t rsp;
    uc_reg_read(m.uc_, UC_X86_REG_RSP, &rsp);
    std::vector<uint8_t> bytes(1024);
    if (uc_mem_read(m.uc_, rsp - 256, bytes.data(), bytes.size()) != UC_ERR_OK) bytes.clear();
    return bytes;
  }

  void ResetLoop() {
    sequence = 0;
    period = 0;
    repeats = 0;
  }

  // A halt loop is a short cycle of blocks (the support library's loop calls
  // a helper each turn) that comes round to the same registers and stack.
  void TrackLoop(uint64_t address) {
    auto back = [&](unsigned p) { return recent[(sequence - p) % recent.size()]; };
    if (period != 0 && sequence >= period && back(period) == address) {
      ++repeats;
    } else {
      period = 0;
      repeats = 0;
      for (unsigned p = 1; p <= kMaxPeriod && p <= sequence; ++p) {
        if (back(p) == address) {
          period = p;
          break;
        }
      }
    }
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

  void OnSpin(uint64_t address) {
    ResetLoop();
    std::string assertion = m.console_.LastAssertionLine();
    if (m.config_.releaseHalts) {
      releaseArmed = true;
      m.releasedHalts_.push_back(assertion);
      return;
    }
    Outcome o{
        .kind = OutcomeKind::Halted, .assertion = assertion, .address = GuestAddress(address)};
    o.detail = assertion.empty() ? fmt::format("guest spins without progress at {}",
                                               m.Describe(GuestAddress(address)))
                                 : fmt::format("assertion halt at {} after \"{}\"",
                                               m.Describe(GuestAddress(address)), assertion);
    m.Stop(std::move(o));
  }

  void OnBudgetExhausted(uint64_t address) {
    std::string text = m.console_.text();
    while (!text.empty() && (text.back() == '\n' || text.back() == '\r')) text.pop_back();
    std::string lastLine =
        text.substr(text.find_last_of('\n') == std::string::npos ? 0 : text.find_last_of('\n') + 1);
    if (lastLine.starts_with("ASSERT ")) {
      Outcome o{
          .kind = OutcomeKind::Halted, .assertion = lastLine, .address = GuestAddress(address)};
      o.detail = fmt::format("instruction budget ran out at {} after \"{}\"",
                             m.Describe(GuestAddress(address)), lastLine);
      m.Stop(std::move(o));
      return;
    }
    m.Stop(Outcome{.kind = OutcomeKind::OutOfBudget,
                   .detail = fmt::format("instruction budget of {} exhausted at {}", m.budget_,
                                         m.Describe(GuestAddress(address))),
                   .address = GuestAddress(address)});
  }

  static Machine &Of(void *user) { return *static_cast<Machine *>(user); }

  static void OnBlock(uc_engine *uc, uint64_t address, uint32_t size, void *user) {
    Machine &m = Of(user);
    Internals &in = *m.internals_;
    if (m.stopped()) {
      // A stop requested where the emulator does not take a new RIP (an IN/OUT
      // or MMIO callback) takes effect here, at the next block.
      uint64_t trap = kReturnTrap;
      uc_reg_write(uc, UC_X86_REG_RIP, &trap);
      uc_emu_stop(uc);
      return;
    }
    if (in.releaseAddress != 0) {
      uint64_t one = 1;
      uc_mem_write(uc, in.releaseAddress, &one, static_cast<size_t>(in.releaseSize));
      in.releaseAddress = 0;
    }
    m.instructions_ += in.InstructionsIn(address, size);
    if (m.instructions_ > m.budget_) {
      in.OnBudgetExhausted(address);
      return;
    }
    uint64_t rsp;
    uc_reg_read(uc, UC_X86_REG_RSP, &rsp);
    if (!in.frames.empty() && rsp < in.frames.back().minRsp) in.frames.back().minRsp = rsp;
    in.TrackLoop(address);
  }

  // The loop's word is the first stack location it reads that holds zero (a
  // return address popped on the way never does).
  static void OnStackRead(uc_engine *uc, uc_mem_type, uint64_t address, int size, int64_t,
                          void *user) {
    Internals &in = *Of(user).internals_;
    if (!in.releaseArmed || size > 8) return;
    uint64_t current = 0;
    if (uc_mem_read(uc, address, &current, static_cast<size_t>(size)) != UC_ERR_OK || current != 0)
      return;
    in.releaseArmed = false;
    in.releaseAddress = address;
    in.releaseSize = size;
  }

  static void OnTrap(uc_engine *uc, uint64_t address, uint32_t, void *user) {
    Machine &m = Of(user);
    if (address == kReturnTrap) {
      uc_emu_stop(uc);
      return;
    }
    m.services_->Dispatch(GuestAddress(address));
  }

  static bool OnUnmapped(uc_engine *uc, uc_mem_type type, uint64_t address, int size, int64_t,
                         void *user) {
    Machine &m = Of(user);
    uint64_t rip;
    uc_reg_read(uc, UC_X86_REG_RIP, &rip);
    std::string what;
    switch (type) {
      case UC_MEM_FETCH_UNMAPPED:
        what = fmt::format("instruction fetch from unmapped address 0x{:x}", address);
        break;
      case UC_MEM_WRITE_UNMAPPED:
        what = fmt::format("write of {} bytes to unmapped address 0x{:x} by {}", size, address,
                           m.Describe(GuestAddress(rip)));
        break;
      default:
        what = fmt::format("read of {} bytes from unmapped address 0x{:x} by {}", size, address,
                           m.Describe(GuestAddress(rip)));
        break;
    }
    if (address >= layout::kStackBase - layout::kStackGuardSize && address < layout::kStackBase) {
      what += " (stack overflow)";
    }
    m.Stop(Outcome{.kind = OutcomeKind::Fault,
                   .detail = "guest fault: " + what,
                   .address = GuestAddress(rip)});
    return false;
  }

  static bool OnInvalid(uc_engine *uc, void *user) {
    Machine &m = Of(user);
    uint64_t rip;
    uc_reg_read(uc, UC_X86_REG_RIP, &rip);
    uint8_t bytes[4] = {};
    uc_mem_read(uc, rip, bytes, sizeof bytes);
    m.Stop(Outcome{.kind = OutcomeKind::Fault,
                   .detail = fmt::format(
                       "guest fault: invalid instruction (bytes {:02x} {:02x} {:02x} {:02x}) at {}",
                       bytes[0], bytes[1], bytes[2], bytes[3], m.Describe(GuestAddress(rip))),
                   .address = GuestAddress(rip)});
    return false;
  }

  static void OnInterrupt(uc_engine *uc, uint32_t vector, void *user) {
    Machine &m = Of(user);
    uint64_t rip;
    uc_reg_read(uc, UC_X86_REG_RIP, &rip);
    m.Stop(
        Outcome{.kind = OutcomeKind::Fault,
                .detail = fmt::format("guest fault: processor exception {} (vector {}) at {}",
                                      ExceptionName(vector), vector, m.Describe(GuestAddress(rip))),
                .address = GuestAddress(rip)});
    uc_emu_stop(uc);
  }

  static uint32_t Ones(int width) { return width >= 4 ? 0xFFFFFFFFu : (1u << (8 * width)) - 1; }

  static uint32_t OnIn(uc_engine *, uint32_t port, int width, void *user) {
    Machine &m = Of(user);
    if (IoDevice *d = m.io_.DeviceAt(static_cast<uint16_t>(port))) {
      return d->In(static_cast<uint16_t>(port), static_cast<unsigned>(width)) & Ones(width);
    }
    if (m.tracing()) {
      m.Trace({.kind = TraceKind::IoRead,
               .args = {static_cast<uint64_t>(width)},
               .result = Ones(width),
               .address = GuestAddress(port),
               .depth = m.depth_});
    }
    return Ones(width);
  }

  static void OnOut(uc_engine *, uint32_t port, int width, uint32_t value, void *user) {
    Machine &m = Of(user);
    if (IoDevice *d = m.io_.DeviceAt(static_cast<uint16_t>(port))) {
      d->Out(static_cast<uint16_t>(port), static_cast<unsigned>(width), value & Ones(width));
      return;
    }
    if (m.tracing()) {
      m.Trace({.kind = TraceKind::IoWrite,
               .args = {static_cast<uint64_t>(width)},
               .result = value & Ones(width),
               .address = GuestAddress(port),
               .depth = m.depth_});
    }
  }

  static int OnCpuid(uc_engine *uc, void *user) {
    Machine &m = Of(user);
    uint64_t leaf, subleaf;
    uc_reg_read(uc, UC_X86_REG_RAX, &leaf);
    uc_reg_read(uc, UC_X86_REG_RCX, &subleaf);
    CpuidResult r = m.cpuid_.Get(static_cast<uint32_t>(leaf), static_cast<uint32_t>(subleaf));
    uint64_t v[4] = {r.eax, r.ebx, r.ecx, r.edx};
    uc_reg_write(uc, UC_X86_REG_RAX, &v[0]);
    uc_reg_write(uc, UC_X86_REG_RBX, &v[1]);
    uc_reg_write(uc, UC_X86_REG_RCX, &v[2]);
    uc_reg_write(uc, UC_X86_REG_RDX, &v[3]);
    return 1;
  }

  // RDMSR / WRMSR at an address found in an image's code.
  static void OnMsrInstruction(uc_engine *uc, uint64_t address, uint32_t, void *user) {
    Machine &m = Of(user);
    uint8_t op[2] = {};
    uc_mem_read(uc, address, op, 2);
    if (op[0] != 0x0F || (op[1] != 0x32 && op[1] != 0x30)) return;
    uint64_t rcx, rax, rdx;
    uc_reg_read(uc, UC_X86_REG_RCX, &rcx);
    uint32_t msr = static_cast<uint32_t>(rcx);
    if (op[1] == 0x32) {
      std::optional<uint64_t> value = m.msrs_.Get(msr);
      if (!value) {
        m.Stop(Outcome{.kind = OutcomeKind::Fault,
                       .detail = fmt::format("guest fault: RDMSR of unmodelled MSR 0x{:x} at {}",
                                             msr, m.Describe(GuestAddress(address))),
                       .address = GuestAddress(address)});
        return;
      }
      rax = *value & 0xFFFFFFFF;
      rdx = *value >> 32;
      uc_reg_write(uc, UC_X86_REG_RAX, &rax);
      uc_reg_write(uc, UC_X86_REG_RDX, &rdx);
    } else {
      uc_reg_read(uc, UC_X86_REG_RAX, &rax);
      uc_reg_read(uc, UC_X86_REG_RDX, &rdx);
      m.msrs_.Set(msr, (rdx << 32) | (rax & 0xFFFFFFFF));
    }
    uint64_t next = address + 2;
    uc_reg_write(uc, UC_X86_REG_RIP, &next);
  }

  static uint64_t OnMmioRead(uc_engine *, uint64_t offset, unsigned size, void *user) {
    return static_cast<Mmio *>(user)->read(offset, size);
  }
  static void OnMmioWrite(uc_engine *, uint64_t offset, unsigned size, uint64_t value, void *user) {
    static_cast<Mmio *>(user)->write(offset, size, value);
  }
};

Machine::Machine(MachineConfig config)
    : config_(config),
      console_(*this),
      exitPort_(*this),
      nextImageBase_(layout::kImageBase),
      budget_(config.instructionBudget) {
  if (config_.ramSize < layout::kHeapBase + (1 << 20) || config_.ramSize % layout::kPageSize != 0 ||
      config_.ramSize > layout::kIdentityMapTop) {
    throw SimError(
        fmt::format("RAM size 0x{:x} must be page aligned, above 0x{:x} and within 4 GiB",
                    config_.ramSize, layout::kHeapBase + (1 << 20)));
  }
  Check(uc_open(UC_ARCH_X86, UC_MODE_64, &uc_), "uc_open");
  internals_ = std::make_unique<Internals>(*this);
  memory_ = std::make_unique<GuestMemory>(uc_, config_.ramSize);
  services_ = std::make_unique<HostServices>(*this);
  console_.SetPresent(config_.debugConsolePresent);
  pci_.Reset(config_.hostBridge);
  io_.Attach(kDebugConsolePort, kDebugConsolePort, &console_);
  io_.Attach(0xCF8, 0xCFF, &pci_);
  io_.Attach(kExitPort, kExitPort, &exitPort_);
  SetUpProcessor();
}

Machine::~Machine() {
  if (uc_ != nullptr) uc_close(uc_);
}

void Machine::SetUpProcessor() {
  uint64_t guardLow = layout::kStackBase - layout::kStackGuardSize;
  Check(uc_mem_map(uc_, layout::kRamBase, guardLow - layout::kRamBase, UC_PROT_ALL), "mapping RAM");
  Check(uc_mem_map(uc_, layout::kStackBase, config_.ramSize - layout::kStackBase, UC_PROT_ALL),
        "mapping RAM");

  for (size_t i = 0; i < std::size(kGdt); ++i)
    memory_->Write(GuestAddress(layout::kGdtBase + 8 * i), kGdt[i]);
  uc_x86_mmr gdtr{0, layout::kGdtBase, static_cast<uint32_t>(sizeof(kGdt) - 1), 0};
  Check(uc_reg_write(uc_, UC_X86_REG_GDTR, &gdtr), "loading GDTR");
  uc_x86_mmr idtr{0, layout::kIdtBase, static_cast<uint32_t>(layout::kIdtLimit), 0};
  Check(uc_reg_write(uc_, UC_X86_REG_IDTR, &idtr), "loading IDTR");

  // Identity map of the first 4 GiB with 2 MiB pages: PML4, one PDPT, four directories.
  const uint64_t pml4 = layout::kPageTableBase, pdpt = pml4 + 0x1000, pd = pml4 + 0x2000;
  memory_->Fill(GuestAddress(pml4), layout::kPageTableSize, 0);
  memory_->Write<uint64_t>(GuestAddress(pml4), pdpt | 0x3);
  for (uint64_t i = 0; i < 4; ++i)
    memory_->Write<uint64_t>(GuestAddress(pdpt + 8 * i), (pd + 0x1000 * i) | 0x3);
  std::vector<uint64_t> entries(2048);
  for (uint64_t i = 0; i < entries.size(); ++i)
    entries[i] = (i << 21) | 0x83;  // present, writable, 2 MiB
  memory_->WriteBytes(GuestAddress(pd),
                      std::span(reinterpret_cast<const uint8_t *>(entries.data()), 2048 * 8));

  uint64_t value = pml4;
  Check(uc_reg_write(uc_, UC_X86_REG_CR3, &value), "loading CR3");
  value = kCr4;
  Check(uc_reg_write(uc_, UC_X86_REG_CR4, &value), "loading CR4");
  uc_x86_msr efer{0xC0000080, kEfer};
  Check(uc_reg_write(uc_, UC_X86_REG_MSR, &efer), "loading EFER");
  value = kCr0;
  Check(uc_reg_write(uc_, UC_X86_REG_CR0, &value), "loading CR0");
  uint64_t mxcsr = 0x1F80;
  uc_reg_write(uc_, UC_X86_REG_MXCSR, &mxcsr);

  memory_->Fill(GuestAddress(layout::kTrapBase), layout::kTrapSize, 0xC3);  // ret in every slot
  // The return trap is `jmp $`: the emulator may still execute the instruction
  // at which its hook stops the run, and a `ret` there would pop a stray value.
  memory_->Write<uint16_t>(GuestAddress(layout::kTrapBase), 0xFEEB);

  uc_hook h;
  void *self = this;
  Check(uc_hook_add(uc_, &h, UC_HOOK_BLOCK, reinterpret_cast<void *>(&Internals::OnBlock), self, 1,
                    0),
        "block hook");
  Check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(&Internals::OnTrap), self,
                    layout::kTrapBase, layout::kTrapBase + layout::kTrapSize - 1),
        "trap hook");
  Check(uc_hook_add(uc_, &h, UC_HOOK_MEM_UNMAPPED, reinterpret_cast<void *>(&Internals::OnUnmapped),
                    self, 1, 0),
        "unmapped memory hook");
  Check(uc_hook_add(uc_, &h, UC_HOOK_INSN_INVALID, reinterpret_cast<void *>(&Internals::OnInvalid),
                    self, 1, 0),
        "invalid instruction hook");
  Check(uc_hook_add(uc_, &h, UC_HOOK_INTR, reinterpret_cast<void *>(&Internals::OnInterrupt), self,
                    1, 0),
        "interrupt hook");
  Check(uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void *>(&Internals::OnIn), self, 1, 0,
                    UC_X86_INS_IN),
        "IN hook");
  Check(uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void *>(&Internals::OnOut), self, 1, 0,
                    UC_X86_INS_OUT),
        "OUT hook");
  Check(uc_hook_add(uc_, &h, UC_HOOK_INSN, reinterpret_cast<void *>(&Internals::OnCpuid), self, 1,
                    0, UC_X86_INS_CPUID),
        "CPUID hook");
  if (config_.releaseHalts) {
    Check(uc_hook_add(uc_, &h, UC_HOOK_MEM_READ, reinterpret_cast<void *>(&Internals::OnStackRead),
                      self, layout::kStackBase, layout::kStackTop - 1),
          "stack read hook");
  }
}

const LoadedImage &Machine::LoadImage(const std::string &path) {
  std::vector<uint8_t> bytes = image::ReadImageFile(path);
  const LoadedImage &img = LoadImage(bytes, std::filesystem::path(path).filename().string());
  LoadedImage &mutableImg = *images_.back();
  mutableImg.path = path;
  mutableImg.map = image::LinkMap::LoadBeside(path);
  return img;
}

const LoadedImage &Machine::LoadImage(std::span<const uint8_t> bytes, std::string name,
                                      std::optional<GuestAddress> base) {
  image::PeFile pe = image::ParsePeFile(bytes);
  GuestAddress at;
  if (base) {
    at = *base;
  } else {
    uint64_t alignment = std::max<uint64_t>(pe.sectionAlignment, 0x10000);
    at = GuestAddress((nextImageBase_ + alignment - 1) & ~(alignment - 1));
    if (at.value + pe.sizeOfImage > layout::kImageTop) {
      throw SimError(fmt::format("no room for image {} (0x{:x} bytes) in the image area", name,
                                 pe.sizeOfImage));
    }
    nextImageBase_ = at.value + pe.sizeOfImage;
  }
  auto img = std::make_unique<LoadedImage>(LoadPeImage(*memory_, bytes, std::move(name), at));
  for (GuestAddress a : img->msrInstructions) {
    uc_hook h;
    Check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(&Internals::OnMsrInstruction),
                      this, a.value, a.value),
          "MSR instruction hook");
  }
  internals_->blockInstructions.clear();
  images_.push_back(std::move(img));
  return *images_.back();
}

const LoadedImage *Machine::ImageAt(GuestAddress address) const {
  for (const auto &img : images_) {
    if (img->Contains(address)) return img.get();
  }
  return nullptr;
}

std::string Machine::Describe(GuestAddress address) const {
  if (const LoadedImage *img = ImageAt(address))
    return fmt::format("{} at 0x{:x}", img->Describe(address), address.value);
  if (const std::string *name = services_->NameAt(address))
    return fmt::format("service {} at 0x{:x}", *name, address.value);
  return fmt::format("0x{:x}", address.value);
}

GuestCallResult Machine::Call(GuestAddress function, std::span<const uint64_t> args,
                              CallingConvention convention) {
  GuestCallResult result;
  if (stopped()) return result;
  const bool nested = depth_ > 0;
  uc_context *saved = nullptr;
  uint64_t top = layout::kStackTop;
  if (nested) {
    Check(uc_context_alloc(uc_, &saved), "saving the caller's registers");
    uc_context_save(uc_, saved);
    top = Read(Reg::Rsp) & ~uint64_t{15};
  }

  const bool ms = convention == CallingConvention::MicrosoftX64;
  static constexpr Reg kMsRegs[] = {Reg::Rcx, Reg::Rdx, Reg::R8, Reg::R9};
  static constexpr Reg kSysVRegs[] = {Reg::Rdi, Reg::Rsi, Reg::Rdx, Reg::Rcx, Reg::R8, Reg::R9};
  const size_t regCount = ms ? 4 : 6;
  const size_t stackCount = args.size() > regCount ? args.size() - regCount : 0;
  const uint64_t home = ms ? 32 : 0;  // the callee's shadow space
  uint64_t rsp = (top - (home + 8 * stackCount)) & ~uint64_t{15};
  for (size_t i = 0; i < stackCount; ++i)
    memory_->Write<uint64_t>(GuestAddress(rsp + home + 8 * i), args[regCount + i]);
  rsp -= 8;
  memory_->Write<uint64_t>(GuestAddress(rsp), services_->returnTrap().value);
  Write(Reg::Rsp, rsp);
  for (size_t i = 0; i < regCount; ++i)
    Write(ms ? kMsRegs[i] : kSysVRegs[i], i < args.size() ? args[i] : 0);
  Write(Reg::Rflags, nested ? Read(Reg::Rflags) & ~uint64_t{0x400} : 0x2);  // DF clear

  if (tracing()) {
    TraceEvent e{.kind = TraceKind::GuestCall,
                 .name = Describe(function),
                 .address = function,
                 .depth = depth_};
    for (size_t i = 0; i < args.size() && i < e.args.size(); ++i) e.args[i] = args[i];
    Trace(std::move(e));
  }
  internals_->frames.push_back({rsp, rsp, instructions_});
  internals_->ResetLoop();
  ++depth_;
  uc_err err = uc_emu_start(uc_, function.value, kReturnTrap, 0, 0);
  --depth_;
  Internals::Frame frame = internals_->frames.back();
  internals_->frames.pop_back();
  if (!internals_->frames.empty()) {
    internals_->frames.back().minRsp = std::min(internals_->frames.back().minRsp, frame.minRsp);
  }
  result.instructions = instructions_ - frame.startInstructions;
  result.stackUsed = frame.entryRsp - frame.minRsp;

  if (!stopped() && err == UC_ERR_OK && Read(Reg::Rip) == kReturnTrap) {
    result.returned = true;
    result.value = Read(Reg::Rax);
  } else if (!stopped()) {
    uint64_t rip = Read(Reg::Rip);
    ++depth_;  // so that Stop records where the guest was
    if (err != UC_ERR_OK) {
      Stop(OutcomeKind::Fault,
           fmt::format("guest fault: {} at {}", uc_strerror(err), Describe(GuestAddress(rip))));
    } else {
      Stop(OutcomeKind::Fault,
           fmt::format("guest stopped at {} without returning", Describe(GuestAddress(rip))));
    }
    --depth_;
  }
  if (tracing()) {
    Trace({.kind = TraceKind::GuestReturn,
           .name = Describe(function),
           .result = result.value,
           .address = function,
           .depth = depth_});
  }
  if (nested) {
    uc_context_restore(uc_, saved);
    uc_context_free(saved);
    if (stopped()) Write(Reg::Rip, kReturnTrap);  // unwind the caller's run too
  }
  return result;
}

void Machine::Stop(Outcome outcome) {
  if (stopped()) return;
  if (outcome.address.isNull() && depth_ > 0) outcome.address = GuestAddress(Read(Reg::Rip));
  if (outcome.kind == OutcomeKind::Halted && outcome.assertion.empty())
    outcome.assertion = console_.LastAssertionLine();
  outcome_ = std::move(outcome);
  if (depth_ > 0) {
    Write(Reg::Rip, kReturnTrap);
    uc_emu_stop(uc_);
  }
}

void Machine::Stop(OutcomeKind kind, std::string detail) {
  Stop(Outcome{.kind = kind, .detail = std::move(detail)});
}

void Machine::Complete() {
  if (!stopped()) outcome_ = Outcome{.kind = OutcomeKind::Completed};
}

uint64_t Machine::Read(Reg reg) const {
  uint64_t value = 0;
  uc_reg_read(uc_, UcReg(reg), &value);
  return value;
}

void Machine::Write(Reg reg, uint64_t value) { uc_reg_write(uc_, UcReg(reg), &value); }

void Machine::AddTraceListener(TraceListener listener) {
  listeners_.push_back(std::move(listener));
}

void Machine::Trace(TraceEvent event) {
  for (const TraceListener &l : listeners_) l(event);
}

void Machine::MapMmio(GuestAddress base, uint64_t size, MmioRead read, MmioWrite write) {
  if (base.value < config_.ramSize) {
    throw SimError(
        fmt::format("MMIO at 0x{:x} overlaps RAM (top 0x{:x})", base.value, config_.ramSize));
  }
  internals_->mmio.push_back(
      std::make_unique<Internals::Mmio>(Internals::Mmio{std::move(read), std::move(write)}));
  Internals::Mmio *region = internals_->mmio.back().get();
  Check(uc_mmio_map(uc_, base.value, size, &Internals::OnMmioRead, region, &Internals::OnMmioWrite,
                    region),
        "mapping MMIO");
}

}  // namespace corvane::sim
