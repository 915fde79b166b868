// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "PeBuilder.h"
#include "image/ImageCheck.h"
#include "image/LinkMap.h"
#include "image/PeFile.h"

namespace corvane::test {
namespace {

using image::CheckOptions;
using image::CheckPeFile;
using image::ImageError;
using image::ParsePeFile;
using L = PeLayout;

using Patch = std::function<void(std::vector<uint8_t> &)>;

// Turns the outcome of a parse into text that a table row can search. An empty string means the
// parser accepted the bytes; no expected message is empty, so an accepted image fails its row.
// Exceptions other than ImageError pass through to the test.
std::string ParseError(const std::vector<uint8_t> &bytes) {
  try {
    ParsePeFile(bytes);
  } catch (const ImageError &e) {
    return e.what();
  }
  return "";
}

// The expected values are the ones BuildPe writes by default, so a change to those defaults has to
// be made here as well.
TEST(PeFile, ReadsHeadersSectionsAndRelocations) {
  std::vector<uint8_t> bytes = BuildPe();
  image::PeFile pe = ParsePeFile(bytes);
  EXPECT_EQ(pe.machine, 0x8664);
  EXPECT_EQ(pe.subsystem, 11);
  EXPECT_EQ(pe.entryPointRva, 0x1000u);
  EXPECT_EQ(pe.imageBase, L::kPreferredBase);
  // ASSERT rather than EXPECT, because the lines below index the vector and would read past its
  // end if sections were lost.
  ASSERT_EQ(pe.sections.size(), 3u);
  EXPECT_EQ(pe.sections[1].name, ".data");
  EXPECT_EQ(pe.sections[1].virtualAddress, 0x2000u);
  EXPECT_TRUE(pe.sections[0].executable());
  ASSERT_EQ(pe.relocationBlocks.size(), 1u);
  // BuildPe's block of 12 bytes is an 8-byte header and (12 - 8) / 2 = 2 entries, so the padding
  // entry is kept in the list.
  ASSERT_EQ(pe.relocationBlocks[0].entries.size(), 2u);
  // The entry 0xA000 holds the type in its top four bits (10) and the offset in its low twelve
  // (0); the offset added to the page RVA 0x2000 gives the address on the next line.
  EXPECT_EQ(pe.relocationBlocks[0].entries[0].type, image::kRelocDir64);
  EXPECT_EQ(pe.relocationBlocks[0].entries[0].rva, 0x2000u);
  // One against two entries above: padding is parsed but does not count as an applied relocation.
  EXPECT_EQ(pe.appliedRelocationCount(), 1u);
  EXPECT_TRUE(CheckPeFile(pe, bytes, {.subsystem = 11}).empty());
}

// One fault for the parser. The patch edits the bytes of a valid image, and the message is matched
// as a substring, so a row can leave out the parts it does not care about.
struct MalformedCase {
  const char *name;
  Patch patch;
  const char *message;  // a part of the expected error
};

// Offsets in the messages follow from PeLayout: the optional header is at 0x40 + 4 + 20 = 0x58 and
// the section table at 0x58 + 0xF0 = 0x148. Several rows miss a limit narrowly: .text at 0x1000
// with size 0x1001 ends one byte inside .data at 0x2000, a directory of 16 bytes leaves 4 after
// its 12-byte block, too few for another 8-byte header, and a DIR64 target at 0x3FFC would need
// bytes up to 0x4004 in an image of 0x4000.
const MalformedCase kMalformedCases[] = {
    {"truncated DOS header", [](auto &b) { b.resize(32); },
     "file of 0x20 bytes is too short for the DOS header"},
    {"bad DOS magic", [](auto &b) { Put<uint16_t>(b, 0, 0x4D5A); }, "bad DOS magic 0x4d5a at 0x0"},
    {"PE header offset past end", [](auto &b) { Put<uint32_t>(b, 0x3C, 0x10000); },
     "PE signature and COFF header at 0x10000"},
    {"truncated COFF header", [](auto &b) { b.resize(L::kPeOffset + 10); },
     "PE signature and COFF header at 0x40 (0x18 bytes) runs past end of file (size 0x4a)"},
    {"bad PE signature", [](auto &b) { b[L::kPeOffset + 1] = 'X'; },
     "bad PE signature 0x00005850 at 0x40"},
    {"PE32 not PE32+", [](auto &b) { Put<uint16_t>(b, L::kOptional, 0x10B); },
     "optional header magic 0x10b at 0x58: a PE32 image, not PE32+"},
    {"unknown optional magic", [](auto &b) { Put<uint16_t>(b, L::kOptional, 0x107); },
     "bad optional header magic 0x107 at 0x58"},
    {"optional header too small", [](auto &b) { Put<uint16_t>(b, L::kSizeOfOptionalHeader, 0x60); },
     "SizeOfOptionalHeader 0x60 at 0x54"},
    {"too many data directories", [](auto &b) { Put<uint32_t>(b, L::kNumberOfRvaAndSizes, 17); },
     "NumberOfRvaAndSizes 17 at 0xc4"},
    {"section table past end", [](auto &b) { Put<uint16_t>(b, L::kNumberOfSections, 200); },
     "section table at 0x148"},
    {"section raw data past end",
     [](auto &b) { Put<uint32_t>(b, L::Section(2) + L::kSectionRawOffset, 0x700); },
     "section 2 (.data) raw data runs past end of file at 0x180"},
    {"section past SizeOfImage",
     [](auto &b) { Put<uint32_t>(b, L::Section(3) + L::kSectionVirtualSize, 0x1001); },
     "section 3 (.reloc) at RVA 0x3000 size 0x1001 runs past SizeOfImage 0x4000"},
    {"overlapping sections",
     [](auto &b) { Put<uint32_t>(b, L::Section(1) + L::kSectionVirtualSize, 0x1001); },
     "section 2 (.data) at RVA 0x2000 overlaps section 1 (.text)"},
    {"relocation directory outside sections",
     [](auto &b) { Put<uint32_t>(b, L::kRelocDirectory, 0x3F00); },
     "base relocation directory at RVA 0x3f00"},
    {"relocation block overrun", [](auto &b) { Put<uint32_t>(b, L::kRelocRaw + 4, 0x40); },
     "relocation block 1 at 0x600 of size 0x40 overruns the directory, which ends at 0x60c"},
    {"relocation block below its header", [](auto &b) { Put<uint32_t>(b, L::kRelocRaw + 4, 4); },
     "relocation block 1 at 0x600 has a bad size 0x4"},
    {"relocation header cut by the directory end",
     [](auto &b) { Put<uint32_t>(b, L::kRelocDirectory + 4, 16); },
     "relocation block 2 header at 0x60c runs past the end of the directory at 0x610"},
    {"SizeOfHeaders below the section table",
     [](auto &b) { Put<uint32_t>(b, L::kOptional + 60, 0x100); },
     "SizeOfHeaders 0x100 at 0x94 is below the end of the headers (section table ends at 0x1c0)"},
    {"relocation target outside image", [](auto &b) { Put<uint32_t>(b, L::kRelocRaw, 0x3FFC); },
     "relocation entry at 0x608 (block 1) targets RVA 0x3ffc outside the image"},
};

TEST(PeFile, RejectsMalformedFilesNamingFaultAndOffset) {
  for (const MalformedCase &c : kMalformedCases) {
    // Built anew for each row, so that one patch cannot show through in the next.
    std::vector<uint8_t> bytes = BuildPe();
    c.patch(bytes);
    // The failure text parses a second time, which gives the same message because ParseError
    // leaves the bytes unchanged.
    EXPECT_NE(ParseError(bytes).find(c.message), std::string::npos)
        << c.name << ": got \"" << ParseError(bytes) << "\"";
  }
}

// One build rule. The options shape the image while it is built and the patch edits it afterwards;
// the result must still parse, since the test does not catch an ImageError and would end there.
struct RuleCase {
  const char *name;
  PeOptions options;
  Patch patch;
  const char *message;  // nullptr: the image passes
};

// The base 0 row and the later padding-only row apply the same patch but differ in outcome: with
// base 0 .data holds the plain value 0x1000 and the image passes, while with the preferred base it
// holds 0x180001000 and is reported. Entry point 0x2010 falls in .data, whose characteristics
// 0xC0000040 lack the execute bit.
const RuleCase kRuleCases[] = {
    {"valid image", {}, [](auto &) {}, nullptr},
    {"no relocations and no absolute address",
     {.relocations = false, .addressInData = false},
     [](auto &) {},
     nullptr},
    {"base 0 with padding-only relocations (gnu-efi style)",
     {.imageBase = 0},
     [](auto &b) { Put<uint16_t>(b, L::kRelocRaw + 8, 0x0000); },
     nullptr},
    {"wrong machine",
     {},
     [](auto &b) { Put<uint16_t>(b, L::kMachine, 0x14C); },
     "machine 0x14c at 0x44 is not x86-64"},
    {"wrong subsystem",
     {.subsystem = 10},
     [](auto &) {},
     "subsystem 10 (EFI application), expected 11 (EFI boot service driver)"},
    {"no entry point", {}, [](auto &b) { Put<uint32_t>(b, L::kEntryPoint, 0); }, "no entry point"},
    {"entry point in data",
     {},
     [](auto &b) { Put<uint32_t>(b, L::kEntryPoint, 0x2010); },
     "entry point RVA 0x2010 lies outside every executable section"},
    {"code section without file bytes",
     {},
     [](auto &b) { Put<uint32_t>(b, L::Section(1) + 16, 0); },
     "code section 1 (.text) at RVA 0x1000 has raw size 0"},
    {"relocations stripped",
     {},
     [](auto &b) { Put<uint16_t>(b, L::kCharacteristics, 0x2023); },
     "relocations stripped"},
    {"absolute address without relocations",
     {.relocations = false},
     [](auto &) {},
     "holds 1 absolute address into itself, first 0x180001000 at RVA 0x2000 (.data)"},
    {"padding-only relocations with an absolute address",
     {},
     [](auto &b) { Put<uint16_t>(b, L::kRelocRaw + 8, 0x0000); },
     "holds 1 absolute address"},
    {"unsupported relocation type",
     {},
     [](auto &b) { Put<uint16_t>(b, L::kRelocRaw + 8, 0x3000); },
     "unsupported relocation type 3 (HIGHLOW) at RVA 0x2000"},
};

// A failing row must give exactly one problem, so a check that also reports a consequence of the
// same fault breaks the row.
TEST(ImageCheck, AppliesTheBuildRules) {
  for (const RuleCase &c : kRuleCases) {
    std::vector<uint8_t> bytes = BuildPe(c.options);
    c.patch(bytes);
    // The expected subsystem is 11 for each row; the wrong subsystem row therefore changes the
    // image, not the expectation.
    std::vector<std::string> problems = CheckPeFile(ParsePeFile(bytes), bytes, {.subsystem = 11});
    // Passing rows stop here, because the assertion below demands a problem.
    if (c.message == nullptr) {
      EXPECT_TRUE(problems.empty()) << c.name << ": " << (problems.empty() ? "" : problems[0]);
      continue;
    }
    // Guards problems[0], and on a wrong count ends the whole test, so later rows do not run.
    ASSERT_EQ(problems.size(), 1u) << c.name;
    EXPECT_NE(problems[0].find(c.message), std::string::npos)
        << c.name << ": got \"" << problems[0] << "\"";
  }
}

// Three symbols come out of this text: the two publics and the static one after the entry point
// line, which itself adds none. Addresses are given back as RVAs, here 0x180001010 - 0x180000000 =
// 0x1010.
TEST(LinkMap, FindsNearestSymbolBelowAnAddress) {
  const char *text =
      " Preferred load address is 0000000180000000\n"
      "  Address         Publics by Value              Rva+Base               Lib:Object\n"
      " 0001:00000000       Helper                     0000000180001000     t.obj\n"
      " 0001:00000010       Entry                      0000000180001010     t.obj\n"
      " entry point at         0001:00000010\n"
      " Static symbols\n"
      " 0002:00000000       g                          0000000180002000     t.obj\n";
  image::LinkMap map = image::LinkMap::Parse(text);
  ASSERT_EQ(map.symbols().size(), 3u);
  EXPECT_EQ(map.Describe(0x1010), "Entry");
  // 0x101c - 0x1010 = 0xc past the nearest symbol below; an exact hit, as above, has no suffix.
  EXPECT_EQ(map.Describe(0x101c), "Entry+0xc");
  EXPECT_EQ(map.Describe(0x2004), "g+0x4");
  // One byte below the lowest symbol there is nothing to name, and the answer is an empty string.
  EXPECT_EQ(map.Describe(0x0fff), "");
  ASSERT_NE(map.Find("Helper"), nullptr);
  EXPECT_EQ(map.Find("Helper")->rva, 0x1000u);
}

// Parameter types, template arguments and the enclosing scope all go, leaving the bare function
// name; a name without decoration comes back as it was.
TEST(LinkMap, MessagesNameCxxFunctionsWithoutTheirDecoration) {
  struct Case {
    const char *decorated;
    const char *shown;
  };
  const Case kCases[] = {
      {"?AssertFailed@@YAXPEBD_K0@Z", "AssertFailed"},
      {"??$PutNumber@$00@?A0x8171A32B@@YAXAEAU?$Output@$00@@_K@Z", "PutNumber"},
      {"StatusRouterEntry", "StatusRouterEntry"},
      {"??_C@_0BB@literal@", "??_C@_0BB@literal@"},  // not a function: kept whole
  };
  for (const Case &c : kCases) EXPECT_EQ(image::ReadableName(c.decorated), c.shown) << c.decorated;
}

}  // namespace
}  // namespace corvane::test
