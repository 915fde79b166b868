// SPDX-License-Identifier: BSD-2-Clause
// The line table reader on dumps of the form llvm-pdbutil writes, and lines
// counted from executed blocks.
#include <gtest/gtest.h>

#include <sstream>

#include "core/SimError.h"
#include "inspect/LineCoverage.h"

namespace corvane::sim::inspect {
namespace {

// Sets just what the dump reader needs to turn section and offset into an RVA: 0001:00000008
// becomes 0x1000 + 8 = 0x1008. The count of two also appears in an expected error below.
image::PeFile TwoSections() {
  image::PeFile pe;
  pe.sections.push_back({.index = 1, .name = ".text", .virtualAddress = 0x1000});
  pe.sections.push_back({.index = 2, .name = ".data", .virtualAddress = 0x3000});
  return pe;
}

// Two source files, the second with two blocks; offsets are in section 1.
constexpr const char *kDump = R"(

                           Lines
============================================================
Mod 0000 | `/b/firmware-objects/r/Router.cpp.obj`:
/src/firmware/status-router/Router.cpp (MD5: 537FED0D2945FEEC03F3708A79C37367)
  0001:00000000-00000020, line/addr entries = 3
    10 00000000 !   11 00000008 !   12 00000010 !

Mod 0001 | `/b/firmware-objects/r/Debug.cpp.obj`:
/src/firmware/support/src/Debug.cpp (MD5: 04C6E2A3E2AF77342E2568CBC02F742F)
  0001:00000020-00000030, line/addr entries = 2
    5 00000020 !    6 00000028 !
  0001:00000030-00000034, line/addr entries = 2
    8 00000030 !    9 00000030 !
)";

TEST(LineTable, DumpGivesRangesAsRvasUpToTheNextEntryOrTheBlockEnd) {
  const LineTable t = ParseLineDump(kDump, TwoSections());
  ASSERT_EQ(t.files.size(), 2u);
  EXPECT_EQ(t.files[1], "/src/firmware/support/src/Debug.cpp");
  // Three entries from the first file and two from each block of the second; the loop below
  // indexes by this count.
  ASSERT_EQ(t.ranges.size(), 7u);
  // The third number is an index into files: 0 is Router.cpp and 1 is Debug.cpp.
  const LineRange expected[] = {{0x1000, 8, 0, 10}, {0x1008, 8, 0, 11}, {0x1010, 0x10, 0, 12},
                                {0x1020, 8, 1, 5},  {0x1028, 8, 1, 6},  {0x1030, 0, 1, 8},
                                {0x1030, 4, 1, 9}};
  for (size_t i = 0; i < std::size(expected); ++i) {
    EXPECT_EQ(t.ranges[i].rva, expected[i].rva) << i;
    EXPECT_EQ(t.ranges[i].size, expected[i].size) << i;
    EXPECT_EQ(t.ranges[i].file, expected[i].file) << i;
    EXPECT_EQ(t.ranges[i].line, expected[i].line) << i;
  }
}

// The numbers in the messages count lines of the dump from 1. The third dump is refused because
// its entry line has no block line before it.
TEST(LineTable, DumpsItCannotReadAreRefusedNamingTheLine) {
  const struct {
    const char *dump;
    const char *message;
  } cases[] = {
      {"  0001:00000000-00000020, line/addr entries = 1\n", "line 1: a line block before any source file"},
      {"/a.cpp (MD5: 0)\n  0009:00000000-00000020, line/addr entries = 1\n",
       "line 2: section 9 is not in the image (2 sections)"},
      {"/a.cpp (MD5: 0)\n    10 00000000 !\n",
       "line 2: not a source file, a line block or its entries"},
      {"/a.cpp (MD5: 0)\n  0001:00000000-00000020, n = 1\n    10 0000zz !\n",
       "line 3: not a line entry (LINE OFFSET): \"10 0000zz !\""},
  };
  for (const auto &c : cases) {
    try {
      ParseLineDump(c.dump, TwoSections());
      // Reached when nothing was thrown; without it an accepted dump would pass the row silently.
      ADD_FAILURE() << "accepted: " << c.dump;
    } catch (const SimError &e) {
      EXPECT_NE(std::string(e.what()).find(c.message), std::string::npos) << e.what();
    }
  }
}

TEST(LineCoverage, LinesCountTheBlocksOverTheirBytesAndUnrunLinesCountZero) {
  const LineTable t = ParseLineDump(kDump, TwoSections());
  BlockTally::ImageBlocks blocks;
  blocks[{0x1000, 0x0C}] = 3;  // lines 10 and the first half of 11
  blocks[{0x100C, 0x04}] = 5;  // a jump into the middle of line 11
  blocks[{0x1030, 0x04}] = 1;  // line 9
  const ImageLines lines = CoverLines("/img/r.efi", t, blocks);
  const auto &router = lines.files.at("/src/firmware/status-router/Router.cpp");
  EXPECT_EQ(router.at(10), 3u);
  // The first four bytes ran 3 times and the last four 5 times; the result is the larger count,
  // not the sum 8.
  EXPECT_EQ(router.at(11), 5u);  // the most any of its bytes ran
  EXPECT_EQ(router.at(12), 0u);
  const auto &debug = lines.files.at("/src/firmware/support/src/Debug.cpp");
  EXPECT_EQ(debug.at(5), 0u);
  EXPECT_EQ(debug.at(9), 1u);
  EXPECT_EQ(debug.at(8), 1u) << "a line without bytes of its own runs with the next one";

  std::ostringstream lcov;
  // LF is the number of DA records of a file and LH the number with a nonzero count. TN carries
  // the image name without directory and extension, while the summary below keeps r.efi.
  WriteLcov(lcov, {lines});
  EXPECT_EQ(lcov.str(),
            "TN:r\nSF:/src/firmware/status-router/Router.cpp\nDA:10,3\nDA:11,5\nDA:12,0\n"
            "LF:3\nLH:2\nend_of_record\n"
            "TN:r\nSF:/src/firmware/support/src/Debug.cpp\nDA:5,0\nDA:6,0\nDA:8,1\nDA:9,1\n"
            "LF:4\nLH:2\nend_of_record\n");

  // One row per image, with Debug.cpp, from the support directory, counted apart from Router.cpp:
  // 2 of 4 lines against 2 of 3.
  const std::vector<CoverageRow> rows = Summarize({lines});
  ASSERT_EQ(rows.size(), 1u);
  EXPECT_EQ(rows[0].image, "r.efi");
  EXPECT_EQ(rows[0].lines, 3u);
  EXPECT_EQ(rows[0].run, 2u);
  EXPECT_EQ(rows[0].supportLines, 4u);
  EXPECT_EQ(rows[0].supportRun, 2u);
}

// Read adds to what the tally holds instead of replacing it, so reading the same counts twice
// gives 2 + 2 = 4 and 1 + 1 = 2.
TEST(BlockTally, WrittenBlocksReadBackAndAddUp) {
  BlockTally tally;
  tally.Add("/img/a.efi", {0x1000, 0x10}, 2);
  tally.Add("/img/b.efi", {0x2000, 0x4}, 1);
  std::stringstream file;
  tally.Write(file);
  BlockTally again;
  again.Read(file, "blocks.txt");
  // A separate stream, so the second Read sees one more copy and nothing of the first.
  std::stringstream second;
  tally.Write(second);
  again.Read(second, "blocks.txt");
  EXPECT_EQ((again.images().at("/img/a.efi").at({0x1000, 0x10})), 4u);
  EXPECT_EQ((again.images().at("/img/b.efi").at({0x2000, 0x4})), 2u);

  // The name passed to Read comes back in the message with the line number, which lets the error
  // point into the file.
  std::istringstream bad("/img/a.efi\t1000\tzz\t1\n");
  try {
    again.Read(bad, "blocks.txt");
    ADD_FAILURE() << "a bad block line was accepted";
  } catch (const SimError &e) {
    EXPECT_NE(std::string(e.what()).find("blocks.txt:1: not a block line"), std::string::npos)
        << e.what();
  }
}

}  // namespace
}  // namespace corvane::sim::inspect
