/*
 * Presents a list of display modes to guest drivers as a graphics output protocol. The constructor
 * lays out the protocol, its mode record and one information record in guest memory, with mode 0
 * current; Install then publishes the protocol. QueryMode hands out separate copies, while SetMode
 * rewrites the shared records in place through WriteMode.
 */
#include "dxe/GopProducer.h"

#include "Protocol/GraphicsOutput.h"
#include "dxe/Rows.h"

namespace corvane::sim::dxe {

namespace {

const ServiceRow<GopProducer> kRows[] = {
    {offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL, QueryMode), "QueryMode", &GopProducer::QueryMode},
    {offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL, SetMode), "SetMode", &GopProducer::SetMode},
    {offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL, Blt), "Blt"},
};

EFI_GRAPHICS_OUTPUT_MODE_INFORMATION Info(const uefi::GopModeSpec &m) {
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info{};
  info.HorizontalResolution = m.width;
  info.VerticalResolution = m.height;
  info.PixelFormat = PixelBltOnly;
  // A scan line length of 0 in the spec means no padding: width 1024 with 0 gives 1024 pixels per
  // line.
  info.PixelsPerScanLine = m.pixelsPerScanLine != 0 ? m.pixelsPerScanLine : m.width;
  return info;
}

}  // namespace

GopProducer::GopProducer(uefi::UefiPlatform &p, GopSpec spec) : p_(p), spec_(std::move(spec)) {
  protocol_ = BuildRows(p, *this, "EFI_GRAPHICS_OUTPUT_PROTOCOL.",
                        sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL), kRows);
  mode_ = p.AllocateFirmware(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE));
  info_ = p.AllocateFirmware(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION));
  // The protocol keeps this one address for good; WriteMode changes what lies there, so the
  // pointer never needs an update.
  p.memory().Write<uint64_t>(protocol_ + offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL, Mode), mode_.value);
  WriteMode(0);
}

void GopProducer::WriteMode(uint32_t current) {
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mode{};
  mode.MaxMode = static_cast<UINT32>(spec_.modes.size());
  mode.Mode = current;
  // Without modes this is skipped, leaving MaxMode 0, a null Info and SizeOfInfo 0. Info otherwise
  // holds a guest address in a host pointer type and must not be dereferenced here.
  if (current < spec_.modes.size()) {
    p_.memory().Write(info_, Info(spec_.modes[current]));
    mode.Info = reinterpret_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(info_.value);
    mode.SizeOfInfo = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  }
  p_.memory().Write(mode_, mode);
}

void GopProducer::Install() {
  const EFI_GUID gop = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
  p_.protocols().install(handle_, gop, protocol_.value);
}

// (This, ModeNumber, SizeOfInfo*, Info**)
uint64_t GopProducer::QueryMode(ServiceCall &c, uefi::CallRecord &r) {
  const uint32_t mode = c.arg32(1);
  r.args["ModeNumber"] = mode;
  if (c.arg(0) != protocol_.value || c.arg(2) == 0 || c.arg(3) == 0 || mode >= spec_.modes.size())
    return EFI_INVALID_PARAMETER;
  // The argument checks come first, so a bad call gets EFI_INVALID_PARAMETER even for the failing
  // mode. An empty queryFails equals no mode.
  if (spec_.queryFails == mode) return EFI_DEVICE_ERROR;
  uint64_t copy = 0;
  if (EFI_ERROR(p_.pool().allocate(EfiBootServicesData,
                                   sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION), copy)))
    return EFI_OUT_OF_RESOURCES;
  p_.memory().Write(GuestAddress(copy), Info(spec_.modes[mode]));
  c.memory().Write<uint64_t>(c.argAddress(2), sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION));
  c.memory().Write<uint64_t>(c.argAddress(3), copy);
  r.result["Info"] = uefi::Hex(copy);
  r.result["Resolution"] =
      std::to_string(spec_.modes[mode].width) + "x" + std::to_string(spec_.modes[mode].height);
  return EFI_SUCCESS;
}

uint64_t GopProducer::SetMode(ServiceCall &c, uefi::CallRecord &r) {
  const uint32_t mode = c.arg32(1);
  r.args["ModeNumber"] = mode;
  if (c.arg(0) != protocol_.value) return EFI_INVALID_PARAMETER;
  // An unknown mode gets a different status here than in QueryMode, and the current mode stays as
  // it was.
  if (mode >= spec_.modes.size()) return EFI_UNSUPPORTED;
  WriteMode(mode);
  return EFI_SUCCESS;
}

}  // namespace corvane::sim::dxe
