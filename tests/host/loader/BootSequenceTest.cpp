// SPDX-License-Identifier: BSD-2-Clause
// efi_main's boot sequence over the fake firmware. The "kernel" is a host
// function: its page is declared as a PT_LOAD with no file bytes, so the
// loader places nothing over it and its address is a valid entry.
#include <gtest/gtest.h>

#include <functional>

#include "Corvane.h"
#include "FakeFirmware.h"

// Declared here with C linkage so that the tests can call the loader's entry point as an ordinary
// function.
extern "C" EFI_STATUS efi_main(EFI_HANDLE ImageHandle, EFI_SYSTEM_TABLE *SystemTable);

namespace {

// What FakeKernel saw when it was entered. It is global because the loader jumps to a bare address
// and can hand over no test object; Calls adds up, so it must be reset before each run.
struct KernelCall {
  int Calls = 0;
  Framebuffer *Fb = nullptr;
  PSF1Font *Font = nullptr;
  UINT64 StackAlignment = 0;
} gKernel;

// The sysv_abi attribute fixes how the two arguments arrive, whatever the host's own convention,
// and noinline keeps a real frame for the alignment reading below.
__attribute__((noinline, sysv_abi)) void FakeKernel(Framebuffer *Fb, PSF1Font *Font) {
  ++gKernel.Calls;
  gKernel.Fb = Fb;
  gKernel.Font = Font;
  // At entry RSP + 8 is 16-byte aligned; the return address sits just above the frame.
  gKernel.StackAlignment = (reinterpret_cast<UINT64>(__builtin_frame_address(0)) + 16) % 16;
}

// Expected console text, compared whole and in order, so each string must match the loader's
// output to the byte, including the \n\r line ends.
const char *const BANNER = "=== Corvane V2 ===\n\n\r";
const char *const SEARCH = "Searching for kernel.elf...\n\r";
const char *const NOT_FOUND =
    "FATAL ERROR: Could not load kernel! kernel.elf was not found in the root of the "
    "filesystem.\n\r";
const char *const FOUND = "Found kernel.elf!\n\r";
const char *const BAD_FORMAT = "FATAL ERROR: Kernel format is bad.\n\r";
const char *const VERIFIED = "Kernel header successfully verified.\n\r";
const char *const LOADED = "Kernel loaded!\n\r";
const char *const FONT_FOUND = "Found font! char size = 18\n\r";
const char *const FONT_MISSING = "Font is invalid or wasn't found.\n\r";
const char *const GOP_FOUND = "GOP located!\n\r";
const char *const NO_GOP = "FATAL ERROR: Unable to locate GOP\n\r";
// These numbers come from the mode that FakeFirmware's constructor sets up; the size is 1056 * 768
// * 4 = 0x318000.
const char *const GEOMETRY =
    "    - Base: 0x80000000\n\r    - Size: 0x318000\n\r    - Width: 1024\n\r    - Height: 768\n\r"
    "    - PixelsPerScanline: 1056\n\r\n\r";

// The segment starts at the page that holds the function and spans two pages, so the entry lies
// inside it: an entry at 0x401A30 gives the range 0x401000 to 0x403000.
std::vector<uint8_t> KernelAroundFakeKernel() {
  UINT64 Entry = reinterpret_cast<UINT64>(&FakeKernel);
  UINT64 Page = Entry & ~UINT64{0xFFF};
  return ElfBuilder().Entry(Entry).Segment({.Paddr = Page, .Filesz = 0, .Memsz = 2 * 4096}).Build();
}

std::string Join(std::initializer_list<const char *> Parts) {
  std::string S;
  for (const char *P : Parts) S += P;
  return S;
}

class BootSequence : public ::testing::Test {
 protected:
  void SetUp() override {
    // The record outlives a test, unlike Fw, which is new for each one.
    gKernel = {};
    Fw.RootFiles[u"kernel.elf"] = KernelAroundFakeKernel();
    Fw.RootFiles[u"brix-light18.psf"] = Psf1Font(0x02, 18, 256);
  }
  // Comes back because FakeKernel returns to the loader, which a real kernel would not normally
  // do.
  EFI_STATUS Run() { return efi_main(Fw.ImageHandle(), Fw.SystemTable()); }
  FakeFirmware Fw;
};

TEST_F(BootSequence, EntersTheKernelWithTheFramebufferAndFontAfterTheMessagesInOrder) {
  EXPECT_EQ(Run(), EFI_SUCCESS) << "the kernel returned";
  EXPECT_EQ(Fw.Console,
            Join({BANNER, SEARCH, FOUND, VERIFIED, LOADED, FONT_FOUND, GOP_FOUND, GEOMETRY}));
  // Fb is still null if the kernel was not entered, so the test must stop here before reading
  // through it.
  ASSERT_EQ(gKernel.Calls, 1);
  EXPECT_EQ(gKernel.Fb->PixelsPerScanline, 1056u);
  ASSERT_NE(gKernel.Font, nullptr);
  EXPECT_EQ(gKernel.Font->Header->charsize, 18);
  EXPECT_EQ(gKernel.StackAlignment, 0u);
  // Opens logs each attempt, found or not, so this also shows that no other name was tried.
  EXPECT_EQ(Fw.Opens, (std::vector<std::u16string>{u"kernel.elf", u"brix-light18.psf"}));
}

// A missing font is not fatal: the loader reports it and goes on to the framebuffer and the
// kernel.
TEST_F(BootSequence, EntersTheKernelWithANullFontWhenTheFontIsMissing) {
  Fw.RootFiles.erase(u"brix-light18.psf");
  EXPECT_EQ(Run(), EFI_SUCCESS);
  EXPECT_EQ(Fw.Console,
            Join({BANNER, SEARCH, FOUND, VERIFIED, LOADED, FONT_MISSING, GOP_FOUND, GEOMETRY}));
  EXPECT_EQ(gKernel.Calls, 1);
  // Font is also null after the reset; the call count above is what makes this meaningful.
  EXPECT_EQ(gKernel.Font, nullptr);
}

// After each fatal message nothing more happens: no further placement, no font, no kernel.
TEST(BootSequenceStops, AfterEachFatalMessageWithAnErrorStatus) {
  // Break spoils one thing in a set-up that would otherwise boot. Placed says whether pages were
  // asked for, even if refused, and FontLoaded whether the font file was opened.
  struct Case {
    const char *Name;
    std::function<void(FakeFirmware &)> Break;
    std::string Console;
    EFI_STATUS Status;
    bool Placed, FontLoaded;
  };
  std::vector<uint8_t> I386 = KernelAroundFakeKernel();
  // Byte 18 is the low byte of the ELF machine field; 3 is EM_386 and the high byte is already 0.
  I386[18] = 3;
  UINT64 Page = reinterpret_cast<UINT64>(&FakeKernel) & ~UINT64{0xFFF};
  // The segment covers two pages from Page, so this entry is the first address past its end.
  std::vector<uint8_t> StrayEntry =
      ElfBuilder().Entry(Page + 2 * 4096).Segment({.Paddr = Page, .Memsz = 2 * 4096}).Build();
  // With no segments there is nothing to place, so the loaded message still appears and the entry
  // check is what stops the boot.
  std::vector<uint8_t> NoSegments =
      ElfBuilder().Entry(reinterpret_cast<UINT64>(&FakeKernel)).Build();
  const Case Cases[] = {
      {"no kernel.elf", [](FakeFirmware &F) { F.RootFiles.erase(u"kernel.elf"); },
       Join({BANNER, SEARCH, NOT_FOUND}), EFI_LOAD_ERROR, false, false},
      {"bad header", [&](FakeFirmware &F) { F.RootFiles[u"kernel.elf"] = I386; },
       Join({BANNER, SEARCH, FOUND, BAD_FORMAT}), EFI_LOAD_ERROR, false, false},
      {"segment pages in use", [](FakeFirmware &F) { F.FailPages = true; },
       Join({BANNER, SEARCH, FOUND, VERIFIED, BAD_FORMAT}), EFI_LOAD_ERROR, true, false},
      {"entry outside the placed segments",
       [&](FakeFirmware &F) { F.RootFiles[u"kernel.elf"] = StrayEntry; },
       Join({BANNER, SEARCH, FOUND, VERIFIED, LOADED, BAD_FORMAT}), EFI_LOAD_ERROR, true, false},
      {"no program headers", [&](FakeFirmware &F) { F.RootFiles[u"kernel.elf"] = NoSegments; },
       Join({BANNER, SEARCH, FOUND, VERIFIED, LOADED, BAD_FORMAT}), EFI_LOAD_ERROR, false, false},
      {"no GOP", [](FakeFirmware &F) { F.HasGop = false; },
       Join({BANNER, SEARCH, FOUND, VERIFIED, LOADED, FONT_FOUND, NO_GOP}), EFI_UNSUPPORTED, true,
       true},
  };
  for (const Case &C : Cases) {
    gKernel = {};
    // One fake per row: its destructor clears the shared pointer and the next constructor sets it
    // again.
    FakeFirmware Fw;
    Fw.RootFiles[u"kernel.elf"] = KernelAroundFakeKernel();
    Fw.RootFiles[u"brix-light18.psf"] = Psf1Font(0x02, 18, 256);
    C.Break(Fw);
    EXPECT_EQ(efi_main(Fw.ImageHandle(), Fw.SystemTable()), C.Status) << C.Name;
    EXPECT_EQ(Fw.Console, C.Console) << C.Name;
    EXPECT_EQ(gKernel.Calls, 0) << C.Name;
    // Requests are logged before the fake decides on them, so the row with refused pages expects
    // true.
    EXPECT_EQ(!Fw.PageRequests.empty(), C.Placed) << C.Name;
    bool FontOpened = false;
    for (const auto &Name : Fw.Opens) FontOpened = FontOpened || Name == u"brix-light18.psf";
    EXPECT_EQ(FontOpened, C.FontLoaded) << C.Name;
  }
}

}  // namespace
