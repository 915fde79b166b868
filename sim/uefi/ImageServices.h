// SPDX-License-Identifier: BSD-2-Clause
// Image handles: every started image gets a handle carrying its
// EFI_LOADED_IMAGE_PROTOCOL (DeviceHandle, FilePath, ImageBase, its code and
// data memory types, Unload) and its loaded image device path. The image
// services of boot services: Exit (ends the running image with its status),
// UnloadImage (calls the image's Unload function, then frees the image).
// LoadImage, StartImage and ExitBootServices are not modelled: the platform
// starts images itself.
#pragma once

#include <optional>
#include <vector>

#include "uefi/UefiPlatform.h"

namespace corvane::sim::uefi {

class ImageServices {
 public:
  explicit ImageServices(UefiPlatform &platform) : p_(platform) {}
  // Its members of EFI_BOOT_SERVICES, bound to this model.
  std::vector<BoundService> Services();

  // Creates the image handle for a loaded image whose file is `fileName`
  // in the root of the device (0: no device).
  uint64_t CreateImageHandle(const LoadedImage &image, uint64_t deviceHandle,
                             const std::string &fileName, EFI_MEMORY_TYPE codeType,
                             EFI_MEMORY_TYPE dataType);
  GuestAddress loadedImage(uint64_t handle) const;

  // UnloadImage: the image's Unload function, then Free when it succeeded.
  EFI_STATUS Unload(uint64_t handle);
  // Takes the image handle's two protocols away and gives the image's pages
  // back to the memory map; calls into the image are refused from then on.
  void Free(uint64_t handle);
  bool IsUnloaded(const LoadedImage &image) const;

  // Set when the running image called Exit: its status.
  std::optional<EFI_STATUS> exitStatus() const { return exitStatus_; }
  uint64_t runningImage() const { return running_; }
  void SetRunning(uint64_t handle) {
    running_ = handle;
    exitStatus_.reset();
  }

  // A platform snapshot's part: Restore gives back what Save saw.
  void Save();
  void Restore();

 private:
  uint64_t Exit(ServiceCall &c, CallRecord &r);
  uint64_t UnloadImage(ServiceCall &c, CallRecord &r);
  UefiPlatform &p_;
  struct Started {
    uint64_t handle = 0;
    GuestAddress protocol;  // its EFI_LOADED_IMAGE_PROTOCOL
    const LoadedImage *image = nullptr;
  };
  std::vector<Started> images_;
  std::vector<const LoadedImage *> unloaded_;
  uint64_t running_ = 0;
  std::optional<EFI_STATUS> exitStatus_;
  struct Saved {
    std::vector<Started> images;
    std::vector<const LoadedImage *> unloaded;
    uint64_t running = 0;
    std::optional<EFI_STATUS> exitStatus;
  } saved_;
};

}  // namespace corvane::sim::uefi
