// SPDX-License-Identifier: BSD-2-Clause
// The loader's boot sequence on the real image: what the console shows, what
// the kernel receives, how each fatal stop ends the run, and which files the
// loader opens.
#include <gtest/gtest.h>

#include "Corvane.h"
#include "TestKernel.h"

namespace corvane::test {
namespace {

using sim::GuestAddress;
using sim::OutcomeKind;

TEST(LoaderBoot, DemoKernelBootsAndReportsTheFramebufferAndFont) {
  LoaderScenario s;
  s.files = {{"kernel.elf", ReadFile(CORVANE_DEMO_KERNEL)},
             {"brix-light18.psf", ReadFile(CORVANE_DEMO_FONT)}};
  LoaderRun r(s);
  ASSERT_EQ(r.run().outcome.kind, OutcomeKind::Exited) << r.Explain();
  EXPECT_EQ(r.run().outcome.exitCode, 0x10u);
  EXPECT_EQ(r.console(), ConsoleAtKernelEntry(r.uefi(), 18));
  EXPECT_NE(r.console().find(
                Printed("    - Size: 0x1D4C00\n\r    - Width: 800\n\r    - Height: 600\n\r")),
            std::string::npos);
  const uint64_t base = r.uefi().graphics()->frameBufferBase().value;
  char fb[64];
  snprintf(fb, sizeof fb, "0x%llx", static_cast<unsigned long long>(base));
  EXPECT_EQ(r.debugConsole(), std::string("kernel: fb base=") + fb +
                                  " size=0x1d4c00 width=800 height=600 pps=800 font=18x256\n");
}

// examples/kernel-template, as a user copies it: clears its .bss, draws its
// line with the font, reports and ends the run through the exit port.
TEST(LoaderBoot, KernelTemplateDrawsItsLineAndReports) {
  LoaderScenario s;
  s.files = {{"kernel.elf", ReadFile(CORVANE_TEMPLATE_KERNEL)},
             {"brix-light18.psf", ReadFile(CORVANE_DEMO_FONT)}};
  LoaderRun r(s);
  ASSERT_EQ(r.run().outcome.kind, OutcomeKind::Exited) << r.Explain();
  EXPECT_EQ(r.run().outcome.exitCode, 0x10u);
  EXPECT_EQ(r.debugConsole(), "kernel-template: drew \"Hello from kernel-template!\" on 800x600\n");
  // The line's glyphs are white pixels in its 18 rows from (16, 16); nothing
  // is drawn below them.
  auto &mem = r.machine().memory();
  const uint64_t base = r.uefi().graphics()->frameBufferBase().value;
  auto whiteIn = [&](uint32_t top, uint32_t bottom) {
    int count = 0;
    for (uint32_t y = top; y < bottom; ++y)
      for (uint32_t x = 0; x < 800; ++x)
        count += mem.Read<uint32_t>(GuestAddress(base + (uint64_t{y} * 800 + x) * 4)) == 0xFFFFFF;
    return count;
  };
  EXPECT_GT(whiteIn(16, 34), 200);
  EXPECT_EQ(whiteIn(34, 600), 0);
}

// A fault in the kernel names the kernel's function from the symbol table of
// the kernel.elf the loader read, and its source line when it has DWARF.
TEST(LoaderBoot, KernelFaultNamesTheKernelsFunctionAndLine) {
  struct Case {
    const char *kernel;
    const char *where;
  };
  const Case kCases[] = {
      {CORVANE_FAULT_KERNEL, "by kernel.elf (Poke+0x"},
      {CORVANE_FAULT_KERNEL_NODEBUG, "by kernel.elf (Poke+0x"},
  };
  for (const Case &c : kCases) {
    LoaderRun r(WithKernel(ReadFile(c.kernel)));
    ASSERT_EQ(r.run().outcome.kind, OutcomeKind::Fault) << c.kernel << "\n" << r.Explain();
    const std::string &detail = r.run().outcome.detail;
    EXPECT_NE(detail.find("write of 8 bytes to unmapped address 0x7000000000"), std::string::npos)
        << detail;
    EXPECT_NE(detail.find(c.where), std::string::npos) << detail;
    const bool line =
        detail.find(", tests/images/kernel-fault/FaultKernel.c:16) at 0x") != std::string::npos;
    EXPECT_EQ(line, c.kernel == std::string(CORVANE_FAULT_KERNEL)) << detail;
  }
}

TEST(LoaderBoot, KernelReceivesTheRecordsOnAnAlignedStack) {
  LoaderRun r(WithKernel(TestKernel().build()));
  ASSERT_TRUE(KernelEntered(r)) << r.Explain();
  EXPECT_EQ(r.run().outcome.kind, OutcomeKind::Exited);
  EXPECT_EQ(r.run().outcome.exitCode, kKernelExitCode);
  const KernelEntryState entry = EntryState(r);
  EXPECT_EQ(entry.rsp % 16, 8u)
      << "the call pushed its return address onto a 16-byte aligned stack";

  EXPECT_EQ(HandoffProblems(r.uefi(), entry, TestFont()), "");
  EXPECT_EQ(PlacementProblems(r.uefi(), TestKernel().build()), "");
  const auto fb = r.machine().memory().Read<Framebuffer>(GuestAddress(entry.rdi));
  EXPECT_EQ(fb.Size, 800u * 600 * 4);
  EXPECT_EQ(fb.Width, 800u);
  EXPECT_EQ(fb.Height, 600u);
  EXPECT_EQ(fb.PixelsPerScanline, 800u);
}

// The checks of what the kernel is handed (shared with the loader's guest
// fuzz target) see each promise broken: a run of the real loader, then one
// thing changed in memory or in what the kernel was entered with.
TEST(LoaderBoot, HandoffChecksSeeEachBrokenPromise) {
  std::vector<uint8_t> bytes(100, 0x11);
  const std::vector<uint8_t> kernel =
      TestKernel().segment({.paddr = 0x2000000, .bytes = bytes, .memsz = 0x3000}).build();
  std::vector<uint8_t> font = TestFont();
  font.push_back(0xEE);  // what follows the glyphs is not read
  struct Case {
    const char *name;
    std::function<void(sim::GuestMemory &, KernelEntryState &, std::vector<uint8_t> &)> change;
    const char *problem;
  };
  auto poke = [](sim::GuestMemory &m, uint64_t at) {
    m.Write<uint8_t>(GuestAddress(at), m.Read<uint8_t>(GuestAddress(at)) ^ 1);
  };
  auto pokeRecord = [poke](sim::GuestMemory &m, uint64_t record, size_t field) {
    poke(m, m.Read<uint64_t>(GuestAddress(record + field)));
  };
  const Case kCases[] = {
      {"as the loader left it", [](auto &, auto &, auto &) {}, ""},
      {"a file byte", [&](auto &m, auto &, auto &) { poke(m, 0x2000010); },
       "the byte at 0x2000010 is not the file's"},
      {"past the file bytes", [&](auto &m, auto &, auto &) { poke(m, 0x2000064); },
       "the byte at 0x2000064 past its file bytes was written"},
      {"framebuffer width", [&](auto &m, auto &e, auto &) { poke(m, e.rdi + 16); },
       "the framebuffer record says"},
      {"framebuffer outside the image", [](auto &, auto &e, auto &) { e.rdi = 0x2000000; },
       "is not in the loader's image"},
      {"font header copy", [&](auto &m, auto &e, auto &) { pokeRecord(m, e.rsi, 0); },
       "the font header is not the file's first four bytes"},
      {"a glyph", [&](auto &m, auto &e, auto &) { pokeRecord(m, e.rsi, 8); },
       "the glyph buffer does not hold the file's glyphs"},
      {"no font record", [](auto &, auto &e, auto &) { e.rsi = 0; },
       "no font record for a good font file"},
      {"a record for a file short of its glyphs", [](auto &, auto &, auto &f) { f.resize(100); },
       "a font record 0x"},
      {"an unaligned stack", [](auto &, auto &e, auto &) { e.rsp += 8; }, "RSP 0x"},
  };
  for (const Case &c : kCases) {
    // The run stops at the kernel's first instruction, so that the kernel
    // writes nothing: its memory past the file bytes still holds zeros.
    LoaderScenario s = WithKernel(kernel, font);
    s.before = [](sim::Machine &m, sim::uefi::UefiPlatform &) {
      m.AddArrivalProbe(GuestAddress(kKernelBase), "kernel");
    };
    LoaderRun r(s);
    ASSERT_EQ(r.run().outcome.kind, OutcomeKind::Arrived) << r.Explain();
    const sim::ProcessorState &state = *r.run().outcome.state;
    KernelEntryState entry{state.rdi, state.rsi, state.rsp};
    std::vector<uint8_t> file = font;
    c.change(r.machine().memory(), entry, file);
    const std::string problems =
        PlacementProblems(r.uefi(), kernel, 0) + HandoffProblems(r.uefi(), entry, file);
    if (*c.problem == 0) {
      EXPECT_EQ(problems, "") << c.name;
    } else {
      EXPECT_NE(problems.find(c.problem), std::string::npos) << c.name << ":\n" << problems;
    }
  }
}

// The kernel is entered with boot services up: no memory map fetched, no
// ExitBootServices, nothing closed or freed, every pool block EfiLoaderData,
// and the GOP is the first instance that LocateProtocol gives without a
// registration key.
TEST(LoaderBoot, LeavesTheFirmwareInChargeAndFreesNothing) {
  LoaderRun r(WithKernel(TestKernel().build()));
  ASSERT_TRUE(KernelEntered(r)) << r.Explain();
  for (const char *service :
       {"GetMemoryMap", "ExitBootServices", "FreePages", "EFI_FILE_PROTOCOL.Close"}) {
    EXPECT_EQ(r.log().Count(service), 0u) << service << "\n" << r.Explain();
  }
  // gnu-efi's InitializeLib frees scratch buffers of its own; from the first
  // open of the kernel on, every block stays allocated.
  bool loaderOwn = false;
  // The records are in call order, which the flag below depends on.
  for (const auto &call : r.log().records()) {
    // Once set by the first open, the flag stays set for the rest of the log.
    loaderOwn = loaderOwn || call.service == "EFI_FILE_PROTOCOL.Open";
    // This check stands outside the flag, so it covers the pool requests of InitializeLib too.
    if (call.service == "AllocatePool") {
      EXPECT_EQ(call.args["PoolType"], "EfiLoaderData") << call.Format();
    }
    if (loaderOwn) {
      EXPECT_NE(call.service, "FreePool") << call.Format();
    }
  }
  const auto locates = r.log().Of("LocateProtocol");
  // One call in total; the assertion also guards the index below.
  ASSERT_EQ(locates.size(), 1u) << r.Explain();
  EXPECT_EQ(locates[0].args["Protocol"], "EFI_GRAPHICS_OUTPUT_PROTOCOL");
  EXPECT_EQ(locates[0].args["Registration"], "0x0");
}

TEST(LoaderBoot, ReturningKernelGivesSuccessToTheFirmware) {
  LoaderScenario s;
  s.files = {{"kernel.elf", ReadFile(CORVANE_DEMO_KERNEL_RETURN)},
             {"brix-light18.psf", ReadFile(CORVANE_DEMO_FONT)}};
  LoaderRun r(s);
  // returned means that control came back through the loader to the firmware, which needs a kernel
  // that returns and does not write the exit port.
  ASSERT_TRUE(r.run().returned) << r.Explain();
  EXPECT_EQ(r.run().status, EFI_SUCCESS);
  // A success status alone would not prove that the kernel ran, but its own output does.
  EXPECT_NE(r.debugConsole().find("kernel: fb base="), std::string::npos) << r.Explain();
}

TEST(LoaderBoot, MissingKernelStopsAfterTheFatalMessageWithoutOpeningTheFont) {
  struct Case {
    const char *name;
    std::vector<VolumeFile> files;
    bool fileSystem = true;
  };
  // The subfolder row has a valid kernel in the wrong place, so it fails if the loader ever
  // searches beyond the root. The last row takes away the file system itself, so the failure comes
  // before any file can be opened.
  const Case kCases[] = {
      {"empty volume", {}},
      {"kernel only in a subfolder",
       {{"boot/kernel.elf", TestKernel().build()}, {"brix-light18.psf", TestFont()}}},
      {"no file system on the loader's device", {}, false},
  };
  for (const Case &c : kCases) {
    LoaderScenario s;
    s.files = c.files;
    s.fileSystem = c.fileSystem;
    LoaderRun r(s);
    // All rows print the same text: the console does not tell a missing file from a missing file
    // system.
    EXPECT_EQ(r.console(), Printed(std::string(kBanner) + kSearching + kNotFound)) << c.name << "\n"
                                                                                   << r.Explain();
    // Without a file system there is no root directory to open from, so not even an attempt is
    // logged.
    const auto opens =
        c.fileSystem ? std::vector<std::string>{"\\kernel.elf"} : std::vector<std::string>{};
    EXPECT_EQ(r.opens(), opens) << c.name;
    EXPECT_TRUE(r.run().returned && EFI_ERROR(r.run().status)) << c.name << ": " << r.Explain();
  }
}

TEST(LoaderBoot, NoGraphicsOutputStopsAfterTheFontMessageWithoutEnteringTheKernel) {
  // Both font outcomes have to lead on to the search for graphics output, and its absence stops
  // the run in either case.
  for (bool withFont : {true, false}) {
    LoaderScenario s =
        WithKernel(TestKernel().build(), withFont ? TestFont() : std::vector<uint8_t>{});
    // The list is emptied after the scenario is built and before the run, which leaves
    // LocateProtocol no instance to find.
    s.config.gops.clear();
    LoaderRun r(s);
    const std::string fontLine = withFont ? "Found font! char size = 16\n\r" : kNoFont;
    EXPECT_EQ(r.console(), Printed(std::string(kBanner) + kSearching + kFound + kVerified +
                                   kLoaded + fontLine + kNoGop))
        << r.Explain();
    EXPECT_FALSE(KernelEntered(r));
    EXPECT_TRUE(r.run().returned && EFI_ERROR(r.run().status)) << r.Explain();
  }
}

TEST(LoaderBoot, PaddedModeReportsItsPixelsPerScanline) {
  LoaderScenario s = WithKernel(TestKernel().build());
  // Mode 1 is the current one and has 1056 - 1024 = 32 pixels of padding in each row, so width and
  // scanline length cannot be mixed up unnoticed.
  s.config.gops = {{.modes = {{800, 600, 800}, {1024, 768, 1056}}, .mode = 1}};
  LoaderRun r(s);
  ASSERT_TRUE(KernelEntered(r)) << r.Explain();
  const auto fb = r.machine().memory().Read<Framebuffer>(GuestAddress(EntryState(r).rdi));
  EXPECT_EQ(fb.Width, 1024u);
  EXPECT_EQ(fb.Height, 768u);
  EXPECT_EQ(fb.PixelsPerScanline, 1056u);
  // The size counts the padding: 1056 * 768 * 4 = 3244032 bytes, where the visible width would
  // give 3145728.
  EXPECT_EQ(fb.Size, 1056u * 768 * 4);
  EXPECT_NE(r.console().find(Printed(
                "    - Width: 1024\n\r    - Height: 768\n\r    - PixelsPerScanline: 1056\n\r")),
            std::string::npos);
  EXPECT_EQ(r.log().Count("EFI_GRAPHICS_OUTPUT_PROTOCOL.SetMode"), 0u) << "the loader sets no mode";
  EXPECT_EQ(r.log().Count("EFI_GRAPHICS_OUTPUT_PROTOCOL.QueryMode"), 0u);
}

// LoadFile as the trace shows it: each open starts from the loaded image
// protocol, its device's file system and a fresh root directory, and opens
// read-only. The loader itself never passes a directory of its own.
TEST(LoaderBoot, EachFileIsOpenedFromAFreshRootOfTheLoadersOwnVolume) {
  LoaderRun r(WithKernel(TestKernel().build()));
  ASSERT_TRUE(KernelEntered(r)) << r.Explain();
  // Calls of three services go into one list, because their order relative to each other is what
  // is being tested.
  std::vector<std::string> sequence;
  for (const auto &c : r.log().records()) {
    if (c.service == "HandleProtocol") sequence.push_back(c.args["Protocol"].get<std::string>());
    if (c.service == "EFI_SIMPLE_FILE_SYSTEM_PROTOCOL.OpenVolume")
      sequence.push_back("OpenVolume " + c.result["Root"].get<std::string>());
    if (c.service == "EFI_FILE_PROTOCOL.Open") {
      sequence.push_back("Open " + c.path + " from " + c.args["This"].get<std::string>());
      // 0x1 is EFI_FILE_MODE_READ here and EFI_FILE_READ_ONLY in the line below.
      EXPECT_EQ(c.args["OpenMode"], "0x1");
      EXPECT_EQ(c.args["Attributes"], "0x1");
    }
  }
  // gnu-efi's InitializeLib asks for the loaded image first.
  ASSERT_EQ(sequence.size(), 9u) << r.Explain();
  // The root handles are known only after the run, so they are taken from the log and put into the
  // expected list.
  const auto root1 = r.log()
                         .Of("EFI_SIMPLE_FILE_SYSTEM_PROTOCOL.OpenVolume")
                         .at(0)
                         .result["Root"]
                         .get<std::string>();
  const auto root2 = r.log()
                         .Of("EFI_SIMPLE_FILE_SYSTEM_PROTOCOL.OpenVolume")
                         .at(1)
                         .result["Root"]
                         .get<std::string>();
  // Without this check the list would also match a loader that used one root for both files.
  EXPECT_NE(root1, root2);
  const std::vector<std::string> expected = {"EFI_LOADED_IMAGE_PROTOCOL",
                                             "EFI_LOADED_IMAGE_PROTOCOL",
                                             "EFI_SIMPLE_FILE_SYSTEM_PROTOCOL",
                                             "OpenVolume " + root1,
                                             "Open \\kernel.elf from " + root1,
                                             "EFI_LOADED_IMAGE_PROTOCOL",
                                             "EFI_SIMPLE_FILE_SYSTEM_PROTOCOL",
                                             "OpenVolume " + root2,
                                             "Open \\brix-light18.psf from " + root2};
  EXPECT_EQ(sequence, expected);
  // Index 2 is the first request for a file system, after the two for the loaded image. Its handle
  // has to be the device that the loader itself was started from.
  const auto fs = r.log().Of("HandleProtocol").at(2);
  EXPECT_EQ(fs.args["Handle"], sim::uefi::Hex(r.uefi().fileSystem()->deviceHandle()));
}

}  // namespace
}  // namespace corvane::test
