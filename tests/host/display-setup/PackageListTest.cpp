// SPDX-License-Identifier: BSD-2-Clause
// The package list: assembly and registration, strings in every language, and
// the form edit that inserts run-time opcodes after a label.
#include <cstring>

#include "DisplaySetupTest.h"
#include "HiiPackageList.h"
#include "PlatformConfig.h"
#include "SetupForm.h"
#include "SetupPackages.h"

namespace {

// Repeated digits in the first three fields read the same in either byte order, which keeps the
// expected dump easy to follow.
const EFI_GUID kListGuid = {0x11111111, 0x2222, 0x3333, {1, 2, 3, 4, 5, 6, 7, 8}};

// Registers package lists with the fake HII database and reads back what it stored. Pool counts
// are compared as well, since the driver code must free its working copies on success and on
// failure.
class PackageListTest : public DisplaySetupTest {
 protected:
  void SetUp() override { Dxe.AttachDriver(); }

  // Strings go in before forms, and FormsAt relies on that order. The closing nullptr ends the
  // variable argument list.
  EFI_HII_HANDLE RegisterDriverPackages() {
    return AddPackageList(&DisplaySetupDriverGuid, Dxe.ImageHandle(), DisplaySetupStrings.Bytes,
                          DisplaySetupForms, nullptr);
  }
};

// Adds Delta to the little-endian UINT32 at At (a list's PackageLength).
void AddToU32(Bytes &List, size_t At, int Delta) {
  UINT32 Value;
  // Copied bytewise because At need not be aligned within the vector.
  std::memcpy(&Value, &List[At], 4);
  Value += Delta;
  std::memcpy(&List[At], &Value, 4);
}

// A package array of one package: its UINT32 length, then the package.
Bytes PackageArray(uint8_t Type, const Bytes &Body) {
  size_t Length = 4 + Body.size();
  // Both lengths are stored in one byte, so Body can hold at most 247 bytes. For AA BB the package
  // length is 6 and the array length 10, which counts its own 4 bytes.
  Bytes Array = {(uint8_t)(Length + 4), 0, 0, 0, (uint8_t)Length, 0, 0, Type};
  Array.insert(Array.end(), Body.begin(), Body.end());
  return Array;
}

TEST_F(PackageListTest, AddPackageListJoinsTheArraysInOrderAndEndsTheList) {
  Bytes First = PackageArray(EFI_HII_PACKAGE_STRINGS, {0xAA, 0xBB});
  Bytes Second = PackageArray(EFI_HII_PACKAGE_FORMS, {0xCC});
  EFI_HII_HANDLE Handle =
      AddPackageList(&kListGuid, Dxe.ImageHandle(), First.data(), Second.data(), nullptr);
  ASSERT_NE(Handle, nullptr);
  EXPECT_EQ(Dxe.DriverHandleOf(Handle), Dxe.ImageHandle());
  const Bytes &List = Dxe.PackageLists[Handle];
  // The arrays' leading length words are not part of the list; each package starts at its own
  // 3-byte length and type. The last four bytes are the end package, which AddPackageList adds
  // itself.
  EXPECT_EQ(HexText(List),
            "11 11 11 11 22 22 33 33 01 02 03 04 05 06 07 08 "  // list GUID
            "23 00 00 00 "                                      // 20 + 6 + 5 + 4 bytes
            "06 00 00 04 AA BB 05 00 00 02 CC 04 00 00 DF");
  EXPECT_EQ(Dxe.LiveBlocks(), 0u) << "the database keeps its own copy";
}

TEST_F(PackageListTest, AddPackageListWithoutPackagesOrWhenTheDatabaseFailsGivesNoHandle) {
  EXPECT_EQ(AddPackageList(&kListGuid, Dxe.ImageHandle(), nullptr), nullptr);
  EXPECT_EQ(Dxe.CallCount("NewPackageList"), 0u);

  Dxe.NewPackageListStatus = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(RegisterDriverPackages(), nullptr);
  EXPECT_EQ(Dxe.LiveBlocks(), 0u);

  Dxe.NewPackageListStatus = EFI_SUCCESS;
  Dxe.FailAllocation(1);
  EXPECT_EQ(RegisterDriverPackages(), nullptr);
  // Still the one call from the refused registration above: without memory for the list, the
  // database is not asked.
  EXPECT_EQ(Dxe.CallCount("NewPackageList"), 1u);
}

TEST_F(PackageListTest, RemovingAnUnknownListIsAnAssertion) {
  EFI_HII_HANDLE Handle = RegisterDriverPackages();
  RemoveDriverPackages(Handle);
  EXPECT_TRUE(Assertions().empty());
  // The handle is no longer known, so the database's error status trips the first assertion; the
  // null handle below trips a different one.
  RemoveDriverPackages(Handle);
  RemoveDriverPackages(nullptr);
  EXPECT_EQ(Assertions(),
            (std::vector<std::string>{"!EFI_ERROR (Status)", "HiiHandle != ((void *) 0)"}));
}

TEST_F(PackageListTest, StringGoesIntoEveryLanguageButTheMachineOnes) {
  struct Case {
    const char *Languages;
    std::vector<std::string> Calls;  // "<service> <language>"
    EFI_STRING_ID Id;
  } const Cases[] = {
      {"en-US;x-UEFI-ns;fr-FR", {"NewString en-US", "SetString fr-FR"}, 11},
      {"x-UEFI-ns", {}, 0},
      {"x-UEFI-ns;de-DE", {"NewString de-DE"}, 11},
      {"x-U;en", {"NewString x-U", "SetString en"}, 11},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Languages);
    Dxe.Languages = C.Languages;
    Dxe.StringCalls.clear();
    // Restarted for each case so that the first NewString hands out 11; the later languages then
    // reuse that ID through SetString.
    Dxe.NextStringId = 11;
    EXPECT_EQ(SetStringInAllLanguages(&Dxe, 0, u"800x600"), C.Id);
    std::vector<std::string> Calls;
    for (const StringCall &Call : Dxe.StringCalls) {
      Calls.push_back(Call.Service + " " + Call.Language);
      EXPECT_EQ(Call.Text, "800x600");
    }
    EXPECT_EQ(Calls, C.Calls);
  }
  EXPECT_EQ(Dxe.LiveBlocks(), 0u);
}

TEST_F(PackageListTest, StringWalkStopsAtTheFirstError) {
  Dxe.Languages = "en-US;fr-FR;de-DE";
  Dxe.SetStringStatus = EFI_INVALID_LANGUAGE;
  // NewString succeeds for en-US, SetString fails for fr-FR and de-DE is not tried. The result is
  // 0 although an ID had been created.
  EXPECT_EQ(SetStringInAllLanguages(&Dxe, 0, u"x"), 0);
  EXPECT_EQ(Dxe.CallCount("SetString"), 1u);

  Dxe.SetStringStatus = EFI_SUCCESS;
  EXPECT_EQ(SetStringInAllLanguages(&Dxe, 5, u"y"), 5) << "an existing ID is set everywhere";
  // The count is left over from the first walk: with ID 5 given, every language goes through
  // SetString.
  EXPECT_EQ(Dxe.CallCount("NewString"), 1u);

  Dxe.GetLanguagesStatus = EFI_NOT_FOUND;
  EXPECT_EQ(SetStringInAllLanguages(&Dxe, 0, u"z"), 0);
  EXPECT_EQ(GetSupportedLanguages(&Dxe), nullptr);
}

// Edits the driver's own registered forms. NewOpCodes starts with the label that names the
// insertion point, and only what follows that label is inserted.
class FormEditTest : public PackageListTest {
 protected:
  void SetUp() override {
    PackageListTest::SetUp();
    Handle = RegisterDriverPackages();
    ASSERT_NE(Handle, nullptr);
    Registered = Dxe.PackageLists[Handle];
    NewOpCodes = AllocateOpCodeBuffer();
    AppendLabel(NewOpCodes, RESOLUTION_LABEL);
    AppendEnd(NewOpCodes);  // two bytes to insert: 29 02
    // Taken after the opcode buffer is allocated, so a later difference means that an update kept
    // or lost a block.
    Baseline = Dxe.LiveBlocks();
  }
  void TearDown() override { FreeOpCodeBuffer(NewOpCodes); }

  EFI_STATUS Update(const EFI_GUID &FormSet = PlatformConfigGuid, EFI_FORM_ID Form = 1) {
    return UpdateFormAtLabel(Handle, &FormSet, Form, NewOpCodes);
  }

  // Offset in the registered list of the forms package (after the strings).
  size_t FormsAt() const { return 20 + sizeof(DisplaySetupStrings.Bytes) - 4; }

  EFI_HII_HANDLE Handle = nullptr;
  Bytes Registered;
  OpCodeBuffer *NewOpCodes = nullptr;
  size_t Baseline = 0;  // the opcode buffer's blocks
};

TEST_F(FormEditTest, OpCodesGoRightAfterTheLabelOfTheForm) {
  ASSERT_EQ(Update(), EFI_SUCCESS);
  Bytes Expected = Registered;
  // The label starts at 115 in the forms package and is 21 bytes long, so the new bytes land at
  // 136, inside the 174-byte package. Both length fields lie before that point, so their offsets
  // hold after the insertion.
  size_t AfterLabel = FormsAt() + 115 + 21;
  Expected.insert(Expected.begin() + AfterLabel, {0x29, 0x02});
  AddToU32(Expected, 16, 2);      // list length
  Expected[FormsAt()] = 174 + 2;  // forms package length
  EXPECT_EQ(HexText(Dxe.PackageLists[Handle]), HexText(Expected));
  EXPECT_EQ(Dxe.LiveBlocks(), Baseline);
}

TEST_F(FormEditTest, NoMatchingFormSetFormOrLabelChangesNothing) {
  const EFI_GUID Other = {0x7235C51C, 0x0C80, 0x4CAB, {0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 4, 0}};
  EXPECT_EQ(Update(Other, 1), EFI_NOT_FOUND);
  EXPECT_EQ(Update(PlatformConfigGuid, 2), EFI_NOT_FOUND);
  // Byte 19 is the low byte of the label number, after 2 header bytes, the 16-byte GUID and the
  // extended opcode. This case comes last because it changes the shared buffer.
  NewOpCodes->Data[19] = 2;  // label 2
  EXPECT_EQ(Update(), EFI_NOT_FOUND);
  EXPECT_EQ(Dxe.CallCount("UpdatePackageList"), 0u);
  EXPECT_EQ(Dxe.PackageLists[Handle], Registered);
  EXPECT_EQ(Dxe.LiveBlocks(), Baseline);
}

// The registered forms package with its main form split in two: form 1 ends
// before the label, and the label sits in a form 2 of the same form set.
TEST_F(FormEditTest, LabelInAnotherFormOfTheFormSetIsNotUsed) {
  Bytes List = Registered;
  size_t Label = FormsAt() + 115;
  // 29 02 closes form 1, and 01 86 opens a 6-byte form with its scope bit set, ID 2 and title
  // string 4. The End that used to close form 1 now closes form 2, so the scopes stay balanced.
  Bytes Form2 = {0x29, 0x02, 0x01, 0x86, 0x02, 0x00, 0x04, 0x00};
  List.insert(List.begin() + Label, Form2.begin(), Form2.end());
  AddToU32(List, 16, 8);
  // The package length grows from 174 to 182 and still fits its low byte.
  List[FormsAt()] += 8;
  Dxe.SetPackageList(Handle, List);
  EXPECT_EQ(Update(), EFI_NOT_FOUND);
  EXPECT_EQ(Update(PlatformConfigGuid, 2), EFI_SUCCESS);
}

TEST_F(FormEditTest, FormsPackageThatDoesNotWalkIsNotEdited) {
  struct Case {
    const char *Name;
    size_t At;  // offset in the forms package of the byte changed
    uint8_t Value;
  } const Cases[] = {
      {"an opcode of length 0 before the label", 113 + 1, 0x00},
      {"an opcode that runs past the package", 113 + 1, 0x7F},
  };
  for (const Case &C : Cases) {
    SCOPED_TRACE(C.Name);
    Bytes List = Registered;
    List[FormsAt() + C.At] = C.Value;
    Dxe.SetPackageList(Handle, List);
    EXPECT_EQ(Update(), EFI_NOT_FOUND);
    EXPECT_EQ(Dxe.PackageLists[Handle], List);
  }
  EXPECT_EQ(Dxe.CallCount("UpdatePackageList"), 0u);
  EXPECT_EQ(Dxe.LiveBlocks(), Baseline);
}

TEST_F(FormEditTest, PackageListThatDoesNotWalkIsNotUpdated) {
  Bytes List = Registered;
  // Clearing the two low length bytes leaves the type byte alone. A walk that added this length
  // would never reach the next package.
  List[FormsAt()] = 0;  // a forms package of length 0
  List[FormsAt() + 1] = 0;
  Dxe.SetPackageList(Handle, List);
  EXPECT_EQ(Update(), EFI_NOT_FOUND);

  List = Registered;
  AddToU32(List, 16, 100);  // a list header longer than what is exported
  Dxe.SetPackageList(Handle, List);
  EXPECT_EQ(Update(), EFI_SUCCESS);
  EXPECT_EQ(Dxe.LiveBlocks(), Baseline);
}

TEST_F(FormEditTest, ExportAndUpdateFailuresAreReturned) {
  Dxe.ExportStatus = EFI_DEVICE_ERROR;
  EXPECT_EQ(Update(), EFI_DEVICE_ERROR);
  Dxe.ExportStatus = EFI_SUCCESS;
  Dxe.UpdatePackageListStatus = EFI_OUT_OF_RESOURCES;
  EXPECT_EQ(Update(), EFI_OUT_OF_RESOURCES);
  Dxe.UpdatePackageListStatus = EFI_SUCCESS;
  // Fails each of the first three allocations of an update in turn. The block count shows that
  // those made before the failing one are released.
  for (int Nth = 1; Nth <= 3; Nth++) {
    SCOPED_TRACE(Nth);
    Dxe.FailAllocation(Nth);
    EXPECT_EQ(Update(), EFI_OUT_OF_RESOURCES);
    EXPECT_EQ(Dxe.LiveBlocks(), Baseline);
  }
  // None of the failures above, in export, update or allocation, may leave a partly edited list
  // behind.
  EXPECT_EQ(Dxe.PackageLists[Handle], Registered);
}

}  // namespace
