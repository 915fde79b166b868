// SPDX-License-Identifier: BSD-2-Clause
// Kernels as GNU ld, gold and ld.lld lay them out with their default scripts
// (tests/images/linker-layouts): data segments that start mid-page, segments
// that share a page, 2 MiB alignment, linked low and high. The real loader
// places each one; the kernel checks its own sections and reports, and every
// PT_LOAD's file bytes are found at exactly its p_paddr.
//
// And the address walk: a kernel linked at every MiB of the machine boots
// exactly where U-Boot's UEFI under QEMU leaves memory free, so a kernel that
// boots in one boots in the other (tests/boot/kernel_tests.py walks the same
// addresses in QEMU).
#include <gtest/gtest.h>

#include <sstream>

#include "TestKernel.h"
#include "core/CallLog.h"

namespace corvane::test {
namespace {

std::vector<std::string> LayoutKernels() {
  std::vector<std::string> names;
  std::stringstream list(CORVANE_LAYOUT_KERNELS);
  for (std::string name; std::getline(list, name, ',');) names.push_back(name);
  return names;
}

class LinkerLayout : public ::testing::TestWithParam<std::string> {};

TEST_P(LinkerLayout, KernelIsEnteredWithEverySegmentInPlace) {
  const std::string path = std::string(CORVANE_LAYOUT_KERNEL_DIR) + "/" + GetParam() + ".elf";
  const std::vector<uint8_t> elf = ReadFile(path);
  LoaderRun r(WithKernel(elf));
  ASSERT_EQ(r.run().outcome.kind, sim::OutcomeKind::Exited) << r.Explain();
  EXPECT_EQ(r.run().outcome.exitCode, 0x10u);
  EXPECT_NE(r.debugConsole().find(" check=ok\n"), std::string::npos) << r.debugConsole();

  EXPECT_EQ(PlacementProblems(r.uefi(), elf), "") << GetParam();

  std::string layout;
  const std::optional<std::vector<LoadSegment>> segments = LoadSegments(elf);
  ASSERT_TRUE(segments) << GetParam();
  for (const LoadSegment &s : *segments)
    layout += " " + sim::Hex(s.paddr) + "+" + sim::Hex(s.memsz);
  RecordProperty("segments", layout);
  std::cout << GetParam() << ":" << layout << " -> " << r.debugConsole();
}

// U-Boot's free memory (EfiConventionalMemory) in a 256 MiB QEMU machine, as
// the platform shim's memory map dump shows it with the loader image loaded;
// U-Boot's loaded images, its code and heap fill the rest, up to the top.
struct Range {
  uint64_t start, end;
};
constexpr Range kUBootFree[] = {{0x0, 0xA0000}, {0x100000, 0xDCA9000}};

bool FreeUnderUBoot(uint64_t start, uint64_t end) {
  for (const Range &r : kUBootFree)
    if (start >= r.start && end <= r.end) return true;
  return false;
}

TEST(AddressWalk, KernelBootsAtEveryMiBThatUBootLeavesFree) {
  std::string differ;
  for (uint64_t mib = 1; mib < 256; ++mib) {
    const uint64_t base = mib << 20;
    ElfSegment s;
    s.paddr = base;
    s.bytes = KernelCode(base, base + 0x1000, kKernelMarker, false, kKernelExitCode);
    s.memsz = 0x2000;
    LoaderRun r(WithKernel(ElfBuilder().entry(base).segment(s).build()));
    if (KernelEntered(r) != FreeUnderUBoot(base, base + s.memsz))
      differ += " " + std::to_string(mib) + (KernelEntered(r) ? " (entered)" : " (refused)");
  }
  EXPECT_EQ(differ, "") << "MiB where the simulator's verdict is not U-Boot's";
}

TEST(AddressWalk, WalkKernelsBootWhereUBootLeavesTheirSegmentsFree) {
  std::stringstream list(CORVANE_WALK_MIBS);
  for (std::string mib; std::getline(list, mib, ',');) {
    const std::vector<uint8_t> elf =
        ReadFile(std::string(CORVANE_LAYOUT_KERNEL_DIR) + "/walk-" + mib + ".elf");
    bool free = true;
    const std::optional<std::vector<LoadSegment>> segments = LoadSegments(elf);
    ASSERT_TRUE(segments) << mib << " MiB";
    for (const LoadSegment &s : *segments)
      free = free && FreeUnderUBoot(s.paddr & ~uint64_t{0xFFF}, s.paddr + s.memsz);
    LoaderRun r(WithKernel(elf));
    const bool entered = r.debugConsole().find(" check=ok\n") != std::string::npos;
    EXPECT_EQ(entered, free) << mib << " MiB\n" << r.Explain();
    if (!free) EXPECT_TRUE(EndsWith(r.console(), Printed(kBadFormat))) << mib << " MiB";
  }
}

INSTANTIATE_TEST_SUITE_P(Linkers, LinkerLayout, ::testing::ValuesIn(LayoutKernels()),
                         [](const auto &info) {
                           std::string name = info.param;
                           for (char &c : name)
                             if (c == '-') c = '_';
                           return name;
                         });

}  // namespace
}  // namespace corvane::test
