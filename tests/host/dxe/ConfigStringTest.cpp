// SPDX-License-Identifier: BSD-2-Clause
#include "dxe/ConfigString.h"

#include <gtest/gtest.h>

#include "core/EfiStatus.h"
#include "uefi/Utf16.h"

namespace corvane::sim::dxe {
namespace {

using uefi::Utf16ToUtf8;
using uefi::Utf8ToUtf16;

// The first three fields are little-endian in memory, so 0x7235C51C appears in the header text as
// 1cc53572, while the last eight bytes keep their written order.
const EFI_GUID kStorage = {
    0x7235C51C, 0x0C80, 0x4CAB, {0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1}};
const uint8_t kPath[] = {0x7F, 0xFF, 0x04, 0x00};

// GUID bytes in memory order, "MainFormState" as 4-digit units, the end node.
const std::u16string kHeader =
    u"GUID=1cc53572800cab4c87ac3b084a6304b1"
    u"&NAME=004d00610069006e0046006f0072006d00530074006100740065"
    u"&PATH=7fff0400";

// Builds the 36-byte storage of the form: 32 bytes of UTF-16LE text, zero-filled, then a 4-byte
// little-endian index at offset 32. The text must be at most 15 units to keep a terminator; from
// the 17th unit on it would run into the index.
std::vector<uint8_t> FormState(std::u16string_view text, uint32_t index) {
  std::vector<uint8_t> block(36, 0);
  for (size_t i = 0; i < text.size(); ++i) {
    block[2 * i] = static_cast<uint8_t>(text[i]);
    block[2 * i + 1] = static_cast<uint8_t>(text[i] >> 8);
  }
  for (int i = 0; i < 4; ++i) block[32 + i] = static_cast<uint8_t>(index >> (8 * i));
  return block;
}

TEST(ConfigString, HeaderIsGuidBytesNameUnitsAndPathBytes) {
  EXPECT_EQ(Utf16ToUtf8(ConfigHeaderText(kStorage, u"MainFormState", kPath)), Utf16ToUtf8(kHeader));
  const ParsedConfig parsed = ParseConfig(kHeader, ConfigKind::Request);
  ASSERT_FALSE(parsed.error) << parsed.error->message;
  EXPECT_EQ(0, memcmp(&parsed.header.guid, &kStorage, sizeof kStorage));
  EXPECT_EQ(parsed.header.name, u"MainFormState");
  EXPECT_EQ(parsed.header.path, std::vector<uint8_t>(std::begin(kPath), std::end(kPath)));
  // The end is the position just after the PATH digits, where the first element would begin.
  EXPECT_EQ(parsed.header.end, kHeader.size());
}

// A VALUE is the field read as one little-endian number, so the bytes come out in reverse. The
// text "Unset" therefore ends in 0055, its first letter, after the zeros of the unused space. A
// width of 32 bytes always gives 64 digits, and index 2 gives 00000002.
TEST(ConfigString, BlockToConfigWritesEachValueMostSignificantDigitFirst) {
  const std::u16string request = kHeader + RequestElementText(0, 32) + RequestElementText(32, 4);
  // Offsets and widths are hexadecimal too: 32 is written as 0020.
  EXPECT_EQ(Utf16ToUtf8(RequestElementText(32, 4)), "&OFFSET=0020&WIDTH=0004");

  const BlockToConfigResult r = BlockToConfig(request, FormState(u"Unset", 2));
  ASSERT_EQ(r.status, EFI_SUCCESS) << r.message;
  EXPECT_EQ(r.progress, request.size());
  EXPECT_EQ(Utf16ToUtf8(r.config),
            Utf16ToUtf8(kHeader) +
                "&OFFSET=0000&WIDTH=0020&VALUE="
                "00000000000000000000000000000000000000000000007400650073006e0055"
                "&OFFSET=0020&WIDTH=0004&VALUE=00000002");
}

TEST(ConfigString, ConfigToBlockTakesBackWhatBlockToConfigGave) {
  const std::vector<uint8_t> original = FormState(u"1024x768", 7);
  const std::u16string request = kHeader + RequestElementText(0, 32) + RequestElementText(32, 4);
  const BlockToConfigResult config = BlockToConfig(request, original);
  ASSERT_EQ(config.status, EFI_SUCCESS);

  // The two elements cover all 36 bytes, so a byte that still holds this filler was missed by the
  // conversion.
  std::vector<uint8_t> block(36, 0xEE);
  uint64_t size = block.size();
  const ConfigToBlockResult r = ConfigToBlock(config.config, block, size);
  ASSERT_EQ(r.status, EFI_SUCCESS) << r.message;
  EXPECT_EQ(block, original);
  // Size goes in as the capacity and on success comes back as the last index written, here 35 and
  // not 36. When the block is too small it is a byte count instead, as a later test shows.
  EXPECT_EQ(size, 35u) << "the largest index written";
  EXPECT_EQ(r.progress, config.config.size());
}

TEST(ConfigString, ShortValueIsZeroExtendedAndOnlyNamedBytesChange) {
  std::vector<uint8_t> block(8, 0xAA);
  uint64_t size = block.size();
  // Three digits for four bytes: 0x1F2 is stored as F2 01 00 00 at offsets 2 to 5. The unpadded
  // OFFSET and WIDTH are accepted as well.
  const std::u16string resp = kHeader + u"&OFFSET=2&WIDTH=4&VALUE=1F2";
  ASSERT_EQ(ConfigToBlock(resp, block, size).status, EFI_SUCCESS);
  EXPECT_EQ(block, (std::vector<uint8_t>{0xAA, 0xAA, 0xF2, 0x01, 0, 0, 0xAA, 0xAA}));
}

// A request without elements is valid and is not widened to the entire block.
TEST(ConfigString, HeaderOnlyRequestGivesTheHeaderBack) {
  const BlockToConfigResult r = BlockToConfig(kHeader, FormState(u"Unset", 0));
  EXPECT_EQ(r.status, EFI_SUCCESS);
  EXPECT_EQ(r.config, kHeader);
}

struct MalformedCase {
  const char *name;
  std::u16string tail;  // after kHeader, or the whole string when header is false
  bool header;
  // A Request element is OFFSET and WIDTH; a Response element must also carry a VALUE.
  ConfigKind kind;
  size_t progress;  // from the start of the tail when header is true
  // A part of the message that must appear. Its offset counts from the start of the tail, like
  // progress, and the test adds the header's length.
  const char *message;
};

// Progress marks the & in front of the first bad element, or 0 when the header itself is bad,
// while the message gives the exact position. In the last case the good element takes 26
// characters, so progress is 26, and the faulty digit comes 8 characters later, at 34.
const MalformedCase kMalformed[] = {
    {"no GUID", u"NAME=00&PATH=00", false, ConfigKind::Request, 0, "does not start with GUID="},
    {"short GUID", u"GUID=1234&NAME=&PATH=", false, ConfigKind::Request, 0,
     "GUID at offset 5: \"1234\" is not 32 hex digits"},
    {"NAME missing", u"GUID=1cc53572800cab4c87ac3b084a6304b1&PATH=00", false, ConfigKind::Request,
     0, "NAME= expected at offset 37"},
    {"NAME unit cut", u"GUID=1cc53572800cab4c87ac3b084a6304b1&NAME=004&PATH=", false,
     ConfigKind::Request, 0, "NAME at offset 43"},
    {"PATH odd digits", u"GUID=1cc53572800cab4c87ac3b084a6304b1&NAME=&PATH=7ff", false,
     ConfigKind::Request, 0, "PATH at offset 49: \"7ff\" is not a run of byte pairs"},
    {"other element", u"&OFFSET=0&WIDTH=2&ALTCFG=0000", true, ConfigKind::Request, 17,
     "\"ALTCFG=\" where OFFSET= belongs"},
    {"OFFSET not hex", u"&OFFSET=0x20&WIDTH=4", true, ConfigKind::Request, 0,
     "OFFSET at offset 8: \"0x20\" is not a hex number"},
    {"OFFSET empty", u"&OFFSET=&WIDTH=4", true, ConfigKind::Request, 0,
     "OFFSET at offset 8: no hex digits"},
    {"OFFSET too big", u"&OFFSET=10000000000000000&WIDTH=4", true, ConfigKind::Request, 0,
     "does not fit 64 bits"},
    {"WIDTH missing", u"&OFFSET=0", true, ConfigKind::Request, 0,
     "WIDTH= expected at offset 9, found the end"},
    {"WIDTH zero", u"&OFFSET=0&WIDTH=0", true, ConfigKind::Request, 0, "WIDTH at offset 16 is 0"},
    {"VALUE missing", u"&OFFSET=0&WIDTH=4", true, ConfigKind::Response, 0,
     "VALUE= expected at offset 17"},
    {"VALUE too long", u"&OFFSET=0&WIDTH=1&VALUE=123", true, ConfigKind::Response, 0,
     "VALUE at offset 24: 3 hex digits do not fit WIDTH 1"},
    {"second element bad", u"&OFFSET=0&WIDTH=1&VALUE=12&OFFSET=g&WIDTH=1&VALUE=0", true,
     ConfigKind::Response, 26, "OFFSET at offset 34"},
};

TEST(ConfigString, MalformedStringsNameTheElementAndOffset) {
  for (const MalformedCase &c : kMalformed) {
    SCOPED_TRACE(c.name);
    const std::u16string text = c.header ? kHeader + c.tail : c.tail;
    const size_t base = c.header ? kHeader.size() : 0;
    const ParsedConfig parsed = ParseConfig(text, c.kind);
    // Must stop the test here, because the error is dereferenced below.
    ASSERT_TRUE(parsed.error);
    const size_t progress = c.header ? base + c.progress : c.progress;
    EXPECT_EQ(parsed.error->progress, progress);
    // Offsets in the messages count from the start of the whole string.
    std::string expected = c.message;
    if (c.header) {
      // The search is case-sensitive, so it skips the field name in "OFFSET at offset 8" and finds
      // the number. With the 109-character header this becomes "offset 117". Messages without an
      // offset are compared as they are.
      const size_t at = expected.find("offset ");
      if (at != std::string::npos) {
        // When the number ends the message this is npos. The lengths computed from it are then
        // very large, and substr and replace cut them to the end of the string.
        const size_t end = expected.find_first_not_of("0123456789", at + 7);
        const size_t n = std::stoul(expected.substr(at + 7, end - at - 7));
        expected.replace(at + 7, end - at - 7, std::to_string(n + base));
      }
    }
    EXPECT_NE(parsed.error->message.find(expected), std::string::npos)
        << "message: " << parsed.error->message << "\nexpected: " << expected;
  }
}

TEST(ConfigString, BlockToConfigRefusesWithTheRoutingStatuses) {
  const std::vector<uint8_t> block = FormState(u"Unset", 0);
  // The second element covers bytes 34 to 37 of a 36-byte block. The syntax is valid, so the
  // status differs from that of a malformed string.
  const std::u16string pastEnd = kHeader + RequestElementText(0, 4) + RequestElementText(34, 4);
  const BlockToConfigResult range = BlockToConfig(pastEnd, block);
  EXPECT_EQ(EfiStatusName(range.status), "EFI_DEVICE_ERROR");
  EXPECT_NE(range.message.find("run past the 36-byte block"), std::string::npos);

  const std::u16string bad = kHeader + RequestElementText(0, 4) + u"&NAME=00";
  const BlockToConfigResult syntax = BlockToConfig(bad, block);
  EXPECT_EQ(EfiStatusName(syntax.status), "EFI_INVALID_PARAMETER");
  EXPECT_EQ(syntax.progress, kHeader.size() + RequestElementText(0, 4).size())
      << "the & in front of the first element that is not OFFSET";
  // The value of the good first element is not handed out as a partial result.
  EXPECT_TRUE(syntax.config.empty());

  EXPECT_EQ(BlockToConfig(u"NAME=", block).progress, 0u);
}

TEST(ConfigString, ConfigToBlockTooSmallLeavesTheBlockAndGivesTheSizeNeeded) {
  std::vector<uint8_t> block(36, 0x11);
  uint64_t size = block.size();
  // Offset 24 is hexadecimal, 36 in decimal, and four more bytes make 40 the size needed. The
  // first element would fit, yet byte 0 must stay 0x11: the needed size is settled before anything
  // is written.
  const std::u16string resp = kHeader + u"&OFFSET=0&WIDTH=1&VALUE=ff&OFFSET=24&WIDTH=4&VALUE=1";
  const ConfigToBlockResult r = ConfigToBlock(resp, block, size);
  EXPECT_EQ(EfiStatusName(r.status), "EFI_BUFFER_TOO_SMALL");
  EXPECT_EQ(size, 40u);
  EXPECT_EQ(block, std::vector<uint8_t>(36, 0x11));

  // A WIDTH far beyond any block is only a size needed, not a buffer.
  size = block.size();
  const ConfigToBlockResult wide =
      ConfigToBlock(kHeader + u"&OFFSET=0&WIDTH=FFFFFFFFFF&VALUE=1", block, size);
  EXPECT_EQ(EfiStatusName(wide.status), "EFI_BUFFER_TOO_SMALL");
  EXPECT_EQ(size, 0xFFFFFFFFFFu);
  EXPECT_EQ(block, std::vector<uint8_t>(36, 0x11));
}

// Unlike a block that is too small, a syntax error does not undo earlier elements: 0x5A stays at
// index 1, and progress tells the caller where the applied part ends.
TEST(ConfigString, ConfigToBlockKeepsWhatCameBeforeAMalformedElement) {
  std::vector<uint8_t> block(4, 0);
  uint64_t size = block.size();
  const std::u16string good = u"&OFFSET=1&WIDTH=1&VALUE=5a";
  const ConfigToBlockResult r =
      ConfigToBlock(kHeader + good + u"&OFFSET=2&WIDTH=1&VALUE=zz", block, size);
  EXPECT_EQ(EfiStatusName(r.status), "EFI_INVALID_PARAMETER");
  EXPECT_EQ(r.progress, kHeader.size() + good.size());
  EXPECT_EQ(block, (std::vector<uint8_t>{0, 0x5A, 0, 0}));
}

}  // namespace
}  // namespace corvane::sim::dxe
