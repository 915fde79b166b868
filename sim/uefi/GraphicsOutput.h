// SPDX-License-Identifier: BSD-2-Clause
// EFI_GRAPHICS_OUTPUT_PROTOCOL with a configurable list of modes (width,
// height, pixels per scanline; 32-bit BGRX pixels) and a real framebuffer in
// guest memory, large enough for every mode and taken in the memory map.
// QueryMode gives a pool copy of a mode's information, as firmware does, or
// fails with EFI_DEVICE_ERROR for the one mode a scenario chose; SetMode
// switches mode and clears the screen. The visible part of the framebuffer
// can be written out as a PNG. A platform may hold several, each on its own
// handle. A blit-only GOP has no framebuffer, reports PixelBltOnly and may
// have no modes at all (MaxMode 0, no current mode information).
#pragma once

#include <optional>
#include <string>
#include <vector>

#include "uefi/UefiPlatform.h"

namespace corvane::sim::uefi {

class GraphicsOutput {
 public:
  // Throws std::invalid_argument (see Check).
  GraphicsOutput(UefiPlatform &platform, const GopSpec &spec);
  // Throws std::invalid_argument for an empty list (unless blit-only), a
  // mode of zero size, pixels per scanline below the width, or a current
  // mode out of range.
  static void Check(const GopSpec &spec);
  // Puts the protocol on its new handle (protocol notify functions run).
  void Install();
  // Guest instructions the notify functions ran while Install put it there.
  uint64_t installInstructions() const { return installInstructions_; }

  GuestAddress protocol() const { return protocol_; }
  uint64_t handle() const { return handle_; }
  uint32_t currentMode() const { return current_; }
  const GopModeSpec &mode() const { return modes_[current_]; }  // not for MaxMode 0
  GuestAddress frameBufferBase() const { return frameBuffer_; }
  uint64_t frameBufferSize() const;

  // The visible pixels of the current mode as RGB rows (none when blit-only).
  std::vector<uint8_t> VisibleRgb() const;
  // Throws std::runtime_error naming the file when it cannot be written, or
  // when there is no framebuffer to write.
  void WritePng(const std::string &path) const;

  // A platform snapshot's part: the current mode (its records and the
  // framebuffer are guest memory, which the machine's snapshot covers).
  void Save() { savedMode_ = current_; }
  void Restore() { current_ = savedMode_; }

 private:
  uint64_t QueryMode(ServiceCall &c, CallRecord &r);
  uint64_t SetMode(ServiceCall &c, CallRecord &r);
  void SetCurrent(uint32_t mode);
  GuestAddress InfoRecord(const GopModeSpec &mode, GuestAddress at) const;

  UefiPlatform &p_;
  std::vector<GopModeSpec> modes_;
  uint32_t current_ = 0;
  std::optional<uint32_t> failQueryMode_;
  bool bltOnly_ = false;
  uint64_t installInstructions_ = 0;
  uint64_t handle_ = 0;
  GuestAddress protocol_, modeRecord_, info_, frameBuffer_;
  uint64_t frameBufferBytes_ = 0;
  uint32_t savedMode_ = 0;
};

// The largest width, height and pixels per scanline of a mode. With these
// bounds a framebuffer's size (pixels per scanline x height x 4) cannot wrap.
inline constexpr uint32_t kMaxGopDimension = 65535;

// "1024x768/1056,800x600": modes for --gop, each number 1 to
// kMaxGopDimension. Throws std::invalid_argument naming the part that is
// wrong.
std::vector<GopModeSpec> ParseGopModes(const std::string &text);

}  // namespace corvane::sim::uefi
