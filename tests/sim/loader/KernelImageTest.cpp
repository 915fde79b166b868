// SPDX-License-Identifier: BSD-2-Clause
// The kernel image steps on the real loader: the header check, the program
// header walk, segment placement, and every way placement can fail.
#include <gtest/gtest.h>

#include "TestKernel.h"

namespace corvane::test {
namespace {

using sim::GuestAddress;

// Each test builds an ELF image with TestKernel or ElfBuilder and boots it by constructing a
// LoaderRun, whose run is over when the constructor returns. The verdict is then read from the
// console text, the simulator's call log and guest memory. The order of the log carries meaning:
// the kernel file is read as a 64-byte header, then the whole program header table, then the file
// bytes of the loadable segments in table order, so a fault can pick its step by read or seek
// number. UpToFound gives the console text that precedes the header's verdict.
std::string UpToFound() { return Printed(std::string(kBanner) + kSearching + kFound); }

// The kernel could not be placed: the bad-format message ends the console
// in place of "Kernel loaded!", and the kernel never ran.
void ExpectRejected(LoaderRun &r, const std::string &what) {
  // Only the end of the console is compared, so that one check serves stops at different stages,
  // which leave different text before the message.
  EXPECT_TRUE(EndsWith(r.console(), Printed(kBadFormat))) << what << "\n" << r.Explain();
  EXPECT_EQ(r.console().find("Kernel loaded!"), std::string::npos) << what;
  EXPECT_FALSE(KernelEntered(r)) << what;
  // The list is compared whole, so a second open of the kernel fails here too.
  EXPECT_EQ(r.opens(), std::vector<std::string>{"\\kernel.elf"})
      << what << ": the font is never opened";
}

TEST(KernelImage, HeaderCheckRejectsOtherObjectsAndAcceptsOsAbiAndFlags) {
  struct Case {
    const char *name;
    ElfPatch patch;
    bool accepted;
  };
  // A patch is a file offset and the bytes written over it, lowest byte first: {16, {3, 0}} makes
  // e_type 3 (ET_DYN), {18, {3, 0}} makes e_machine 3 (EM_386). The last two rows must still boot,
  // so a stricter header check fails them.
  const Case kCases[] = {
      {"32-bit class", {4, {1}}, false},
      {"big-endian", {5, {2}}, false},
      {"shared object", {16, {3, 0}}, false},
      {"i386", {18, {3, 0}}, false},
      {"e_version 0", {20, {0, 0, 0, 0}}, false},
      {"bad magic", {1, {'e'}}, false},
      {"non-zero OS ABI", {7, {9}}, true},
      {"non-zero e_flags", {48, {0x78, 0x56, 0x34, 0x12}}, true},
  };
  for (const Case &c : kCases) {
    LoaderRun r(WithKernel(TestKernel().patch(c.patch).build()));
    if (c.accepted) {
      EXPECT_TRUE(KernelEntered(r)) << c.name << "\n" << r.Explain();
      continue;
    }
    // The exact text shows that the loader stops before it prints kVerified, which the suffix
    // match in ExpectRejected would not tell.
    EXPECT_EQ(r.console(), UpToFound() + Printed(kBadFormat)) << c.name << "\n" << r.Explain();
    EXPECT_EQ(r.log().Count("AllocatePages"), 0u) << c.name << ": no segment placed";
    // The header is read from the start of the file without a seek, so a SetPosition here would
    // mean that the loader went on to the table.
    EXPECT_EQ(r.log().Count("EFI_FILE_PROTOCOL.SetPosition"), 0u) << c.name;
    EXPECT_FALSE(KernelEntered(r)) << c.name;
  }
}

TEST(KernelImage, PageCountIsTheMemorySizeRoundedUpToPages) {
  struct Case {
    uint64_t memsz;
    uint64_t pages;
  };
  // 4096 bytes fill one page exactly and 4097 spill into a second, so both a dropped remainder and
  // a page added to exact multiples are caught.
  for (const Case c : {Case{1, 1}, Case{4096, 1}, Case{4097, 2}}) {
    // A second segment of that size beside the kernel's own.
    ElfSegment extra{.paddr = 0x2000000, .bytes = {0xAB}, .memsz = c.memsz};
    LoaderRun r(WithKernel(TestKernel().segment(extra).build()));
    ASSERT_TRUE(KernelEntered(r)) << "p_memsz " << c.memsz << "\n" << r.Explain();
    const auto pages = r.log().Of("AllocatePages");
    // Segments are placed in table order: call 0 is the kernel's own segment, call 1 the extra
    // one.
    ASSERT_EQ(pages.size(), 2u);
    EXPECT_EQ(pages[1].args["Type"], "AllocateAddress");
    EXPECT_EQ(pages[1].args["MemoryType"], "EfiLoaderData");
    EXPECT_EQ(pages[1].args["Memory"], "0x2000000");
    EXPECT_EQ(pages[1].args["Pages"], c.pages) << "p_memsz " << c.memsz;
    EXPECT_EQ(r.uefi().memoryMap().typeAt(0x2000000), EfiLoaderData);
  }
}

// Linkers emit such segments for empty sections: p_memsz 0 asks for nothing,
// p_filesz 0 for pages without file bytes. Both point past the end of the file.
TEST(KernelImage, SegmentsWithNothingToPlaceOrReadAreSkipped) {
  ElfBuilder elf = TestKernel();
  elf.segment({.paddr = 0x2000000, .offset = 0x100000})
      .segment({.paddr = 0x3000000, .memsz = 0x2000, .offset = 0x100000});
  LoaderRun r(WithKernel(elf.build()));
  ASSERT_TRUE(KernelEntered(r)) << r.Explain();
  EXPECT_EQ(PlacementProblems(r.uefi(), elf.build()), "");
  std::vector<std::string> placed;
  for (const auto &c : r.log().Of("AllocatePages")) placed.push_back(c.args["Memory"]);
  EXPECT_EQ(placed, (std::vector<std::string>{"0x1000000", "0x3000000"}));
  EXPECT_EQ(r.log().Of("AllocatePages").back().args["Pages"], 2u);
  EXPECT_EQ(r.uefi().memoryMap().typeAt(0x3000000), EfiLoaderData);
  std::vector<uint64_t> positions, reads;
  for (const auto &c : r.log().Of("EFI_FILE_PROTOCOL.SetPosition")) {
    if (c.path == "\\kernel.elf") positions.push_back(c.args["Position"]);
  }
  for (const auto &c : r.log().Of("EFI_FILE_PROTOCOL.Read")) {
    if (c.path == "\\kernel.elf") reads.push_back(c.args["BufferSize"]);
  }
  // One seek goes to the table at 64, right behind the ELF header, and one to the kernel's own
  // bytes. The three entries arrive in a single read of 168 bytes, and neither extra segment adds
  // a seek or a read.
  EXPECT_EQ(positions, (std::vector<uint64_t>{64, elf.segmentOffset(0)}));
  EXPECT_EQ(reads, (std::vector<uint64_t>{64, 3 * 56, KernelSegment().bytes.size()}));
}

TEST(KernelImage, SegmentGetsExactlyItsFileBytesAndKeepsTheRest) {
  std::vector<uint8_t> bytes(100);
  for (size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<uint8_t>(i + 1);
  ElfSegment partial{.paddr = 0x2000000, .bytes = bytes, .memsz = 0x3000};
  const std::vector<uint8_t> kernel = TestKernel().segment(partial).build();
  LoaderScenario s = WithKernel(kernel);
  // LoaderRun calls this hook before it starts the loader, so the fill is what the loader finds at
  // the segment's address.
  s.before = [](sim::Machine &m, sim::uefi::UefiPlatform &) {
    m.memory().Fill(GuestAddress(0x2000000), 0x3000, 0x5A);
  };
  LoaderRun r(s);
  ASSERT_TRUE(KernelEntered(r)) << r.Explain();
  // The test kernel's own segment ran and wrote its data page, so the
  // untouched rest is looked at in the partial segment alone.
  EXPECT_EQ(PlacementProblems(r.uefi(), kernel), "");
  const auto memory = r.machine().memory().ReadVector(GuestAddress(0x2000000), 0x3000);
  // The file bytes cover 0x2000000 to 0x2000063. The other 12188 bytes, from 0x2000064 on, must
  // still hold the fill, so a kernel has to clear its own .bss.
  EXPECT_TRUE(std::all_of(memory.begin() + 100, memory.end(), [](uint8_t b) { return b == 0x5A; }))
      << "the loader does not clear what lies beyond p_filesz";
  std::vector<uint64_t> reads;
  for (const auto &c : r.log().Of("EFI_FILE_PROTOCOL.Read")) {
    if (c.path == "\\kernel.elf") reads.push_back(c.args["BufferSize"]);
  }
  // Two entries of 56 bytes make the 112-byte table read. The last read is p_filesz, 100, and is
  // not rounded up to a page or to p_memsz.
  EXPECT_EQ(reads, (std::vector<uint64_t>{64, 112, KernelSegment().bytes.size(), 100}));
}

// A walk in fixed steps of 56 would read the second entry 8 bytes early and the third 16 bytes
// early.
TEST(KernelImage, TableIsWalkedInStepsOfTheHeadersEntrySize) {
  // Three entries of 64 bytes: each at its own offset, placed in table order.
  ElfBuilder elf = TestKernel().phentsize(64);
  elf.segment({.paddr = 0x2000000, .bytes = {1}}).segment({.paddr = 0x3000000, .bytes = {2}});
  LoaderRun r(WithKernel(elf.build()));
  ASSERT_TRUE(KernelEntered(r)) << r.Explain();
  std::vector<uint64_t> reads;
  for (const auto &c : r.log().Of("EFI_FILE_PROTOCOL.Read")) {
    if (c.path == "\\kernel.elf") reads.push_back(c.args["BufferSize"]);
  }
  ASSERT_GE(reads.size(), 2u);
  EXPECT_EQ(reads[1], 192u) << "the whole table, 3 x 64 bytes";
  std::vector<std::string> placed;
  for (const auto &c : r.log().Of("AllocatePages")) placed.push_back(c.args["Memory"]);
  EXPECT_EQ(placed, (std::vector<std::string>{"0x1000000", "0x2000000", "0x3000000"}));
  // The value 2 comes from the third entry's file bytes, so that entry's file offset was read
  // correctly as well as its address.
  EXPECT_EQ(r.machine().memory().Read<uint8_t>(GuestAddress(0x3000000)), 2);
}

TEST(KernelImage, EntriesOtherThanLoadAreSkippedWithoutFileAccess) {
  // A bare builder lets the loadable segment come last, at index 4, so the walk has to pass four
  // other entries before it finds anything to place.
  ElfBuilder elf;
  elf.entry(kKernelBase);
  for (uint32_t type : {kPtNull, kPtDynamic, kPtNote, kPtGnuStack}) {
    elf.segment({.type = type, .paddr = 0x5000000, .bytes = {0xCC}, .offset = 0x7000});
  }
  elf.segment(KernelSegment());
  LoaderRun r(WithKernel(elf.build()));
  ASSERT_TRUE(KernelEntered(r)) << r.Explain();
  EXPECT_EQ(r.log().Count("AllocatePages"), 1u);
  std::vector<uint64_t> positions;
  for (const auto &c : r.log().Of("EFI_FILE_PROTOCOL.SetPosition")) {
    if (c.path == "\\kernel.elf") positions.push_back(c.args["Position"]);
  }
  EXPECT_EQ(positions, (std::vector<uint64_t>{64, elf.segmentOffset(4)}));
}

// Placement succeeded, but e_entry lies in no placed PT_LOAD segment: the
// bad-format message follows "Kernel loaded!", and neither the font nor the
// kernel is touched.
TEST(KernelImage, EntryOutsideThePlacedSegmentsIsRefusedAfterLoading) {
  struct Case {
    const char *name;
    std::vector<uint8_t> kernel;
    uint64_t pages;  // AllocatePages calls
  };
  // The end of a segment is exclusive: with 0x2000 bytes in memory, kKernelBase + 0x2000 is the
  // first address outside. In the last row a PT_NOTE covers the entry point, but only PT_LOAD
  // entries are placed and count.
  const Case kCases[] = {
      {"e_phnum 0", ElfBuilder().entry(kKernelBase).build(), 0},
      {"entry just past p_memsz", TestKernel().entry(kKernelBase + 0x2000).build(), 1},
      {"entry only in a PT_NOTE",
       TestKernel()
           .entry(0x5000000)
           .segment({.type = kPtNote, .paddr = 0x5000000, .memsz = 16})
           .build(),
       1},
  };
  for (const Case &c : kCases) {
    LoaderRun r(WithKernel(c.kernel));
    EXPECT_EQ(r.console(), UpToFound() + Printed(std::string(kVerified) + kLoaded + kBadFormat))
        << c.name << "\n"
        << r.Explain();
    EXPECT_EQ(r.log().Count("AllocatePages"), c.pages) << c.name;
    EXPECT_EQ(r.opens(), std::vector<std::string>{"\\kernel.elf"})
        << c.name << ": the font is never opened";
    EXPECT_EQ(r.log().Count("LocateProtocol"), 0u) << c.name << ": no GOP looked for";
    EXPECT_FALSE(KernelEntered(r)) << c.name;
    EXPECT_TRUE(r.run().returned) << c.name << "\n" << r.Explain();
    EXPECT_EQ(r.run().status, EFI_LOAD_ERROR) << c.name;
  }
}

TEST(KernelImage, KernelThatCannotBePlacedCompletelyIsNeverEntered) {
  struct Case {
    const char *name;
    std::vector<uint8_t> kernel;
    std::function<void(sim::uefi::UefiFaults &)> fault;
    uint64_t failedPoolSize = 0;  // the pool request the injected fault must hit
  };
  const std::string kernel = "\\kernel.elf";
  // Read and seek faults count the calls on the kernel file from 1: reads are header, table,
  // segment; seeks are table, segment. Rows without a fault carry the defect in the image itself:
  // 0xFFFFFFFFFFFFF000 + 0x2000 wraps round to 0x1000, for example.
  std::vector<Case> cases = {
      {"pages at p_paddr already taken", TestKernel().build(),
       [](auto &f) {
         // Only the segment's second page is taken, but AllocateAddress needs the whole range
         // free, so the request fails.
         f.reserved.push_back({kKernelBase + 0x1000, 0x1000});
       }},
      {"page allocation fails", TestKernel().build(), [](auto &f) { f.failAllocatePages = {1}; }},
      // gnu-efi's InitializeLib makes the first two pool allocations.
      {"pool for the table fails", TestKernel().build(), [](auto &f) { f.failAllocatePool = {3}; },
       56},
      {"short read of the header", TestKernel().build(),
       [kernel](auto &f) {
         // One byte less than the 64 of the header is already too few.
         f.shortReads.push_back({kernel, 1, 63});
       }},
      {"short read of the table", TestKernel().build(),
       [kernel](auto &f) {
         f.shortReads.push_back({kernel, 2, 55});
       }},
      {"short read of a segment", TestKernel().build(),
       [kernel](auto &f) {
         f.shortReads.push_back({kernel, 3, 10});
       }},
      {"failing read of a segment", TestKernel().build(),
       [kernel](auto &f) {
         f.shortReads.push_back({kernel, 3, 0, EFI_DEVICE_ERROR});
       }},
      {"SetPosition to the table fails", TestKernel().build(),
       [kernel](auto &f) {
         f.failSetPosition.push_back({kernel, 1});
       }},
      {"SetPosition to a segment fails", TestKernel().build(),
       [kernel](auto &f) {
         f.failSetPosition.push_back({kernel, 2});
       }},
      {"p_filesz above p_memsz",
       ElfBuilder()
           .entry(kKernelBase)
           .segment({.paddr = kKernelBase, .bytes = KernelSegment().bytes, .memsz = 16})
           .build(),
       {}},
      {"file shorter than p_filesz",
       ElfBuilder()
           .entry(kKernelBase)
           .segment({.paddr = kKernelBase,
                     .bytes = KernelSegment().bytes,
                     .memsz = 0x2000,
                     .filesz = 0x1800})
           .build(),
       {}},
      {"e_phentsize below a program header", TestKernel().phentsize(32).build(), {}},
      {"p_paddr + p_memsz overflows",
       TestKernel()
           .segment({.paddr = 0xFFFFFFFFFFFFF000ull, .bytes = {1}, .memsz = 0x2000})
           .build(),
       {}},
  };
  for (const Case &c : cases) {
    LoaderScenario s = WithKernel(c.kernel);
    // Faults must be set before LoaderRun is constructed, because its constructor builds the
    // platform from this config and runs the loader at once.
    if (c.fault) c.fault(s.config.faults);
    LoaderRun r(s);
    if (c.failedPoolSize != 0) {
      // The pool fault is chosen by call number, which depends on how many requests InitializeLib
      // makes first. The size ties it to the table: one entry of 56 bytes.
      for (const auto &call : r.log().Of("AllocatePool")) {
        if (call.result.contains("Fault")) {
          EXPECT_EQ(call.args["Size"], c.failedPoolSize) << c.name;
        }
      }
    }
    ExpectRejected(r, c.name);
  }
}

}  // namespace
}  // namespace corvane::test
