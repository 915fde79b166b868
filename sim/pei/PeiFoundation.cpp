#include "pei/PeiFoundation.h"

#include <cstddef>
#include <fmt/format.h>

#include "Ppi/StatusCode.h"
#include "core/MemoryLayout.h"
#include "core/Guid.h"

namespace corvane::sim {
namespace {

constexpr EFI_GUID kStatusCodePpiGuid = EFI_PEI_REPORT_PROGRESS_CODE_PPI_GUID;
// A descriptor list without the terminate flag within this many entries is refused.
constexpr unsigned kMaxDescriptors = 256;

}  // namespace

PeiFoundation::PeiFoundation(PeiConfig config) : machine_(config.machine), config_(config) {
  BuildHobList();
  BuildServicesTable();
  // The pointer to the services table pointer, 8 bytes below the IDT base.
  memory().Write<uint64_t>(GuestAddress(layout::kIdtBase - 8), servicesPointer_.value);
}

void PeiFoundation::BuildHobList() {
  hobList_ = memory().Allocate(config_.hobListCapacity, 8, 0);
  hobLimit_ = hobList_ + config_.hobListCapacity;
  EFI_HOB_HANDOFF_INFO_TABLE handoff{};
  handoff.Header = {EFI_HOB_TYPE_HANDOFF, sizeof(handoff), 0};
  handoff.Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  handoff.BootMode = config_.bootMode;
  handoff.EfiMemoryTop = memory().ramTop();
  handoff.EfiMemoryBottom = layout::kHeapBase;
  handoff.EfiFreeMemoryTop = hobLimit_.value;
  endHob_ = hobList_ + sizeof(handoff);
  handoff.EfiFreeMemoryBottom = endHob_.value + sizeof(EFI_HOB_GENERIC_HEADER);
  handoff.EfiEndOfHobList = endHob_.value;
  memory().Write(hobList_, handoff);
  memory().Write(endHob_, EFI_HOB_GENERIC_HEADER{EFI_HOB_TYPE_END_OF_HOB_LIST,
                                                 sizeof(EFI_HOB_GENERIC_HEADER), 0});
}

void PeiFoundation::BuildServicesTable() {
  servicesPointer_ = memory().Allocate(8);
  auto unmodelled = [](const char *member) {
    return ThunkEntry{0, std::string("PeiServices.") + member, {}};
  };
  std::vector<ThunkEntry> entries;
  auto add = [&](uint64_t offset, const char *member, ServiceHandler handler) {
    entries.push_back({offset, std::string("PeiServices.") + member, std::move(handler)});
  };
  auto none = [&](uint64_t offset, const char *member) {
    ThunkEntry e = unmodelled(member);
    e.offset = offset;
    entries.push_back(std::move(e));
  };
  add(offsetof(EFI_PEI_SERVICES, InstallPpi), "InstallPpi",
      [this](ServiceCall &c) { return InstallPpiList(c.argAddress(1)); });
  add(offsetof(EFI_PEI_SERVICES, ReInstallPpi), "ReInstallPpi",
      [this](ServiceCall &c) { return ReinstallPpi(c.argAddress(1), c.argAddress(2)); });
  add(offsetof(EFI_PEI_SERVICES, LocatePpi), "LocatePpi",
      [this](ServiceCall &c) { return LocatePpiFor(c); });
  none(offsetof(EFI_PEI_SERVICES, NotifyPpi), "NotifyPpi");
  add(offsetof(EFI_PEI_SERVICES, GetBootMode), "GetBootMode", [this](ServiceCall &c) -> uint64_t {
    if (c.argAddress(1).isNull()) return EFI_INVALID_PARAMETER;
    c.memory().Write<uint32_t>(c.argAddress(1),
                               memory().Read<EFI_HOB_HANDOFF_INFO_TABLE>(hobList_).BootMode);
    return EFI_SUCCESS;
  });
  add(offsetof(EFI_PEI_SERVICES, SetBootMode), "SetBootMode", [this](ServiceCall &c) -> uint64_t {
    memory().Write<uint32_t>(hobList_ + offsetof(EFI_HOB_HANDOFF_INFO_TABLE, BootMode), c.arg32(1));
    return EFI_SUCCESS;
  });
  add(offsetof(EFI_PEI_SERVICES, GetHobList), "GetHobList", [this](ServiceCall &c) -> uint64_t {
    if (c.argAddress(1).isNull()) return EFI_INVALID_PARAMETER;
    c.memory().Write<uint64_t>(c.argAddress(1), hobList_.value);
    return EFI_SUCCESS;
  });
  add(offsetof(EFI_PEI_SERVICES, CreateHob), "CreateHob", [this](ServiceCall &c) -> uint64_t {
    if (c.argAddress(3).isNull()) return EFI_INVALID_PARAMETER;
    GuestAddress hob;
    EFI_STATUS status =
        CreateHob(static_cast<uint16_t>(c.arg(1)), static_cast<uint16_t>(c.arg(2)), &hob);
    c.memory().Write<uint64_t>(c.argAddress(3), hob.value);
    return status;
  });
  none(offsetof(EFI_PEI_SERVICES, FfsFindNextVolume), "FfsFindNextVolume");
  none(offsetof(EFI_PEI_SERVICES, FfsFindNextFile), "FfsFindNextFile");
  none(offsetof(EFI_PEI_SERVICES, FfsFindSectionData), "FfsFindSectionData");
  none(offsetof(EFI_PEI_SERVICES, InstallPeiMemory), "InstallPeiMemory");
  none(offsetof(EFI_PEI_SERVICES, AllocatePages), "AllocatePages");
  // Pool lives in memory-pool HOBs, so it stays valid for the rest of the boot path.
  add(offsetof(EFI_PEI_SERVICES, AllocatePool), "AllocatePool", [this](ServiceCall &c) -> uint64_t {
    if (c.argAddress(2).isNull()) return EFI_INVALID_PARAMETER;
    uint64_t size = c.arg(1);
    if (size > 0xFFF0 - sizeof(EFI_HOB_GENERIC_HEADER)) return EFI_OUT_OF_RESOURCES;
    GuestAddress hob;
    EFI_STATUS status =
        CreateHob(EFI_HOB_TYPE_MEMORY_POOL,
                  static_cast<uint16_t>(size + sizeof(EFI_HOB_GENERIC_HEADER)), &hob);
    if (EFI_ERROR(status)) return status;
    c.memory().Write<uint64_t>(c.argAddress(2), (hob + sizeof(EFI_HOB_GENERIC_HEADER)).value);
    return EFI_SUCCESS;
  });
  add(offsetof(EFI_PEI_SERVICES, CopyMem), "CopyMem", [](ServiceCall &c) -> uint64_t {
    std::vector<uint8_t> bytes = c.memory().ReadVector(c.argAddress(1), c.arg(2));
    c.memory().WriteBytes(c.argAddress(0), bytes);
    return 0;
  });
  add(offsetof(EFI_PEI_SERVICES, SetMem), "SetMem", [](ServiceCall &c) -> uint64_t {
    c.memory().Fill(c.argAddress(0), c.arg(1), static_cast<uint8_t>(c.arg(2)));
    return 0;
  });
  add(offsetof(EFI_PEI_SERVICES, ReportStatusCode), "ReportStatusCode", [this](ServiceCall &c) {
    return ReportStatusCodeFor(c.arg(0), c.arg32(1), c.arg32(2), c.arg32(3), c.arg(4), c.arg(5));
  });
  none(offsetof(EFI_PEI_SERVICES, ResetSystem), "ResetSystem");
  none(offsetof(EFI_PEI_SERVICES, FfsFindFileByName), "FfsFindFileByName");
  none(offsetof(EFI_PEI_SERVICES, FfsGetFileInfo), "FfsGetFileInfo");
  none(offsetof(EFI_PEI_SERVICES, FfsGetVolumeInfo), "FfsGetVolumeInfo");
  none(offsetof(EFI_PEI_SERVICES, RegisterForShadow), "RegisterForShadow");
  none(offsetof(EFI_PEI_SERVICES, FindSectionData3), "FindSectionData3");
  none(offsetof(EFI_PEI_SERVICES, FfsGetFileInfo2), "FfsGetFileInfo2");
  none(offsetof(EFI_PEI_SERVICES, ResetSystem2), "ResetSystem2");
  none(offsetof(EFI_PEI_SERVICES, FreePages), "FreePages");

  table_ = BuildThunkTable(machine_, sizeof(EFI_PEI_SERVICES), entries);
  EFI_TABLE_HEADER header{PEI_SERVICES_SIGNATURE, (1u << 16) | 80, sizeof(EFI_PEI_SERVICES), 0, 0};
  memory().Write(table_, header);
  // CpuIo and PciCfg are PPI pointers the platform does not provide: left null.
  memory().Write<uint64_t>(servicesPointer_, table_.value);
}

EFI_STATUS PeiFoundation::CreateHob(uint16_t type, uint16_t length, GuestAddress *hob) {
  *hob = GuestAddress();
  uint32_t rounded = (uint32_t{length} + 7) & ~7u;
  if (length < sizeof(EFI_HOB_GENERIC_HEADER) || rounded > 0xFFF8) return EFI_INVALID_PARAMETER;
  const uint64_t endSize = sizeof(EFI_HOB_GENERIC_HEADER);
  if (endHob_.value + rounded + endSize > hobLimit_.value) return EFI_OUT_OF_RESOURCES;
  GuestAddress at = endHob_;
  memory().Fill(at, rounded, kHobFill);
  memory().Write(at, EFI_HOB_GENERIC_HEADER{type, static_cast<UINT16>(rounded), 0});
  endHob_ = at + rounded;
  memory().Write(endHob_, EFI_HOB_GENERIC_HEADER{EFI_HOB_TYPE_END_OF_HOB_LIST,
                                                 static_cast<UINT16>(endSize), 0});
  memory().Write<uint64_t>(hobList_ + offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiEndOfHobList),
                           endHob_.value);
  memory().Write<uint64_t>(hobList_ + offsetof(EFI_HOB_HANDOFF_INFO_TABLE, EfiFreeMemoryBottom),
                           endHob_.value + endSize);
  *hob = at;
  return EFI_SUCCESS;
}

// The whole list is checked before anything is installed: a descriptor
// without the PPI flag, or no terminate flag in sight, installs nothing.
EFI_STATUS PeiFoundation::InstallPpiList(GuestAddress list) {
  if (list.isNull()) return EFI_INVALID_PARAMETER;
  std::vector<GuestAddress> descriptors;
  for (GuestAddress d = list;; d += sizeof(EFI_PEI_PPI_DESCRIPTOR)) {
    if (descriptors.size() == kMaxDescriptors) return EFI_INVALID_PARAMETER;
    auto desc = memory().Read<EFI_PEI_PPI_DESCRIPTOR>(d);
    if ((desc.Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0 || desc.Guid == nullptr)
      return EFI_INVALID_PARAMETER;
    descriptors.push_back(d);
    if (desc.Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) break;
  }
  ppis_.insert(ppis_.end(), descriptors.begin(), descriptors.end());
  return EFI_SUCCESS;
}

EFI_STATUS PeiFoundation::ReinstallPpi(GuestAddress oldDescriptor, GuestAddress newDescriptor) {
  if (oldDescriptor.isNull() || newDescriptor.isNull()) return EFI_INVALID_PARAMETER;
  auto desc = memory().Read<EFI_PEI_PPI_DESCRIPTOR>(newDescriptor);
  if ((desc.Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0 || desc.Guid == nullptr)
    return EFI_INVALID_PARAMETER;
  for (GuestAddress &d : ppis_) {
    if (d == oldDescriptor) {
      d = newDescriptor;  // same place in the database: same instance number
      return EFI_SUCCESS;
    }
  }
  return EFI_NOT_FOUND;
}

std::optional<LocatedPpi> PeiFoundation::LocatePpi(const EFI_GUID &guid, uint64_t instance) const {
  PeiFoundation &self = const_cast<PeiFoundation &>(*this);
  for (GuestAddress d : ppis_) {
    auto desc = self.memory().Read<EFI_PEI_PPI_DESCRIPTOR>(d);
    auto name = self.memory().Read<EFI_GUID>(GuestAddress(reinterpret_cast<uint64_t>(desc.Guid)));
    if (!GuidEqual(name, guid)) continue;
    if (instance-- == 0) return LocatedPpi{d, GuestAddress(reinterpret_cast<uint64_t>(desc.Ppi))};
  }
  return std::nullopt;
}

EFI_STATUS PeiFoundation::LocatePpiFor(ServiceCall &c) {
  GuestAddress guid = c.argAddress(1), descriptorOut = c.argAddress(3), ppiOut = c.argAddress(4);
  if (guid.isNull() || ppiOut.isNull()) return EFI_INVALID_PARAMETER;
  std::optional<LocatedPpi> found = LocatePpi(c.memory().Read<EFI_GUID>(guid), c.arg(2));
  if (!found) return EFI_NOT_FOUND;
  if (!descriptorOut.isNull()) c.memory().Write<uint64_t>(descriptorOut, found->descriptor.value);
  c.memory().Write<uint64_t>(ppiOut, found->ppi.value);
  return EFI_SUCCESS;
}

EFI_STATUS PeiFoundation::ReportStatusCodeFor(uint64_t services, EFI_STATUS_CODE_TYPE type,
                                              EFI_STATUS_CODE_VALUE value, uint32_t instance,
                                              uint64_t callerId, uint64_t data) {
  if (machine_.tracing()) {
    machine_.Trace({.kind = TraceKind::StatusCode,
                    .name = "ReportStatusCode",
                    .args = {type, value, instance, callerId, data},
                    .depth = machine_.callDepth()});
  }
  std::optional<LocatedPpi> ppi = LocatePpi(kStatusCodePpiGuid);
  if (!ppi) return EFI_NOT_AVAILABLE_YET;
  GuestAddress member(
      memory().Read<uint64_t>(ppi->ppi + offsetof(EFI_PEI_PROGRESS_CODE_PPI, ReportStatusCode)));
  GuestCallResult r = machine_.Call(member, {services, type, value, instance, callerId, data});
  return r.returned ? r.value : EFI_ABORTED;
}

EFI_STATUS PeiFoundation::ReportStatusCode(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value,
                                           uint32_t instance, GuestAddress callerId,
                                           GuestAddress data) {
  return ReportStatusCodeFor(servicesPointer_.value, type, value, instance, callerId.value,
                             data.value);
}

GuestAddress PeiFoundation::InstallPpi(const EFI_GUID &guid, GuestAddress ppi) {
  GuestAddress name = memory().Allocate(sizeof(EFI_GUID));
  memory().Write(name, guid);
  GuestAddress descriptor = memory().Allocate(sizeof(EFI_PEI_PPI_DESCRIPTOR));
  memory().Write(descriptor, EFI_PEI_PPI_DESCRIPTOR{
                                 EFI_PEI_PPI_DESCRIPTOR_PPI | EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST,
                                 reinterpret_cast<EFI_GUID *>(name.value),
                                 reinterpret_cast<VOID *>(ppi.value)});
  ppis_.push_back(descriptor);
  return descriptor;
}

GuestAddress PeiFoundation::HostFunction(std::string name, ServiceHandler handler) {
  return machine_.services().Register(std::move(name), std::move(handler));
}

std::vector<HobView> PeiFoundation::Hobs() const {
  PeiFoundation &self = const_cast<PeiFoundation &>(*this);
  std::vector<HobView> hobs;
  for (GuestAddress at = hobList_; at < hobLimit_;) {
    auto header = self.memory().Read<EFI_HOB_GENERIC_HEADER>(at);
    HobView view{at, header.HobType, header.HobLength, std::nullopt};
    if (header.HobType == EFI_HOB_TYPE_GUID_EXTENSION) {
      view.name = self.memory().Read<EFI_GUID>(at + offsetof(EFI_HOB_GUID_TYPE, Name));
    }
    hobs.push_back(view);
    if (header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || header.HobLength == 0) break;
    at += header.HobLength;
  }
  return hobs;
}

std::optional<HobView> PeiFoundation::FirstGuidHob(const EFI_GUID &guid) const {
  for (const HobView &h : Hobs()) {
    if (h.name && GuidEqual(*h.name, guid)) return h;
  }
  return std::nullopt;
}

bool PeiFoundation::StartImage(const LoadedImage &image) {
  // Each module gets its own file handle: a token in guest memory naming nothing else.
  GuestAddress fileHandle = memory().Allocate(16);
  GuestCallResult r = machine_.Call(image.entry, {fileHandle.value, servicesPointer_.value});
  if (!r.returned) return false;
  entries_.push_back({image.name, r.value});
  return true;
}

std::vector<EntryStatus> PeiFoundation::Dispatch(const std::vector<std::string> &imagePaths) {
  std::vector<const LoadedImage *> images;
  for (const std::string &path : imagePaths) images.push_back(&machine_.LoadImage(path));
  for (const LoadedImage *image : images) {
    if (image->entry.isNull()) {
      machine_.Stop(OutcomeKind::Fault, fmt::format("{} has no entry point", image->name));
      break;
    }
    if (!StartImage(*image)) break;
  }
  machine_.Complete();
  return entries_;
}

}  // namespace corvane::sim
