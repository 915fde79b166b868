// SPDX-License-Identifier: BSD-2-Clause
// The ROM's boot flow, on every boot: find the chipset, tell a wake from S3
// from a cold boot, build the PEI foundation, dispatch status-router,
// status-recorder and sleep-resume in that order, and listen to the status
// codes through the router. A cold boot then saves the S3 records and hands
// over to the test operating system, which suspends; a resume hands over to
// the resume module through S3RestoreConfig2.
#include "Chipset.h"
#include "Console.h"
#include "OsStage.h"
#include "PeImage.h"
#include "PeiCore.h"
#include "Ppi/ReportStatusCodeHandler.h"
#include "Ppi/S3Resume2.h"
#include "RomLayout.h"
#include "S3Producers.h"
#include "StatusCodeLog.h"

extern "C" const UINT8 RouterImage[], RouterImageEnd[], RecorderImage[], RecorderImageEnd[];
extern "C" const UINT8 SleepResumeImage[], SleepResumeImageEnd[];

namespace qemu_pei {
namespace {

struct CarriedImage {
  const char *Name;
  const UINT8 *Start;
  const UINT8 *End;
};

const CarriedImage kImages[] = {
    {"status-router.efi", RouterImage, RouterImageEnd},
    {"status-recorder.efi", RecorderImage, RecorderImageEnd},
    {"sleep-resume.efi", SleepResumeImage, SleepResumeImageEnd},
};

[[noreturn]] void Stop(const char *Why) {
  Print("qemu-pei: stopped: ");
  Print(Why);
  Print("\n");
  Halt();
}

void Dispatch() {
  for (UINTN I = 0; I < sizeof(kImages) / sizeof(kImages[0]); ++I) {
    const CarriedImage &C = kImages[I];
    LoadedImage Image;
    const UINT64 Slot = ROM_IMAGES + I * ROM_IMAGE_SLOT;
    if (const char *Error = LoadPeImage(C.Start, static_cast<UINT64>(C.End - C.Start), Slot,
                                        ROM_IMAGE_SLOT, &Image)) {
      Print("qemu-pei: ");
      Print(C.Name);
      Print(": ");
      Stop(Error);
    }
    Print("qemu-pei: dispatch ");
    Print(C.Name);
    Print(" at ");
    PrintHex(Image.Base);
    Print("\n");
    const EFI_STATUS Status = StartPeim(Image.Entry);
    Print("qemu-pei: ");
    Print(C.Name);
    Print(" returned ");
    PrintHex(Status);
    Print("\n");
  }
}

// The platform's status code listener: every code that reaches the router
// is shown on the debug console as well.
EFI_STATUS EFIAPI ShowStatusCode(const EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE Type,
                                 EFI_STATUS_CODE_VALUE Value, UINT32 Instance, const EFI_GUID *,
                                 const EFI_STATUS_CODE_DATA *) {
  Print("qemu-pei: status code ");
  PrintHex(Type);
  Print(" ");
  PrintHex(Value);
  Print(" ");
  PrintHex(Instance);
  Print("\n");
  return EFI_SUCCESS;
}

void ListenToStatusCodes() {
  static constexpr EFI_GUID kRscHandlerPpi = EFI_PEI_RSC_HANDLER_PPI_GUID;
  VOID *Ppi;
  if (EFI_ERROR(LocatePpi(kRscHandlerPpi, &Ppi))) Stop("no report status code handler PPI");
  static_cast<EFI_PEI_RSC_HANDLER_PPI *>(Ppi)->Register(ShowStatusCode);
}

// The operating system finds the recorder's log through this cell.
void LeaveLogAddress() {
  static constexpr EFI_GUID kLog = STATUS_CODE_LOG_GUID;
  *reinterpret_cast<volatile UINT64 *>(ROM_OS_CELLS) = reinterpret_cast<UINT64>(FirstGuidHob(kLog));
}

// What the cold boot's dispatch left: the PM block, the lock box area, the PPI.
void ReportDispatch(const PmChipset &Chipset) {
  Print("qemu-pei: PM base ");
  PrintHex(PmBaseInUse(Chipset));
  Print(PmDecodingOn(Chipset) ? " decoding on\n" : " decoding off\n");
  const auto *Area = reinterpret_cast<const LockBoxStorageHeader *>(LOCK_BOX_STORAGE_ADDRESS);
  Say(Area->Signature == LOCK_BOX_STORAGE_SIGNATURE ? "lock box area signature LBGS"
                                                    : "lock box area signature missing");
  static constexpr EFI_GUID kS3Resume = EFI_PEI_S3_RESUME2_PPI_GUID;
  VOID *Ppi;
  Say(EFI_ERROR(LocatePpi(kS3Resume, &Ppi)) ? "S3 resume PPI missing" : "S3 resume PPI installed");
}

[[noreturn]] void ResumeHandOff() {
  static constexpr EFI_GUID kS3Resume = EFI_PEI_S3_RESUME2_PPI_GUID;
  VOID *Ppi;
  if (EFI_ERROR(LocatePpi(kS3Resume, &Ppi))) Stop("no S3 resume PPI to resume with");
  Say("calling S3RestoreConfig2");
  auto *Resume = static_cast<EFI_PEI_S3_RESUME2_PPI *>(Ppi);
  const EFI_STATUS Status = Resume->S3RestoreConfig2(Resume);
  Print("qemu-pei: S3RestoreConfig2 returned ");
  PrintHex(Status);
  Print("\n");
  Halt();
}

}  // namespace

extern "C" [[noreturn]] void PlatformMain() {
  const PmChipset *Chipset = FindChipset();
  if (Chipset == NULL) Stop("unknown host bridge");
  // The PM block as the reset or the wake left it, before anything programs it.
  const UINT16 BaseFound = PmBaseInUse(*Chipset);
  const bool DecodingFound = PmDecodingOn(*Chipset);
  const WakeSigns Signs = ReadWakeSigns(*Chipset);
  const bool Resume = Signs.Resume();
  Print(Resume ? "qemu-pei: S3 resume on " : "qemu-pei: cold boot on ");
  Print(Chipset->Name);
  Print(Signs.WakeStatus ? ": WAK_STS set, CMOS 0x0F " : ": WAK_STS clear, CMOS 0x0F ");
  PrintHex(Signs.ShutdownByte);
  Print("; PM base register ");
  PrintHex(BaseFound);
  Print(DecodingFound ? ", decoding on\n" : ", decoding off\n");
  if (!Resume) {
    // RAM outlives a reset: a cold boot starts without the last boot's lock boxes.
    __builtin_memset(reinterpret_cast<VOID *>(LOCK_BOX_STORAGE_ADDRESS), 0, sizeof(LockBoxStorage));
  }
  InitPeiCore(Resume ? BOOT_ON_S3_RESUME : BOOT_WITH_FULL_CONFIGURATION, MemorySize());
  Dispatch();
  ListenToStatusCodes();
  LeaveLogAddress();
  if (Resume) ResumeHandOff();
  ReportDispatch(*Chipset);
  ProduceS3Records(*Chipset);
  OsStageSleep(*Chipset);
}

}  // namespace qemu_pei
