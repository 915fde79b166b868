// SPDX-License-Identifier: BSD-2-Clause
// PEI services lookup below the IDT, HOB walks, GUID HOB creation and PPI
// calls, over a fake PEI foundation.
#include <cstring>

#include "FakePeiFoundation.h"
#include "Hob.h"
#include "SupportTest.h"

namespace {

// Checks the PEI helpers against FakePeiFoundation, which supplies the services table, the HOB
// list and the PPI calls. Tests first set up the foundation or build a list of their own, then
// call a helper and compare its result with the HOBs or calls on record. Failures are provoked
// through the foundation's switches and seen as assertion descriptions. By default a failed
// assertion is just recorded and the helper runs on; after StopAtHalt it throws HaltedForDebugger
// instead.
const EFI_GUID kName = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};
// Equal to kName up to the final byte, 0xBC against 0xBB, so a comparison that stops early would
// take one for the other.
const EFI_GUID kNameOtherTail = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBC}};
const EFI_GUID kOther = {0xDEADBEEF, 0x0001, 0x0002, {0, 1, 2, 3, 4, 5, 6, 7}};

// A new fixture, and with it a new Foundation, is built for each test, so failure switches set in
// one test don't reach the next.
class HobAccess : public SupportTest {
 protected:
  // The foundation resets the machine and places its services table.
  void SetUp() override {}
  FakePeiFoundation Foundation;
};

TEST_F(HobAccess, ServicesPointerIsReadBelowTheIdtBase) {
  EXPECT_EQ(PeiServicesPointer(), Foundation.Services());
  EXPECT_EQ(Machine().HaltCount(), 0u);
}

TEST_F(HobAccess, MissingServicesPointerAsserts) {
  Machine().SetPeiServices(nullptr);
  EXPECT_EQ(PeiServicesPointer(), nullptr);
  EXPECT_EQ(AssertionDescriptions(), (std::vector<std::string>{"PeiServices != ((void *) 0)"}));
}

TEST_F(HobAccess, HobListStartComesFromGetHobList) {
  EXPECT_EQ(HobListStart(), Foundation.Hobs().Start());
  // The service must receive the same table pointer that was found below the IDT.
  EXPECT_EQ(Foundation.LastServices(), Foundation.Services());
}

TEST_F(HobAccess, FailingGetHobListAssertsWithStatusName) {
  Foundation.GetHobListStatus = EFI_NOT_FOUND;
  // Turns the halt into an exception, so the helper doesn't carry on after the failed status.
  StopAtHalt();
  EXPECT_THROW(HobListStart(), HaltedForDebugger);
  std::string Console = Machine().ConsoleText();
  // Searching backwards from position 0 can match only at the start, so this is a prefix test: the
  // status line has to come before any other output.
  EXPECT_EQ(Console.rfind("\r\nASSERT_EFI_ERROR (Status = Not Found)\r\n", 0), 0u) << Console;
  EXPECT_EQ(AssertionDescriptions(), (std::vector<std::string>{"!EFI_ERROR (Status)"}));
}

TEST_F(HobAccess, NullHobListAsserts) {
  // The service still reports success here, so the pointer needs its own check besides the status.
  Foundation.GiveNullHobList = true;
  EXPECT_EQ(HobListStart(), nullptr);
  EXPECT_EQ(AssertionDescriptions(), (std::vector<std::string>{"HobList != ((void *) 0)"}));
}

TEST_F(HobAccess, ListOfOnlyTheEndHobHoldsNothing) {
  HobListBuilder List;
  EXPECT_EQ(NextHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, List.Start()), nullptr);
  EXPECT_EQ(NextHobOfType(EFI_HOB_TYPE_HANDOFF, List.Start()), nullptr);
  // FirstGuidHob takes no start pointer, so this searches the foundation's list and not the local
  // one.
  EXPECT_EQ(FirstGuidHob(&kName), nullptr);
  EXPECT_EQ(Machine().HaltCount(), 0u);
}

TEST_F(HobAccess, NextHobOfTypeStartsAtItsStartHob) {
  HobListBuilder List;
  VOID *Start = List.AddHandoff()
                    .Add(EFI_HOB_TYPE_MEMORY_ALLOCATION, 48)
                    .Add(EFI_HOB_TYPE_MEMORY_ALLOCATION, 48)
                    .Start();
  EXPECT_EQ(NextHobOfType(EFI_HOB_TYPE_HANDOFF, Start), List.Hob(0));
  auto *First = NextHobOfType(EFI_HOB_TYPE_MEMORY_ALLOCATION, Start);
  EXPECT_EQ(First, List.Hob(1));
  // The start HOB itself counts as a candidate, so passing a hit back in returns it again. To move
  // on, a caller must first add HobLength, as the next call does.
  EXPECT_EQ(NextHobOfType(EFI_HOB_TYPE_MEMORY_ALLOCATION, First), First);
  EXPECT_EQ(NextHobOfType(EFI_HOB_TYPE_MEMORY_ALLOCATION,
                          reinterpret_cast<UINT8 *>(First) + First->HobLength),
            List.Hob(2));
}

TEST_F(HobAccess, NullWalkStartAsserts) {
  StopAtHalt();
  EXPECT_THROW(NextHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, nullptr), HaltedForDebugger);
  EXPECT_EQ(AssertionDescriptions(), (std::vector<std::string>{"HobStart != ((void *) 0)"}));
}

TEST_F(HobAccess, GuidHobsAreFoundByNameInListOrder) {
  HobListBuilder &List = Foundation.Hobs();  // the hand-off HOB is Hob(0)
  // The hand-off HOB shifts the indexes by one: the two kName HOBs, added fourth and fifth, are
  // Hob(4) and Hob(5).
  List.AddGuid(kOther, 8)
      .Add(EFI_HOB_TYPE_MEMORY_ALLOCATION, 48)
      .AddGuid(kNameOtherTail, 16)  // differs only in the last byte
      .AddGuid(kName, 8)
      .AddGuid(kName, 32);
  EFI_HOB_GUID_TYPE *First = FirstGuidHob(&kName);
  EXPECT_EQ(First, List.Hob(4));
  EFI_HOB_GUID_TYPE *Second =
      NextGuidHob(&kName, reinterpret_cast<UINT8 *>(First) + First->Header.HobLength);
  EXPECT_EQ(Second, List.Hob(5));
  // The data size is HobLength without the 24-byte header: 56 - 24 = 32.
  EXPECT_EQ(GuidHobDataSize(Second), 32u);
  EXPECT_EQ(NextGuidHob(&kName, reinterpret_cast<UINT8 *>(Second) + Second->Header.HobLength),
            nullptr);
  EXPECT_EQ(FirstGuidHob(&kNameOtherTail), List.Hob(3));
}

TEST_F(HobAccess, CreateGuidHobGivesDataBehindNamedHeader) {
  VOID *Data = CreateGuidHob(&kName, 1032);
  std::vector<EFI_HOB_GUID_TYPE *> Created = Foundation.Hobs().GuidHobs(kName);
  ASSERT_EQ(Created.size(), 1u);
  EFI_HOB_GUID_TYPE *Hob = Created[0];
  EXPECT_EQ(Data, reinterpret_cast<UINT8 *>(Hob) + 24);
  EXPECT_EQ(Hob->Header.HobType, EFI_HOB_TYPE_GUID_EXTENSION);
  // 1032 bytes of data plus 24 of header, which is 8 for the generic part and 16 for the GUID.
  EXPECT_EQ(Hob->Header.HobLength, 1056);
  EXPECT_EQ(GuidHobData(Hob), Data);
  EXPECT_EQ(Machine().HaltCount(), 0u);
}

TEST_F(HobAccess, FailingCreateHobAssertsAndGivesNull) {
  struct FailureCase {
    const char *Name;
    bool FailStatus;
    bool GivesNull;
  };
  for (FailureCase Case : {FailureCase{"out of resources", true, false},
                           FailureCase{"success without a HOB", false, true}}) {
    // Clears the assertion left by the previous case, so each pass expects exactly one.
    Machine().ClearRecords();
    Foundation.FailCreateHob = Case.FailStatus;
    Foundation.CreateHobGivesNull = Case.GivesNull;
    EXPECT_EQ(CreateGuidHob(&kName, 520), nullptr) << Case.Name;
    EXPECT_EQ(AssertionDescriptions(), (std::vector<std::string>{"Hob != ((void *) 0)"}))
        << Case.Name;
    EXPECT_EQ(Foundation.Hobs().HobCount(), 2u) << Case.Name;
    // The helper runs on after its assertion, so it must also skip writing the name when the
    // creation failed.
    EXPECT_TRUE(Foundation.RefusedHobUntouched())
        << Case.Name << ": name written into a refused HOB";
  }
}

TEST_F(HobAccess, PpiCallsPassThroughWithTheirStatus) {
  static int Interface = 0;
  static const EFI_PEI_PPI_DESCRIPTOR kList = {
      EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
      const_cast<EFI_GUID *>(&kName), &Interface};
  Foundation.FailInstallOf = &kName;
  // A warning is not an error by EFI_ERROR, so a wrapper that passed on only errors would lose it.
  Foundation.InstallFailure = EFI_WARN_STALE_DATA;
  EXPECT_EQ(PeiInstallPpi(&kList), EFI_WARN_STALE_DATA);
  EXPECT_EQ(Foundation.PpiCalls(), (std::vector<std::string>{"install " + GuidText(kName)}));

  VOID *Ppi = nullptr;
  // The refused install must leave nothing to find; the same lookup succeeds once the install has
  // gone through.
  EXPECT_EQ(PeiLocatePpi(&kName, &Ppi), EFI_NOT_FOUND);
  Foundation.FailInstallOf = nullptr;
  EXPECT_EQ(PeiInstallPpi(&kList), EFI_SUCCESS);
  EXPECT_EQ(PeiLocatePpi(&kName, &Ppi), EFI_SUCCESS);
  EXPECT_EQ(Ppi, &Interface);
  // The failed lookup counts too, and both must ask for the first instance without a descriptor.
  ASSERT_EQ(Foundation.LocateCalls().size(), 2u);
  for (const FakePeiFoundation::LocateCall &Call : Foundation.LocateCalls()) {
    EXPECT_TRUE(SameGuid(Call.Guid, kName));
    EXPECT_EQ(Call.Instance, 0u);
    EXPECT_FALSE(Call.WantsDescriptor);
  }
}

}  // namespace
