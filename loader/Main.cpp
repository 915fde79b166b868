// SPDX-License-Identifier: BSD-2-Clause
// The loader's boot sequence: banner, kernel file, ELF header check, segment
// placement, font, framebuffer, and the call into the kernel. It runs once,
// straight through; nothing is closed or freed, and boot services stay up.
#include "Corvane.h"
#include "Efi.h"
#include "Font.h"
#include "Gop.h"
#include "KernelImage.h"
#include "LoadFile.h"

namespace {

EFI_STATUS Fatal(const char16_t *Message, EFI_STATUS Status) {
  Print(Utf16(Message));
  return Status;
}

}  // namespace

// The stack is realigned on entry, so that the kernel call below is made with
// the 16-byte alignment that the System V convention promises the kernel,
// whatever alignment the firmware started us with.
extern "C" __attribute__((force_align_arg_pointer)) EFI_STATUS efi_main(
    EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable) {
  InitializeLib(ImageHandle, SystemTable);
  Print(Utf16(u"=== Corvane V2 ===\n\n\r"));

  Print(Utf16(u"Searching for kernel.elf...\n\r"));
  EFI_FILE_PROTOCOL *Kernel = LoadFile(nullptr, Utf16(u"kernel.elf"), ImageHandle, SystemTable);
  if (Kernel == nullptr) {
    return Fatal(
        u"FATAL ERROR: Could not load kernel! kernel.elf was not found in the root of the "
        u"filesystem.\n\r",
        EFI_LOAD_ERROR);
  }
  Print(Utf16(u"Found kernel.elf!\n\r"));

  UINT8 Header[ELF64_HEADER_SIZE];
  if (!ReadKernelHeader(Kernel, Header)) {
    return Fatal(u"FATAL ERROR: Kernel format is bad.\n\r", EFI_LOAD_ERROR);
  }
  Print(Utf16(u"Kernel header successfully verified.\n\r"));

  ProgramHeaderTable Table;
  if (!PlaceKernelSegments(Kernel, Header, SystemTable->BootServices, Table)) {
    return Fatal(u"FATAL ERROR: Kernel format is bad.\n\r", EFI_LOAD_ERROR);
  }
  Print(Utf16(u"Kernel loaded!\n\r"));

  // An entry address outside every placed segment is never called.
  KernelEntry Entry = KernelEntryInSegments(Header, Table);
  if (Entry == nullptr) {
    return Fatal(u"FATAL ERROR: Kernel format is bad.\n\r", EFI_LOAD_ERROR);
  }

  PSF1Font *Font = LoadPSF1Font(nullptr, Utf16(u"brix-light18.psf"), ImageHandle, SystemTable);
  if (Font != nullptr) {
    Print(Utf16(u"Found font! char size = %d\n\r"), Font->Header->charsize);
  } else {
    Print(Utf16(u"Font is invalid or wasn't found.\n\r"));
  }

  Framebuffer *Fb = InitializeGOP();
  if (Fb == nullptr) {
    return EFI_UNSUPPORTED;
  }
  Print(Utf16(u"    - Base: 0x%x\n\r    - Size: 0x%x\n\r    - Width: %d\n\r    - Height: %d\n\r"
              u"    - PixelsPerScanline: %d\n\r\n\r"),
        Fb->Base, Fb->Size, Fb->Width, Fb->Height, Fb->PixelsPerScanline);

  Entry(Fb, Font);
  return EFI_SUCCESS;
}
