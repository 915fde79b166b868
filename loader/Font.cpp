// SPDX-License-Identifier: BSD-2-Clause
#include "Font.h"

#include "LoadFile.h"

namespace {

// Builds a PSF1 font in EfiLoaderData pool memory from a file opened through LoadFile.
// LoadPSF1Font reads the header first, because the size of the glyph buffer follows from its
// charsize and mode. The record that joins the two buffers is made only after both reads
// succeeded.
bool ReadExactly(EFI_FILE_PROTOCOL *File, UINTN Size, void *Buffer) {
  UINTN Got = Size;
  EFI_STATUS Status = File->Read(File, &Got, Buffer);
  // A read that meets the end of the file succeeds with a smaller Got, so the status alone would
  // let a truncated font through.
  return !EFI_ERROR(Status) && Got == Size;
}

template <typename T>
T *AllocateLoaderData(EFI_BOOT_SERVICES *BootServices, UINTN Size) {
  void *Buffer = nullptr;
  if (EFI_ERROR(BootServices->AllocatePool(EfiLoaderData, Size, &Buffer))) {
    return nullptr;
  }
  return static_cast<T *>(Buffer);
}

}  // namespace

PSF1Font *LoadPSF1Font(EFI_FILE_PROTOCOL *Directory, CHAR16 *Path, EFI_HANDLE ImageHandle,
                       EFI_SYSTEM_TABLE *SystemTable) {
  EFI_FILE_PROTOCOL *File = LoadFile(Directory, Path, ImageHandle, SystemTable);
  if (File == nullptr) {
    return nullptr;
  }
  EFI_BOOT_SERVICES *BootServices = SystemTable->BootServices;

  auto *Header = AllocateLoaderData<PSF1Header>(BootServices, sizeof(PSF1Header));
  if (Header == nullptr || !ReadExactly(File, sizeof(PSF1Header), Header)) {
    return nullptr;
  }
  if (Header->magic[0] != PSF1_MAGIC0 || Header->magic[1] != PSF1_MAGIC1) {
    return nullptr;
  }

  // Bytes per glyph times glyphs: a charsize of 16 and a count of 256 give 4096 bytes.
  UINTN GlyphBufferSize = UINTN{Header->charsize} * PSF1GlyphCount(Header->mode);
  if (EFI_ERROR(File->SetPosition(File, sizeof(PSF1Header)))) {
    return nullptr;
  }
  auto *GlyphBuffer = AllocateLoaderData<UINT8>(BootServices, GlyphBufferSize);
  if (GlyphBuffer == nullptr || !ReadExactly(File, GlyphBufferSize, GlyphBuffer)) {
    return nullptr;
  }

  auto *Font = AllocateLoaderData<PSF1Font>(BootServices, sizeof(PSF1Font));
  if (Font == nullptr) {
    return nullptr;
  }
  Font->Header = Header;
  Font->GlyphBuffer = GlyphBuffer;
  return Font;
}
