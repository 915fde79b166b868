// SPDX-License-Identifier: BSD-2-Clause
#include "ImageServices.h"

#include <algorithm>

#include "Protocol/LoadedImage.h"
#include "core/EfiStatus.h"
#include "uefi/Utf16.h"

namespace corvane::sim::uefi {

// Builds in guest memory what an image finds through its handle: a device path and a loaded-image
// record, then a handle that carries both. The address of image is kept in images_, so the caller
// must keep that object alive and in place.
uint64_t ImageServices::CreateImageHandle(const LoadedImage &image, uint64_t deviceHandle,
                                          const std::string &fileName, EFI_MEMORY_TYPE codeType,
                                          EFI_MEMORY_TYPE dataType) {
  GuestMemory &mem = p_.memory();
  // File path: one media file-path node "\<file name>", then the end node.
  const std::u16string name = u"\\" + Utf8ToUtf16(fileName);
  // A 4-byte header plus the name in 16-bit units with its terminator: "app.efi" becomes 8
  // characters with the backslash, so 4 + 9 x 2 = 22 bytes.
  const uint64_t nodeSize = SIZE_OF_FILEPATH_DEVICE_PATH + (name.size() + 1) * 2;
  const GuestAddress path = p_.AllocateFirmware(nodeSize + sizeof(EFI_DEVICE_PATH_PROTOCOL));
  // The node length is stored as two bytes, low one first: 22 gives {22, 0}, and 300 would give
  // {44, 1}.
  mem.Write(path, EFI_DEVICE_PATH_PROTOCOL{
                      MEDIA_DEVICE_PATH,
                      MEDIA_FILEPATH_DP,
                      {static_cast<UINT8>(nodeSize), static_cast<UINT8>(nodeSize >> 8)}});
  // Runs one step past the name to write the terminating zero.
  for (size_t i = 0; i <= name.size(); ++i) {
    mem.Write<uint16_t>(path + SIZE_OF_FILEPATH_DEVICE_PATH + 2 * i, i < name.size() ? name[i] : 0);
  }
  mem.Write(path + nodeSize,
            EFI_DEVICE_PATH_PROTOCOL{END_DEVICE_PATH_TYPE, END_ENTIRE_DEVICE_PATH_SUBTYPE, {4, 0}});

  // Zeroed fields matter: the Unload pointer stays 0 until the image fills it in, and Unload()
  // answers EFI_UNSUPPORTED for 0.
  EFI_LOADED_IMAGE_PROTOCOL li{};
  li.Revision = EFI_LOADED_IMAGE_PROTOCOL_REVISION;
  li.SystemTable = reinterpret_cast<EFI_SYSTEM_TABLE *>(p_.systemTable().value);
  li.DeviceHandle = reinterpret_cast<EFI_HANDLE>(deviceHandle);
  li.FilePath = reinterpret_cast<EFI_DEVICE_PATH_PROTOCOL *>(path.value);
  li.ImageBase = reinterpret_cast<VOID *>(image.base.value);
  li.ImageSize = image.size;
  li.ImageCodeType = codeType;
  li.ImageDataType = dataType;
  const GuestAddress protocol = p_.AllocateFirmware(sizeof li);
  mem.Write(protocol, li);

  uint64_t handle = 0;
  const EFI_GUID liGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  const EFI_GUID dpGuid = EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID;
  // Both calls share the handle variable, which starts at 0: the first fills in a new handle, and
  // the second adds the device path to that same one.
  p_.protocols().Install(handle, liGuid, protocol.value);
  p_.protocols().Install(handle, dpGuid, path.value);
  images_.push_back({handle, protocol, &image});
  return handle;
}

// A null address means that the handle is not a loaded image, which Unload() turns into
// EFI_INVALID_PARAMETER.
GuestAddress ImageServices::loadedImage(uint64_t handle) const {
  for (const Started &s : images_) {
    if (s.handle == handle) return s.protocol;
  }
  return GuestAddress();
}

// Compares addresses, so this asks about that very LoadedImage object, not about one with equal
// contents.
bool ImageServices::IsUnloaded(const LoadedImage &image) const {
  return std::find(unloaded_.begin(), unloaded_.end(), &image) != unloaded_.end();
}

// Asks the image first and frees it afterwards: its own unload function runs as guest code and may
// refuse, in which case the handle and memory stay.
EFI_STATUS ImageServices::Unload(uint64_t handle) {
  const GuestAddress protocol = loadedImage(handle);
  if (protocol.isNull()) return EFI_INVALID_PARAMETER;
  // Read from guest memory at each call, because the image itself sets this field while it runs.
  const uint64_t unload =
      p_.memory().Read<uint64_t>(protocol + offsetof(EFI_LOADED_IMAGE_PROTOCOL, Unload));
  if (unload == 0) return EFI_UNSUPPORTED;
  const GuestCallResult result = p_.CallGuest(GuestAddress(unload), {handle});
  // A guest function that did not come back has no status to pass on, so the image is kept and the
  // caller gets EFI_ABORTED.
  if (!result.returned) return EFI_ABORTED;
  if (EFI_ERROR(result.value)) return result.value;
  // Looks the handle up again, so no iterator into images_ is held across the guest call.
  Free(handle);
  return EFI_SUCCESS;
}

void ImageServices::Free(uint64_t handle) {
  auto it = std::find_if(images_.begin(), images_.end(),
                         [&](const Started &s) { return s.handle == handle; });
  // An unknown handle, or one freed before, is ignored.
  if (it == images_.end()) return;
  const EFI_GUID liGuid = EFI_LOADED_IMAGE_PROTOCOL_GUID;
  const EFI_GUID dpGuid = EFI_LOADED_IMAGE_DEVICE_PATH_PROTOCOL_GUID;
  uint64_t path = 0;
  // images_ does not record the device path's address, which Uninstall needs, so it is asked for
  // here. If the protocol is no longer on the handle, this step is skipped.
  if (p_.protocols().HandleProtocol(handle, dpGuid, path) == EFI_SUCCESS) {
    p_.protocols().Uninstall(handle, dpGuid, path);
  }
  p_.protocols().Uninstall(handle, liGuid, it->protocol.value);
  p_.memoryMap().Release(it->image->base.value, it->image->size);
  // Must come before the erase, which invalidates the iterator. From here on IsUnloaded() is true
  // for the image.
  unloaded_.push_back(it->image);
  images_.erase(it);
}

std::vector<BoundService> ImageServices::Services() {
  using S = ImageServices;
  static constexpr ServiceRow<S> kRows[] = {
      {offsetof(EFI_BOOT_SERVICES, LoadImage), "LoadImage"},
      {offsetof(EFI_BOOT_SERVICES, StartImage), "StartImage"},
      {offsetof(EFI_BOOT_SERVICES, Exit), "Exit", &S::Exit},
      {offsetof(EFI_BOOT_SERVICES, UnloadImage), "UnloadImage", &S::UnloadImage},
      {offsetof(EFI_BOOT_SERVICES, ExitBootServices), "ExitBootServices"},
  };
  return BindRows(*this, kRows);
}

uint64_t ImageServices::Exit(ServiceCall &c, CallRecord &r) {
  r.args["ImageHandle"] = Hex(c.arg(0));
  r.args["ExitStatus"] = EfiStatusName(c.arg(1));
  // Checked after the arguments are recorded, so a refused call still shows its handle and status
  // in the trace. A refusal leaves exitStatus_ unchanged and the run going.
  if (c.arg(0) != running_) return EFI_INVALID_PARAMETER;
  exitStatus_ = c.arg(1);
  // Unwinds the image's stack: the run ends here, as the image returned.
  c.machine().Stop(OutcomeKind::Completed, "the image called Exit with " + EfiStatusName(c.arg(1)));
  return EFI_SUCCESS;
}

uint64_t ImageServices::UnloadImage(ServiceCall &c, CallRecord &r) {
  r.args["ImageHandle"] = Hex(c.arg(0));
  return Unload(c.arg(0));
}

// Copies the lists, but the entries hold pointers to LoadedImage objects, which must therefore
// outlive the snapshot.
void ImageServices::Save() { saved_ = {images_, unloaded_, running_, exitStatus_}; }

void ImageServices::Restore() {
  // Copies out of saved_ and leaves it intact, so one Save can serve several Restores. Images
  // freed since the Save are listed as loaded again.
  images_.assign(saved_.images.begin(), saved_.images.end());
  unloaded_.assign(saved_.unloaded.begin(), saved_.unloaded.end());
  running_ = saved_.running;
  exitStatus_ = saved_.exitStatus;
}

}  // namespace corvane::sim::uefi
