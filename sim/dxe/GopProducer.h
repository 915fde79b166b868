// A graphics output protocol as a graphics driver of the DXE phase installs
// it, for drivers that only read its modes: any number of modes (none gives
// MaxMode 0), QueryMode giving a pool copy of a mode's information, or
// EFI_DEVICE_ERROR for the one mode the scenario makes fail. It has no
// framebuffer (PixelBltOnly); SetMode switches the current mode. Several
// producers may live side by side, each on its own handle, installed when
// the scenario says.
#pragma once

#include <optional>
#include <vector>

#include "uefi/UefiPlatform.h"

namespace corvane::sim::dxe {

struct GopSpec {
  std::vector<uefi::GopModeSpec> modes;
  std::optional<uint32_t> queryFails;  // QueryMode of this mode fails
};

class GopProducer {
 public:
  GopProducer(uefi::UefiPlatform &platform, GopSpec spec);
  // Installs the protocol on a new handle; notify functions of registrations
  // for it run now, at their TPL.
  void Install();
  bool installed() const { return handle_ != 0; }
  uint64_t handle() const { return handle_; }
  GuestAddress protocol() const { return protocol_; }
  const GopSpec &spec() const { return spec_; }

  uint64_t QueryMode(ServiceCall &c, uefi::CallRecord &r);
  uint64_t SetMode(ServiceCall &c, uefi::CallRecord &r);

 private:
  void WriteMode(uint32_t current);

  uefi::UefiPlatform &p_;
  GopSpec spec_;
  uint64_t handle_ = 0;
  GuestAddress protocol_, mode_, info_;
};

}  // namespace corvane::sim::dxe
