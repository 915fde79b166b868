// SPDX-License-Identifier: BSD-2-Clause
// The two build-time packages, byte for byte against the form's published
// layout: the forms package opcode by opcode, and the strings package from its
// header and the ten strings.
#include <gtest/gtest.h>

#include <string>

#include "FakeDxe.h"
#include "SetupPackages.h"

namespace {

// From counts from the start of the package header. The array has a 4-byte length in front of it,
// which the added 4 skips.
std::string FormsBytes(size_t From, size_t Count) {
  return HexText(SetupPackages::kForms + 4 + From, Count);
}

// Walks the opcodes as a chain, so a gap, an overlap or a missing opcode is caught as well as a
// wrong byte.
TEST(SetupPackagesTest, FormsPackageMatchesTheFormLayout) {
  struct OpCode {
    size_t Offset;
    const char *Bytes;
  } const Expected[] = {
      {4,
       "0E A7 1C C5 35 72 80 0C AB 4C 87 AC 3B 08 4A 63 04 B1 02 00 03 00 01 71 99 03 93 45 85 "
       "04 4B B4 5E 32 EB 83 26 04 0E"},
      {43, "5C 06 00 00 00 00"},
      {49, "5C 06 00 00 01 00"},
      {55,
       "24 24 1C C5 35 72 80 0C AB 4C 87 AC 3B 08 4A 63 04 B1 01 00 24 00 4D 61 69 6E 46 6F "
       "72 6D 53 74 61 74 65 00"},
      {91, "01 86 01 00 04 00"},
      {97, "1C 90 05 00 06 00 01 00 01 00 00 00 01 00 10 00"},
      {113, "29 02"},
      {115, "5F 15 35 17 0B 0F A0 87 93 41 B2 66 53 8C 38 AF 48 CE 00 01 00"},
      {136, "0C 8F 09 00 09 00 03 00 00 00 FF FF 04 00 00"},
      {151, "29 02"},
      {153, "0C 8F 0A 00 0A 00 04 00 00 00 FF FF 04 00 00"},
      {168, "29 02"},
      {170, "29 02"},
      {172, "29 02"},
  };
  ASSERT_EQ(sizeof(SetupPackages::kForms), 178u);
  // The array length B2 is 178 and includes its own four bytes; the package length AE is 174 and
  // does not. The last byte, 02, is the forms package type.
  EXPECT_EQ(HexText(SetupPackages::kForms, 8), "B2 00 00 00 AE 00 00 02");
  // The first opcode follows the 4-byte package header.
  size_t End = 4;
  for (const OpCode &Op : Expected) {
    SCOPED_TRACE(Op.Offset);
    ASSERT_EQ(Op.Offset, End) << "opcodes follow one another";
    // The length comes from the expected text: the form set opcode has 39 bytes, so the next one
    // must start at 4 + 39 = 43.
    size_t Length = HexBytes(Op.Bytes).size();
    EXPECT_EQ(FormsBytes(Op.Offset, Length), Op.Bytes);
    End += Length;
  }
  EXPECT_EQ(End, 174u);
}

TEST(SetupPackagesTest, StringsPackageHoldsTheTenStringsInEnUs) {
  const char *const Texts[] = {
      "English",
      "ZELVOR Platform Configuration",
      "Change various ZELVOR platform settings.",
      "ZELVOR Settings",
      "Preferred Resolution at Next Boot",
      "The preferred resolution of the Graphics Console at next boot. It might be unset, or even "
      "invalid (hence ignored) wrt. the video RAM size.",
      "Change Preferred Resolution for Next Boot",
      "You can specify a new preference for the Graphics Console here. The list is filtered "
      "against the video RAM size.",
      "Commit Changes and Exit",
      "Discard Changes and Exit",
  };
  Bytes Blocks;
  for (const char *Text : Texts) {
    // Each string is a block of type 0x14 followed by UCS-2 text with a two-byte terminator. The
    // order matters, since ids are given by position, starting at 1.
    Blocks.push_back(0x14);
    for (const char *C = Text; *C != 0; C++) {
      // Adding a zero high byte is a correct widening only while the texts stay ASCII.
      Blocks.push_back((uint8_t)*C);
      Blocks.push_back(0);
    }
    Blocks.push_back(0);
    Blocks.push_back(0);
  }
  // A zero block type ends the string list.
  Blocks.push_back(0x00);

  // The header takes 52 bytes: 12 of fixed fields, 32 of language window, 2 for the language name
  // id and 6 for "en-US" with its terminator.
  size_t PackageLength = 52 + Blocks.size();
  // The leading length counts itself, hence the added 4. Two computed bytes are enough while the
  // package stays below 64 KiB.
  Bytes Expected = {(uint8_t)(PackageLength + 4), (uint8_t)((PackageLength + 4) >> 8), 0, 0};
  Bytes Header = {
      (uint8_t)PackageLength, (uint8_t)(PackageLength >> 8), 0, 0x04, 52, 0, 0, 0, 52, 0, 0, 0};
  Header.resize(44, 0);  // LanguageWindow, all zero
  // The language name is string id 1, "English", which is why that text must stay first in the
  // table above.
  Bytes Tail = {1, 0, 'e', 'n', '-', 'U', 'S', 0};
  Expected.insert(Expected.end(), Header.begin(), Header.end());
  Expected.insert(Expected.end(), Tail.begin(), Tail.end());
  Expected.insert(Expected.end(), Blocks.begin(), Blocks.end());

  const auto &Actual = DisplaySetupStrings.Bytes;
  EXPECT_EQ(HexText(Actual, sizeof(Actual)), HexText(Expected));
}

}  // namespace
