// SPDX-License-Identifier: BSD-2-Clause
#include "core/Machine.h"

#include <filesystem>
#include <fmt/format.h>
#include <unicorn/unicorn.h>

#include "core/MachineInternals.h"
#include "core/MemoryLayout.h"
#include "core/ModeSwitch.h"
#include "core/SourceLines.h"

namespace corvane::sim {

// Runs x86-64 guest code in a Unicorn engine for the host and carries control back and forth
// between the two. Call picks a stack and hands over to Run, which places the arguments, opens a
// frame, starts the engine until the return trap, closes the frame and lets EndRun tell a return
// from a fault. Meanwhile OnTrap sends the guest's service calls to host handlers, which may Call
// again one level deeper or leave a Jump for later. depth_ separates host calls from nested ones;
// an outcome_ recorded by Stop makes later calls return at once. Failed engine setup throws
// SimError through Check, while a failed run becomes an outcome.
void Check(uc_err err, const char *what) {
  if (err != UC_ERR_OK)
    throw SimError(fmt::format("emulator: {} failed: {}", what, uc_strerror(err)));
}

Machine::Internals::Internals(Machine &machine) : m(machine) {}

Machine::Internals::~Internals() {
  if (longMode != nullptr) uc_context_free(longMode);
  if (saved != nullptr && saved->registers != nullptr) uc_context_free(saved->registers);
  CloseDisassembler();
}

void Machine::Internals::OnTrap(uc_engine *, uint64_t address, uint32_t, void *user) {
  Machine &m = Of(user);
  if (address == kReturnTrap) return;  // its `hlt` ends the run
  m.services_->Dispatch(GuestAddress(address));
  // A handler's Jump only leaves a request, so it is taken here, after Dispatch is through with
  // the service call; taken earlier, its registers could be overwritten by the handler's own
  // result.
  if (m.internals_->jump) m.internals_->TakeJump();
}

void Machine::Internals::TakeJump() {
  GuestJump j = std::move(*jump);
  // The request is used up before anything else, so one dropped because of a stop cannot fire
  // after a later service call.
  jump.reset();
  // Stop has already pointed RIP at the return trap; writing the jump's target over it would keep
  // the guest running.
  if (m.stopped()) return;
  if (j.mode == ProcessorMode::Long64) {
    for (const auto &[reg, value] : j.registers) m.Write(reg, value);
    m.Write(Reg::Rsp, j.stack);
    m.Write(Reg::Rip, j.address.value);
    return;
  }
  // The switch code uses RAX, RCX and RDX on its way and loads them last.
  uint64_t rax = m.Read(Reg::Rax), rcx = m.Read(Reg::Rcx), rdx = m.Read(Reg::Rdx);
  // RAX, RCX and RDX are held back and passed to the switch block; the others can be written now
  // because the switch code leaves them alone. One of the three that the jump does not name keeps
  // its present value.
  for (const auto &[reg, value] : j.registers) {
    if (reg == Reg::Rax) {
      rax = value;
    } else if (reg == Reg::Rcx) {
      rcx = value;
    } else if (reg == Reg::Rdx) {
      rdx = value;
    } else {
      m.Write(reg, value);
    }
  }
  PrepareModeSwitch(*m.memory_, j.mode, j.address, j.stack, rax, rcx, rdx);
  m.Write(Reg::Rip, layout::kModeSwitchBase);
}

// Records where the guest goes on; nothing moves until the handler returns and OnTrap calls
// TakeJump. Bad requests throw here, while the handler that made them is still on the host's
// stack. A second Jump from the same handler replaces the first.
void Machine::Jump(GuestJump jump) {
  if (depth_ == 0) throw SimError("a guest jump is taken from a service handler, not the host");
  for (const auto &[reg, value] : jump.registers) {
    if (reg == Reg::Rsp || reg == Reg::Rip) {
      throw SimError("a guest jump takes its stack and address apart from its registers");
    }
  }
  if (jump.mode != ProcessorMode::Long64) {
    // Checks that the mode can reach the target; the block is filled again
    // when the jump is taken.
    PrepareModeSwitch(*memory_, jump.mode, jump.address, jump.stack, 0, 0, 0);
  }
  internals_->jump = std::move(jump);
}

Machine::Machine(MachineConfig config)
    : config_(config),
      console_(*this),
      exitPort_(*this),
      nextImageBase_(layout::kImageBase),
      budget_(config.instructionBudget) {
  // The heap needs at least 1 MiB above kHeapBase, and RAM may not reach past the identity-mapped
  // range, since the guest's page tables cover nothing beyond it.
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
  processorMsrs_ = MakeProcessorMsrs(uc_);
  for (const auto &[first, last] : kProcessorMsrRanges)
    msrs_.Attach(first, last, processorMsrs_.get());
  apic_ = std::make_unique<LocalApic>(*this, config_.apic);
  msrs_.Attach(LocalApic::kBaseMsr, LocalApic::kBaseMsr, apic_.get());
  msrs_.Attach(LocalApic::kX2ApicFirst, LocalApic::kX2ApicLast, apic_.get());
  if (config_.checkMemory) {
    memoryCheck_ =
        std::make_unique<MemoryCheck>(*this, uc_, config_.ramSize, config_.uninitializedReads);
    memory_->SetStoreWatch(memoryCheck_.get());
  }
  NoteMachineForEnvironmentCoverage(*this, true);
  // Comes last so that observers of new machines get one whose memory, services and devices all
  // exist.
  internals_->NotifyNewMachine();
}

Machine::~Machine() {
  for (const auto &observer : internals_->endObservers) observer(*this);
  NoteMachineForEnvironmentCoverage(*this, false);
  // The checker is declared after memory_ and so is destroyed before it; detaching it first keeps
  // memory_ from holding a dangling pointer.
  memory_->SetStoreWatch(nullptr);
  internals_.reset();  // frees its emulator contexts before the engine goes
  if (uc_ != nullptr) uc_close(uc_);
}

const LoadedImage &Machine::LoadImage(const std::string &path) {
  std::vector<uint8_t> bytes = image::ReadImageFile(path);
  const LoadedImage &img = LoadImage(bytes, std::filesystem::path(path).filename().string());
  // The overload above has just appended this image, so back() is the same object as img, reached
  // without const to add what only a file on disk can supply.
  LoadedImage &mutableImg = *images_.back();
  mutableImg.path = path;
  mutableImg.map = image::LinkMap::LoadBeside(path);
  return img;
}

// Loads an image from memory, at the given base or at the next free place in the image area. A
// given base is used as it stands: it is neither aligned nor checked for room here, and
// nextImageBase_ does not move.
const LoadedImage &Machine::LoadImage(std::span<const uint8_t> bytes, std::string name,
                                      std::optional<GuestAddress> base) {
  image::PeFile pe = image::ParsePeFile(bytes);
  GuestAddress at;
  if (base) {
    at = *base;
  } else {
    uint64_t alignment = std::max<uint64_t>(pe.sectionAlignment, 0x10000);
    // Rounds up with a mask, which needs a power-of-two alignment. With 0x10000, a next base of
    // 0x1234000 becomes 0x1240000.
    at = GuestAddress((nextImageBase_ + alignment - 1) & ~(alignment - 1));
    if (at.value + pe.sizeOfImage > layout::kImageTop) {
      throw SimError(fmt::format("no room for image {} (0x{:x} bytes) in the image area", name,
                                 pe.sizeOfImage));
    }
    nextImageBase_ = at.value + pe.sizeOfImage;
  }
  auto img = std::make_unique<LoadedImage>(LoadPeImage(*memory_, bytes, std::move(name), at));
  for (GuestAddress a : img->msrInstructions) HookMsrInstruction(a);
  internals_->blocks.clear();
  // The vector holds pointers, so references handed out for earlier images stay valid when it
  // grows.
  images_.push_back(std::move(img));
  return *images_.back();
}

const LoadedImage *Machine::ImageAt(GuestAddress address) const {
  for (const auto &img : images_) {
    if (img->Contains(address)) return img.get();
  }
  return nullptr;
}

// Tries the most specific name first: loaded image, then service thunk, then the symbol files, and
// last the bare address.
std::string Machine::Describe(GuestAddress address) const {
  if (const LoadedImage *img = ImageAt(address))
    return fmt::format("{} at 0x{:x}", img->Describe(address), address.value);
  if (const std::string *name = services_->NameAt(address))
    return fmt::format("service {} at 0x{:x}", *name, address.value);
  if (std::string in = symbolFiles_.Describe(address.value, false); !in.empty())
    return fmt::format("{} at 0x{:x}", in, address.value);
  return fmt::format("0x{:x}", address.value);
}

std::string Machine::DescribeWithSource(GuestAddress address) const {
  const LoadedImage *img = ImageAt(address);
  // Symbol files are asked only for addresses that neither an image nor a service claims, the same
  // precedence as in Describe.
  if (img == nullptr && services_->NameAt(address) == nullptr) {
    if (std::string in = symbolFiles_.Describe(address.value, true); !in.empty())
      return fmt::format("{} at 0x{:x}", in, address.value);
  }
  if (img == nullptr) return Describe(address);
  std::string source = SourceLineAt(*img, static_cast<uint32_t>(address - img->base));
  return fmt::format("{} at 0x{:x}", img->Describe(address, source), address.value);
}

namespace {

// The caller's registers around a nested call: saved as it starts, put back
// when it is over, also when it throws.
class CallerRegisters {
 public:
  explicit CallerRegisters(uc_engine *uc) : uc_(uc) {
    Check(uc_context_alloc(uc_, &context_), "saving the caller's registers");
    uc_context_save(uc_, context_);
  }
  ~CallerRegisters() {
    uc_context_restore(uc_, context_);
    uc_context_free(context_);
  }
  CallerRegisters(const CallerRegisters &) = delete;
  CallerRegisters &operator=(const CallerRegisters &) = delete;

 private:
  uc_engine *uc_;
  uc_context *context_ = nullptr;
};

}  // namespace

// Returns an empty result, with returned false, once the machine has stopped. A host call starts
// at the top of the machine's stack; a nested one starts below the caller's RSP and must leave the
// caller's registers as they were.
GuestCallResult Machine::Call(GuestAddress function, std::span<const uint64_t> args,
                              CallingConvention convention) {
  if (stopped()) return {};
  if (depth_ == 0) {
    EnsureLongMode();  // a run that ended in another mode left the processor there
    FlushCacheIfDue();
    return Run(function, args, convention, layout::kStackTop);
  }
  GuestCallResult result;
  {
    // The inner scope matters: its end restores the caller's registers, RIP included. The write of
    // the return trap after it would be undone if it came before.
    const CallerRegisters caller(uc_);
    result = Run(function, args, convention, Read(Reg::Rsp) & ~uint64_t{15});
  }
  if (stopped()) Write(Reg::Rip, kReturnTrap);  // unwind the caller's run too
  return result;
}

// Only between calls from the host: no translated block is running.
void Machine::FlushCacheIfDue() {
  // Nested runs count as well. With a setting of 1000 and the last flush at run 1500, the first
  // host call that finds runs_ at 2500 or more flushes.
  if (config_.runsPerCacheFlush == 0 || runs_ - runsAtFlush_ < config_.runsPerCacheFlush) return;
  Check(uc_ctl(uc_, UC_CTL_WRITE(UC_CTL_TB_FLUSH, 0)), "flushing the translation cache");
  runsAtFlush_ = runs_;
  ++cacheFlushes_;
}

GuestCallResult Machine::Run(GuestAddress function, std::span<const uint64_t> args,
                             CallingConvention convention, uint64_t top) {
  const uint64_t rsp = PlaceArguments(args, convention, top);
  if (tracing()) {
    TraceEvent e{.kind = TraceKind::GuestCall,
                 .name = Describe(function),
                 .address = function,
                 .depth = depth_};
    for (size_t i = 0; i < args.size() && i < e.args.size(); ++i) e.args[i] = args[i];
    Trace(std::move(e));
  }
  // Only a host call resets the gauge; nested runs add to the figures of the run around them.
  if (depth_ == 0) gauge_.Reset(rsp);
  internals_->EnterFrame(rsp);
  ++runs_;
  ++depth_;
  // The zeros mean no time limit and no instruction limit from Unicorn, so the instruction budget
  // has to be enforced from the hooks.
  const uc_err err = uc_emu_start(uc_, function.value, kReturnTrap, 0, 0);
  // Lowered before LeaveFrame and EndRun, which both take a depth of 0 to mean that the host's own
  // call has just ended.
  --depth_;
  GuestCallResult result = internals_->LeaveFrame();
  EndRun(err == UC_ERR_OK ? nullptr : uc_strerror(err), result);
  if (tracing()) {
    Trace({.kind = TraceKind::GuestReturn,
           .name = Describe(function),
           .result = result.value,
           .address = function,
           .depth = depth_});
  }
  return result;
}

// The arguments in registers and on the stack below top, with the return
// trap as the return address; gives the callee's RSP.
uint64_t Machine::PlaceArguments(std::span<const uint64_t> args, CallingConvention convention,
                                 uint64_t top) {
  const bool ms = convention == CallingConvention::MicrosoftX64;
  static constexpr Reg kMsRegs[] = {Reg::Rcx, Reg::Rdx, Reg::R8, Reg::R9};
  static constexpr Reg kSysVRegs[] = {Reg::Rdi, Reg::Rsi, Reg::Rdx, Reg::Rcx, Reg::R8, Reg::R9};
  const size_t regCount = ms ? 4 : 6;
  const size_t stackCount = args.size() > regCount ? args.size() - regCount : 0;
  const uint64_t home = ms ? 32 : 0;  // the callee's shadow space
  // Leaves RSP 16-byte aligned before the return address is pushed, as a real call would.
  // Microsoft convention, six arguments, top 0x8000: 32 bytes of shadow space and two stack slots
  // give 0x7FD0, arguments five and six go to 0x7FF0 and 0x7FF8, and the callee starts with RSP
  // 0x7FC8.
  uint64_t rsp = (top - (home + 8 * stackCount)) & ~uint64_t{15};
  for (size_t i = 0; i < stackCount; ++i)
    memory_->Write<uint64_t>(GuestAddress(rsp + home + 8 * i), args[regCount + i]);
  rsp -= 8;
  memory_->Write<uint64_t>(GuestAddress(rsp), services_->returnTrap().value);
  Write(Reg::Rsp, rsp);
  // Argument registers without an argument are zeroed, so leftovers of an earlier run cannot reach
  // the callee.
  for (size_t i = 0; i < regCount; ++i)
    Write(ms ? kMsRegs[i] : kSysVRegs[i], i < args.size() ? args[i] : 0);
  // DF clear; IF as the caller has it.
  constexpr uint64_t kReserved = 0x2, kInterruptFlag = 0x200;
  Write(Reg::Rflags, depth_ > 0 ? Read(Reg::Rflags) & ~uint64_t{0x400}
                                : kReserved | (config_.interruptsOnEntry ? kInterruptFlag : 0));
  return rsp;
}

// A run that came back to the return trap returned; one that ended anywhere
// else is a fault, unless the machine stopped it (its outcome says why).
void Machine::EndRun(const char *emulatorError, GuestCallResult &result) {
  uint64_t rip = Read(Reg::Rip);
  const bool atTrap = AtReturnTrap(rip);
  if (atTrap) rip = kReturnTrap;
  // A write of RIP inside the caller's run would start its block again.
  if (atTrap && depth_ == 0) Write(Reg::Rip, kReturnTrap);
  // The outcome is already recorded, and returned stays false even though Stop brought RIP to the
  // trap.
  if (stopped()) return;
  // Both conditions are needed: an emulator error counts as a fault even with RIP at the trap.
  if (emulatorError == nullptr && atTrap) {
    result.returned = true;
    result.value = Read(Reg::Rax);
    return;
  }
  const std::string where = Describe(GuestAddress(rip));
  ++depth_;  // so that Stop records where the guest was
  Stop(OutcomeKind::Fault, emulatorError != nullptr
                               ? fmt::format("guest fault: {} at {}", emulatorError, where)
                               : fmt::format("guest stopped at {} without returning", where));
  --depth_;
}

void Machine::Internals::EnterFrame(uint64_t rsp) {
  m.gauge_.Sample(rsp);
  // Entry RSP and deepest RSP start out equal. The gauge was sampled just before, so current()
  // names the stack that this RSP lies on.
  frames.push_back({rsp, rsp, m.instructions_, m.gauge_.current()});
  ForgetQuietStack();
  ResetLoop();
}

// The frame's figures; its deepest RSP counts for the caller's frame too when
// both are on one stack.
GuestCallResult Machine::Internals::LeaveFrame() {
  const Frame frame = frames.back();
  frames.pop_back();
  ForgetQuietStack();
  // A nested call's depth is also its caller's. If the caller entered at 0x7FC8 and the nested run
  // went down to 0x7E80, the caller's stackUsed is at least 0x148. A callee on a different stack
  // is left out, as its addresses cannot be compared.
  if (!frames.empty() && frames.back().stack == frame.stack)
    frames.back().minRsp = std::min(frames.back().minRsp, frame.minRsp);
  GuestCallResult result;
  result.instructions = m.instructions_ - frame.startInstructions;
  result.stackUsed = frame.entryRsp - frame.minRsp;
  if (m.depth_ == 0) result.stacks = m.gauge_.stacks();
  return result;
}

void Machine::Stop(Outcome outcome) {
  if (stopped()) return;
  // An address supplied by the caller is kept. Outside a run RIP says nothing about the stop, so
  // the address stays null.
  if (outcome.address.isNull() && depth_ > 0) outcome.address = GuestAddress(Read(Reg::Rip));
  if (outcome.kind == OutcomeKind::Halted && outcome.assertion.empty())
    outcome.assertion = console_.LastAssertionLine();
  outcome_ = std::move(outcome);
  if (depth_ > 0) {
    // Observers go first, because SendToReturnTrap overwrites RIP and may restore the whole
    // register set. With outcome_ already set, a Stop made by an observer has no effect.
    internals_->NotifyStop();
    SendToReturnTrap();
  }
}

void Machine::Stop(OutcomeKind kind, std::string detail) {
  Stop(Outcome{.kind = kind, .detail = std::move(detail)});
}

void Machine::Complete() {
  if (!stopped()) outcome_ = Outcome{.kind = OutcomeKind::Completed};
}

void Machine::AddTraceListener(TraceListener listener) {
  listeners_.push_back(std::move(listener));
}

void Machine::Trace(TraceEvent event) {
  // A listener must not add another one during its call, as that could reallocate the vector under
  // this loop.
  for (const TraceListener &l : listeners_) l(event);
}

void Machine::MapMmio(GuestAddress base, uint64_t size, MmioDevice *device) {
  if (base.value < config_.ramSize) {
    throw SimError(
        fmt::format("MMIO at 0x{:x} overlaps RAM (top 0x{:x})", base.value, config_.ramSize));
  }
  // Unicorn keeps the raw pointer to this record for its callbacks, so the record lives on the
  // heap and is held in mmio, keyed by base, until the region is unmapped.
  auto region = std::make_unique<Internals::Mmio>(Internals::Mmio{device});
  Check(uc_mmio_map(uc_, base.value, size, &Internals::OnMmioRead, region.get(),
                    &Internals::OnMmioWrite, region.get()),
        "mapping MMIO");
  internals_->mmio[base.value] = std::move(region);
}

void Machine::MapMmio(GuestAddress base, uint64_t size, MmioRead read, MmioWrite write) {
  struct Callbacks : MmioDevice {
    MmioRead read;
    MmioWrite write;
    uint64_t Read(uint64_t offset, unsigned width) override { return read(offset, width); }
    void Write(uint64_t offset, unsigned width, uint64_t value) override {
      write(offset, width, value);
    }
  };
  auto device = std::make_unique<Callbacks>();
  device->read = std::move(read);
  device->write = std::move(write);
  MapMmio(base, size, device.get());
  // The region refers to the adapter by plain pointer. Keeping it here gives it the machine's
  // lifetime; UnmapMmio does not release it.
  internals_->mmioAdapters.push_back(std::move(device));
}

void Machine::UnmapMmio(GuestAddress base, uint64_t size) {
  // Unmapping comes first, since the engine may use the region record for as long as the mapping
  // exists. The base must be the one given to MapMmio, because it is the key of that record.
  Check(uc_mem_unmap(uc_, base.value, size), "unmapping MMIO");
  internals_->mmio.erase(base.value);
}

void Machine::HookMsrInstruction(GuestAddress at) {
  uc_hook h;
  // Equal first and last addresses limit the hook to this one instruction. The handle is not kept,
  // so the hook stays for the life of the engine.
  Check(uc_hook_add(uc_, &h, UC_HOOK_CODE, reinterpret_cast<void *>(&Internals::OnMsrInstruction),
                    this, at.value, at.value),
        "MSR instruction hook");
}

void Machine::WatchMsrInstructions(GuestAddress start, uint64_t size) {
  std::vector<uint8_t> code = memory_->ReadVector(start, size);
  for (size_t i = 0; i + 1 < code.size(); ++i) {
    // 0F 30 is WRMSR and 0F 32 is RDMSR. Every byte offset is tried without decoding, so a match
    // inside a longer instruction is hooked too, but that hook fires only if execution starts an
    // instruction there. A pair cut by the end of the range is not found.
    if (code[i] == 0x0F && (code[i + 1] == 0x30 || code[i + 1] == 0x32))
      HookMsrInstruction(start + i);
  }
}

void Machine::EnsureLongMode() {
  const uint64_t cr0 = Read(Reg::Cr0);
  // Long mode is active when CR0 has both PE and PG (0x80000001) and EFER has LMA (0x400).
  // Otherwise the saved starting context is restored, which replaces the general registers as well
  // as the mode.
  if ((cr0 & 0x80000001) == 0x80000001 && (Read(Reg::Efer) & 0x400) != 0) return;
  uc_context_restore(uc_, internals_->longMode);
}

void Machine::SendToReturnTrap() {
  // The mode has to be put right before RIP is written, because restoring the context would
  // overwrite RIP.
  EnsureLongMode();
  Write(Reg::Rip, kReturnTrap);
  uc_emu_stop(uc_);
}

}  // namespace corvane::sim
