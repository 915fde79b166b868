// SPDX-License-Identifier: BSD-2-Clause
// LoadPSF1Font and InitializeGOP.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>

#include "FakeFirmware.h"
#include "Font.h"
#include "Gop.h"

namespace {

// A null directory makes LoadPSF1Font look in the volume root, which is the Fw.RootFiles map that
// the tests fill.
PSF1Font *LoadFont(FakeFirmware &Fw) {
  return LoadPSF1Font(nullptr, Utf16(u"brix-light18.psf"), Fw.ImageHandle(), Fw.SystemTable());
}

TEST(LoadPSF1Font, ReadsTheHeaderCopyAndExactlyTheGlyphsThatTheModeByteGives) {
  struct Case {
    uint8_t Mode, Charsize;
    UINTN Glyphs;
  };
  // Only the exact mode value 1 selects 512 glyphs.
  const Case Cases[] = {
      {0x00, 16, 256}, {0x01, 16, 512}, {0x02, 18, 256}, {0x03, 16, 256}, {0x05, 8, 256}};
  for (const Case &C : Cases) {
    FakeFirmware Fw;
    // A trailing Unicode table is present; it must not be read.
    Fw.RootFiles[u"brix-light18.psf"] = Psf1Font(C.Mode, C.Charsize, C.Glyphs, 300);
    PSF1Font *Font = LoadFont(Fw);
    ASSERT_NE(Font, nullptr) << "mode " << int(C.Mode);
    // The size comes from the header's charsize and the glyph count, not from the file: 16 * 512 =
    // 8192 for mode 1, 18 * 256 = 4608 for mode 2.
    const UINTN GlyphBytes = C.Charsize * C.Glyphs;
    // The order of the allocations counts too: header, glyphs, then the record that points to
    // both. The pool failure cases of the next test rely on the same order.
    EXPECT_EQ(Fw.PoolSizes, (std::vector<UINTN>{4, GlyphBytes, 16})) << "mode " << int(C.Mode);
    for (EFI_MEMORY_TYPE Type : Fw.PoolTypes) EXPECT_EQ(Type, EfiLoaderData);
    EXPECT_EQ(Font->Header->mode, C.Mode);
    EXPECT_EQ(Font->Header->charsize, C.Charsize);
    EXPECT_EQ(std::memcmp(Font->Header, Fw.RootFiles[u"brix-light18.psf"].data(), 4), 0);
    EXPECT_EQ(
        std::memcmp(Font->GlyphBuffer, Fw.RootFiles[u"brix-light18.psf"].data() + 4, GlyphBytes),
        0);
    // For mode 2 the position must stop at 4 + 4608 = 4612, which leaves the 300 trailing bytes
    // unread.
    EXPECT_EQ(Fw.Opened(u"brix-light18.psf")->Position, 4 + GlyphBytes)
        << "nothing after the glyphs is read";
  }
}

TEST(LoadPSF1Font, GivesNullForAnAbsentWrongOrIncompleteFont) {
  struct Case {
    const char *Name;
    std::function<void(FakeFirmware &)> Setup;
  };
  // A complete font, so that the cases which use it can fail only through the fault they add
  // afterwards.
  auto Font = [](FakeFirmware &Fw) { Fw.RootFiles[u"brix-light18.psf"] = Psf1Font(0x02, 18, 256); };
  const Case Cases[] = {
      {"absent", [](FakeFirmware &) {}},
      {"PSF2 magic",
       [](FakeFirmware &Fw) {
         Fw.RootFiles[u"brix-light18.psf"] = {0x72, 0xB5, 0x4A, 0x86, 0, 0, 0, 0};
       }},
      {"second magic byte wrong",
       [](FakeFirmware &Fw) {
         // The first magic byte is right here, so a check of that byte alone would let this file
         // through.
         Fw.RootFiles[u"brix-light18.psf"] = {0x36, 0x05, 0, 8};
       }},
      {"shorter than its glyphs",
       [](FakeFirmware &Fw) {
         // The file holds 256 * 16 = 4096 glyph bytes, but mode 1 calls for 8192, so the glyph
         // read comes up short.
         Fw.RootFiles[u"brix-light18.psf"] = Psf1Font(0x01, 16, 256);
       }},  // 512 promised
      {"shorter than its header",
       [](FakeFirmware &Fw) {
         // The magic is complete, yet only two of the four header bytes exist.
         Fw.RootFiles[u"brix-light18.psf"] = {0x36, 0x04};
       }},
      {"Read fails",
       [&](FakeFirmware &Fw) {
         Font(Fw);
         Fw.FilesFailRead = true;
       }},
      {"SetPosition fails",
       [&](FakeFirmware &Fw) {
         Font(Fw);
         Fw.FilesFailSetPosition = true;
       }},
      {"header pool fails",
       [&](FakeFirmware &Fw) {
         Font(Fw);
         Fw.FailPoolAllocation = 1;
       }},
      {"glyph pool fails",
       [&](FakeFirmware &Fw) {
         Font(Fw);
         Fw.FailPoolAllocation = 2;
       }},
      {"record pool fails",
       [&](FakeFirmware &Fw) {
         Font(Fw);
         Fw.FailPoolAllocation = 3;
       }},
  };
  for (const Case &C : Cases) {
    FakeFirmware Fw;
    C.Setup(Fw);
    EXPECT_EQ(LoadFont(Fw), nullptr) << C.Name;
  }
}

TEST(InitializeGOP, CopiesTheCurrentModesGeometryIncludingPaddedLines) {
  FakeFirmware Fw;
  Framebuffer *Fb = InitializeGOP();
  ASSERT_NE(Fb, nullptr);
  EXPECT_EQ(Fw.Console, "GOP located!\n\r");
  EXPECT_EQ(Fb->Base, 0x80000000u);
  // The size follows the scan line and not the visible width: 1056 * 768 * 4 = 3244032 bytes, with
  // 32 padding pixels in each line.
  EXPECT_EQ(Fb->Size, 1056u * 768 * 4);
  EXPECT_EQ(Fb->Width, 1024u);
  EXPECT_EQ(Fb->Height, 768u);
  EXPECT_EQ(Fb->PixelsPerScanline, 1056u);
}

TEST(InitializeGOP, GivesNullAndLeavesTheRecordWhenThereIsNoGop) {
  Framebuffer *Record;
  {
    // The first firmware ends with this block, while the record must stay readable after it.
    FakeFirmware Fw;
    Record = InitializeGOP();
    ASSERT_NE(Record, nullptr);
  }
  FakeFirmware Fw;
  Fw.HasGop = false;
  // Differs from the 1024 of the first call, so a failed call that still copied the geometry would
  // show up in Record->Width.
  Fw.GopInfo.HorizontalResolution = 640;
  EXPECT_EQ(InitializeGOP(), nullptr);
  EXPECT_EQ(Fw.Console, "FATAL ERROR: Unable to locate GOP\n\r");
  EXPECT_EQ(Record->Width, 1024u);
}

}  // namespace
