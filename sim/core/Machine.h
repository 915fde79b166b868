// SPDX-License-Identifier: BSD-2-Clause
// The simulated x86-64 machine: one processor in long mode on identity-mapped
// page tables (first 4 GiB, 2 MiB pages), a GDT, an IDT area, SSE enabled,
// guest RAM, the I/O and MMIO devices, CPUID and MSR models, the local APIC,
// host service thunks, loaded images, and calls from the host into guest code
// that nest to any depth with guest calls of host services.
//
// A run of guest code ends either by returning to the host or by a stop:
// a processor fault, an unmodelled service, the instruction budget, the
// assertion halt loop, the exit port, an arrival probe, or a platform model
// calling Stop().
// After a stop every call into the guest returns at once without running it,
// until ClearStop().
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

#include "core/ElfSymbols.h"
#include "core/Cpu.h"
#include "core/Devices.h"
#include "core/GuestAddress.h"
#include "core/GuestMemory.h"
#include "core/HostServices.h"
#include "core/Image.h"
#include "core/LocalApic.h"
#include "core/MemoryCheck.h"
#include "core/Outcome.h"
#include "core/ProcessorState.h"
#include "core/StackGauge.h"
#include "core/Trace.h"

struct uc_struct;

namespace corvane::sim {

struct MachineConfig {
  uint64_t ramSize = 256ull << 20;
  // Instructions over all calls of the machine's life; a runaway run stops.
  uint64_t instructionBudget = 500'000'000;
  bool debugConsolePresent = true;
  HostBridge hostBridge = HostBridge::I440fx;
  // The same block entered this many times in a row with the same registers
  // counts as the assertion halt loop (or a spin without progress).
  uint32_t haltSpinThreshold = 2000;
  // Release assertion halts instead of stopping (see Machine::releasedHalts).
  bool releaseHalts = false;
  LocalApicConfig apic;
  // Runs of guest code (calls from the host and nested ones) between flushes
  // of the emulator's translation cache, taken between calls from the host.
  // 0 never flushes. A flush makes Unicorn 2.0.1 touch its whole code buffer
  // (1 GiB of resident memory) and translate all code anew; runs no longer
  // fill the cache (see the return trap), so none is needed.
  uint64_t runsPerCacheFlush = 0;
  // Guest memory checking (core/MemoryCheck.h): the platforms' allocators
  // put redzones around what they hand out and poison what is freed.
  bool checkMemory = true;
  // With checkMemory: also list reads of allocated bytes nobody wrote.
  bool uninitializedReads = false;
  // RFLAGS.IF on entry to every call from the host (a nested call keeps its
  // caller's flags): a caller that runs with interrupts enabled, so that a
  // module that must restore the caller's interrupt state is seen doing it.
  bool interruptsOnEntry = false;
};

enum class CallingConvention { MicrosoftX64, SystemV };

struct [[nodiscard]] GuestCallResult {
  bool returned = false;      // false: the run stopped (see Machine::outcome())
  uint64_t value = 0;         // RAX at return
  uint64_t instructions = 0;  // executed during this call, nested calls included
  uint64_t stackUsed = 0;     // deepest stack use below the entry RSP, in bytes
                              // (sampled at every basic block), on the entry stack
  // Calls from the host (not nested ones): every stack the run used, in the
  // order first used, the entry stack first.
  std::vector<StackUse> stacks;
};

// General registers a handler or test may read or change.
enum class Reg {
  Rax,
  Rbx,
  Rcx,
  Rdx,
  Rsi,
  Rdi,
  Rbp,
  Rsp,
  R8,
  R9,
  R10,
  R11,
  R12,
  R13,
  R14,
  R15,
  Rip,
  Rflags,
  Cr0,
  Cr2,
  Cr3,
  Cr4,
  Efer,
  // Segment selectors; Machine::State() has the hidden descriptor parts too.
  Cs,
  Ss,
  Ds,
  Es,
  Fs,
  Gs,
};

// Kinds of guest memory access an observer asks for (Machine::ObserveAccesses).
enum class AccessKinds { Reads = 1, Writes = 2, ReadsAndWrites = 3 };

struct MemoryAccess {
  bool write = false;
  GuestAddress address;
  unsigned size = 0;
  uint64_t value = 0;  // writes: the value being written
};

// Where and how guest execution continues after a model's service returns
// (Machine::Jump): the module's code at `address` on the stack it chose,
// instead of the service's caller.
struct GuestJump {
  GuestAddress address;
  uint64_t stack = 0;  // the new RSP
  std::vector<std::pair<Reg, uint64_t>> registers = {};
  // Long64 keeps the processor as it is. Protected32 enters 32-bit protected
  // mode with paging off and EFER.LME clear (CS 0x18, data 0x10 of the
  // machine's GDT); Real16 enters real mode at CS = address / 16, IP =
  // address % 16, SS:SP from the stack, both below 1 MiB. Only the low 32
  // bits of the registers count there.
  ProcessorMode mode = ProcessorMode::Long64;
};

class Machine {
 public:
  explicit Machine(MachineConfig config = {});
  ~Machine();
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  const MachineConfig &config() const { return config_; }
  // The interrupt flag of later calls from the host (MachineConfig::interruptsOnEntry).
  void SetInterruptsOnEntry(bool on) { config_.interruptsOnEntry = on; }
  GuestMemory &memory() { return *memory_; }
  HostServices &services() { return *services_; }
  IoBus &io() { return io_; }
  DebugConsole &console() { return console_; }
  PciConfig &pci() { return pci_; }
  CpuidModel &cpuid() { return cpuid_; }
  MsrTable &msrs() { return msrs_; }
  LocalApic &apic() { return *apic_; }
  // The memory checker, or null when MachineConfig::checkMemory is off.
  MemoryCheck *memoryCheck() { return memoryCheck_.get(); }
  const MemoryCheck *memoryCheck() const { return memoryCheck_.get(); }

  // Images. The base is chosen from the image area unless given. Throws
  // image::ImageError (bad file or relocation) or SimError (no room).
  const LoadedImage &LoadImage(const std::string &path);
  const LoadedImage &LoadImage(std::span<const uint8_t> bytes, std::string name,
                               std::optional<GuestAddress> base = std::nullopt);
  const std::vector<std::unique_ptr<LoadedImage>> &images() const { return images_; }
  const LoadedImage *ImageAt(GuestAddress address) const;
  // "status-router.efi+0x1234 (StatusRouterEntry+0x1c)", a service name, or "0x1234".
  std::string Describe(GuestAddress address) const;
  // Describe with the source line when the image has a PDB beside it:
  // "status-router.efi+0x1234 (StatusRouterEntry+0x1c,
  // firmware/status-router/StatusRouter.cpp:57)". Runs llvm-symbolizer, so
  // it is for fault and halt messages only.
  std::string DescribeWithSource(GuestAddress address) const;
  // ELF executables that the guest read (a kernel), for Describe to name the
  // functions of code outside the images.
  ElfSymbols &symbolFiles() { return symbolFiles_; }

  // Calls guest code. From the host this starts a fresh run on the machine's
  // stack; from inside a service handler it nests below the caller's stack.
  GuestCallResult Call(GuestAddress function, std::span<const uint64_t> args,
                       CallingConvention convention = CallingConvention::MicrosoftX64);
  GuestCallResult Call(GuestAddress function, std::initializer_list<uint64_t> args,
                       CallingConvention convention = CallingConvention::MicrosoftX64) {
    return Call(function, std::span<const uint64_t>(args.begin(), args.size()), convention);
  }
  unsigned callDepth() const { return depth_; }

  // Ends the current run (from a handler or device) with this outcome; the
  // first stop wins.
  void Stop(Outcome outcome);
  void Stop(OutcomeKind kind, std::string detail);
  const Outcome &outcome() const { return outcome_; }
  bool stopped() const { return outcome_.stopped(); }
  void ClearStop() { outcome_ = {}; }
  // Marks a run that returned normally as completed (for reporting).
  void Complete();

  // With MachineConfig::releaseHalts the machine acts as a debugger would at
  // every assertion halt: it stores non-zero into the loop's volatile word and
  // lets the guest go on; the assertion lines of the released halts are here.
  const std::vector<std::string> &releasedHalts() const { return releasedHalts_; }

  // A snapshot for running calls again and again from one state (a fuzzer's
  // executions). TakeSnapshot saves the registers, the allocator's claims and
  // the machine's own state, and from then on keeps the first contents of
  // every page the guest or the host writes; RestoreSnapshot puts those pages
  // and the rest back and gives the number of pages it wrote. Only between
  // calls from the host. The platform models above the machine keep state of
  // their own, which they save and restore beside it.
  void TakeSnapshot();
  size_t RestoreSnapshot();
  bool hasSnapshot() const;

  // Edge coverage of the guest inside the images: while counters are set,
  // every block entered in an image adds one to the counter of the edge from
  // the image block before it (a hash of both addresses).
  void SetEdgeCounters(uint8_t *counters, size_t size);

  uint64_t instructionCount() const { return instructions_; }
  // Runs of guest code so far, and how often the translation cache was flushed.
  uint64_t runCount() const { return runs_; }
  uint64_t cacheFlushes() const { return cacheFlushes_; }
  uint64_t instructionBudget() const { return budget_; }
  void SetInstructionBudget(uint64_t budget) { budget_ = budget; }

  uint64_t Read(Reg reg) const;
  void Write(Reg reg, uint64_t value);
  // XMM register n (0-15), its 16 bytes little-endian.
  std::array<uint8_t, 16> ReadXmm(unsigned n) const;
  // The whole processor state, segment caches and mode included.
  ProcessorState State() const;

  // An arrival probe: when execution reaches the linear address `at`, in
  // any processor mode, the run ends as OutcomeKind::Arrived carrying the
  // probe's name and the processor state there. Nothing is written to guest
  // memory; the probed instruction does not run. A JUDGE, when given, sees
  // the state first: the detail it gives back makes the arrival a fault
  // (OutcomeKind::Fault) instead, an arrival that does not count.
  using ArrivalJudge = std::function<std::optional<std::string>(const ProcessorState &)>;
  void AddArrivalProbe(GuestAddress at, std::string name, ArrivalJudge judge = {});
  // An arrival fence: no code in [start, start + size) (whole pages inside
  // it) runs. A jump or call there ends the run as OutcomeKind::Arrived
  // carrying the fence's name and the processor state there, before the
  // emulator translates a byte of it: the bytes there may be anything, even
  // encodings that Unicorn 2.0.1 aborts the process on while translating
  // them (FF /3 and FF /5 with a register operand). The pages stay readable
  // and writable.
  void AddArrivalFence(GuestAddress start, uint64_t size, std::string name);

  // From inside a service handler: when the handler returns, the guest goes
  // on at jump.address with RSP = jump.stack and the registers given (the
  // others keep their values, RAX the handler's result unless given),
  // instead of returning to the service's caller. The host's call stack does
  // not grow: the model has "returned" into the module.
  void Jump(GuestJump jump);

  // The stacks of the current (or last) run from the host, with their
  // deepest use.
  const std::vector<StackUse> &stacks() const { return gauge_.stacks(); }

  // Emulates RDMSR and WRMSR found in guest code that the host wrote into
  // [start, start + size) (image code is scanned when loaded).
  void WatchMsrInstructions(GuestAddress start, uint64_t size);

  // Looking inside a run (core/Observers.cpp): debuggers, coverage and
  // instruction traces. Each observer is an emulator hook of its own,
  // installed only when asked for and removed with RemoveObserver, so that a
  // run without observers pays nothing for them. An observer may be added or
  // removed from inside another observer's call.
  using ObserverId = uint64_t;
  using BlockObserver = std::function<void(GuestAddress address, uint32_t size)>;
  using InstructionObserver = std::function<void(GuestAddress address, uint32_t size)>;
  using AccessObserver = std::function<void(const MemoryAccess &access)>;
  using StopObserver = std::function<void(const Outcome &outcome)>;
  // Every block of guest code as it is entered (after the machine has
  // counted it).
  ObserverId ObserveBlocks(BlockObserver observer);
  // Every instruction in [first, last] as it is about to run. Code already
  // translated is translated again (Unicorn compiles its code hooks into the
  // translation); from inside a run the new observer sees instructions from
  // the next block on, unless the caller sets RIP to go on where it is.
  ObserverId ObserveInstructions(GuestAddress first, GuestAddress last,
                                 InstructionObserver observer);
  // Guest reads or writes (or both) of bytes in [first, last], before they happen.
  ObserverId ObserveAccesses(GuestAddress first, GuestAddress last, AccessKinds kinds,
                             AccessObserver observer);
  void RemoveObserver(ObserverId id);
  // Called when a stop is recorded while guest code runs, before the run
  // unwinds: the processor is as the guest left it.
  void ObserveStops(StopObserver observer);
  // Called when the machine is destroyed, before anything of it goes.
  void ObserveEnd(std::function<void(Machine &)> observer);
  // Called with every machine constructed in this process from now on (fwsim's
  // --gdb, --coverage and --trace-instructions attach so to whatever machines
  // a command builds). Null removes it.
  static void ObserveNewMachines(std::function<void(Machine &)> observer);

  void AddTraceListener(TraceListener listener);
  void Trace(TraceEvent event);
  bool tracing() const { return !listeners_.empty(); }

  // Maps an MMIO region (page aligned, outside RAM) to a device or to
  // read/write callbacks; offsets are from base.
  void MapMmio(GuestAddress base, uint64_t size, MmioDevice *device);
  using MmioRead = std::function<uint64_t(uint64_t offset, unsigned width)>;
  using MmioWrite = std::function<void(uint64_t offset, unsigned width, uint64_t value)>;
  void MapMmio(GuestAddress base, uint64_t size, MmioRead read, MmioWrite write);
  void UnmapMmio(GuestAddress base, uint64_t size);

  struct Internals;  // the emulator hooks' view of the machine

 private:
  friend struct Internals;
  friend class ServiceCall;
  void SetUpProcessor();
  // The steps of Call: a run of function with its arguments on a stack below top.
  GuestCallResult Run(GuestAddress function, std::span<const uint64_t> args,
                      CallingConvention convention, uint64_t top);
  uint64_t PlaceArguments(std::span<const uint64_t> args, CallingConvention convention,
                          uint64_t top);
  // emulatorError: the emulator's reason when the run failed, else null.
  void EndRun(const char *emulatorError, GuestCallResult &result);
  void FlushCacheIfDue();
  // Sends the guest to the return trap so that the run ends, from any mode.
  void SendToReturnTrap();
  // Back to the processor state of the machine's start when a run left long mode.
  void EnsureLongMode();
  void HookMsrInstruction(GuestAddress at);

  MachineConfig config_;
  uc_struct *uc_ = nullptr;
  std::unique_ptr<GuestMemory> memory_;
  std::unique_ptr<HostServices> services_;
  ElfSymbols symbolFiles_;
  IoBus io_;
  DebugConsole console_;
  PciConfig pci_;
  ExitPort exitPort_;
  CpuidModel cpuid_;
  MsrTable msrs_;
  std::unique_ptr<MsrDevice> processorMsrs_;
  std::unique_ptr<LocalApic> apic_;
  std::unique_ptr<MemoryCheck> memoryCheck_;
  StackGauge gauge_;
  std::vector<std::unique_ptr<LoadedImage>> images_;
  uint64_t nextImageBase_;
  std::vector<TraceListener> listeners_;
  std::unique_ptr<Internals> internals_;

  Outcome outcome_;
  unsigned depth_ = 0;
  uint64_t instructions_ = 0;
  uint64_t runs_ = 0, runsAtFlush_ = 0, cacheFlushes_ = 0;
  uint64_t budget_;
  std::vector<std::string> releasedHalts_;
};

}  // namespace corvane::sim
