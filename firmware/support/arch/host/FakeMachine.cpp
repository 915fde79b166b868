// SPDX-License-Identifier: BSD-2-Clause
// The fake machine of host builds, and the hardware seam over it.
#include "FakeMachine.h"

#include <cstdio>

#include "Arch.h"
#include "../../src/DebugConsoleState.h"

namespace {

constexpr UINT16 kConsolePort = 0x402;

// Digits are uppercase and unpadded, so 0 gives "0x0" and 0xfee00300 gives "0xFEE00300". Recorded
// events and queries are built from this text, so a change of format changes every string that
// callers compare. The longest result is 18 characters and fits the buffer with its terminator.
std::string Hex(UINT64 Value) {
  char Text[24];
  std::snprintf(Text, sizeof(Text), "0x%llX", static_cast<unsigned long long>(Value));
  return Text;
}

// The leaf fills the upper half and the subleaf the lower, so no two pairs share a key: leaf 0xB,
// subleaf 1 becomes 0xB00000001.
UINT64 CpuidKey(UINT32 Leaf, UINT32 SubLeaf) { return (static_cast<UINT64>(Leaf) << 32) | SubLeaf; }

// Width is in bytes: 1 gives 0xFF and 2 gives 0xFFFF. Width 4 is handled apart because shifting a
// 32-bit value by 32 is undefined.
UINT32 Mask(UINT8 Width) { return Width == 4 ? 0xFFFFFFFFu : (1u << (Width * 8)) - 1; }

}  // namespace

void SupportLibraryResetState() { mDebugConsole = DebugConsoleCache{}; }

FakeMachine::FakeMachine() { Reset(); }

FakeMachine &Machine() {
  // Built on the first call, which runs Reset() through the constructor. Reset() must therefore
  // work on its own members and not call Machine(), or it would re-enter this initialization.
  static FakeMachine Instance;
  return Instance;
}

// The register values here repeat the member initializers in the header; change both together.
void FakeMachine::Reset() {
  PortValues_.clear();
  PortScripts_.clear();
  Cpuid_.clear();
  Msrs_.clear();
  Mmio_.clear();
  MmioScripts_.clear();
  Cr0 = 0x80010033;
  Cr3 = 0;
  Cr4 = 0x668;
  Gdtr = {};
  Cs = 0x38;
  DataSelector = 0;
  InterruptsEnabled = true;
  IdtBase_ = 0;
  IdtLimit_ = 0xFFF;
  for (auto &Word : IdtArea_) Word = 0;
  OnHalt_ = nullptr;
  ClearRecords();
  // Has to come after PortValues_ is cleared above, which would otherwise remove the console's
  // value again.
  SetConsolePresent(true);
  SupportLibraryResetState();
}

// Drops only what was observed. Port values, unused script entries, CPUID leaves, MSRs and
// registers stay, so a test can set up, clear, and then look at one step alone. The console text
// and the port counts are computed from Accesses_, so they start again from nothing too.
void FakeMachine::ClearRecords() {
  Accesses_.clear();
  Strings_.clear();
  CpuQueries_.clear();
  Events_.clear();
  Halts_ = 0;
}

void FakeMachine::SetPortValue(UINT16 Port, UINT32 Value) { PortValues_[Port] = Value; }

void FakeMachine::ScriptPortReads(UINT16 Port, std::vector<UINT32> Values) {
  auto &Script = PortScripts_[Port];
  // New values queue behind those not yet read: scripting {1, 2} and then {3} yields 1, 2, 3.
  Script.insert(Script.end(), Values.begin(), Values.end());
}

void FakeMachine::SetConsolePresent(bool Present) {
  // Sets only the fixed value; reads scripted for this port still come first.
  SetPortValue(kConsolePort, Present ? 0xE9 : 0x00);
}

UINTN FakeMachine::PortReadCount(UINT16 Port) const {
  UINTN Count = 0;
  // The comparison adds 0 or 1. Elements of a string transfer count singly, so a transfer of 16
  // elements adds 16.
  for (const auto &Access : Accesses_) Count += !Access.Write && Access.Port == Port;
  return Count;
}

UINTN FakeMachine::PortWriteCount(UINT16 Port) const {
  UINTN Count = 0;
  for (const auto &Access : Accesses_) Count += Access.Write && Access.Port == Port;
  return Count;
}

std::string FakeMachine::BytesWrittenTo(UINT16 Port) const {
  std::string Bytes;
  for (const auto &Access : Accesses_) {
    if (!Access.Write || Access.Port != Port) continue;
    for (UINT8 Byte = 0; Byte < Access.Width; Byte++) {
      // Wider writes are split low byte first: a 16-bit write of 0x4241 appends "AB".
      Bytes.push_back(static_cast<char>((Access.Value >> (8 * Byte)) & 0xFF));
    }
  }
  return Bytes;
}

std::string FakeMachine::ConsoleText() const { return BytesWrittenTo(kConsolePort); }

std::vector<std::string> FakeMachine::AssertionLines() const {
  std::vector<std::string> Lines;
  std::string Text = ConsoleText();
  size_t Start = 0;
  while (Start < Text.size()) {
    size_t End = Text.find("\r\n", Start);
    std::string Line =
        Text.substr(Start, End == std::string::npos ? std::string::npos : End - Start);
    // Searching backwards from position 0 can match only at the start, so this is a prefix test.
    if (Line.rfind("ASSERT ", 0) == 0) Lines.push_back(Line);
    // A last line without CR LF has already been examined at this point and is kept if it matches.
    if (End == std::string::npos) break;
    Start = End + 2;
  }
  return Lines;
}

// Shares its entry with SetCpuidEx(Leaf, 0); the later call wins.
void FakeMachine::SetCpuid(UINT32 Leaf, CpuidResult Result) { Cpuid_[CpuidKey(Leaf, 0)] = Result; }

void FakeMachine::SetCpuidEx(UINT32 Leaf, UINT32 SubLeaf, CpuidResult Result) {
  Cpuid_[CpuidKey(Leaf, SubLeaf)] = Result;
}

void FakeMachine::SetMsr(UINT32 Index, UINT64 Value) { Msrs_[Index] = Value; }

// Looks without recording a query, unlike ReadMsr, so a test can check a value and leave the log
// unchanged.
UINT64 FakeMachine::Msr(UINT32 Index) const {
  auto Found = Msrs_.find(Index);
  return Found == Msrs_.end() ? 0 : Found->second;
}

void FakeMachine::SetMmio(UINTN Address, UINT32 Value) { Mmio_[Address] = Value; }

void FakeMachine::ScriptMmioReads(UINTN Address, std::vector<UINT32> Values) {
  auto &Script = MmioScripts_[Address];
  Script.insert(Script.end(), Values.begin(), Values.end());
}

UINT32 FakeMachine::Mmio(UINTN Address) const {
  auto Found = Mmio_.find(Address);
  return Found == Mmio_.end() ? 0 : Found->second;
}

UINT32 FakeMachine::ReadMmio(UINTN Address) {
  UINT32 Value = Mmio(Address);
  auto Script = MmioScripts_.find(Address);
  if (Script != MmioScripts_.end() && !Script->second.empty()) {
    Value = Script->second.front();
    // Scripted values are not stored in Mmio_, so once the script runs out reads return to the
    // last value set or written.
    Script->second.pop_front();
  }
  Record("mmio read " + Hex(Address) + " " + Hex(Value));
  return Value;
}

void FakeMachine::WriteMmio(UINTN Address, UINT32 Value) {
  // A pending script is left alone, and its values are still read before this one.
  Mmio_[Address] = Value;
  Record("mmio write " + Hex(Address) + " " + Hex(Value));
}

void FakeMachine::LoadIdt(UINTN Base, UINT16 Limit) {
  IdtBase_ = Base;
  IdtLimit_ = Limit;
  Record("lidt " + Hex(Base) + "/" + Hex(Limit));
}

void FakeMachine::MakeSevGuest() {
  SetCpuid(0x00000001, {.Ecx = 1u << 31});
  // The highest extended leaf has to reach 0x8000001F, or code that checks the range first would
  // not query that leaf.
  SetCpuid(0x80000000, {.Eax = 0x8000001F});
  SetCpuid(0x8000001F, {.Eax = 1u << 1});
  // Bit 0 reports SEV as active; bit 1, for SEV-ES, stays clear.
  SetMsr(0xC0010131, 0x1);
}

void FakeMachine::SetIdtBase(UINTN Base) { IdtBase_ = Base; }

void FakeMachine::SetPeiServices(CONST EFI_PEI_SERVICES **PeiServices) {
  // Word 1 is the 8 bytes just below word 2, where the IDT starts. Word 0 is padding that keeps
  // the IDT on a 16-byte boundary.
  IdtArea_[1] = reinterpret_cast<UINT64>(PeiServices);
  IdtBase_ = reinterpret_cast<UINTN>(&IdtArea_[2]);
}

UINT32 FakeMachine::ReadPort(UINTN Port, UINT8 Width, bool String) {
  UINT16 Number = static_cast<UINT16>(Port);
  UINT32 Value = 0xFFFFFFFFu;
  auto Script = PortScripts_.find(Number);
  // A used-up script stays in the map as an empty queue, hence the second test.
  if (Script != PortScripts_.end() && !Script->second.empty()) {
    Value = Script->second.front();
    Script->second.pop_front();
  } else if (auto Fixed = PortValues_.find(Number); Fixed != PortValues_.end()) {
    Value = Fixed->second;
  }
  // Masked before it is recorded, so the log holds what the caller receives: a byte read of a port
  // never set gives 0xFF.
  Value &= Mask(Width);
  Accesses_.push_back({false, Number, Width, Value, String});
  return Value;
}

// Writes are only logged. Unlike MSR and MMIO writes, they do not change what a later read of the
// port returns.
void FakeMachine::WritePort(UINTN Port, UINT8 Width, UINT32 Value, bool String) {
  Accesses_.push_back({true, static_cast<UINT16>(Port), Width, Value & Mask(Width), String});
}

// Logs the instruction as a whole; its elements also appear in Accesses_. A transfer with Count 0
// leaves an entry here and none there.
void FakeMachine::RecordString(bool Write, UINTN Port, UINT8 Width, UINTN Count) {
  Strings_.push_back({Write, static_cast<UINT16>(Port), Width, Count});
}

CpuidResult FakeMachine::Cpuid(UINT32 Leaf) {
  // The text has no subleaf, so a test can tell this query from CpuidEx with subleaf 0, although
  // both find the same entry.
  CpuQueries_.push_back("cpuid " + Hex(Leaf));
  auto Found = Cpuid_.find(CpuidKey(Leaf, 0));
  return Found == Cpuid_.end() ? CpuidResult{} : Found->second;
}

CpuidResult FakeMachine::CpuidEx(UINT32 Leaf, UINT32 SubLeaf) {
  CpuQueries_.push_back("cpuid " + Hex(Leaf) + "." + Hex(SubLeaf));
  auto Found = Cpuid_.find(CpuidKey(Leaf, SubLeaf));
  return Found == Cpuid_.end() ? CpuidResult{} : Found->second;
}

void FakeMachine::WriteMsr(UINT32 Index, UINT64 Value) {
  Msrs_[Index] = Value;
  // Writes go to Events_ and reads to CpuQueries_, so the order between an MSR read and a write is
  // not kept.
  Record("wrmsr " + Hex(Index) + " " + Hex(Value));
}

UINT64 FakeMachine::ReadMsr(UINT32 Index) {
  CpuQueries_.push_back("rdmsr " + Hex(Index));
  auto Found = Msrs_.find(Index);
  return Found == Msrs_.end() ? 0 : Found->second;
}

void FakeMachine::Halt(volatile UINTN *Released) {
  // Counted first, so the halt is on record even when the callback throws.
  Halts_++;
  *Released = 1;  // released as a debugger would, before the callback may throw
  if (OnHalt_) OnHalt_();
}

// The seam.

UINT8 IoRead8(UINTN Port) { return static_cast<UINT8>(Machine().ReadPort(Port, 1, false)); }
UINT16 IoRead16(UINTN Port) { return static_cast<UINT16>(Machine().ReadPort(Port, 2, false)); }
UINT32 IoRead32(UINTN Port) { return Machine().ReadPort(Port, 4, false); }
void IoWrite8(UINTN Port, UINT8 Value) { Machine().WritePort(Port, 1, Value, false); }
void IoWrite16(UINTN Port, UINT16 Value) { Machine().WritePort(Port, 2, Value, false); }
void IoWrite32(UINTN Port, UINT32 Value) { Machine().WritePort(Port, 4, Value, false); }

namespace {

template <typename Element>
void ReadString(UINTN Port, UINTN Count, void *Buffer) {
  Machine().RecordString(false, Port, sizeof(Element), Count);
  auto *Bytes = static_cast<UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Count; Index++) {
    auto Value = static_cast<Element>(Machine().ReadPort(Port, sizeof(Element), true));
    // Copied bytewise because Buffer need not be aligned for Element.
    __builtin_memcpy(Bytes + Index * sizeof(Element), &Value, sizeof(Element));
  }
}

template <typename Element>
void WriteString(UINTN Port, UINTN Count, const void *Buffer) {
  Machine().RecordString(true, Port, sizeof(Element), Count);
  const auto *Bytes = static_cast<const UINT8 *>(Buffer);
  for (UINTN Index = 0; Index < Count; Index++) {
    Element Value;
    __builtin_memcpy(&Value, Bytes + Index * sizeof(Element), sizeof(Element));
    Machine().WritePort(Port, sizeof(Element), Value, true);
  }
}

}  // namespace

void IoReadString8(UINTN Port, UINTN Count, void *Buffer) {
  ReadString<UINT8>(Port, Count, Buffer);
}
void IoReadString16(UINTN Port, UINTN Count, void *Buffer) {
  ReadString<UINT16>(Port, Count, Buffer);
}
void IoReadString32(UINTN Port, UINTN Count, void *Buffer) {
  ReadString<UINT32>(Port, Count, Buffer);
}
void IoWriteString8(UINTN Port, UINTN Count, const void *Buffer) {
  WriteString<UINT8>(Port, Count, Buffer);
}
void IoWriteString16(UINTN Port, UINTN Count, const void *Buffer) {
  WriteString<UINT16>(Port, Count, Buffer);
}
void IoWriteString32(UINTN Port, UINTN Count, const void *Buffer) {
  WriteString<UINT32>(Port, Count, Buffer);
}

void AsmCpuid(UINT32 Leaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  CpuidResult Result = Machine().Cpuid(Leaf);
  // Null outputs are skipped, but the query is recorded even if all four are null.
  if (Eax != nullptr) *Eax = Result.Eax;
  if (Ebx != nullptr) *Ebx = Result.Ebx;
  if (Ecx != nullptr) *Ecx = Result.Ecx;
  if (Edx != nullptr) *Edx = Result.Edx;
}

void AsmCpuidEx(UINT32 Leaf, UINT32 SubLeaf, UINT32 *Eax, UINT32 *Ebx, UINT32 *Ecx, UINT32 *Edx) {
  CpuidResult Result = Machine().CpuidEx(Leaf, SubLeaf);
  if (Eax != nullptr) *Eax = Result.Eax;
  if (Ebx != nullptr) *Ebx = Result.Ebx;
  if (Ecx != nullptr) *Ecx = Result.Ecx;
  if (Edx != nullptr) *Edx = Result.Edx;
}

UINT64 AsmReadMsr64(UINT32 Index) { return Machine().ReadMsr(Index); }
void AsmWriteMsr64(UINT32 Index, UINT64 Value) { Machine().WriteMsr(Index, Value); }

UINTN AsmReadCr0() { return Machine().Cr0; }
// Writes leave an event, while reads of the control registers leave none.
void AsmWriteCr0(UINTN Value) {
  Machine().Cr0 = Value;
  Machine().Record("cr0 " + Hex(Value));
}
UINTN AsmReadCr3() { return Machine().Cr3; }
void AsmWriteCr3(UINTN Value) {
  Machine().Cr3 = Value;
  Machine().Record("cr3 " + Hex(Value));
}
UINTN AsmReadCr4() { return Machine().Cr4; }
void AsmWriteCr4(UINTN Value) {
  Machine().Cr4 = Value;
  Machine().Record("cr4 " + Hex(Value));
}

void AsmReadIdtr(IA32_DESCRIPTOR *Idtr) {
  Idtr->Limit = Machine().IdtLimit();
  Idtr->Base = Machine().IdtBase();
}
void AsmWriteIdtr(CONST IA32_DESCRIPTOR *Idtr) { Machine().LoadIdt(Idtr->Base, Idtr->Limit); }
void AsmReadGdtr(IA32_DESCRIPTOR *Gdtr) { *Gdtr = Machine().Gdtr; }
void AsmWriteGdtr(CONST IA32_DESCRIPTOR *Gdtr) {
  // Keeps a copy of the descriptor only; the table it points to is not read.
  Machine().Gdtr = *Gdtr;
  Machine().Record("lgdt " + Hex(Gdtr->Base) + "/" + Hex(Gdtr->Limit));
}

void AsmLoadDataSelectors(UINT16 Selector) {
  Machine().DataSelector = Selector;
  Machine().Record("data selectors " + Hex(Selector));
}
UINT16 AsmReadCs() { return Machine().Cs; }

BOOLEAN GetInterruptState() { return Machine().InterruptsEnabled ? TRUE : FALSE; }
void DisableInterrupts() {
  Machine().InterruptsEnabled = false;
  Machine().Record("cli");
}
void EnableInterrupts() {
  Machine().InterruptsEnabled = true;
  Machine().Record("sti");
}

UINT32 ArchMmioRead32(UINTN Address) { return Machine().ReadMmio(Address); }
void ArchMmioWrite32(UINTN Address, UINT32 Value) { Machine().WriteMmio(Address, Value); }

void ArchHaltLoopTurn(volatile UINTN *Released) { Machine().Halt(Released); }
