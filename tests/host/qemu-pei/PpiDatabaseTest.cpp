// SPDX-License-Identifier: BSD-2-Clause
// The ROM's PPI database: instances in install order, a list checked whole
// before any of it is installed, a reinstalled PPI in its old place, and
// notifications for later installs and, at once, for earlier ones.
#include <gtest/gtest.h>

#include <vector>

#include "PpiDatabase.h"

namespace {

using qemu_pei::PpiDatabase;

constexpr UINTN kPpi = EFI_PEI_PPI_DESCRIPTOR_PPI;
constexpr UINTN kLast = EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST;

EFI_GUID kX = {0x11111111, 0x1111, 0x1111, {1, 1, 1, 1, 1, 1, 1, 1}};
EFI_GUID kY = {0x11111111, 0x1111, 0x1111, {1, 1, 1, 1, 1, 1, 1, 2}};  // differs in its last byte
int gA, gB, gC;
const EFI_PEI_SERVICES *gServicesTable;

struct Told {
  EFI_PEI_NOTIFY_DESCRIPTOR *descriptor;
  VOID *ppi;
};
std::vector<Told> gTold;

EFI_STATUS EFIAPI Record(EFI_PEI_SERVICES **Services, EFI_PEI_NOTIFY_DESCRIPTOR *Descriptor, VOID *Ppi) {
  EXPECT_EQ(const_cast<const EFI_PEI_SERVICES **>(Services), &gServicesTable);
  gTold.push_back({Descriptor, Ppi});
  return EFI_SUCCESS;
}

PpiDatabase Empty() {
  PpiDatabase db{};
  db.Services = &gServicesTable;
  gTold.clear();
  return db;
}

VOID *Located(const PpiDatabase &db, EFI_GUID *guid, UINTN instance, EFI_STATUS *status = nullptr) {
  VOID *ppi = nullptr;
  EFI_STATUS s = qemu_pei::LocatePpiInstance(db, guid, instance, nullptr, &ppi);
  if (status) *status = s;
  return s == EFI_SUCCESS ? ppi : nullptr;
}

TEST(RomPpiDatabase, InstancesOfAGuidAreFoundInInstallOrder) {
  PpiDatabase db = Empty();
  EFI_PEI_PPI_DESCRIPTOR first[] = {{kPpi, &kX, &gA}, {kLast, &kY, &gB}};
  EFI_PEI_PPI_DESCRIPTOR second[] = {{kLast, &kX, &gC}};
  ASSERT_EQ(qemu_pei::InstallPpiList(db, first), EFI_SUCCESS);
  ASSERT_EQ(qemu_pei::InstallPpiList(db, second), EFI_SUCCESS);
  EXPECT_EQ(Located(db, &kX, 0), &gA);
  EXPECT_EQ(Located(db, &kX, 1), &gC);
  EXPECT_EQ(Located(db, &kY, 0), &gB);
  EFI_STATUS status;
  EXPECT_EQ(Located(db, &kX, 2, &status), nullptr);
  EXPECT_EQ(status, EFI_NOT_FOUND);
  EFI_PEI_PPI_DESCRIPTOR *descriptor = nullptr;
  VOID *ppi;
  ASSERT_EQ(qemu_pei::LocatePpiInstance(db, &kX, 1, &descriptor, &ppi), EFI_SUCCESS);
  EXPECT_EQ(descriptor, &second[0]);
}

TEST(RomPpiDatabase, AListWithAnUnusableEntryInstallsNothing) {
  struct Case {
    const char *name;
    std::vector<EFI_PEI_PPI_DESCRIPTOR> list;
  };
  std::vector<EFI_PEI_PPI_DESCRIPTOR> endless(qemu_pei::kMaxDescriptorList + 1, {kPpi, &kX, &gA});
  const Case cases[] = {
      {"second entry without the PPI flag", {{kPpi, &kX, &gA}, {EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kY, &gB}}},
      {"second entry without a GUID", {{kPpi, &kX, &gA}, {kLast, nullptr, &gB}}},
      {"no terminate flag within the limit", endless},
  };
  for (const Case &c : cases) {
    PpiDatabase db = Empty();
    EXPECT_EQ(qemu_pei::InstallPpiList(db, c.list.data()), EFI_INVALID_PARAMETER) << c.name;
    EXPECT_EQ(db.PpiCount, 0u) << c.name;
  }
  PpiDatabase db = Empty();
  EXPECT_EQ(qemu_pei::InstallPpiList(db, nullptr), EFI_INVALID_PARAMETER);
}

TEST(RomPpiDatabase, AFullDatabaseRefusesTheWholeList) {
  PpiDatabase db = Empty();
  std::vector<EFI_PEI_PPI_DESCRIPTOR> many(qemu_pei::kMaxPpis - 1, {kPpi, &kX, &gA});
  many.back().Flags = kLast;
  ASSERT_EQ(qemu_pei::InstallPpiList(db, many.data()), EFI_SUCCESS);
  EFI_PEI_PPI_DESCRIPTOR two[] = {{kPpi, &kY, &gB}, {kLast, &kY, &gC}};
  EXPECT_EQ(qemu_pei::InstallPpiList(db, two), EFI_OUT_OF_RESOURCES);
  EXPECT_EQ(Located(db, &kY, 0), nullptr);
}

TEST(RomPpiDatabase, AReinstalledPpiTakesTheOldOnesInstance) {
  PpiDatabase db = Empty();
  EFI_PEI_PPI_DESCRIPTOR a[] = {{kLast, &kX, &gA}}, b[] = {{kLast, &kX, &gB}}, c[] = {{kLast, &kX, &gC}};
  ASSERT_EQ(qemu_pei::InstallPpiList(db, a), EFI_SUCCESS);
  ASSERT_EQ(qemu_pei::InstallPpiList(db, b), EFI_SUCCESS);
  EXPECT_EQ(qemu_pei::ReinstallPpi(db, a, c), EFI_SUCCESS);
  EXPECT_EQ(Located(db, &kX, 0), &gC);
  EXPECT_EQ(Located(db, &kX, 1), &gB);
  EXPECT_EQ(qemu_pei::ReinstallPpi(db, a, c), EFI_NOT_FOUND) << "a is no longer installed";
  EFI_PEI_PPI_DESCRIPTOR notPpi[] = {{EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kX, &gA}};
  EXPECT_EQ(qemu_pei::ReinstallPpi(db, b, notPpi), EFI_INVALID_PARAMETER);
}

TEST(RomPpiDatabase, NotificationsHearOfEarlierPpisAtOnceAndOfLaterOnesOnInstall) {
  PpiDatabase db = Empty();
  EFI_PEI_PPI_DESCRIPTOR early[] = {{kLast, &kX, &gA}};
  ASSERT_EQ(qemu_pei::InstallPpiList(db, early), EFI_SUCCESS);
  EFI_PEI_NOTIFY_DESCRIPTOR notify[] = {
      {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &kX, Record},
      {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK, &kY, Record},
      {EFI_PEI_PPI_DESCRIPTOR_NOTIFY_DISPATCH | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kY, Record},
  };
  ASSERT_EQ(qemu_pei::RegisterNotifyList(db, notify), EFI_SUCCESS);
  ASSERT_EQ(gTold.size(), 1u) << "the PPI installed before the registration, at once";
  EXPECT_EQ(gTold[0].descriptor, &notify[0]);
  EXPECT_EQ(gTold[0].ppi, &gA);
  EFI_PEI_PPI_DESCRIPTOR later[] = {{kLast, &kY, &gB}};
  ASSERT_EQ(qemu_pei::InstallPpiList(db, later), EFI_SUCCESS);
  ASSERT_EQ(gTold.size(), 2u) << "only the callback notification of Y, not the dispatch one";
  EXPECT_EQ(gTold[1].descriptor, &notify[1]);
  EXPECT_EQ(gTold[1].ppi, &gB);
  EFI_PEI_NOTIFY_DESCRIPTOR noFunction[] = {{EFI_PEI_PPI_DESCRIPTOR_NOTIFY_CALLBACK | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST, &kX, nullptr}};
  EXPECT_EQ(qemu_pei::RegisterNotifyList(db, noFunction), EFI_INVALID_PARAMETER);
}

}  // namespace
