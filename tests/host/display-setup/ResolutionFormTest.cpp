// SPDX-License-Identifier: BSD-2-Clause
// The resolution list and the question built from it: which GOP is used, what
// the inserted opcodes and option texts are, and what a failed build leaves.
#include "DisplaySetupTest.h"
#include "SetupForm.h"
#include "SetupPackages.h"

namespace {

class ResolutionFormTest : public DisplaySetupTest {
 protected:
  // The driver must register for GOP installs before a test installs one, because it does not look
  // for GOPs that are already there.
  void SetUp() override { ASSERT_EQ(RunEntry(), EFI_SUCCESS); }

  // Copies the driver's global list into a comparable value; it is empty while no GOP has been
  // accepted.
  ModeList Modes() const {
    ModeList List;
    for (UINTN i = 0; i < mGopModeCount; i++) {
      List.push_back({mGopModes[i].HorizontalResolution, mGopModes[i].VerticalResolution});
    }
    return List;
  }

  // The forms package as registered now.
  Bytes Forms() {
    const Bytes &List = Dxe.PackageLists.at(mPackageListHandle);
    // Skips the 20-byte package list header (a 16-byte GUID and a 4-byte length), then the strings
    // package, which comes first. The strings array starts with a 4-byte length that is not copied
    // into the list, hence the minus 4.
    size_t At = 20 + sizeof(DisplaySetupStrings.Bytes) - 4;
    // A package header starts with a 24-bit little-endian length; the fourth byte is the package
    // type.
    size_t Length = List[At] | (List[At + 1] << 8) | (List[At + 2] << 16);
    return Bytes(List.begin() + At, List.begin() + At + Length);
  }

  // The opcodes that follow the label, up to the commit action.
  std::string Inserted() {
    Bytes F = Forms();
    // The label opcode starts at 115 and is 21 bytes long, so insertions begin at 136. The
    // build-time package is 174 bytes, which leaves 38 fixed bytes after that point. With nothing
    // inserted, both ends are 136 and the result is empty.
    size_t From = 115 + 21;
    size_t To = F.size() - (174 - 136);
    return HexText(F.data() + From, To - From);
  }
};

TEST_F(ResolutionFormTest, OneOptionPerModeInModeOrder) {
  Dxe.InstallGop({{1024, 768}, {640, 480}, {800, 600}});
  EXPECT_EQ(Modes(), (ModeList{{1024, 768}, {640, 480}, {800, 600}}));
  EXPECT_FALSE(Dxe.GopEventOpen());
  EXPECT_EQ(mGopEvent, nullptr);
  EXPECT_EQ(mGopRegistration, nullptr);
  // The build-time package already uses string ids 1 to 10, so the first option text gets id 11,
  // which is 0B in the opcodes below.
  EXPECT_EQ(Dxe.StringText(11), "1024x768");
  EXPECT_EQ(Dxe.StringText(12), "640x480");
  EXPECT_EQ(Dxe.StringText(13), "800x600");
  // A one-of opcode of 26 bytes (9A is 0x1A plus the scope bit) for a 4-byte value at offset 0x20
  // of the storage, then a 10-byte option per mode and the end opcode. Each option holds its
  // string id and, as its value, the mode's index in the list.
  EXPECT_EQ(Inserted(),
            "05 9A 07 00 08 00 02 00 01 00 20 00 00 02 00 00 00 00 00 00 00 00 00 00 00 00 "
            "09 0A 0B 00 00 02 00 00 00 00 "
            "09 0A 0C 00 00 02 01 00 00 00 "
            "09 0A 0D 00 00 02 02 00 00 00 "
            "29 02");
  EXPECT_EQ(Dxe.Updates.size(), 1u);
  // Only the list itself stays allocated.
  EXPECT_EQ(Dxe.LiveBlocks(), 1u);
}

TEST_F(ResolutionFormTest, ModesOfTheSameSizeGiveTwoOptions) {
  Dxe.InstallGop({{800, 600}, {800, 600}});
  EXPECT_EQ(Dxe.StringText(11), "800x600");
  EXPECT_EQ(Dxe.StringText(12), "800x600");
  // The second option has its own string id and value 1, so equal texts still select different
  // modes.
  EXPECT_NE(Inserted().find("09 0A 0C 00 00 02 01 00 00 00"), std::string::npos);
}

TEST_F(ResolutionFormTest, LongResolutionTextsAreCutToFifteenCharacters) {
  // The full text would be 21 characters. Ten digits, the x and four more digits make fifteen, so
  // the cut falls inside the height.
  Dxe.InstallGop({{4294967295u, 4294967295u}});
  EXPECT_EQ(Dxe.StringText(11), "4294967295x4294");
}

TEST_F(ResolutionFormTest, UnusableGopsArePassedOverUntilAUsableOneComes) {
  Dxe.InstallGop({});
  EXPECT_TRUE(Dxe.GopEventOpen());
  // One failed mode query rejects the whole GOP; modes that were read before it are not kept as a
  // shorter list.
  Dxe.InstallGop({{1024, 768}, {800, 600}}, /*FailQueryModeAt=*/1);
  EXPECT_TRUE(Dxe.GopEventOpen());
  EXPECT_EQ(mGopModes, nullptr);
  EXPECT_EQ(mGopModeCount, 0u);
  EXPECT_EQ(Dxe.LiveBlocks(), 0u) << "the failed list and its mode blocks are freed";

  Dxe.InstallGop({{640, 480}});
  EXPECT_EQ(Modes(), (ModeList{{640, 480}}));
  EXPECT_FALSE(Dxe.GopEventOpen());

  // From now on nothing changes.
  Dxe.InstallGop({{1280, 1024}});
  EXPECT_EQ(Modes(), (ModeList{{640, 480}}));
  EXPECT_EQ(Dxe.Updates.size(), 1u);
}

TEST_F(ResolutionFormTest, GopInstalledBeforeTheRegistrationIsNotSeen) {
  // SetUp has already run the entry point on the fixture's firmware, so a second instance is
  // needed to have a GOP in place before registration.
  FakeDxe Fresh;
  Fresh.InstallGop({{1024, 768}});
  ASSERT_EQ(DisplaySetupDriverEntry(Fresh.ImageHandle(), Fresh.SystemTable()), EFI_SUCCESS);
  EXPECT_EQ(mGopModeCount, 0u);
  EXPECT_TRUE(Fresh.GopEventOpen());
}

TEST_F(ResolutionFormTest, FailedBuildDropsThatGopsListAndTriesTheNext) {
  struct Case {
    const char *Name;
    // Makes one step of the build fail. It is applied after the driver entry, so the entry itself
    // still succeeds.
    void (*Break)(FakeDxe &);
  } const Cases[] = {
      {"no pool for the list", [](FakeDxe &D) { D.FailAllocation(1); }},
      {"no string", [](FakeDxe &D) { D.NewStringStatus = EFI_OUT_OF_RESOURCES; }},
      {"no language", [](FakeDxe &D) { D.Languages = "x-UEFI-ns"; }},
      {"no export", [](FakeDxe &D) { D.ExportStatus = EFI_DEVICE_ERROR; }},
      {"no update", [](FakeDxe &D) { D.UpdatePackageListStatus = EFI_OUT_OF_RESOURCES; }},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    // A new instance per case, because a forced status would stay set and hide which step failed
    // in the next case.
    FakeDxe Fresh;
    ASSERT_EQ(DisplaySetupDriverEntry(Fresh.ImageHandle(), Fresh.SystemTable()), EFI_SUCCESS);
    // Baseline after the entry point: a failed build must give back everything it allocated, down
    // to this count.
    size_t Live = Fresh.LiveBlocks();
    C.Break(Fresh);
    Fresh.InstallGop({{1024, 768}});
    EXPECT_EQ(mGopModes, nullptr);
    EXPECT_EQ(mGopModeCount, 0u);
    EXPECT_TRUE(Fresh.GopEventOpen());
    EXPECT_EQ(Fresh.LiveBlocks(), Live);
    EXPECT_EQ(Console(), "") << "nothing is reported";
  }
}

}  // namespace
