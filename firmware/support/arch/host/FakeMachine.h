// The fake machine behind the hardware seam in host builds: I/O ports with
// scripted reads and recorded writes, CPUID leaves, MSRs, an IDT base over host
// memory, and a halt loop that records each halt and releases it as a debugger
// would, so the code after a failed check runs on.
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
  // "rdmsr 0xC0010131").
  void SetCpuid(UINT32 Leaf, CpuidResult Result);
  void SetMsr(UINT32 Index, UINT64 Value);
  const std::vector<std::string> &CpuQueries() const { return CpuQueries_; }
  // The leaves and MSR that make PortIoMustUnroll() true (SEV without SEV-ES
  // under a hypervisor).
  void MakeSevGuest();

  // IDT: its base, as SIDT reports it. SetPeiServices places the pointer in the
  // 8 bytes below an IDT of host memory, as the PEI foundation does.
  void SetIdtBase(UINTN Base);
  void SetPeiServices(CONST EFI_PEI_SERVICES **PeiServices);

  // Halts: every halt loop that was entered. By default the halt is released
  // at once; OnHalt runs first (a test may throw from it to stop the code).
  UINTN HaltCount() const { return Halts_; }
  void OnHalt(std::function<void()> Callback) { OnHalt_ = std::move(Callback); }

  // Called by the seam.
  UINT32 ReadPort(UINTN Port, UINT8 Width, bool String);
  void WritePort(UINTN Port, UINT8 Width, UINT32 Value, bool String);
  void RecordString(bool Write, UINTN Port, UINT8 Width, UINTN Count);
  CpuidResult Cpuid(UINT32 Leaf);
  UINT64 ReadMsr(UINT32 Index);
  UINTN IdtBase() const { return IdtBase_; }
  void Halt(volatile UINTN *Released);

 private:
  std::map<UINT16, UINT32> PortValues_;
  std::map<UINT16, std::deque<UINT32>> PortScripts_;
  std::vector<PortAccess> Accesses_;
  std::vector<StringTransfer> Strings_;
  std::map<UINT32, CpuidResult> Cpuid_;
  std::map<UINT32, UINT64> Msrs_;
  std::vector<std::string> CpuQueries_;
  UINTN IdtBase_ = 0;
  alignas(16) UINT64 IdtArea_[2 + 512] = {};
  UINTN Halts_ = 0;
  std::function<void()> OnHalt_;
};

FakeMachine &Machine();

// Clears the support library's module state (the console presence cache), as
// a fresh load of the module image would. Reset() calls it.
void SupportLibraryResetState();
