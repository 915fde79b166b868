// SPDX-License-Identifier: BSD-2-Clause
// LoadPSF1Font on the real loader: glyph counts by mode byte, what reaches
// the glyph buffer, and the fonts that give the kernel no font at all.
#include <gtest/gtest.h>

#include "Corvane.h"
#include "TestKernel.h"

namespace corvane::test {
namespace {

using sim::GuestAddress;

// Serves both as the key into bytesRead() and as the path to match in the call log, so it has to
// be spelled as the simulated file system records it.
const std::string kFontPath = "\\brix-light18.psf";

TEST(Font, GlyphCountFollowsTheModeByteExactly) {
  struct Case {
    uint8_t mode;
    unsigned glyphs;
  };
  // Mode 3 has bit 0 set and still expects 256 glyphs: a loader that tested the bit instead of
  // comparing the whole byte with 1 would pass the first three cases and fail the last.
  for (const Case c : {Case{0, 256}, Case{1, 512}, Case{2, 256}, Case{3, 256}}) {
    // The 64 bytes after the glyphs make an over-long read visible in the byte count checked
    // below.
    const PsfBuilder font{.mode = c.mode, .charsize = 16, .glyphs = c.glyphs, .trailingBytes = 64};
    LoaderRun r(WithKernel(TestKernel().build(), font.build()));
    ASSERT_TRUE(KernelEntered(r)) << "mode " << int(c.mode) << "\n" << r.Explain();
    EXPECT_NE(r.console().find(Printed("Found font! char size = 16\n\r")), std::string::npos);

    const KernelEntryState entry = EntryState(r);
    auto &mem = r.machine().memory();
    const auto record = mem.Read<PSF1Font>(GuestAddress(entry.rsi));
    const uint64_t glyphs = reinterpret_cast<uint64_t>(record.GlyphBuffer);
    const auto *block = r.uefi().pool().Find(glyphs);
    ASSERT_NE(block, nullptr);
    EXPECT_EQ(block->size, 16u * c.glyphs) << "mode " << int(c.mode);
    const auto header =
        mem.Read<PSF1Header>(GuestAddress(reinterpret_cast<uint64_t>(record.Header)));
    EXPECT_EQ(header.mode, c.mode);
    const auto bytes = mem.ReadVector(GuestAddress(glyphs), block->size);
    // The two ends of the buffer show a shifted or truncated copy. With 256 glyphs the last byte
    // is at 16 * 255 + 15 = 4095.
    const unsigned last = c.glyphs - 1;
    EXPECT_EQ(bytes[0], PsfBuilder::GlyphByte(0, 0));
    EXPECT_EQ(bytes[16 * last + 15], PsfBuilder::GlyphByte(last, 15));
    // For 256 glyphs this is 4 + 4096 = 4100; reading to the end of the file would give 4164.
    EXPECT_EQ(r.uefi().fileSystem()->bytesRead().at(kFontPath), 4u + 16u * c.glyphs)
        << "nothing after the glyphs is read";
    std::vector<uint64_t> positions;
    for (const auto &call : r.log().Of("EFI_FILE_PROTOCOL.SetPosition")) {
      if (call.path == kFontPath) positions.push_back(call.args["Position"]);
    }
    EXPECT_EQ(positions, std::vector<uint64_t>{4})
        << "the glyphs are read from just past the header";
  }
}

TEST(Font, KernelStartsWithoutAFontWhenThereIsNoneToUse) {
  struct Case {
    const char *name;
    std::vector<uint8_t> font;  // empty: no font file
    std::function<void(sim::uefi::UefiFaults &)> fault;
    uint64_t failedPoolSize = 0;  // the pool request the injected fault must hit
  };
  // The short file holds 100 * 16 = 1600 glyph bytes, fewer than the 4096 that even a 256-glyph
  // font of this charsize needs.
  const std::vector<Case> cases = {
      {"no font file", {}, {}},
      {"PSF2 magic", {0x72, 0xB5, 0x4A, 0x86, 0, 0, 0, 0, 32, 0, 0, 0}, {}},
      {"file shorter than its glyphs", PsfBuilder{.charsize = 16, .glyphs = 100}.build(), {}},
      {"short glyph read", TestFont(),
       [](auto &f) {
         f.shortReads.push_back({kFontPath, 2, 100});
       }},
      // Pool allocations: two by InitializeLib, the kernel's table, the font header, the glyphs.
      {"glyph pool fails", TestFont(), [](auto &f) { f.failAllocatePool = {5}; }, 4096},
  };
  for (const Case &c : cases) {
    LoaderScenario s = WithKernel(TestKernel().build(), c.font);
    if (c.fault) c.fault(s.config.faults);
    LoaderRun r(s);
    if (c.failedPoolSize != 0) {
      // The fault is chosen by its place in the allocation order. Comparing the size, 16 * 256 =
      // 4096, shows that it struck the glyph buffer; an allocation added earlier in the boot would
      // shift it to another request.
      for (const auto &call : r.log().Of("AllocatePool")) {
        if (call.result.contains("Fault")) {
          EXPECT_EQ(call.args["Size"], c.failedPoolSize) << c.name;
        }
      }
    }
    ASSERT_TRUE(KernelEntered(r)) << c.name << "\n" << r.Explain();
    EXPECT_EQ(EntryState(r).rsi, 0u) << c.name;
    // The three messages are searched for as one string, so output between them also fails the
    // case.
    EXPECT_NE(r.console().find(Printed(std::string(kLoaded) + kNoFont + kGopLocated)),
              std::string::npos)
        << c.name << "\n"
        << r.console();
  }
}

}  // namespace
}  // namespace corvane::test
