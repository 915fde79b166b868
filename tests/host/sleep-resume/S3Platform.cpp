// SPDX-License-Identifier: BSD-2-Clause
#include "S3Platform.h"

#include <sys/mman.h>

#include <cstring>
#include <stdexcept>

#include "Hob.h"
#include "SleepResume.h"

namespace {

// Surrounds the module with a fake S3 platform and drives it through a resume. The constructor
// fills the saved contexts, the FACS and the SMM record; Run calls the module's entry point and
// then Resume, which calls the PPI the module installed. The fake executor and SMM code call back
// into the module, and the final transfers and halts arrive as exceptions that become a
// ResumeOutcome. The callbacks receive no platform pointer, so they find their object through
// gCurrent, which allows one platform at a time.
S3Platform *gCurrent = nullptr;

// The mapping covers the whole page of the area and the next one.
constexpr size_t kLockBoxMappingSize = 0x2000;

// Thrown by RealModeTransfer and caught in Resume, carrying the two arguments of the transfer.
struct RealModeEntered {
  UINT32 Vector;
  UINT32 Second;
};

// Gives an empty string when the machine halted without any assertion line.
std::string LastAssertion() {
  std::vector<std::string> Lines = Machine().AssertionLines();
  return Lines.empty() ? std::string() : Lines.back();
}

}  // namespace

std::string GuidName(const EFI_GUID &Guid) { return GuidText(Guid); }

// The mapping is made once per process and shared by every LockBoxArea, so building a second area
// wipes the boxes of the first.
LockBoxArea::LockBoxArea() {
  static void *Mapping = [] {
    // Rounds down to a 4 KB page boundary, since a fixed mapping needs a page-aligned address.
    void *Wanted = reinterpret_cast<void *>(LOCK_BOX_STORAGE_ADDRESS & ~0xFFFULL);
    void *Got = mmap(Wanted, kLockBoxMappingSize, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    // One comparison covers both failures: MAP_FAILED, and a kernel that does not know the
    // no-replace flag and picks another address.
    if (Got != Wanted) {
      throw std::runtime_error("cannot map the lock box area at 0x806000 in the test process");
    }
    return Got;
  }();
  // Zeroed slots have size 0 and so count as free. This also clears the signature, which must be
  // stamped after the area is built.
  std::memset(Mapping, 0, kLockBoxMappingSize);
}

LockBoxStorage &LockBoxArea::Storage() {
  return *reinterpret_cast<LockBoxStorage *>(LOCK_BOX_STORAGE_ADDRESS);
}

UINT8 *LockBoxArea::PastTheSlots() { return reinterpret_cast<UINT8 *>(LOCK_BOX_SLOTS_END_ADDRESS); }

// Stores the two addresses, not the bytes behind them, so the caller's memory must stay alive
// while the box is in use. The returned index can be passed to Slot to change the box later.
size_t LockBoxArea::Add(const EFI_GUID &Guid, const void *SavedFrom, const void *SavedCopy,
                        UINT32 Size, UINT64 Attributes) {
  if (Used_ == LOCK_BOX_SLOT_COUNT) {
    throw std::length_error("LockBoxArea: all 92 slots are used");
  }
  LockBoxEntry &Box = Slot(Used_);
  std::memcpy(&Box.Guid, &Guid, sizeof Guid);
  Box.SavedFromAddress = reinterpret_cast<UINT64>(SavedFrom);
  Box.SavedCopyAddress = reinterpret_cast<UINT64>(SavedCopy);
  Box.Size = Size;
  Box.Attributes = Attributes;
  return Used_++;
}

S3Platform::S3Platform() {
  // Throwing here leaves gCurrent pointing at the first platform, because the destructor does not
  // run for an object whose constructor failed.
  if (gCurrent != nullptr) {
    throw std::logic_error("S3Platform: one platform at a time");
  }
  gCurrent = this;
  ResetModeSwitches();
  // The fake machine's host bridge: the 440FX with power management already
  // enabled, so the entry point's first step writes nothing.
  Machine().SetPortValue(0xCFE, 0x1237);
  Machine().SetPortValue(0xCFC, 0x01);
  // A family 6 processor whose local APIC is enabled in xAPIC mode, ID 0.
  Machine().SetCpuid(1, {.Eax = 6 << 8});
  // Bit 11 enables the APIC; bit 10 stays clear, which means xAPIC mode.
  Machine().SetMsr(0x1B, LOCAL_APIC_DEFAULT_BASE | (1u << 11));
  // Services are handed out as const, so the cast is needed to put this platform's allocator into
  // the table the module will use.
  auto *Table = const_cast<EFI_PEI_SERVICES *>(*Foundation.Services());
  Table->AllocatePool = AllocatePool;
  // A halt must not return to the module, so the handler throws; Run and Resume catch it.
  Machine().OnHalt([] { throw HaltedHere{}; });

  // The Saved members play the copies made before sleep, while Context and Executor are the places
  // they are restored to. They start out different, so a test can tell whether the restore took
  // place.
  SavedContextAddress = reinterpret_cast<UINT64>(&Context);
  SavedContext.AcpiFacsTable = reinterpret_cast<UINT64>(&Facs);
  SavedContext.IdtrProfile = 0x1111;
  SavedContext.S3NvsPageTableAddress = 0x2222;
  SavedContext.BootScriptStackBase = reinterpret_cast<UINT64>(ExecutorStack.data());
  SavedContext.BootScriptStackSize = ExecutorStack.size();
  SavedContext.S3DebugBufferAddress = 0x3333;
  SavedExecutorAddress = reinterpret_cast<UINT64>(&Executor);
  SavedExecutor.BootScriptExecutorEntrypoint = reinterpret_cast<UINT64>(&ExecutorEntryPoint);

  Facs.Signature = EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE_SIGNATURE;
  Facs.Length = sizeof Facs;
  Facs.FirmwareWakingVector = 0x7000;
  Facs.XFirmwareWakingVector = 0x9000;
  Facs.Version = 1;

  // The signature is left to AddSmramHob, and the return entry point and contexts are read only
  // later, in SmmResumeEntryPoint.
  Record.ResumeEntryPoint = reinterpret_cast<UINT64>(&SmmResumeEntryPoint);
  Record.StackBase = reinterpret_cast<UINT64>(SmmStack.data());
  Record.StackSize = SmmStack.size();
  Record.Cr0 = 0x80000033;
  Record.Cr3 = 0x7F000;
  Record.Cr4 = 0x20;
  Record.Smst = 0x7E000;
}

S3Platform::~S3Platform() {
  // Without this, a halt after the platform is gone would still throw HaltedHere, with no Run or
  // Resume to catch it.
  Machine().OnHalt(nullptr);
  gCurrent = nullptr;
}

S3Platform &S3Platform::Current() {
  if (gCurrent == nullptr) {
    throw std::logic_error("S3Platform: called with no platform");
  }
  return *gCurrent;
}

// Boxes come in pairs: an 8-byte pointer box telling where a context lives, and the context
// itself, restorable in place. The pointer boxes lack that attribute, so they have to be read into
// a caller's buffer, and their original address is never written.
void S3Platform::AddStandardLockBoxes() {
  LockBoxes.Add(gAcpiS3PointerGuid, &SavedContextAddress, &SavedContextAddress, 8, 0);
  LockBoxes.Add(gAcpiS3ContextBoxGuid, &Context, &SavedContext, sizeof(AcpiS3Context),
                LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
  LockBoxes.Add(gExecutorPointerBoxGuid, &SavedExecutorAddress, &SavedExecutorAddress, 8, 0);
  LockBoxes.Add(gExecutorContextBoxGuid, &Executor, &SavedExecutor,
                sizeof(EfiBootScriptExecutorVariable), LOCK_BOX_ATTRIBUTE_RESTORE_IN_PLACE);
}

// The descriptor's second field holds the host address of Record, so following it reaches this
// object's record rather than real SMRAM at 0x7F000000. The signature comes from the caller, so a
// test can choose which kind of record the module sees.
void S3Platform::AddSmramHob(UINT64 Signature) {
  Record.Signature = Signature;
  EFI_HOB_GUID_TYPE *Hob =
      Foundation.Hobs().AddGuidHob(gAcpiS3PointerGuid, sizeof(EFI_MMRAM_DESCRIPTOR));
  auto *Descriptor = reinterpret_cast<EFI_MMRAM_DESCRIPTOR *>(GuidHobData(Hob));
  *Descriptor = {0x7F000000, reinterpret_cast<UINT64>(&Record), 0x100000, 0};
}

// The PPI, its GUID and its descriptor are members because the installed entry must remain valid
// after this method returns.
void S3Platform::InstallStatusCodePpi() {
  StatusCodePpi_.ReportStatusCode = ReportStatusCodeHandler;
  StatusCodeDescriptor_ = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                           &StatusCodeGuid_, &StatusCodePpi_};
  (*Foundation.Services())->InstallPpi(Foundation.Services(), &StatusCodeDescriptor_);
}

// Regions is the number of indexes that succeed: with 2, indexes 0 and 1 work and 2 fails, which
// gives a loop over the regions its end.
void S3Platform::InstallMmAccess(UINTN Regions) {
  SmramRegions_ = Regions;
  MmAccess_ = {MmOpen, MmClose, MmLock, FALSE, FALSE};
  MmAccessDescriptor_ = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                         &MmAccessGuid_, &MmAccess_};
  (*Foundation.Services())->InstallPpi(Foundation.Services(), &MmAccessDescriptor_);
}

// Result is what every later Communicate call returns; the message is recorded whatever it is.
void S3Platform::InstallMmCommunication(EFI_STATUS Result) {
  CommunicateResult_ = Result;
  MmCommunication_ = {Communicate};
  MmCommunicationDescriptor_ = {EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                &MmCommunicationGuid_, &MmCommunication_};
  (*Foundation.Services())->InstallPpi(Foundation.Services(), &MmCommunicationDescriptor_);
}

std::vector<std::string> S3Platform::InstalledPpis() const {
  std::vector<std::string> Installed;
  for (const std::string &Call : Foundation.PpiCalls()) {
    // Matches the prefix only, and its eight characters, blank included, are cut off below.
    if (Call.rfind("install ", 0) == 0) {
      Installed.push_back(Call.substr(8));
    }
  }
  return Installed;
}

// Call it once the boxes, HOBs and PPIs of the test are in place. An error or a halt in the entry
// point ends the run there, before the resume PPI is looked up.
ResumeOutcome S3Platform::Run() {
  if (!NoStatusCodePpi) {
    InstallStatusCodePpi();
  }
  ResumeOutcome Outcome;
  try {
    Outcome.Status = SleepResumeEntry(nullptr, Foundation.Services());
  } catch (const HaltedHere &) {
    Outcome.How = ResumeOutcome::Halted;
    Outcome.Assertion = LastAssertion();
    return Outcome;
  }
  if (EFI_ERROR(Outcome.Status)) {
    return Outcome;
  }
  return Resume();
}

// Can be called on its own after the entry point has installed the PPI. A missing PPI is a mistake
// in the test setup and throws, instead of being reported as an outcome.
ResumeOutcome S3Platform::Resume() {
  ResumeOutcome Outcome;
  auto *Ppi = static_cast<EFI_PEI_S3_RESUME2_PPI *>(Foundation.LocatePpi(gEfiPeiS3Resume2PpiGuid));
  if (Ppi == nullptr) {
    throw std::logic_error("S3Platform: the module installed no EFI_PEI_S3_RESUME2_PPI");
  }
  try {
    // A plain return fills only Status and leaves How at its default. The other ends are thrown
    // through the module's frames and sorted by type below.
    Outcome.Status = Ppi->S3RestoreConfig2(Ppi);
  } catch (const LeftLongMode &Transfer) {
    Outcome.How = ResumeOutcome::LeftLongMode32;
    Outcome.Transfer = Transfer;
  } catch (const RealModeEntered &Entered) {
    Outcome.How = ResumeOutcome::RealMode16;
    Outcome.RealModeVector = Entered.Vector;
    Outcome.RealModeSecond = Entered.Second;
  } catch (const HaltedHere &) {
    Outcome.How = ResumeOutcome::Halted;
    Outcome.Assertion = LastAssertion();
  }
  return Outcome;
}

// FailPool makes every request fail, so tests can reach the module's out-of-memory paths.
EFI_STATUS EFIAPI S3Platform::AllocatePool(CONST EFI_PEI_SERVICES **, UINTN Size, VOID **Buffer) {
  S3Platform &Self = Current();
  if (Self.FailPool) {
    return EFI_OUT_OF_RESOURCES;
  }
  // Pool_ owns the blocks, so they stay valid until the platform is destroyed.
  Self.Pool_.push_back(std::make_unique<UINT8[]>(Size));
  // make_unique zeroes the array; this replaces the zeroes with the fill the HOB builder uses for
  // fresh memory, so code cannot rely on cleared pool.
  std::memset(Self.Pool_.back().get(), HobListBuilder::kFreshByte, Size);
  *Buffer = Self.Pool_.back().get();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI S3Platform::ReportStatusCodeHandler(CONST EFI_PEI_SERVICES **,
                                                      EFI_STATUS_CODE_TYPE Type,
                                                      EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                                      CONST EFI_GUID *CallerId,
                                                      CONST EFI_STATUS_CODE_DATA *Data) {
  S3Platform &Self = Current();
  // A code counts as the module's own only with its caller GUID and without extra data. The null
  // check comes first, since the GUID is then dereferenced.
  bool FromModule =
      CallerId != nullptr && SameGuid(*CallerId, SleepResumeCallerId) && Data == nullptr;
  Self.Codes.push_back({Type, Value, Instance, FromModule});
  return Self.StatusCodeResult;
}

// Shared by open, close and lock. Failed calls are recorded too, so a test sees the one that ended
// a loop.
EFI_STATUS S3Platform::SmramCall(const char *Op, UINTN Index) {
  bool Failed = Index >= SmramRegions_;
  Smram.push_back({Op, Index, Failed});
  Machine().Record(std::string("smram ") + Op + " " + std::to_string(Index));
  return Failed ? EFI_INVALID_PARAMETER : EFI_SUCCESS;
}

EFI_STATUS EFIAPI S3Platform::MmOpen(EFI_PEI_SERVICES **, EFI_PEI_MM_ACCESS_PPI *, UINTN Index) {
  return Current().SmramCall("open", Index);
}

EFI_STATUS EFIAPI S3Platform::MmClose(EFI_PEI_SERVICES **, EFI_PEI_MM_ACCESS_PPI *, UINTN Index) {
  return Current().SmramCall("close", Index);
}

EFI_STATUS EFIAPI S3Platform::MmLock(EFI_PEI_SERVICES **, EFI_PEI_MM_ACCESS_PPI *, UINTN Index) {
  return Current().SmramCall("lock", Index);
}

EFI_STATUS EFIAPI S3Platform::Communicate(CONST EFI_PEI_MM_COMMUNICATION_PPI *, VOID *CommBuffer,
                                          UINTN *CommSize) {
  S3Platform &Self = Current();
  SmmMessage Message;
  std::memcpy(&Message.Guid, CommBuffer, sizeof(EFI_GUID));
  // The length follows the 16-byte GUID in the message header. Copying with memcpy avoids assuming
  // anything about the buffer's alignment.
  std::memcpy(&Message.MessageLength, static_cast<UINT8 *>(CommBuffer) + 16, sizeof(UINTN));
  Message.Size = *CommSize;
  Self.Messages.push_back(Message);
  Machine().Record("smm message " + GuidText(Message.Guid));
  return Self.CommunicateResult_;
}

// Plays the boot script executor: it notes what it was given, fills in its results, and goes back
// into the module through the return entry point.
VOID EFIAPI S3Platform::ExecutorEntryPoint(VOID *Context1, VOID *Context2) {
  S3Platform &Self = Current();
  auto *State = static_cast<PeiS3ResumeState *>(Context2);
  // Copies the whole state before the writes below, so the test sees it exactly as the module
  // passed it.
  Self.ExecutorEntered =
      ExecutorEntry{reinterpret_cast<UINTN>(Context1), reinterpret_cast<UINTN>(Context2), *State};
  State->ReturnStatus = Self.ExecutorReturnStatus;
  // Without the flag, RealModeTransfer keeps whatever value the module put there.
  if (Self.ExecutorWritesRealModeTransfer) {
    State->RealModeTransfer = reinterpret_cast<UINT64>(&RealModeTransfer);
  }
  // Loads an interrupt table of its own, so the module is re-entered with a different one than it
  // left. Limit 0xF covers 16 bytes, the size of one long mode gate.
  Machine().LoadIdt(reinterpret_cast<UINTN>(&Self.ExecutorIdt_[2]), 0xF);
  // The module's return entry point is S3ResumeBootOs: called through its own
  // type, as a stack switch to it passes the two contexts.
  auto Return = reinterpret_cast<decltype(&S3ResumeBootOs)>(State->ReturnEntryPoint);
  Return(static_cast<AcpiS3Context *>(Context1), State);
}

// Plays the SMM side of the resume. It notes the code selector and CR3 at the moment of entry,
// then returns through the addresses held in Record, which must be filled in by then.
VOID EFIAPI S3Platform::SmmResumeEntryPoint(VOID *Context1, VOID *Context2) {
  S3Platform &Self = Current();
  Self.SmmResumeEntered =
      SmmResumeEntry{reinterpret_cast<UINTN>(Context1), reinterpret_cast<UINTN>(Context2),
                     Machine().Cs, Machine().Cr3};
  // The module's SMM return entry point is S3ResumeExecuteBootScript.
  auto Return =
      reinterpret_cast<decltype(&S3ResumeExecuteBootScript)>(Self.Record.ReturnEntryPoint);
  Return(reinterpret_cast<AcpiS3Context *>(Self.Record.ReturnContext1),
         reinterpret_cast<EfiBootScriptExecutorVariable *>(Self.Record.ReturnContext2));
}

VOID EFIAPI S3Platform::RealModeTransfer(UINT32 Vector, UINT32 Second) {
  Machine().Record("real mode transfer");
  // A real transfer does not return, so the throw unwinds past the module and the fake executor to
  // Resume.
  throw RealModeEntered{Vector, Second};
}
