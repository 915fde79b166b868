// SPDX-License-Identifier: BSD-2-Clause
#include "LoadFile.h"

// Walks from the image handle to the loaded image, its device, that device's file system and
// finally the file. Each step needs the result of the one before, and the first failure ends the
// walk with null.
EFI_FILE_PROTOCOL *LoadFile(EFI_FILE_PROTOCOL *Directory, CHAR16 *Path, EFI_HANDLE ImageHandle,
                            EFI_SYSTEM_TABLE *SystemTable) {
  EFI_BOOT_SERVICES *BootServices = SystemTable->BootServices;

  EFI_LOADED_IMAGE_PROTOCOL *LoadedImage = nullptr;
  if (EFI_ERROR(BootServices->HandleProtocol(ImageHandle, &gEfiLoadedImageProtocolGuid,
                                             reinterpret_cast<void **>(&LoadedImage)))) {
    return nullptr;
  }

  EFI_SIMPLE_FILE_SYSTEM_PROTOCOL *FileSystem = nullptr;
  if (EFI_ERROR(BootServices->HandleProtocol(LoadedImage->DeviceHandle,
                                             &gEfiSimpleFileSystemProtocolGuid,
                                             reinterpret_cast<void **>(&FileSystem)))) {
    return nullptr;
  }

  if (Directory == nullptr) {
    // OpenVolume fills the local parameter, so the caller's own pointer stays null.
    if (EFI_ERROR(FileSystem->OpenVolume(FileSystem, &Directory))) {
      return nullptr;
    }
  }

  EFI_FILE_PROTOCOL *File = nullptr;
  EFI_STATUS Status =
      Directory->Open(Directory, &File, Path, EFI_FILE_MODE_READ, EFI_FILE_READ_ONLY);
  // Stricter than EFI_ERROR: a warning status also gives null.
  return Status == EFI_SUCCESS ? File : nullptr;
}
