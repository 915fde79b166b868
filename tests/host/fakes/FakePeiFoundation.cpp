// SPDX-License-Identifier: BSD-2-Clause
#include "FakePeiFoundation.h"

#include <algorithm>
#include <cstring>
#include <stdexcept>

#include "FakeMachine.h"
#include "Ppi/StatusCode.h"

namespace {

// The services have no object parameter, so this pointer is how they find their state. It is set
// by the constructor and cleared by the destructor.
FakePeiFoundation *gCurrent = nullptr;

}  // namespace

FakePeiFoundation::FakePeiFoundation() {
  if (gCurrent != nullptr) {
    // Thrown before gCurrent changes. The destructor doesn't run for an object whose constructor
    // threw, so the first foundation stays registered.
    throw std::logic_error("FakePeiFoundation: one foundation at a time");
  }
  gCurrent = this;
  ServicesTable_.Hdr.Signature = PEI_SERVICES_SIGNATURE;
  ServicesTable_.Hdr.HeaderSize = sizeof(EFI_PEI_SERVICES);
  ServicesTable_.InstallPpi = InstallPpiService;
  ServicesTable_.ReInstallPpi = ReInstallPpiService;
  ServicesTable_.LocatePpi = LocatePpiService;
  ServicesTable_.GetHobList = GetHobListService;
  ServicesTable_.CreateHob = CreateHobService;
  ServicesTable_.ReportStatusCode = ReportStatusCodeService;
  Machine().Reset();
  // The machine receives the address of a member, so this object must stay where it is for as long
  // as module code can run.
  Machine().SetPeiServices(Services());
  Hobs_.AddHandoff();
  // RefusedHobUntouched compares against this fill, so it must be in place before a refused
  // CreateHob hands the buffer out.
  std::memset(Refused_, HobListBuilder::kFreshByte, sizeof Refused_);
}

FakePeiFoundation::~FakePeiFoundation() { gCurrent = nullptr; }

FakePeiFoundation &FakePeiFoundation::Current() {
  if (gCurrent == nullptr) {
    throw std::logic_error("FakePeiFoundation: a service was called with no foundation");
  }
  return *gCurrent;
}

const EFI_PEI_PPI_DESCRIPTOR *FakePeiFoundation::Find(const EFI_GUID &Guid, UINTN Instance) {
  for (const EFI_PEI_PPI_DESCRIPTOR *Descriptor : Ppis_) {
    // The count goes down on a GUID match only, thanks to the order of the two conditions. With
    // PPIs A, B, A and Instance 1, the first A lowers it to 0, B is passed over and the second A
    // is returned.
    if (SameGuid(*Descriptor->Guid, Guid) && Instance-- == 0) return Descriptor;
  }
  return nullptr;
}

// For the tests' own lookups: unlike LocatePpiService it leaves no entry in LocateCalls_.
VOID *FakePeiFoundation::LocatePpi(const EFI_GUID &Guid, UINTN Instance) {
  const EFI_PEI_PPI_DESCRIPTOR *Descriptor = Find(Guid, Instance);
  return Descriptor == nullptr ? nullptr : Descriptor->Ppi;
}

// Also true when no CreateHob was refused. A write is remembered for the life of the foundation,
// as the buffer is filled once.
bool FakePeiFoundation::RefusedHobUntouched() const {
  return std::all_of(std::begin(Refused_), std::end(Refused_),
                     [](UINT8 Byte) { return Byte == HobListBuilder::kFreshByte; });
}

size_t FakePeiFoundation::PpiCount(const EFI_GUID &Guid) {
  size_t Count = 0;
  for (const EFI_PEI_PPI_DESCRIPTOR *Descriptor : Ppis_) {
    Count += SameGuid(*Descriptor->Guid, Guid) ? 1 : 0;
  }
  return Count;
}

EFI_STATUS FakePeiFoundation::ReportStatusCode(EFI_STATUS_CODE_TYPE Type,
                                               EFI_STATUS_CODE_VALUE Value, UINT32 Instance,
                                               const EFI_GUID *CallerId,
                                               const EFI_STATUS_CODE_DATA *Data) {
  return ReportStatusCodeService(Services(), Type, Value, Instance, CallerId, Data);
}

EFI_STATUS EFIAPI FakePeiFoundation::InstallPpiService(CONST EFI_PEI_SERVICES **,
                                                       CONST EFI_PEI_PPI_DESCRIPTOR *PpiList) {
  FakePeiFoundation &Self = Current();
  // Walks the array until an entry carries the terminate flag, so the last entry must have it.
  // Entries accepted before a failing one stay installed: if the second of three is refused,
  // PpiCalls_ gains two lines and Ppis_ one descriptor.
  for (const EFI_PEI_PPI_DESCRIPTOR *Descriptor = PpiList;; Descriptor++) {
    if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0 || Descriptor->Guid == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    Self.PpiCalls_.push_back("install " + GuidText(*Descriptor->Guid));
    if (Self.FailInstallOf != nullptr && SameGuid(*Self.FailInstallOf, *Descriptor->Guid)) {
      return Self.InstallFailure;
    }
    // Keeps the pointer and not a copy, so the module's descriptor must outlive its use here.
    Self.Ppis_.push_back(Descriptor);
    if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) != 0) {
      return EFI_SUCCESS;
    }
  }
}

EFI_STATUS EFIAPI FakePeiFoundation::ReInstallPpiService(CONST EFI_PEI_SERVICES **,
                                                         CONST EFI_PEI_PPI_DESCRIPTOR *OldPpi,
                                                         CONST EFI_PEI_PPI_DESCRIPTOR *NewPpi) {
  FakePeiFoundation &Self = Current();
  Self.PpiCalls_.push_back("reinstall " + GuidText(*NewPpi->Guid));
  if (Self.FailReinstall) {
    return Self.InstallFailure;
  }
  // Matches the old descriptor by address, not by GUID, and swaps it in place through the
  // reference, so instance numbers don't shift. The call is logged even when nothing matches.
  for (const EFI_PEI_PPI_DESCRIPTOR *&Descriptor : Self.Ppis_) {
    if (Descriptor == OldPpi) {
      Descriptor = NewPpi;
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FakePeiFoundation::LocatePpiService(CONST EFI_PEI_SERVICES **,
                                                      CONST EFI_GUID *Guid, UINTN Instance,
                                                      EFI_PEI_PPI_DESCRIPTOR **PpiDescriptor,
                                                      VOID **Ppi) {
  FakePeiFoundation &Self = Current();
  Self.LocateCalls_.push_back({*Guid, Instance, PpiDescriptor != nullptr});
  const EFI_PEI_PPI_DESCRIPTOR *Descriptor = Self.Find(*Guid, Instance);
  if (Descriptor == nullptr) {
    // Leaves both outputs as they were, so a caller can't rely on a null.
    return EFI_NOT_FOUND;
  }
  if (PpiDescriptor != nullptr) {
    *PpiDescriptor = const_cast<EFI_PEI_PPI_DESCRIPTOR *>(Descriptor);
  }
  *Ppi = Descriptor->Ppi;
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePeiFoundation::GetHobListService(CONST EFI_PEI_SERVICES **PeiServices,
                                                       VOID **HobList) {
  FakePeiFoundation &Self = Current();
  Self.LastServices_ = PeiServices;
  *HobList = Self.GiveNullHobList ? nullptr : Self.Hobs_.Start();
  // The list pointer is written even when the injected status is a failure, which leaves the
  // status as the caller's only sign.
  return Self.GetHobListStatus;
}

EFI_STATUS EFIAPI FakePeiFoundation::CreateHobService(CONST EFI_PEI_SERVICES **, UINT16 Type,
                                                      UINT16 Length, VOID **Hob) {
  FakePeiFoundation &Self = Current();
  // Takes precedence over CreateHobGivesNull. The caller gets a real buffer with the error, so a
  // module that ignores the status writes into Refused_ and is caught by RefusedHobUntouched.
  if (Self.FailCreateHob) {
    *Hob = Self.Refused_;
    return EFI_OUT_OF_RESOURCES;
  }
  if (Self.CreateHobGivesNull) {
    *Hob = nullptr;
    return EFI_SUCCESS;
  }
  *Hob = Self.Hobs_.Append(Type, Length);
  // Null here means that the list is full. A length that isn't a multiple of 8 is not rounded up:
  // Append throws.
  return *Hob == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePeiFoundation::ReportStatusCodeService(
    CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
    UINT32 Instance, CONST EFI_GUID *CallerId, CONST EFI_STATUS_CODE_DATA *Data) {
  static const EFI_GUID kStatusCodePpiGuid = EFI_PEI_REPORT_PROGRESS_CODE_PPI_GUID;
  // Looks the PPI up directly and not through the service, so LocateCalls_ holds module calls
  // alone.
  auto *Ppi = static_cast<EFI_PEI_PROGRESS_CODE_PPI *>(Current().LocatePpi(kStatusCodePpiGuid));
  if (Ppi == nullptr) {
    return EFI_NOT_AVAILABLE_YET;
  }
  return Ppi->ReportStatusCode(PeiServices, Type, Value, Instance, CallerId, Data);
}
