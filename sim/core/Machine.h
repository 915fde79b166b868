// The simulated x86-64 machine: one processor in long mode on identity-mapped
// page tables (first 4 GiB, 2 MiB pages), a GDT, an IDT area, SSE enabled,
// guest RAM, the I/O devices, CPUID and MSR models, host service thunks,
// loaded images, and calls from the host into guest code that nest to any
// depth with guest calls of host services.
//
// A run of guest code ends either by returning to the host or by a stop:
// a processor fault, an unmodelled service, the instruction budget, the
// assertion halt loop, the exit port, or a platform model calling Stop().
// After a stop every call into the guest returns at once without running it,
// until ClearStop().
#pragma once

#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <vector>

#include "core/Cpu.h"
#include "core/Devices.h"
#include "core/GuestAddress.h"
#include "core/GuestMemory.h"
#include "core/HostServices.h"
#include "core/Image.h"
#include "core/Outcome.h"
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
};

enum class CallingConvention { MicrosoftX64, SystemV };

struct GuestCallResult {
  bool returned = false;      // false: the run stopped (see Machine::outcome())
  uint64_t value = 0;         // RAX at return
  uint64_t instructions = 0;  // executed during this call, nested calls included
  uint64_t stackUsed = 0;     // deepest stack use below the entry RSP, in bytes
                              // (sampled at every basic block)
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
  Cr3,
  Cr4
};

class Machine {
 public:
  explicit Machine(MachineConfig config = {});
  ~Machine();
  Machine(const Machine &) = delete;
  Machine &operator=(const Machine &) = delete;

  const MachineConfig &config() const { return config_; }
  GuestMemory &memory() { return *memory_; }
  HostServices &services() { return *services_; }
  IoBus &io() { return io_; }
  DebugConsole &console() { return console_; }
  PciConfig &pci() { return pci_; }
  CpuidModel &cpuid() { return cpuid_; }
  MsrTable &msrs() { return msrs_; }

  // Images. The base is chosen from the image area unless given. Throws
  // image::ImageError (bad file or relocation) or SimError (no room).
  const LoadedImage &LoadImage(const std::string &path);
  const LoadedImage &LoadImage(std::span<const uint8_t> bytes, std::string name,
                               std::optional<GuestAddress> base = std::nullopt);
  const std::vector<std::unique_ptr<LoadedImage>> &images() const { return images_; }
  const LoadedImage *ImageAt(GuestAddress address) const;
  // "status-router.efi+0x1234 (StatusRouterEntry+0x1c)", a service name, or "0x1234".
  std::string Describe(GuestAddress address) const;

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

  uint64_t instructionCount() const { return instructions_; }
  uint64_t instructionBudget() const { return budget_; }
  void SetInstructionBudget(uint64_t budget) { budget_ = budget; }

  uint64_t Read(Reg reg) const;
  void Write(Reg reg, uint64_t value);

  void AddTraceListener(TraceListener listener);
  void Trace(TraceEvent event);
  bool tracing() const { return !listeners_.empty(); }

  // Maps an MMIO region (page aligned, outside RAM) to read/write callbacks.
  using MmioRead = std::function<uint64_t(uint64_t offset, unsigned width)>;
  using MmioWrite = std::function<void(uint64_t offset, unsigned width, uint64_t value)>;
  void MapMmio(GuestAddress base, uint64_t size, MmioRead read, MmioWrite write);

  struct Internals;  // the emulator hooks' view of the machine

 private:
  friend struct Internals;
  friend class ServiceCall;
  void SetUpProcessor();
  GuestCallResult RunCall(GuestAddress function, uint64_t entryRsp);

  MachineConfig config_;
  uc_struct *uc_ = nullptr;
  std::unique_ptr<GuestMemory> memory_;
  std::unique_ptr<HostServices> services_;
  IoBus io_;
  DebugConsole console_;
  PciConfig pci_;
  ExitPort exitPort_;
  CpuidModel cpuid_;
  MsrTable msrs_;
  std::vector<std::unique_ptr<LoadedImage>> images_;
  uint64_t nextImageBase_;
  std::vector<TraceListener> listeners_;
  std::unique_ptr<Internals> internals_;

  Outcome outcome_;
  unsigned depth_ = 0;
  uint64_t instructions_ = 0;
  uint64_t budget_;
  std::vector<std::string> releasedHalts_;
};

}  // namespace corvane::sim
