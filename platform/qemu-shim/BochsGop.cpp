// SPDX-License-Identifier: BSD-2-Clause
#include "BochsGop.h"

#include "Hardware.h"

namespace {

// Register access takes two port writes: the index port selects a VBE register, then the data port
// carries its 16-bit value.
constexpr uint16_t VBE_INDEX = 0x1CE;
constexpr uint16_t VBE_DATA = 0x1CF;
enum VbeRegister : uint16_t {
  XRES = 1,
  YRES = 2,
  BPP = 3,
  ENABLE = 4,
  VIRT_WIDTH = 6,
  VIRT_HEIGHT = 7,
  // Counted in units of 64 KiB: a reading of 256 means 16 MiB.
  VIDEO_MEMORY_64K = 0xA
};
constexpr uint16_t VBE_ENABLED = 0x01;
constexpr uint16_t VBE_LFB_ENABLED = 0x40;

constexpr UINT32 kModeCount = sizeof(kBochsModes) / sizeof(kBochsModes[0]);

// The protocol object points at mMode, and SetMode points mMode at an entry of mInfo, so these
// stay static for as long as a caller may hold the protocol.
EFI_GRAPHICS_OUTPUT_PROTOCOL mGop;
EFI_GRAPHICS_OUTPUT_PROTOCOL_MODE mMode;
EFI_GRAPHICS_OUTPUT_MODE_INFORMATION mInfo[kModeCount];
UINT64 mVram;
UINT64 mVramSize;

void VbeWrite(uint16_t Index, uint16_t Value) {
  OutWord(VBE_INDEX, Index);
  OutWord(VBE_DATA, Value);
}
uint16_t VbeRead(uint16_t Index) {
  OutWord(VBE_INDEX, Index);
  return InWord(VBE_DATA);
}

EFI_STATUS EFIAPI QueryMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *, UINT32 ModeNumber, UINTN *SizeOfInfo,
                            EFI_GRAPHICS_OUTPUT_MODE_INFORMATION **Info) {
  if (ModeNumber >= kModeCount || SizeOfInfo == nullptr || Info == nullptr)
    return EFI_INVALID_PARAMETER;
  // The caller owns the block and frees it with FreePool, so it is a pool
  // copy of the table's entry, never the entry itself.
  EFI_GRAPHICS_OUTPUT_MODE_INFORMATION *Copy = nullptr;
  EFI_STATUS Status = BS->AllocatePool(EfiBootServicesData, sizeof(*Copy),
                                       reinterpret_cast<void **>(&Copy));
  if (EFI_ERROR(Status)) return Status;
  *Copy = mInfo[ModeNumber];
  *SizeOfInfo = sizeof(*Copy);
  *Info = Copy;
  return EFI_SUCCESS;
}

// The mode number and the memory size are checked before the first register write, so a refusal on
// either leaves the display as it was. mMode changes only after the device has confirmed the new
// geometry.
EFI_STATUS EFIAPI SetMode(EFI_GRAPHICS_OUTPUT_PROTOCOL *, UINT32 ModeNumber) {
  if (ModeNumber >= kModeCount) return EFI_UNSUPPORTED;
  const EFI_GRAPHICS_OUTPUT_MODE_INFORMATION &Info = mInfo[ModeNumber];
  // Four bytes per pixel, padding included, multiplied in 64 bits: 1024 x 768 unpadded needs
  // 3145728 bytes.
  if (uint64_t{Info.PixelsPerScanLine} * Info.VerticalResolution * 4 > mVramSize)
    return EFI_UNSUPPORTED;

  // The display is disabled first because the device takes a new resolution and depth only while
  // VBE is off.
  VbeWrite(ENABLE, 0);
  VbeWrite(XRES, static_cast<uint16_t>(Info.HorizontalResolution));
  VbeWrite(YRES, static_cast<uint16_t>(Info.VerticalResolution));
  VbeWrite(BPP, 32);
  VbeWrite(ENABLE, VBE_ENABLED | VBE_LFB_ENABLED);
  // Enabling resets the virtual width to XRES; a wider one pads each line.
  VbeWrite(VIRT_WIDTH, static_cast<uint16_t>(Info.PixelsPerScanLine));
  // The device may adjust a width it cannot use, so the registers are read back. A different line
  // length would make the published PixelsPerScanLine wrong and skew what callers draw.
  uint16_t Xres = VbeRead(XRES), VirtualWidth = VbeRead(VIRT_WIDTH);
  if (VirtualWidth != Info.PixelsPerScanLine || Xres != Info.HorizontalResolution) {
    char Msg[] = "shim: vbe readback xres=0000 virt=0000\n";
    for (int I = 0; I < 4; ++I) {
      Msg[23 + I] = "0123456789abcdef"[(Xres >> (12 - 4 * I)) & 0xF];
      Msg[33 + I] = "0123456789abcdef"[(VirtualWidth >> (12 - 4 * I)) & 0xF];
    }
    DebugWrite(Msg);
    return EFI_DEVICE_ERROR;
  }
  // Unblank: reset the attribute controller flip-flop, then set its palette
  // address source bit.
  (void)InByte(0x3DA);
  OutByte(0x3C0, 0x20);

  mMode.Mode = ModeNumber;
  mMode.Info = &mInfo[ModeNumber];
  mMode.SizeOfInfo = sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION);
  mMode.FrameBufferBase = mVram;
  mMode.FrameBufferSize = UINTN{Info.PixelsPerScanLine} * Info.VerticalResolution * 4;
  // Clear the visible lines (and their padding) to black.
  auto *Pixels = reinterpret_cast<volatile UINT32 *>(mVram);
  for (UINTN I = 0; I < mMode.FrameBufferSize / 4; ++I) Pixels[I] = 0;
  return EFI_SUCCESS;
}

// Callers have to draw through FrameBufferBase, as no block transfer is offered.
EFI_STATUS EFIAPI Blt(EFI_GRAPHICS_OUTPUT_PROTOCOL *, EFI_GRAPHICS_OUTPUT_BLT_PIXEL *,
                      EFI_GRAPHICS_OUTPUT_BLT_OPERATION, UINTN, UINTN, UINTN, UINTN, UINTN, UINTN,
                      UINTN) {
  return EFI_UNSUPPORTED;
}

// Looks at function 0 of 32 devices on each of buses 0 to 3. Bus and Device are the loop counters
// themselves, so they name the device only when the result is true.
bool FindVga(uint32_t &Bus, uint32_t &Device) {
  for (Bus = 0; Bus < 4; ++Bus) {
    for (Device = 0; Device < 32; ++Device) {
      // The dword at offset 0 has the device ID in its upper half and the vendor ID in its lower.
      if (PciRead32(Bus, Device, 0, 0) == 0x11111234u) return true;
    }
  }
  return false;
}

}  // namespace

// Has to succeed before SetMode is called, which relies on the mode table and memory size filled
// here. No mode is set yet, so the frame buffer fields of mMode wait for SetMode.
bool BochsGopInit(UINT32 ScanlinePixels) {
  uint32_t Bus, Device;
  if (!FindVga(Bus, Device)) return false;
  // Memory and I/O decoding on; BAR0 is the linear framebuffer.
  PciWrite32(Bus, Device, 0, 0x04, PciRead32(Bus, Device, 0, 0x04) | 0x3);
  // The low four bits of a memory BAR are flags, not address.
  mVram = PciRead32(Bus, Device, 0, 0x10) & ~uint64_t{0xF};
  mVramSize = uint64_t{VbeRead(VIDEO_MEMORY_64K)} * 64 * 1024;

  for (UINT32 I = 0; I < kModeCount; ++I) {
    EFI_GRAPHICS_OUTPUT_MODE_INFORMATION &Info = mInfo[I];
    Info.Version = 0;
    Info.HorizontalResolution = kBochsModes[I].Width;
    Info.VerticalResolution = kBochsModes[I].Height;
    Info.PixelFormat = PixelBlueGreenRedReserved8BitPerColor;
    Info.PixelInformation = {};
    // With ScanlinePixels 1100, the 640, 800 and 1024 wide modes get lines of 1100 pixels, while
    // both 1280 wide modes keep 1280.
    Info.PixelsPerScanLine =
        ScanlinePixels >= kBochsModes[I].Width ? ScanlinePixels : kBochsModes[I].Width;
  }
  mMode.MaxMode = kModeCount;
  mGop.QueryMode = QueryMode;
  mGop.SetMode = SetMode;
  mGop.Blt = Blt;
  mGop.Mode = &mMode;
  return true;
}

EFI_GRAPHICS_OUTPUT_PROTOCOL *BochsGop() { return &mGop; }
