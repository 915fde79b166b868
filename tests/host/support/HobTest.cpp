// PEI services lookup below the IDT, HOB walks, GUID HOB creation and PPI
// calls, over a fake PEI foundation.
#include <cstring>

#include "HobListBuilder.h"
#include "Hob.h"
#include "SupportTest.h"

namespace {

const EFI_GUID kName = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBB}};
const EFI_GUID kNameOtherTail = {
    0x11111111, 0x2222, 0x3333, {0x44, 0x55, 0x66, 0x77, 0x88, 0x99, 0xAA, 0xBC}};
const EFI_GUID kOther = {0xDEADBEEF, 0x0001, 0x0002, {0, 1, 2, 3, 4, 5, 6, 7}};

// The fake foundation: one services table, answers set by each test.
struct FakeFoundation {
  EFI_PEI_SERVICES Table{};
  const EFI_PEI_SERVICES *TablePointer = &Table;
  VOID *HobList = nullptr;
  EFI_STATUS GetHobListStatus = EFI_SUCCESS;
  EFI_STATUS CreateHobStatus = EFI_SUCCESS;
  bool CreateHobGivesNull = false;
  alignas(8) UINT8 Created[2048] = {};
  UINT16 CreatedType = 0;
  UINT16 CreatedLength = 0;
  const EFI_PEI_PPI_DESCRIPTOR *InstalledList = nullptr;
  const EFI_GUID *LocatedGuid = nullptr;
  UINTN LocatedInstance = 99;
  EFI_PEI_PPI_DESCRIPTOR **LocatedDescriptor = nullptr;
  VOID *PpiToGive = nullptr;
  EFI_STATUS PpiStatus = EFI_SUCCESS;
  const EFI_PEI_SERVICES **SeenServices = nullptr;
};
FakeFoundation *gFoundation;

EFI_STATUS EFIAPI FakeGetHobList(CONST EFI_PEI_SERVICES **PeiServices, VOID **HobList) {
  gFoundation->SeenServices = PeiServices;
  *HobList = gFoundation->HobList;
  return gFoundation->GetHobListStatus;
}

EFI_STATUS EFIAPI FakeCreateHob(CONST EFI_PEI_SERVICES **, UINT16 Type, UINT16 Length, VOID **Hob) {
  gFoundation->CreatedType = Type;
  gFoundation->CreatedLength = Length;
  EFI_HOB_GENERIC_HEADER Header{Type, Length, 0};
  std::memcpy(gFoundation->Created, &Header, sizeof(Header));
  *Hob = gFoundation->CreateHobGivesNull ? nullptr : gFoundation->Created;
  return gFoundation->CreateHobStatus;
}

EFI_STATUS EFIAPI FakeInstallPpi(CONST EFI_PEI_SERVICES **, CONST EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  gFoundation->InstalledList = PpiList;
  return gFoundation->PpiStatus;
}

EFI_STATUS EFIAPI FakeLocatePpi(CONST EFI_PEI_SERVICES **, CONST EFI_GUID *Guid, UINTN Instance,
                                EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor, VOID **Ppi) {
  gFoundation->LocatedGuid = Guid;
  gFoundation->LocatedInstance = Instance;
  gFoundation->LocatedDescriptor = PpiDescriptor;
  *Ppi = gFoundation->PpiToGive;
  return gFoundation->PpiStatus;
}

class HobAccess : public SupportTest {
 protected:
  void SetUp() override {
    SupportTest::SetUp();
    gFoundation = &Foundation;
    Foundation.Table.GetHobList = FakeGetHobList;
    Foundation.Table.CreateHob = FakeCreateHob;
    Foundation.Table.InstallPpi = FakeInstallPpi;
    Foundation.Table.LocatePpi = FakeLocatePpi;
    Machine().SetPeiServices(&Foundation.TablePointer);
  }
  FakeFoundation Foundation;
};

TEST_F(HobAccess, ServicesPointerIsReadBelowTheIdtBase) {
  EXPECT_EQ(PeiServicesPointer(), &Foundation.TablePointer);
  EXPECT_EQ(Machine().HaltCount(), 0u);
}

TEST_F(HobAccess, MissingServicesPointerAsserts) {
  Machine().SetPeiServices(nullptr);
  EXPECT_EQ(PeiServicesPointer(), nullptr);
  EXPECT_EQ(AssertionDescriptions(), (std::vector<std::string>{"PeiServices != ((void *) 0)"}));
}

TEST_F(HobAccess, HobListStartComesFromGetHobList) {
  HobListBuilder List;
  Foundation.HobList = List.Add(EFI_HOB_TYPE_HANDOFF, 56).Build();
  EXPECT_EQ(HobListStart(), Foundation.HobList);
  EXPECT_EQ(Foundation.SeenServices, &Foundation.TablePointer);
}

TEST_F(HobAccess, FailingGetHobListAssertsWithStatusName) {
  Foundation.GetHobListStatus = EFI_NOT_FOUND;
  StopAtHalt();
  EXPECT_THROW(HobListStart(), HaltedForDebugger);
  std::string Console = Machine().ConsoleText();
  EXPECT_EQ(Console.rfind("\r\nASSERT_EFI_ERROR (Status = Not Found)\r\n", 0), 0u) << Console;
  EXPECT_EQ(AssertionDescriptions(), (std::vector<std::string>{"!EFI_ERROR (Status)"}));
}

TEST_F(HobAccess, NullHobListAsserts) {
  Foundation.HobList = nullptr;
  EXPECT_EQ(HobListStart(), nullptr);
  EXPECT_EQ(AssertionDescriptions(), (std::vector<std::string>{"HobList != ((void *) 0)"}));
}

TEST_F(HobAccess, ListOfOnlyTheEndHobHoldsNothing) {
  HobListBuilder List;
  Foundation.HobList = List.Build();
  EXPECT_EQ(NextHobOfType(EFI_HOB_TYPE_GUID_EXTENSION, Foundation.HobList), nullptr);
  EXPECT_EQ(NextHobOfType(EFI_HOB_TYPE_HANDOFF, Foundation.HobList), nullptr);
  EXPECT_EQ(FirstGuidHob(&kName), nullptr);
  EXPECT_EQ(Machine().HaltCount(), 0u);
}

TEST_F(HobAccess, NextHobOfTypeStartsAtItsStartHob) {
  HobListBuilder List;
  VOID *Start = List.Add(EFI_HOB_TYPE_HANDOFF, 56)
                    .Add(EFI_HOB_TYPE_MEMORY_ALLOCATION, 48)
                    .Add(EFI_HOB_TYPE_MEMORY_ALLOCATION, 48)
                    .Build();
  EXPECT_EQ(NextHobOfType(EFI_HOB_TYPE_HANDOFF, Start), List.Hob(0));
  auto *First = NextHobOfType(EFI_HOB_TYPE_MEMORY_ALLOCATION, Start);
  EXPECT_EQ(First, List.Hob(1));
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
  HobListBuilder List;
  Foundation.HobList = List.AddGuid(kOther, 8)
                           .Add(EFI_HOB_TYPE_MEMORY_ALLOCATION, 48)
                           .AddGuid(kNameOtherTail, 16)  // differs only in the last byte
                           .AddGuid(kName, 8)
                           .AddGuid(kName, 32)
                           .Build();
  EFI_HOB_GUID_TYPE *First = FirstGuidHob(&kName);
  EXPECT_EQ(First, List.Hob(3));
  EFI_HOB_GUID_TYPE *Second =
      NextGuidHob(&kName, reinterpret_cast<UINT8 *>(First) + First->Header.HobLength);
  EXPECT_EQ(Second, List.Hob(4));
  EXPECT_EQ(GuidHobDataSize(Second), 32u);
  EXPECT_EQ(NextGuidHob(&kName, reinterpret_cast<UINT8 *>(Second) + Second->Header.HobLength),
            nullptr);
  EXPECT_EQ(FirstGuidHob(&kNameOtherTail), List.Hob(2));
}

TEST_F(HobAccess, CreateGuidHobGivesDataBehindNamedHeader) {
  VOID *Data = CreateGuidHob(&kName, 1032);
  EXPECT_EQ(Data, Foundation.Created + 24);
  EXPECT_EQ(Foundation.CreatedType, EFI_HOB_TYPE_GUID_EXTENSION);
  EXPECT_EQ(Foundation.CreatedLength, 1056);
  auto *Hob = reinterpret_cast<EFI_HOB_GUID_TYPE *>(Foundation.Created);
  EXPECT_EQ(std::memcmp(&Hob->Name, &kName, sizeof(EFI_GUID)), 0);
  EXPECT_EQ(GuidHobData(Hob), Data);
  EXPECT_EQ(Machine().HaltCount(), 0u);
}

TEST_F(HobAccess, FailingCreateHobAssertsAndGivesNull) {
  struct FailureCase {
    EFI_STATUS Status;
    bool GivesNull;
  };
  for (FailureCase Case :
       {FailureCase{EFI_OUT_OF_RESOURCES, false}, FailureCase{EFI_SUCCESS, true}}) {
    Machine().ClearRecords();
    Foundation.CreateHobStatus = Case.Status;
    Foundation.CreateHobGivesNull = Case.GivesNull;
    std::memset(Foundation.Created + 8, 0, 16);
    EXPECT_EQ(CreateGuidHob(&kName, 520), nullptr);
    EXPECT_EQ(AssertionDescriptions(), (std::vector<std::string>{"Hob != ((void *) 0)"}));
    EXPECT_EQ(Foundation.Created[8], 0) << "no name written into a failed HOB";
  }
}

TEST_F(HobAccess, PpiCallsPassThroughWithTheirStatus) {
  static const EFI_PEI_PPI_DESCRIPTOR kList = {
      EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
      const_cast<EFI_GUID *>(&kName), nullptr};
  Foundation.PpiStatus = EFI_WARN_STALE_DATA;
  EXPECT_EQ(PeiInstallPpi(&kList), EFI_WARN_STALE_DATA);
  EXPECT_EQ(Foundation.InstalledList, &kList);

  int Instance = 0;
  Foundation.PpiToGive = &Instance;
  Foundation.PpiStatus = EFI_NOT_FOUND;
  VOID *Ppi = nullptr;
  EXPECT_EQ(PeiLocatePpi(&kName, &Ppi), EFI_NOT_FOUND);
  EXPECT_EQ(Ppi, &Instance);
  EXPECT_EQ(Foundation.LocatedGuid, &kName);
  EXPECT_EQ(Foundation.LocatedInstance, 0u);
  EXPECT_EQ(Foundation.LocatedDescriptor, nullptr);
}

}  // namespace
