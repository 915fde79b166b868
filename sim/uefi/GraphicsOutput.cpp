// SPDX-License-Identifier: BSD-2-Clause
#include "GraphicsOutput.h"

#include <png.h>

#include <charconv>
#include <cstdio>
#include <stdexcept>

#include "Protocol/GraphicsOutput.h"

namespace corvane::sim::uefi {

namespace {

// One of a mode's numbers: decimal digits only (no sign, no space), 1 to
// kMaxGopDimension, so that no size computed from a mode can wrap.
uint32_t ModeNumber(const std::string &mode, std::string_view what, std::string_view text) {
  // Starts at 0, which the range check below refuses. from_chars takes no leading space and, for
  // an unsigned type, no minus sign.
  uint32_t value = 0;
  const auto [stop, ec] = std::from_chars(text.data(), text.data() + text.size(), value);
  // Comparing stop with the end of the text refuses trailing characters: the height "768x2" parses
  // as 768 but stops at the x. A number too large for 32 bits comes back as an error in ec.
  if (text.empty() || text.front() == '+' || ec != std::errc() ||
      stop != text.data() + text.size() || value == 0 || value > kMaxGopDimension) {
    throw std::invalid_argument("graphics mode \"" + mode + "\": the " + std::string(what) +
                                " \"" + std::string(text) + "\" is not a number from 1 to " +
                                std::to_string(kMaxGopDimension));
  }
  return value;
}

}  // namespace

// Cuts the text at its commas and each part at its x and its optional slash. The first bad part
// throws, so the caller gets the whole list or nothing.
std::vector<GopModeSpec> ParseGopModes(const std::string &text) {
  std::vector<GopModeSpec> modes;
  size_t at = 0;
  // The bound includes text.size() so that an empty text, or the empty part after a trailing
  // comma, still gets a pass and is refused for having no x. "800x600," has its second pass at 8,
  // which equals the size.
  while (at <= text.size()) {
    const size_t comma = text.find(',', at);
    const std::string part =
        text.substr(at, comma == std::string::npos ? std::string::npos : comma - at);
    const size_t x = part.find('x');
    if (x == std::string::npos)
      throw std::invalid_argument("graphics mode \"" + part + "\" is not WxH or WxH/PPS");
    // Searching from the x leaves an earlier slash inside the width text, where ModeNumber refuses
    // it.
    const size_t slash = part.find('/', x);
    const std::string_view view = part;
    const uint32_t w = ModeNumber(part, "width", view.substr(0, x));
    // For "1024x768/1056" x is 4 and slash is 8, so the count is 8 - 5 = 3 and gives "768".
    // Without a slash the count is huge, and substr clamps it to the end of the part.
    const uint32_t h = ModeNumber(part, "height", view.substr(x + 1, slash - std::min(slash, x + 1)));
    // Without a slash the scanline has no padding and is as long as the width. A written 0 does
    // not get this meaning, since ModeNumber refuses it.
    const uint32_t pps =
        slash == std::string::npos ? w : ModeNumber(part, "pixels per scanline", view.substr(slash + 1));
    if (pps < w) {
      throw std::invalid_argument("graphics mode \"" + part +
                                  "\" has fewer pixels per scanline than its width");
    }
    modes.push_back({w, h, pps});
    if (comma == std::string::npos) break;
    at = comma + 1;
  }
  return modes;
}

void GraphicsOutput::Check(const GopSpec &spec) {
  if (spec.modes.empty() && !spec.bltOnly)
    throw std::invalid_argument("the graphics output protocol needs at least one mode");
  // Pixels per scanline of 0 passes here and stands for "same as the width"; the constructor
  // replaces it.
  for (const GopModeSpec &m : spec.modes) {
    if (m.width == 0 || m.height == 0 || m.width > kMaxGopDimension ||
        m.height > kMaxGopDimension || m.pixelsPerScanLine > kMaxGopDimension ||
        (m.pixelsPerScanLine != 0 && m.pixelsPerScanLine < m.width)) {
      throw std::invalid_argument("graphics mode " + std::to_string(m.width) + "x" +
                                  std::to_string(m.height) + " is not a usable mode");
    }
  }
  // An empty list gets this far only when blit-only, and then 0 is the one accepted current mode.
  if (spec.mode >= spec.modes.size() && !(spec.modes.empty() && spec.mode == 0)) {
    throw std::invalid_argument("graphics mode " + std::to_string(spec.mode) +
                                " does not exist (there are " + std::to_string(spec.modes.size()) +
                                ")");
  }
}

GraphicsOutput::GraphicsOutput(UefiPlatform &p, const GopSpec &spec)
    : p_(p), modes_(spec.modes), failQueryMode_(spec.failQueryMode), bltOnly_(spec.bltOnly) {
  // Runs before the numbers are used: the size computation below relies on the dimension bound,
  // and SetCurrent on a current mode that is in range.
  Check(spec);
  for (GopModeSpec &m : modes_) {
    // From here on the stored modes carry a real scanline length, so the other methods can
    // multiply by it without testing for 0.
    if (m.pixelsPerScanLine == 0) m.pixelsPerScanLine = m.width;
    // Keeps the largest size of the list, so that SetMode can switch without a new allocation. The
    // product is taken in 64 bits: 65535 x 65535 x 4 is 17,179,344,900, beyond 32 bits.
    frameBufferBytes_ =
        std::max<uint64_t>(frameBufferBytes_, uint64_t{m.pixelsPerScanLine} * m.height * 4);
  }

  if (bltOnly_) {
    frameBufferBytes_ = 0;
  } else {
    // The framebuffer: firmware-owned memory that no allocation can take.
    uint64_t base = 0;
    // Rounds up to whole pages: an 800x600 mode needs 1,920,000 bytes, which is 468.75 pages of
    // 4096 bytes and becomes 469.
    const uint64_t pages = (frameBufferBytes_ + kPageSize - 1) / kPageSize;
    // The allocation serves to find a free range; Reserve below then enters the same range as
    // EfiMemoryMappedIO.
    if (EFI_ERROR(
            p.memoryMap().AllocatePages(AllocateAnyPages, EfiBootServicesData, pages, base))) {
      throw SimError("no room for a framebuffer of " + std::to_string(frameBufferBytes_) +
                     " bytes");
    }
    p.memoryMap().Reserve(base, pages * kPageSize, EfiMemoryMappedIO);
    frameBuffer_ = GuestAddress(base);
  }

  // Both records are allocated once and rewritten in place by SetCurrent, so the addresses a guest
  // has read from the protocol stay the same across mode changes.
  info_ = p.AllocateFirmware(sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION));
  modeRecord_ = p.AllocateFirmware(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE));

  using S = GraphicsOutput;
  static constexpr ServiceRow<S> kRows[] = {
      {offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL, QueryMode), "QueryMode", &S::QueryMode},
      {offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL, SetMode), "SetMode", &S::SetMode},
      {offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL, Blt), "Blt"},
  };
  protocol_ = p.tables().Build(sizeof(EFI_GRAPHICS_OUTPUT_PROTOCOL), *this, kRows,
                               "EFI_GRAPHICS_OUTPUT_PROTOCOL.");
  // Mode is a data pointer and not a service, so it has no row above and is written by hand into
  // the built table.
  p.memory().Write<uint64_t>(protocol_ + offsetof(EFI_GRAPHICS_OUTPUT_PROTOCOL, Mode),
                             modeRecord_.value);
  // Must come last: it writes to info_ and modeRecord_ and puts the framebuffer address in the
  // record.
  SetCurrent(spec.mode);
}

// The handle stays 0 until this runs. The count is read on both sides of InstallProtocol because
// the notify functions run guest code inside that call.
void GraphicsOutput::Install() {
  const EFI_GUID gop = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
  const uint64_t before = p_.machine().instructionCount();
  handle_ = p_.InstallProtocol(gop, protocol_);
  installInstructions_ = p_.machine().instructionCount() - before;
}

// Arguments are the protocol, the mode number, and the two guest addresses that receive the size
// and the information pointer. With an empty mode list every number is out of range and refused.
uint64_t GraphicsOutput::QueryMode(ServiceCall &c, CallRecord &r) {
  const uint32_t mode = c.arg32(1);
  r.args["ModeNumber"] = mode;
  if (c.arg(0) != protocol_.value || c.arg(2) == 0 || c.arg(3) == 0 || mode >= modes_.size()) {
    return EFI_INVALID_PARAMETER;
  }
  // Comes after the argument checks, so a malformed call still gets EFI_INVALID_PARAMETER. An
  // unset failQueryMode_ equals no mode number.
  if (failQueryMode_ == mode) {
    r.result["Fault"] = "injected";
    return EFI_DEVICE_ERROR;
  }
  // A separate copy per successful call, because the UEFI caller is expected to free it; handing
  // out info_ would let the guest free the record that the Mode structure points to.
  uint64_t copy = 0;
  if (EFI_ERROR(p_.pool().Allocate(EfiBootServicesData,
                                   sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION), copy))) {
    return EFI_OUT_OF_RESOURCES;
  }
  InfoRecord(modes_[mode], GuestAddress(copy));
  // The outputs are written once nothing can be refused any more, so the error returns above leave
  // the guest's variables as they were.
  c.memory().Write<uint64_t>(c.argAddress(2), sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION));
  c.memory().Write<uint64_t>(c.argAddress(3), copy);
  r.result["Info"] = Hex(copy);
  r.result["Resolution"] =
      std::to_string(modes_[mode].width) + "x" + std::to_string(modes_[mode].height);
  return EFI_SUCCESS;
}

uint64_t GraphicsOutput::SetMode(ServiceCall &c, CallRecord &r) {
  const uint32_t mode = c.arg32(1);
  r.args["ModeNumber"] = mode;
  if (c.arg(0) != protocol_.value) return EFI_INVALID_PARAMETER;
  if (mode >= modes_.size()) return EFI_UNSUPPORTED;
  // Updates the records before the clear. The fill covers the whole buffer, sized for the largest
  // mode, and also runs when the guest sets the mode it already has.
  SetCurrent(mode);
  if (!bltOnly_) p_.memory().Fill(frameBuffer_, frameBufferBytes_, 0);
  return EFI_SUCCESS;
}

// Shared by QueryMode, which passes a pool copy, and SetCurrent, which passes the permanent
// record, so both describe a mode alike.
GuestAddress GraphicsOutput::InfoRecord(const GopModeSpec &m, GuestAddress at) const {
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION info{};
  info.Version = 0;
  info.HorizontalResolution = m.width;
  info.VerticalResolution = m.height;
  info.PixelFormat = bltOnly_ ? PixelBltOnly : PixelBlueGreenRedReserved8BitPerColor;
  info.PixelsPerScanLine = m.pixelsPerScanLine;
  p_.memory().Write(at, info);
  return at;
}

void GraphicsOutput::SetCurrent(uint32_t mode) {
  // Set before frameBufferSize() is called below, which computes from current_.
  current_ = mode;
  EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE record{};
  record.MaxMode = static_cast<UINT32>(modes_.size());
  record.Mode = mode;
  if (mode < modes_.size()) {  // MaxMode 0 has no current mode to describe
    InfoRecord(modes_[mode], info_);
    // The value is a guest address stored in a host pointer type to fit the structure; the host
    // must not dereference it.
    record.Info = reinterpret_cast<EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *>(info_.value);
    record.SizeOfInfo = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  }
  record.FrameBufferBase = frameBuffer_.value;
  record.FrameBufferSize = frameBufferSize();
  p_.memory().Write(modeRecord_, record);
}

// The size of the current mode, not of the allocation. With 1024x768/1056 and 800x600 the buffer
// holds 3,244,032 bytes, but this gives 1,920,000 while the second is current.
uint64_t GraphicsOutput::frameBufferSize() const {
  if (bltOnly_) return 0;
  const GopModeSpec &m = modes_[current_];
  return uint64_t{m.pixelsPerScanLine} * m.height * 4;
}

std::vector<uint8_t> GraphicsOutput::VisibleRgb() const {
  if (bltOnly_) return {};
  const GopModeSpec &m = modes_[current_];
  std::vector<uint8_t> rgb;
  rgb.reserve(uint64_t{m.width} * m.height * 3);
  for (uint32_t y = 0; y < m.height; ++y) {
    // Rows start a scanline apart but only the visible width is read: at 1024x768/1056 the step is
    // 4224 bytes and the read 4096, which drops the padding.
    const auto line = p_.memory().ReadVector(frameBuffer_ + uint64_t{y} * m.pixelsPerScanLine * 4,
                                             uint64_t{m.width} * 4);
    for (uint32_t x = 0; x < m.width; ++x) {
      rgb.push_back(line[4 * x + 2]);  // BGRX in memory
      rgb.push_back(line[4 * x + 1]);
      rgb.push_back(line[4 * x + 0]);
    }
  }
  return rgb;
}

void GraphicsOutput::WritePng(const std::string &path) const {
  if (bltOnly_) throw std::runtime_error(path + ": a blit-only GOP has no framebuffer to write");
  const GopModeSpec &m = modes_[current_];
  // Collected before the file is opened, and before setjmp, so that a jump back from libpng does
  // not bypass the vector's destructor.
  const std::vector<uint8_t> rgb = VisibleRgb();
  FILE *out = fopen(path.c_str(), "wb");
  if (out == nullptr) throw std::runtime_error(path + ": cannot write the screenshot");
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  // setjmp returns 0 at first; an error in a later libpng call jumps back here with a nonzero
  // value and takes the same cleanup path. png_destroy_write_struct accepts null structures, so
  // the two creation failures can share it.
  if (png == nullptr || info == nullptr || setjmp(png_jmpbuf(png))) {
    png_destroy_write_struct(&png, &info);
    fclose(out);
    throw std::runtime_error(path + ": cannot encode the screenshot");
  }
  png_init_io(png, out);
  png_set_IHDR(png, info, m.width, m.height, 8, PNG_COLOR_TYPE_RGB, PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  for (uint32_t y = 0; y < m.height; ++y) {
    // VisibleRgb packs its rows without padding, so row y starts at y x width x 3.
    png_write_row(png, const_cast<png_bytep>(rgb.data() + uint64_t{y} * m.width * 3));
  }
  png_write_end(png, nullptr);
  png_destroy_write_struct(&png, &info);
  // Buffered bytes may reach the disk only now, so a full disk can first show up as a failing
  // fclose.
  if (fclose(out) != 0) throw std::runtime_error(path + ": cannot write the screenshot");
}

}  // namespace corvane::sim::uefi
