// SPDX-License-Identifier: BSD-2-Clause
// A small PEI foundation over host memory for every host test of PEI code:
// a HOB list (a HobListBuilder that starts with the hand-off HOB), a PPI
// database, ReportStatusCode through the installed status code PPI, and the
// services table placed below the fake machine's IDT base, where
// PeiServicesPointer() finds it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Base.h"
#include "GuidHelpers.h"
#include "HobListBuilder.h"
#include "Pi/PiPeiServices.h"

class FakePeiFoundation {
 public:
  // Resets the fake machine and places this foundation's services table
  // pointer below its IDT base. One foundation at a time.
  FakePeiFoundation();
  ~FakePeiFoundation();

  HobListBuilder &Hobs() { return Hobs_; }
  CONST EFI_PEI_SERVICES **Services() { return const_cast<CONST EFI_PEI_SERVICES **>(&Table_); }

  // The PPI installed as instance 0 of Guid, or null.
  VOID *LocatePpi(const EFI_GUID &Guid, UINTN Instance = 0);
  size_t PpiCount(const EFI_GUID &Guid);
  // Calls of InstallPpi and ReInstallPpi, in order: "install <guid>",
  // "reinstall <guid>".
  const std::vector<std::string> &PpiCalls() const { return PpiCalls_; }
  // The module's calls of the LocatePpi service, in order.
  struct LocateCall {
    EFI_GUID Guid;
    UINTN Instance;
    bool WantsDescriptor;
  };
  const std::vector<LocateCall> &LocateCalls() const { return LocateCalls_; }
  // Whether a module left alone the buffer of a CreateHob that failed.
  bool RefusedHobUntouched() const;
  // The services pointer that the last GetHobList call received.
  CONST EFI_PEI_SERVICES **LastServices() const { return LastServices_; }

  // The foundation's ReportStatusCode service, as a module calls it.
  EFI_STATUS ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                              UINT32 Instance, const EFI_GUID *CallerId = nullptr,
                              const EFI_STATUS_CODE_DATA *Data = nullptr);

  // Failure injection: GetHobList fails or gives null; CreateHob fails, or
  // succeeds without a HOB; InstallPpi or ReInstallPpi of a GUID fails with a
  // status.
  EFI_STATUS GetHobListStatus = EFI_SUCCESS;
  bool GiveNullHobList = false;
  bool FailCreateHob = false;  // hands out a scratch buffer all the same
  bool CreateHobGivesNull = false;
  const EFI_GUID *FailInstallOf = nullptr;
  EFI_STATUS InstallFailure = EFI_OUT_OF_RESOURCES;
  bool FailReinstall = false;

  static FakePeiFoundation &Current();

 private:
  static EFI_STATUS EFIAPI InstallPpiService(CONST EFI_PEI_SERVICES **,
                                             CONST EFI_PEI_PPI_DESCRIPTOR *);
  static EFI_STATUS EFIAPI ReInstallPpiService(CONST EFI_PEI_SERVICES **,
                                               CONST EFI_PEI_PPI_DESCRIPTOR *,
                                               CONST EFI_PEI_PPI_DESCRIPTOR *);
  static EFI_STATUS EFIAPI LocatePpiService(CONST EFI_PEI_SERVICES **, CONST EFI_GUID *, UINTN,
                                            EFI_PEI_PPI_DESCRIPTOR **, VOID **);
  static EFI_STATUS EFIAPI GetHobListService(CONST EFI_PEI_SERVICES **, VOID **);
  static EFI_STATUS EFIAPI CreateHobService(CONST EFI_PEI_SERVICES **, UINT16, UINT16, VOID **);
  static EFI_STATUS EFIAPI ReportStatusCodeService(CONST EFI_PEI_SERVICES **, EFI_STATUS_CODE_TYPE,
                                                   EFI_STATUS_CODE_VALUE, UINT32, CONST EFI_GUID *,
                                                   CONST EFI_STATUS_CODE_DATA *);

  const EFI_PEI_PPI_DESCRIPTOR *Find(const EFI_GUID &Guid, UINTN Instance);

  HobListBuilder Hobs_;
  std::vector<const EFI_PEI_PPI_DESCRIPTOR *> Ppis_;
  std::vector<std::string> PpiCalls_;
  std::vector<LocateCall> LocateCalls_;
  CONST EFI_PEI_SERVICES **LastServices_ = nullptr;
  alignas(8) UINT8 Refused_[64];
  EFI_PEI_SERVICES ServicesTable_{};
  EFI_PEI_SERVICES *Table_ = &ServicesTable_;
};
