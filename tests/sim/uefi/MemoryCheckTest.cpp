// SPDX-License-Identifier: BSD-2-Clause
// Guest memory checking on a real image: the memory-faults test driver
// commits one fault per export, and each must end the run as a fault that
// names the block (its size, the allocating service and the calling source
// line) and who did it; a QueryMode Info kept per mode shows in the leak
// report after the driver is unloaded.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "Protocol/GraphicsOutput.h"
#include "uefi/UefiPlatform.h"

namespace corvane::test {
namespace {

using sim::OutcomeKind;

// The file name is the same "memory-faults.efi" that the expected messages and the leak queries
// below spell out, so renaming the image means changing those strings too.
const std::string kFaultsDriver = std::string(CORVANE_TEST_IMAGE_DIR) + "/memory-faults.efi";

// Holds a platform of its own with the driver already started in it, so nothing one instance does
// reaches another. `image` is a borrowed pointer into the machine inside `uefi` and is good only
// while this object lives.
struct FaultsDriver {
  explicit FaultsDriver(sim::uefi::UefiConfig config = {}) : uefi(std::move(config)) {
    run = uefi.StartDriver(kFaultsDriver);
    // The driver is taken to be the image loaded last, so this has to directly follow StartDriver,
    // before anything else could be loaded.
    image = uefi.machine().images().back().get();
  }
  // Looks the export up by name and runs it in the guest. An unknown name is recorded as a test
  // failure but does not stop here: the call still goes ahead, at a default GuestAddress.
  sim::GuestCallResult Call(const char *name, std::initializer_list<uint64_t> args = {}) {
    const auto at = image->Symbol(name);
    EXPECT_TRUE(at) << name << " is not in the driver's map";
    return uefi.machine().Call(at.value_or(sim::GuestAddress()), args);
  }
  sim::uefi::UefiPlatform uefi;
  sim::uefi::DriverRun run;
  const sim::LoadedImage *image = nullptr;
};

struct FaultCase {
  const char *probe;
  std::vector<std::string> named;  // parts of the fault's message
};

// Some parts pin exact source lines, such as 69 and 70 for the two frees in FreeTwice, so an edit
// that shifts lines in MemoryFaults.cpp needs these numbers updated.
const FaultCase kFaults[] = {
    {"CopyIntoShortBuffer",
     {"write of 2 bytes", "into the redzone after the pool block of 16 bytes",
      "AllocatePool from memory-faults.efi", "(AllocatePoolBytes",
      "called from memory-faults.efi", "CopyIntoShortBuffer", "MemoryFaults.cpp:",
      "the write by memory-faults.efi", "CopyWide"}},
    {"FreeTwice",
     {"double free: FreePool of the pool block of 40 bytes", "(AllocatePool from memory-faults.efi",
      "already freed by FreePool from memory-faults.efi", "again by FreePool from", "FreeTwice",
      "MemoryFaults.cpp:69)", "MemoryFaults.cpp:70)"}},
    {"FreeStaticBuffer",
     {"FreePool of 0x", "which starts no pool block (inside the image memory-faults.efi)",
      "MemoryFaults.cpp:75",
      "by FreePool from memory-faults.efi", "FreeStaticBuffer"}},
    {"ReadAfterFree",
     {"read of 8 bytes", "into the freed pool block of 24 bytes", "freed by FreePool from",
      "the read by memory-faults.efi", "ReadAfterFree"}},
    {"StorePastPages",
     {"write of 1 bytes", "into the redzone after the page range of 8192 bytes",
      "AllocatePages from memory-faults.efi", "StorePastPages"}},
};

TEST(MemoryCheck, EachPlantedFaultStopsTheRunNamingTheBlockAndItsSite) {
  for (const FaultCase &c : kFaults) {
    SCOPED_TRACE(c.probe);
    // A fault ends the machine's run, so each case starts a new platform and driver.
    FaultsDriver d;
    // This leaves the whole test, not just the current case, while the EXPECT checks below let the
    // loop go on to the next fault.
    ASSERT_TRUE(d.run.resident) << d.run.outcome.Describe();
    const sim::GuestCallResult r = d.Call(c.probe);
    EXPECT_FALSE(r.returned);
    const sim::Outcome &o = d.uefi.machine().outcome();
    EXPECT_EQ(o.kind, OutcomeKind::Fault) << o.Describe();
    // Each part is searched from the start of the message, so the order of the parts in the table
    // does not matter.
    for (const std::string &part : c.named)
      EXPECT_NE(o.detail.find(part), std::string::npos) << "no \"" << part << "\" in\n" << o.detail;
  }
}

TEST(MemoryCheck, CorrectUseRunsAsWithoutChecking) {
  FaultsDriver d;
  EXPECT_TRUE(d.Call("CopyIntoRightBuffer").returned) << d.uefi.machine().outcome().Describe();
  // Pool bytes nobody wrote are the pool's fill, and not reported unless asked.
  const sim::GuestCallResult r = d.Call("ReadUnwritten");
  ASSERT_TRUE(r.returned) << d.uefi.machine().outcome().Describe();
  EXPECT_EQ(r.value, 0xAFAFAFAFAFAFAFAFull);
  // The config is left at its defaults here; the next test makes the same read with the flag set
  // and gets one entry.
  EXPECT_TRUE(d.uefi.machine().memoryCheck()->uninitializedReads().empty());
}

TEST(MemoryCheck, ReadsOfUnwrittenPoolAreListedByReaderWhenAsked) {
  sim::uefi::UefiConfig config;
  // Must be set before the driver is constructed, because FaultsDriver takes its config by value.
  config.machine.uninitializedReads = true;
  FaultsDriver d(config);
  ASSERT_TRUE(d.Call("ReadUnwritten").returned) << d.uefi.machine().outcome().Describe();
  ASSERT_TRUE(d.Call("CopyIntoRightBuffer").returned);  // reads only what it wrote
  const auto &reads = d.uefi.machine().memoryCheck()->uninitializedReads();
  // Two probes have run by now, so a count of one also shows that CopyIntoRightBuffer added
  // nothing.
  ASSERT_EQ(reads.size(), 1u);
  EXPECT_EQ(reads[0].size, 8);
  EXPECT_NE(d.uefi.machine().Describe(reads[0].reader).find("ReadUnwritten"), std::string::npos);
}

TEST(MemoryCheck, QueryModeInfoKeptPerModeIsLeftAfterUnloadWithItsSite) {
  sim::uefi::UefiConfig config;
  config.gops = {{.modes = {{800, 600, 800}, {1024, 768, 1024}, {1280, 1024, 1280}}}};
  FaultsDriver d(config);
  const EFI_GUID gop = EFI_GRAPHICS_OUTPUT_PROTOCOL_GUID;
  const sim::GuestCallResult r = d.Call("ListModesKeepingInfo", {d.uefi.FindProtocol(gop).value});
  ASSERT_TRUE(r.returned) << d.uefi.machine().outcome().Describe();
  // The probe returns the sum of width times height over the modes: 480000 + 786432 + 1310720 =
  // 2577152, which shows that it read the Info of all three.
  EXPECT_EQ(r.value, 800u * 600 + 1024u * 768 + 1280u * 1024);
  ASSERT_EQ(d.uefi.UnloadImage(d.run.imageHandle), EFI_SUCCESS);

  const sim::MemoryCheck &check = *d.uefi.machine().memoryCheck();
  // Asked by image name after the unload, so blocks and their call sites must still be attributed
  // to a driver that is gone.
  const auto leaks = check.LiveOf("memory-faults.efi");
  ASSERT_EQ(leaks.size(), 3u);
  for (const sim::CheckedBlock *leak : leaks) {
    EXPECT_EQ(leak->size, sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION));
    const std::string site = check.Describe(leak->allocated);
    EXPECT_NE(site.find("QueryMode from memory-faults.efi"), std::string::npos) << site;
    EXPECT_NE(site.find("ListModesKeepingInfo"), std::string::npos) << site;
    EXPECT_NE(site.find("MemoryFaults.cpp:"), std::string::npos) << site;
  }
  const auto uses = check.LiveByImage();
  // A single entry means that no image other than the driver is listed with live blocks.
  ASSERT_EQ(uses.size(), 1u);
  EXPECT_EQ(uses[0].image, "memory-faults.efi");
  EXPECT_EQ(uses[0].blocks, 3u);
  EXPECT_EQ(uses[0].bytes, 3 * sizeof(EFI_GRAPHICS_OUTPUT_MODE_INFORMATION));
}

}  // namespace
}  // namespace corvane::test
