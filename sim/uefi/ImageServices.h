// Image handles: every started image gets a handle carrying its
// EFI_LOADED_IMAGE_PROTOCOL (DeviceHandle, FilePath, ImageBase, Unload) and
// its loaded image device path. The image services of boot services: Exit
// (ends the running image with its status), UnloadImage (calls the image's
// Unload function). LoadImage, StartImage and ExitBootServices are not
// modelled: the platform starts the one application itself.
#pragma once

#include <optional>
#include <vector>

#include "uefi/UefiPlatform.h"

namespace corvane::sim::uefi {

class ImageServices {
 public:
  explicit ImageServices(UefiPlatform &platform) : p_(platform) {}
  std::vector<TableEntry> Entries();

  // Creates the image handle for a loaded image whose file is `fileName`
  // in the root of the device (0: no device).
  uint64_t CreateImageHandle(const LoadedImage &image, uint64_t deviceHandle,
                             const std::string &fileName);
  GuestAddress loadedImage(uint64_t handle) const;

  // Set when the running image called Exit: its status.
  std::optional<EFI_STATUS> exitStatus() const { return exitStatus_; }
  uint64_t runningImage() const { return running_; }
  void SetRunning(uint64_t handle) {
    running_ = handle;
    exitStatus_.reset();
  }

 private:
  UefiPlatform &p_;
  std::vector<std::pair<uint64_t, GuestAddress>> images_;  // handle, loaded image protocol
  uint64_t running_ = 0;
  std::optional<EFI_STATUS> exitStatus_;
};

}  // namespace corvane::sim::uefi
