// A small PEI foundation over host memory for the status modules' logic
// tests: a HOB list (built with HobListBuilder), a PPI database, and the
// services table placed below the fake machine's IDT base, where
// PeiServicesPointer() finds it.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "Base.h"
#include "Pi/PiHob.h"
#include "Pi/PiPeiServices.h"

// A HOB list in one fixed host buffer, so HOB addresses stay valid while it
// grows: the hand-off HOB first, the end HOB last, and new HOBs inserted in
// front of the end HOB as CreateHob does.
class HobListBuilder {
 public:
  explicit HobListBuilder(size_t Capacity = 64 * 1024);

  // Appends a HOB of Type and Length (a multiple of 8) and gives its start,
  // or null when the buffer is full. Its data is filled with kFreshByte, so a
  // test sees which bytes a module wrote.
  EFI_HOB_GENERIC_HEADER *Append(UINT16 Type, UINT16 Length);
  // Appends Count unrelated HOBs (resource descriptors of 48 bytes).
  HobListBuilder &AddFillers(size_t Count);
  EFI_HOB_GUID_TYPE *AddGuidHob(const EFI_GUID &Name, UINT16 DataLength);

  VOID *Start() { return Buffer_.data(); }
  // Every GUID HOB named Name, in list order.
  std::vector<EFI_HOB_GUID_TYPE *> GuidHobs(const EFI_GUID &Name);
  size_t HobCount();

  static constexpr UINT8 kFreshByte = 0xA5;

 private:
  EFI_HOB_GENERIC_HEADER *End();
  std::vector<uint64_t> Buffer_;
};

struct PpiEntry {
  const EFI_PEI_PPI_DESCRIPTOR *Descriptor;
};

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

  // The foundation's ReportStatusCode service, as a module calls it.
  EFI_STATUS ReportStatusCode(EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
                              UINT32 Instance, const EFI_GUID *CallerId = nullptr,
                              const EFI_STATUS_CODE_DATA *Data = nullptr);

  // Failure injection: CreateHob fails; InstallPpi or ReInstallPpi of a GUID
  // fails with a status.
  bool FailCreateHob = false;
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

  HobListBuilder Hobs_;
  std::vector<const EFI_PEI_PPI_DESCRIPTOR *> Ppis_;
  std::vector<std::string> PpiCalls_;
  EFI_PEI_SERVICES ServicesTable_{};
  EFI_PEI_SERVICES *Table_ = &ServicesTable_;
};

bool SameGuid(const EFI_GUID &A, const EFI_GUID &B);
std::string GuidText(const EFI_GUID &Guid);
