// SPDX-License-Identifier: BSD-2-Clause
// The fake machine behind the hardware seam in host builds: I/O ports with
// scripted reads and recorded writes, CPUID leaves and subleaves, MSRs, control
// registers, descriptor tables, segment selectors, the interrupt flag,
// memory-mapped registers with scripted reads, an IDT base over host memory,
// and a halt loop that records each halt and releases it as a debugger would,
// so the code after a failed check runs on.
//
// One machine per process, reached through Machine(). Reset() gives a fresh
// machine and a freshly loaded module (the support library's presence cache
// cleared); call it at the start of every test.
#pragma once

#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <string>
#include <vector>

#include "Base.h"
#include "Pi/PiPeiServices.h"

struct CpuidResult {
  UINT32 Eax = 0, Ebx = 0, Ecx = 0, Edx = 0;
};

// One element moved through a port.
struct PortAccess {
  bool Write;
  UINT16 Port;
  UINT8 Width;  // bytes: 1, 2 or 4
  UINT32 Value;
  bool String;  // moved by a repeated string instruction
};

// One repeated string instruction (rep ins / rep outs).
struct StringTransfer {
  bool Write;
  UINT16 Port;
  UINT8 Width;
  UINTN Count;
};

class FakeMachine {
 public:
  FakeMachine();

  // Fresh machine: console present at 0x402, no CPUID leaves (all read 0), no
  // MSRs (all read 0), no IDT, nothing recorded; the module's state cleared.
  void Reset();

  // Ports. A read takes the next scripted value of the port, or its fixed
  // value when the script is used up (0xFF.. for a port never set).
  void SetPortValue(UINT16 Port, UINT32 Value);
  void ScriptPortReads(UINT16 Port, std::vector<UINT32> Values);
  void SetConsolePresent(bool Present);  // port 0x402 reads 0xE9 or 0x00
  const std::vector<PortAccess> &PortAccesses() const { return Accesses_; }
  const std::vector<StringTransfer> &StringTransfers() const { return Strings_; }
  UINTN PortReadCount(UINT16 Port) const;
  UINTN PortWriteCount(UINT16 Port) const;
  // Bytes written to one port, in order, by any path.
  std::string BytesWrittenTo(UINT16 Port) const;
  // The debug console's text: bytes written to port 0x402.
  std::string ConsoleText() const;
  // Lines of ConsoleText() that begin with "ASSERT ", without their CR LF.
  std::vector<std::string> AssertionLines() const;
  void ClearRecords();

  // CPUID and MSRs; each query is recorded in order ("cpuid 0x1",
  // "cpuid 0xB.0x0" for a query with a subleaf, "rdmsr 0xC0010131").
  // SetCpuid sets subleaf 0. An MSR write sets the value that later reads see.
  void SetCpuid(UINT32 Leaf, CpuidResult Result);
  void SetCpuidEx(UINT32 Leaf, UINT32 SubLeaf, CpuidResult Result);
  void SetMsr(UINT32 Index, UINT64 Value);
  UINT64 Msr(UINT32 Index) const;
  const std::vector<std::string> &CpuQueries() const { return CpuQueries_; }
  // The leaves and MSR that make PortIoMustUnroll() true (SEV without SEV-ES
  // under a hypervisor).
  void MakeSevGuest();

  // IDT: its base, as SIDT reports it. SetPeiServices places the pointer in the
  // 8 bytes below an IDT of host memory, as the PEI foundation does.
  void SetIdtBase(UINTN Base);
  void SetPeiServices(CONST EFI_PEI_SERVICES **PeiServices);

  // Processor state changes made through the seam, in order: "wrmsr 0x830
  // 0xC4200", "cr0 0x80010033", "cr3 0x1000", "cr4 0x20", "lidt 0x1000/0xFFF",
  // "lgdt 0x2000/0x47", "data selectors 0x18", "cli", "sti", "mmio read
  // 0xFEE00300 0x0", "mmio write 0xFEE00310 0x1000000".
  const std::vector<std::string> &Events() const { return Events_; }

  // Control registers (CR0 starts as in long mode with paging on, 0x80010033),
  // the GDTR, the code selector (0x38 at start), the interrupt flag (set at
  // start).
  UINTN Cr0 = 0x80010033;
  UINTN Cr3 = 0;
  UINTN Cr4 = 0x668;
  IA32_DESCRIPTOR Gdtr = {};
  UINT16 Cs = 0x38;
  UINT16 DataSelector = 0;
  bool InterruptsEnabled = true;

  // Memory-mapped registers: a read takes the next scripted value of the
  // address, else the last value written or set (0 for an untouched one).
  void SetMmio(UINTN Address, UINT32 Value);
  void ScriptMmioReads(UINTN Address, std::vector<UINT32> Values);
  UINT32 Mmio(UINTN Address) const;

  // Halts: every halt loop that was entered. By default the halt is released
  // at once; OnHalt runs first (a test may throw from it to stop the code).
  UINTN HaltCount() const { return Halts_; }
  void OnHalt(std::function<void()> Callback) { OnHalt_ = std::move(Callback); }

  // Called by the seam.
  UINT32 ReadPort(UINTN Port, UINT8 Width, bool String);
  void WritePort(UINTN Port, UINT8 Width, UINT32 Value, bool String);
  void RecordString(bool Write, UINTN Port, UINT8 Width, UINTN Count);
  CpuidResult Cpuid(UINT32 Leaf);
  CpuidResult CpuidEx(UINT32 Leaf, UINT32 SubLeaf);
  UINT64 ReadMsr(UINT32 Index);
  void WriteMsr(UINT32 Index, UINT64 Value);
  UINT32 ReadMmio(UINTN Address);
  void WriteMmio(UINTN Address, UINT32 Value);
  void Record(std::string Event) { Events_.push_back(std::move(Event)); }
  UINTN IdtBase() const { return IdtBase_; }
  UINT16 IdtLimit() const { return IdtLimit_; }
  void LoadIdt(UINTN Base, UINT16 Limit);
  void Halt(volatile UINTN *Released);

 private:
  std::map<UINT16, UINT32> PortValues_;
  std::map<UINT16, std::deque<UINT32>> PortScripts_;
  std::vector<PortAccess> Accesses_;
  std::vector<StringTransfer> Strings_;
  std::map<UINT64, CpuidResult> Cpuid_;
  std::map<UINT32, UINT64> Msrs_;
  std::vector<std::string> CpuQueries_;
  std::vector<std::string> Events_;
  std::map<UINTN, UINT32> Mmio_;
  std::map<UINTN, std::deque<UINT32>> MmioScripts_;
  UINTN IdtBase_ = 0;
  UINT16 IdtLimit_ = 0xFFF;
  alignas(16) UINT64 IdtArea_[2 + 512] = {};
  UINTN Halts_ = 0;
  std::function<void()> OnHalt_;
};

FakeMachine &Machine();

// Clears the support library's module state (the console presence cache), as
// a fresh load of the module image would. Reset() calls it.
void SupportLibraryResetState();
