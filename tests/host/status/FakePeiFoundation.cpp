/*
 * Provides a PEI services table for host tests, backed by an in-memory PPI list and HOB list.
 * Calls made through the table land in static functions, which find the one live foundation
 * through gCurrent and work on its lists. The constructor registers the object, fills the table
 * and resets the fake machine; the destructor makes room for the next foundation. The HOB list is
 * kept terminated after each append, with the hand-off table holding the address of its end.
 * Status codes go to the progress code PPI if one is installed.
 */
#include "FakePeiFoundation.h"

#include <cstdio>
#include <cstring>
#include <stdexcept>

#include "FakeMachine.h"
#include "Ppi/StatusCode.h"

namespace {

// Not owned, and null while no foundation is alive. The table holds plain function pointers
// without an object, so this is their way to the instance.
FakePeiFoundation *gCurrent = nullptr;

constexpr UINT16 kEndHobLength = sizeof(EFI_HOB_GENERIC_HEADER);
// Must stay a multiple of 8, or Append throws.
constexpr UINT16 kFillerHobLength = 48;

}  // namespace

// A GUID is 16 bytes without padding (4 + 2 + 2 + 8), so comparing raw memory compares exactly the
// fields.
bool SameGuid(const EFI_GUID &A, const EFI_GUID &B) { return std::memcmp(&A, &B, sizeof A) == 0; }

std::string GuidText(const EFI_GUID &Guid) {
  // 32 hex digits, 4 hyphens and the terminating null take 37 bytes.
  char Text[40];
  std::snprintf(Text, sizeof Text, "%08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X", Guid.Data1,
                Guid.Data2, Guid.Data3, Guid.Data4[0], Guid.Data4[1], Guid.Data4[2], Guid.Data4[3],
                Guid.Data4[4], Guid.Data4[5], Guid.Data4[6], Guid.Data4[7]);
  return Text;
}

// Capacity is divided by 8 and a remainder is dropped, so 100 gives 12 elements. It has to leave
// room for the hand-off table and the end HOB, which are written right away.
HobListBuilder::HobListBuilder(size_t Capacity) : Buffer_(Capacity / 8, 0) {
  auto *Handoff = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(Buffer_.data());
  Handoff->Header = {EFI_HOB_TYPE_HANDOFF, sizeof(EFI_HOB_HANDOFF_INFO_TABLE), 0};
  Handoff->Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  Handoff->BootMode = BOOT_WITH_FULL_CONFIGURATION;
  auto *EndHob = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Handoff + 1);
  *EndHob = {EFI_HOB_TYPE_END_OF_HOB_LIST, kEndHobLength, 0};
  Handoff->EfiEndOfHobList = reinterpret_cast<UINTN>(EndHob);
}

EFI_HOB_GENERIC_HEADER *HobListBuilder::End() {
  auto *Handoff = reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(Buffer_.data());
  return reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Handoff->EfiEndOfHobList);
}

// The new HOB takes the place of the current end HOB, and a new end HOB is written behind it.
// Length includes the header. A full list gives null and stays unchanged, while a bad length
// throws.
EFI_HOB_GENERIC_HEADER *HobListBuilder::Append(UINT16 Type, UINT16 Length) {
  if (Length < sizeof(EFI_HOB_GENERIC_HEADER) || Length % 8 != 0) {
    throw std::invalid_argument("HobListBuilder: HOB length " + std::to_string(Length) +
                                " is not a multiple of 8 of at least 8");
  }
  EFI_HOB_GENERIC_HEADER *Hob = End();
  auto *Limit = reinterpret_cast<UINT8 *>(Buffer_.data() + Buffer_.size());
  // The end HOB must fit as well: a 48-byte HOB needs 56 bytes from the current end.
  if (reinterpret_cast<UINT8 *>(Hob) + Length + kEndHobLength > Limit) {
    return nullptr;
  }
  // Covers the header bytes too, so it has to come before the header is written.
  std::memset(Hob, kFreshByte, Length);
  *Hob = {Type, Length, 0};
  auto *NewEnd =
      reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(reinterpret_cast<UINT8 *>(Hob) + Length);
  *NewEnd = {EFI_HOB_TYPE_END_OF_HOB_LIST, kEndHobLength, 0};
  // End() reads this address, so without the update the next Append would overwrite the HOB just
  // added.
  reinterpret_cast<EFI_HOB_HANDOFF_INFO_TABLE *>(Buffer_.data())->EfiEndOfHobList =
      reinterpret_cast<UINTN>(NewEnd);
  return Hob;
}

HobListBuilder &HobListBuilder::AddFillers(size_t Count) {
  for (size_t i = 0; i < Count; i++) {
    // A full list becomes an exception here, so a chained call cannot go on with fewer fillers
    // than it asked for.
    if (Append(EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, kFillerHobLength) == nullptr) {
      throw std::length_error("HobListBuilder: no room for filler HOB " + std::to_string(i));
    }
  }
  return *this;
}

EFI_HOB_GUID_TYPE *HobListBuilder::AddGuidHob(const EFI_GUID &Name, UINT16 DataLength) {
  // The header is 24 bytes, so DataLength must itself be a multiple of 8: 12 would give 36 and
  // make Append throw. A full list gives null, which the caller has to check.
  auto *Hob = reinterpret_cast<EFI_HOB_GUID_TYPE *>(
      Append(EFI_HOB_TYPE_GUID_EXTENSION, GUID_HOB_HEADER_SIZE + DataLength));
  if (Hob != nullptr) {
    Hob->Name = Name;
  }
  return Hob;
}

std::vector<EFI_HOB_GUID_TYPE *> HobListBuilder::GuidHobs(const EFI_GUID &Name) {
  std::vector<EFI_HOB_GUID_TYPE *> Found;
  auto *Hob = static_cast<UINT8 *>(Start());
  for (;;) {
    auto *Header = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Hob);
    if (Header->HobType == EFI_HOB_TYPE_END_OF_HOB_LIST) {
      return Found;
    }
    auto *Guid = reinterpret_cast<EFI_HOB_GUID_TYPE *>(Hob);
    // The type is tested first because only a GUID extension has a name at this place.
    if (Header->HobType == EFI_HOB_TYPE_GUID_EXTENSION && SameGuid(Guid->Name, Name)) {
      Found.push_back(Guid);
    }
    // Append refuses lengths below 8, so each step over its HOBs moves forward and the walk
    // reaches the end.
    Hob += Header->HobLength;
  }
}

size_t HobListBuilder::HobCount() {
  // Starts at 1 for the end HOB, which the loop stops at without counting. A new list gives 2, the
  // hand-off table and the end.
  size_t Count = 1;
  auto *Hob = static_cast<UINT8 *>(Start());
  for (auto *Header = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Hob);
       Header->HobType != EFI_HOB_TYPE_END_OF_HOB_LIST;
       Header = reinterpret_cast<EFI_HOB_GENERIC_HEADER *>(Hob)) {
    Count++;
    Hob += Header->HobLength;
  }
  return Count;
}

FakePeiFoundation::FakePeiFoundation() {
  if (gCurrent != nullptr) {
    // Thrown before gCurrent is touched, and the destructor does not run for an object that failed
    // to construct, so the older foundation stays registered.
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
  Machine().SetPeiServices(Services());
}

FakePeiFoundation::~FakePeiFoundation() { gCurrent = nullptr; }

FakePeiFoundation &FakePeiFoundation::Current() {
  if (gCurrent == nullptr) {
    throw std::logic_error("FakePeiFoundation: a service was called with no foundation");
  }
  return *gCurrent;
}

VOID *FakePeiFoundation::LocatePpi(const EFI_GUID &Guid, UINTN Instance) {
  VOID *Ppi = nullptr;
  if (EFI_ERROR(LocatePpiService(Services(), &Guid, Instance, nullptr, &Ppi))) {
    return nullptr;
  }
  return Ppi;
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
  // Installs one descriptor after another until the terminate flag. When one fails, those before
  // it stay installed.
  for (const EFI_PEI_PPI_DESCRIPTOR *Descriptor = PpiList;; Descriptor++) {
    if ((Descriptor->Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0 || Descriptor->Guid == nullptr) {
      return EFI_INVALID_PARAMETER;
    }
    // Logged before the failure check, so a refused install also shows up in the calls.
    Self.PpiCalls_.push_back("install " + GuidText(*Descriptor->Guid));
    if (Self.FailInstallOf != nullptr && SameGuid(*Self.FailInstallOf, *Descriptor->Guid)) {
      return Self.InstallFailure;
    }
    // Only the address is kept, so the descriptor and the GUID it points to must outlive their use
    // here.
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
  // Matches by descriptor address, not by GUID. The reference lets the entry be replaced in place,
  // so the PPI keeps its position and its instance number.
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
  for (const EFI_PEI_PPI_DESCRIPTOR *Descriptor : Self.Ppis_) {
    if (!SameGuid(*Descriptor->Guid, *Guid)) {
      continue;
    }
    // Counts down over matching entries only: Instance 1 skips the first match and takes the
    // second.
    if (Instance-- != 0) {
      continue;
    }
    // The descriptor is optional for the caller, the interface pointer is not. If nothing matches,
    // neither output is written.
    if (PpiDescriptor != nullptr) {
      *PpiDescriptor = const_cast<EFI_PEI_PPI_DESCRIPTOR *>(Descriptor);
    }
    *Ppi = Descriptor->Ppi;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS EFIAPI FakePeiFoundation::GetHobListService(CONST EFI_PEI_SERVICES **, VOID **HobList) {
  *HobList = Current().Hobs_.Start();
  return EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePeiFoundation::CreateHobService(CONST EFI_PEI_SERVICES **, UINT16 Type,
                                                      UINT16 Length, VOID **Hob) {
  FakePeiFoundation &Self = Current();
  if (Self.FailCreateHob) {
    return EFI_OUT_OF_RESOURCES;
  }
  *Hob = Self.Hobs_.Append(Type, Length);
  // A full list is reported as a status, but a Length that Append rejects comes out as an
  // exception.
  return *Hob == nullptr ? EFI_OUT_OF_RESOURCES : EFI_SUCCESS;
}

EFI_STATUS EFIAPI FakePeiFoundation::ReportStatusCodeService(
    CONST EFI_PEI_SERVICES **PeiServices, EFI_STATUS_CODE_TYPE Type, EFI_STATUS_CODE_VALUE Value,
    UINT32 Instance, CONST EFI_GUID *CallerId, CONST EFI_STATUS_CODE_DATA *Data) {
  static const EFI_GUID kStatusCodePpiGuid = EFI_PEI_REPORT_PROGRESS_CODE_PPI_GUID;
  // Looked up on each call, so a PPI installed or replaced between two reports takes effect with
  // the next one.
  auto *Ppi = static_cast<EFI_PEI_PROGRESS_CODE_PPI *>(Current().LocatePpi(kStatusCodePpiGuid));
  if (Ppi == nullptr) {
    return EFI_NOT_AVAILABLE_YET;
  }
  return Ppi->ReportStatusCode(PeiServices, Type, Value, Instance, CallerId, Data);
}
