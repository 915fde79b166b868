// SPDX-License-Identifier: BSD-2-Clause
#include "OsStage.h"

#include "Console.h"
#include "IndustryStandard/Acpi.h"
#include "RomLayout.h"
#include "s3/S3Layout.h"

// The linker script's symbols for the vectors: their RAM places and their bytes in the ROM.
extern "C" UINT8 __Wake16Start[], __Wake16End[], __Wake16Load[];
extern "C" UINT8 __Wake32Start[], __Wake32End[], __Wake32Load[];

namespace qemu_pei {
namespace {

namespace layout = corvane::sim::s3::layout;
// The vectors' addresses are the linker script's too (rom.ld) and the 16-bit one the assembly's.
static_assert(ROM_WAKE16_VECTOR == layout::kWakingVector16);
static_assert(layout::kWakingVector32 == 0xC50000);

void Place(UINT8 *Start, UINT8 *End, UINT8 *Load) {
  const UINTN Size = reinterpret_cast<UINTN>(End) - reinterpret_cast<UINTN>(Start);
  __builtin_memcpy(Start, Load, Size);
}

// The operating system's own lines: "os: " + Text.
void Tell(const char *Text) {
  Print("os: ");
  Print(Text);
  Print("\n");
}

}  // namespace

void OsStageSleep(const PmChipset &Chipset) {
  Place(__Wake16Start, __Wake16End, __Wake16Load);
  Place(__Wake32Start, __Wake32End, __Wake32Load);
  auto *Facs = reinterpret_cast<EFI_ACPI_FIRMWARE_ACPI_CONTROL_STRUCTURE *>(layout::kFacs);
  const auto Test = static_cast<OsTest>(CmosRead(ROM_CMOS_TEST));
  switch (Test) {
    case OsTest::Wake16:
      Facs->FirmwareWakingVector = layout::kWakingVector16;
      Tell("waking vector 0x9a000 (16-bit)");
      break;
    case OsTest::BadFacsSignature:
      Facs->XFirmwareWakingVector = layout::kWakingVector32;
      Facs->Signature = 0x58434146;  // "FACX"
      Tell("waking vector 0xc50000 (32-bit), FACS signature spoilt");
      break;
    default:
      Facs->XFirmwareWakingVector = layout::kWakingVector32;
      Tell("waking vector 0xc50000 (32-bit)");
      break;
  }
  *reinterpret_cast<volatile UINT32 *>(ROM_OS_CELLS + 8) = 0;  // the boot script's mark, not yet
  // ACPI mode, as an operating system turns it on: SCI_EN. The vector reads
  // PM1a_CNT back through the port noted here.
  const UINT16 Pm1Control = static_cast<UINT16>(PmBaseInUse(Chipset) + 4);
  *reinterpret_cast<volatile UINT32 *>(ROM_OS_CELLS + 16) = Pm1Control;
  OutWord(Pm1Control, static_cast<UINT16>(InWord(Pm1Control) | 1));
  Tell("suspending to RAM (SLP_TYP 1)");
  SuspendToRam(Chipset);
  Tell("still running after the suspend");
  Halt();
}

}  // namespace qemu_pei
