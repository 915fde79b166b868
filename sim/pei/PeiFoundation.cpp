// SPDX-License-Identifier: BSD-2-Clause
#include "pei/PeiFoundation.h"

#include <cstddef>
#include <cstring>
#include <fmt/format.h>

#include "Ppi/StatusCode.h"
#include "pei/PpiNames.h"
#include "core/MemoryLayout.h"
#include "core/Guid.h"

namespace corvane::sim {
namespace {

// Provides the PEI core that guest modules run against: a HOB list and a services table in guest
// memory, with the PPI database kept on the host. The constructor builds the list, then the table,
// then publishes the table's pointer below the IDT. Guest calls arrive in the handlers taking a
// ServiceCall and a CallRecord, which log the arguments, check pointers and pass the work to
// host-side methods that host code can use as well. The database holds addresses of guest
// descriptors, not copies, so lookups read what guest memory contains at that moment.
constexpr EFI_GUID kStatusCodePpiGuid = EFI_PEI_REPORT_PROGRESS_CODE_PPI_GUID;

// The PPIs of an installed descriptor list, by name.
nlohmann::json DescriptorNames(GuestMemory &memory, GuestAddress list) {
  // The walk has no bound of its own. InstallPpi calls it only after InstallPpiList has found the
  // terminate flag in the same list.
  nlohmann::json names = nlohmann::json::array();
  for (GuestAddress d = list;; d += sizeof(EFI_PEI_PPI_DESCRIPTOR)) {
    auto desc = memory.Read<EFI_PEI_PPI_DESCRIPTOR>(d);
    // desc.Guid holds a guest address in a host pointer type. It is converted back and read
    // through GuestMemory, and must not be dereferenced.
    names.push_back(
        PpiName(memory.Read<EFI_GUID>(GuestAddress(reinterpret_cast<uint64_t>(desc.Guid)))));
    if (desc.Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) break;
  }
  return names;
}
// A descriptor list without the terminate flag within this many entries is refused.
constexpr unsigned kMaxDescriptors = 256;

}  // namespace

// The counterpart of the note InstallPpiList traces: it copies the GUID's 16 bytes into the start
// of args, and this copies them out.
EFI_GUID InstalledPpiGuid(const TraceEvent &note) {
  EFI_GUID guid;
  std::memcpy(&guid, note.args.data(), sizeof(guid));
  return guid;
}

PeiFoundation::PeiFoundation(PeiConfig config)
    : machine_(config.machine),
      config_(config),
      tables_(machine_, log_, [this](uint64_t size) { return memory().Allocate(size, 8, 0); }) {
  BuildHobList();
  // Sets servicesPointer_, so it has to run before the write below.
  BuildServicesTable();
  // The pointer to the services table pointer, 8 bytes below the IDT base.
  memory().Write<uint64_t>(GuestAddress(layout::kIdtBase - 8), servicesPointer_.value);
}

// Lays out an empty list: the handoff HOB, then the end marker. The handoff takes 56 bytes and a
// generic header 8, so the marker sits at offset 56 and free memory starts at 64. From here on
// endHob_ is the address of the end marker, and the handoff's EfiEndOfHobList repeats it for the
// guest.
void PeiFoundation::BuildHobList() {
  hobList_ = memory().Allocate(config_.hobListCapacity, 8, 0);
  hobLimit_ = hobList_ + config_.hobListCapacity;
  EFI_HOB_HANDOFF_INFO_TABLE handoff{};
  handoff.Header = {EFI_HOB_TYPE_HANDOFF, sizeof(handoff), 0};
  handoff.Version = EFI_HOB_HANDOFF_TABLE_VERSION;
  handoff.BootMode = config_.bootMode;
  handoff.EfiMemoryTop = memory().ramTop();
  handoff.EfiMemoryBottom = layout::kHeapBase;
  // Free memory here means the rest of the list's own reservation, not the rest of RAM; CreateHob
  // refuses to grow past the same limit.
  handoff.EfiFreeMemoryTop = hobLimit_.value;
  endHob_ = hobList_ + sizeof(handoff);
  handoff.EfiFreeMemoryBottom = endHob_.value + sizeof(EFI_HOB_GENERIC_HEADER);
  handoff.EfiEndOfHobList = endHob_.value;
  memory().Write(hobList_, handoff);
  memory().Write(endHob_, EFI_HOB_GENERIC_HEADER{EFI_HOB_TYPE_END_OF_HOB_LIST,
                                                 sizeof(EFI_HOB_GENERIC_HEADER), 0});
}

void PeiFoundation::BuildServicesTable() {
  using F = PeiFoundation;
  // Each row ties a slot of the table to a name and, where the service is implemented, its
  // handler. CopyMem and SetMem are marked Value because they return no EFI_STATUS.
  static constexpr ServiceRow<F> kRows[] = {
      {offsetof(EFI_PEI_SERVICES, InstallPpi), "InstallPpi", &F::InstallPpi},
      {offsetof(EFI_PEI_SERVICES, ReInstallPpi), "ReInstallPpi", &F::ReInstallPpi},
      {offsetof(EFI_PEI_SERVICES, LocatePpi), "LocatePpi", &F::LocatePpi},
      {offsetof(EFI_PEI_SERVICES, NotifyPpi), "NotifyPpi"},
      {offsetof(EFI_PEI_SERVICES, GetBootMode), "GetBootMode", &F::GetBootMode},
      {offsetof(EFI_PEI_SERVICES, SetBootMode), "SetBootMode", &F::SetBootMode},
      {offsetof(EFI_PEI_SERVICES, GetHobList), "GetHobList", &F::GetHobList},
      {offsetof(EFI_PEI_SERVICES, CreateHob), "CreateHob", &F::CreateHob},
      {offsetof(EFI_PEI_SERVICES, FfsFindNextVolume), "FfsFindNextVolume"},
      {offsetof(EFI_PEI_SERVICES, FfsFindNextFile), "FfsFindNextFile"},
      {offsetof(EFI_PEI_SERVICES, FfsFindSectionData), "FfsFindSectionData"},
      {offsetof(EFI_PEI_SERVICES, InstallPeiMemory), "InstallPeiMemory"},
      {offsetof(EFI_PEI_SERVICES, AllocatePages), "AllocatePages"},
      {offsetof(EFI_PEI_SERVICES, AllocatePool), "AllocatePool", &F::AllocatePool},
      {offsetof(EFI_PEI_SERVICES, CopyMem), "CopyMem", &F::CopyMem, ServiceReturns::Value},
      {offsetof(EFI_PEI_SERVICES, SetMem), "SetMem", &F::SetMem, ServiceReturns::Value},
      {offsetof(EFI_PEI_SERVICES, ReportStatusCode), "ReportStatusCode", &F::ReportStatusCode},
      {offsetof(EFI_PEI_SERVICES, ResetSystem), "ResetSystem"},
      {offsetof(EFI_PEI_SERVICES, FfsFindFileByName), "FfsFindFileByName"},
      {offsetof(EFI_PEI_SERVICES, FfsGetFileInfo), "FfsGetFileInfo"},
      {offsetof(EFI_PEI_SERVICES, FfsGetVolumeInfo), "FfsGetVolumeInfo"},
      {offsetof(EFI_PEI_SERVICES, RegisterForShadow), "RegisterForShadow"},
      {offsetof(EFI_PEI_SERVICES, FindSectionData3), "FindSectionData3"},
      {offsetof(EFI_PEI_SERVICES, FfsGetFileInfo2), "FfsGetFileInfo2"},
      {offsetof(EFI_PEI_SERVICES, ResetSystem2), "ResetSystem2"},
      {offsetof(EFI_PEI_SERVICES, FreePages), "FreePages"},
  };
  // A guest cell that holds the table's address. Modules are given the address of this cell, as
  // PEI services are passed by pointer to pointer.
  servicesPointer_ = memory().Allocate(8);
  table_ = tables_.Build(sizeof(EFI_PEI_SERVICES), *this, kRows, "PeiServices.");
  // The revision packs the major number above bit 16 and the minor below it: 1.80 is 0x10050.
  EFI_TABLE_HEADER header{PEI_SERVICES_SIGNATURE, (1u << 16) | 80, sizeof(EFI_PEI_SERVICES), 0, 0};
  memory().Write(table_, header);
  // CpuIo and PciCfg are PPI pointers the platform does not provide: left null.
  memory().Write<uint64_t>(servicesPointer_, table_.value);
}

// Argument 0 is the services pointer, so the service's own parameters start at 1.
uint64_t PeiFoundation::InstallPpi(ServiceCall &c, CallRecord &r) {
  r.args["PpiList"] = Hex(c.arg(1));
  const EFI_STATUS status = InstallPpiList(c.argAddress(1));
  // Names are read only after success, as a refused list may have no terminator to stop at.
  if (status == EFI_SUCCESS) r.result["Ppis"] = DescriptorNames(c.memory(), c.argAddress(1));
  return status;
}

uint64_t PeiFoundation::ReInstallPpi(ServiceCall &c, CallRecord &r) {
  r.args["OldPpi"] = Hex(c.arg(1));
  r.args["NewPpi"] = Hex(c.arg(2));
  return ReinstallPpi(c.argAddress(1), c.argAddress(2));
}

uint64_t PeiFoundation::LocatePpi(ServiceCall &c, CallRecord &r) {
  GuestAddress guid = c.argAddress(1), descriptorOut = c.argAddress(3), ppiOut = c.argAddress(4);
  if (!guid.isNull()) r.args["Guid"] = PpiName(c.memory().Read<EFI_GUID>(guid));
  r.args["Instance"] = c.arg(2);
  // The GUID and the interface pointer are required; the descriptor pointer is optional and
  // skipped below when null.
  if (guid.isNull() || ppiOut.isNull()) return EFI_INVALID_PARAMETER;
  std::optional<LocatedPpi> found = LocatePpi(c.memory().Read<EFI_GUID>(guid), c.arg(2));
  if (!found) return EFI_NOT_FOUND;
  if (!descriptorOut.isNull()) c.memory().Write<uint64_t>(descriptorOut, found->descriptor.value);
  c.memory().Write<uint64_t>(ppiOut, found->ppi.value);
  r.result["Ppi"] = Hex(found->ppi.value);
  return EFI_SUCCESS;
}

uint64_t PeiFoundation::GetBootMode(ServiceCall &c, CallRecord &r) {
  if (c.argAddress(1).isNull()) return EFI_INVALID_PARAMETER;
  // The handoff HOB is the one place that holds the boot mode. SetBootMode writes the same field,
  // and a guest that changes the HOB directly is seen here too.
  const uint32_t mode = memory().Read<EFI_HOB_HANDOFF_INFO_TABLE>(hobList_).BootMode;
  c.memory().Write<uint32_t>(c.argAddress(1), mode);
  r.result["BootMode"] = Hex(mode);
  return EFI_SUCCESS;
}

uint64_t PeiFoundation::SetBootMode(ServiceCall &c, CallRecord &r) {
  r.args["BootMode"] = Hex(c.arg32(1));
  memory().Write<uint32_t>(hobList_ + offsetof(EFI_HOB_HANDOFF_INFO_TABLE, BootMode), c.arg32(1));
  return EFI_SUCCESS;
}

uint64_t PeiFoundation::GetHobList(ServiceCall &c, CallRecord &r) {
  if (c.argAddress(1).isNull()) return EFI_INVALID_PARAMETER;
  c.memory().Write<uint64_t>(c.argAddress(1), hobList_.value);
  r.result["HobList"] = Hex(hobList_.value);
  return EFI_SUCCESS;
}

uint64_t PeiFoundation::CreateHob(ServiceCall &c, CallRecord &r) {
  // Type and length are 16-bit parameters, so only the low half-word of each argument counts.
  r.args["Type"] = c.arg(1) & 0xFFFF;
  r.args["Length"] = c.arg(2) & 0xFFFF;
  if (c.argAddress(3).isNull()) return EFI_INVALID_PARAMETER;
  GuestAddress hob;
  EFI_STATUS status =
      CreateHob(static_cast<uint16_t>(c.arg(1)), static_cast<uint16_t>(c.arg(2)), &hob);
  // Written on failure too: CreateHob resets the address first, so the guest then gets an empty
  // one and no stale value.
  c.memory().Write<uint64_t>(c.argAddress(3), hob.value);
  if (status == EFI_SUCCESS) r.result["Hob"] = Hex(hob.value);
  return status;
}

// Pool lives in memory-pool HOBs, so it stays valid for the rest of the boot path.
uint64_t PeiFoundation::AllocatePool(ServiceCall &c, CallRecord &r) {
  const uint64_t size = c.arg(1);
  r.args["Size"] = size;
  if (c.argAddress(2).isNull()) return EFI_INVALID_PARAMETER;
  // A checked block keeps a redzone after it inside its HOB; the HOB's
  // header is the redzone before it.
  MemoryCheck *check = machine_.memoryCheck();
  const uint64_t redzone = check ? MemoryCheck::kPoolRedzone : 0;
  // Header, block and redzone together may take 0xFFF0 bytes, which fits the 16-bit HOB length and
  // CreateHob's limit of 0xFFF8. Without a redzone the largest size is 0xFFE8. Subtracting from
  // the constant keeps a huge size from wrapping around in a sum.
  if (size > 0xFFF0 - sizeof(EFI_HOB_GENERIC_HEADER) - redzone) return EFI_OUT_OF_RESOURCES;
  GuestAddress hob;
  EFI_STATUS status = CreateHob(
      EFI_HOB_TYPE_MEMORY_POOL,
      static_cast<uint16_t>(size + redzone + sizeof(EFI_HOB_GENERIC_HEADER)), &hob);
  if (EFI_ERROR(status)) return status;
  // HOBs start on 8-byte boundaries and the header is 8 bytes, so the buffer is 8-byte aligned as
  // well.
  const GuestAddress buffer = hob + sizeof(EFI_HOB_GENERIC_HEADER);
  if (check) {
    // Offset 2 is the HOB's length field. It is read back because CreateHob rounded the length up,
    // and the padding this added counts as part of the redzone after the block.
    const uint64_t hobEnd = hob.value + memory().Read<uint16_t>(hob + 2);
    check->Allocated(BlockKind::Pool, buffer.value, size, 0, hobEnd - buffer.value - size,
                     std::nullopt);
  }
  c.memory().Write<uint64_t>(c.argAddress(2), buffer.value);
  r.result["Buffer"] = Hex(buffer.value);
  return EFI_SUCCESS;
}

uint64_t PeiFoundation::CopyMem(ServiceCall &c, CallRecord &r) {
  r.args["Destination"] = Hex(c.arg(0));
  r.args["Source"] = Hex(c.arg(1));
  r.args["Length"] = c.arg(2);
  // The source is read completely into a host buffer before anything is written, so overlapping
  // ranges copy correctly. CopyMem and SetMem take no services pointer, which is why their
  // arguments start at 0.
  std::vector<uint8_t> bytes = c.memory().ReadVector(c.argAddress(1), c.arg(2));
  c.memory().WriteBytes(c.argAddress(0), bytes);
  return 0;
}

uint64_t PeiFoundation::SetMem(ServiceCall &c, CallRecord &r) {
  r.args["Buffer"] = Hex(c.arg(0));
  r.args["Size"] = c.arg(1);
  r.args["Value"] = c.arg(2) & 0xFF;
  c.memory().Fill(c.argAddress(0), c.arg(1), static_cast<uint8_t>(c.arg(2)));
  return 0;
}

uint64_t PeiFoundation::ReportStatusCode(ServiceCall &c, CallRecord &r) {
  r.args["Type"] = Hex(c.arg32(1));
  r.args["Value"] = Hex(c.arg32(2));
  r.args["Instance"] = c.arg32(3);
  // The caller id may be null; it is read here only for the record, and its address is passed on
  // unchanged.
  if (c.arg(4) != 0) r.args["CallerId"] = FormatGuid(c.memory().Read<EFI_GUID>(c.argAddress(4)));
  // Passes on the services pointer the caller gave, not servicesPointer_.
  return ReportStatusCodeFor(c.arg(0), c.arg32(1), c.arg32(2), c.arg32(3), c.arg(4), c.arg(5));
}

EFI_STATUS PeiFoundation::CreateHob(uint16_t type, uint16_t length, GuestAddress *hob) {
  *hob = GuestAddress();
  // Lengths round up to a multiple of 8, which keeps the next HOB aligned: 13 becomes 16. The
  // 32-bit type holds the result for lengths near the top, where 0xFFF9 becomes 0x10000 and is
  // refused.
  uint32_t rounded = (uint32_t{length} + 7) & ~7u;
  if (length < sizeof(EFI_HOB_GENERIC_HEADER) || rounded > 0xFFF8) return EFI_INVALID_PARAMETER;
  const uint64_t endSize = sizeof(EFI_HOB_GENERIC_HEADER);
  // The new HOB takes the place of the old end marker, so there must be room for it and for a new
  // marker behind it.
  if (endHob_.value + rounded + endSize > hobLimit_.value) return EFI_OUT_OF_RESOURCES;
  GuestAddress at = endHob_;
  // The body keeps this fill until the caller writes it; only the header is set here.
  memory().Fill(at, rounded, kHobFill);
  memory().Write(at, EFI_HOB_GENERIC_HEADER{type, static_cast<UINT16>(rounded), 0});
  endHob_ = at + rounded;
  memory().Write(endHob_, EFI_HOB_GENERIC_HEADER{EFI_HOB_TYPE_END_OF_HOB_LIST,
                                                 static_cast<UINT16>(endSize), 0});
  // The guest finds the end of the list through the handoff HOB, so both fields have to follow
  // endHob_ at each growth. Free memory begins right after the new marker.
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
    // Checked before the next read, so the walk reads at most 256 descriptors.
    if (descriptors.size() == kMaxDescriptors) return EFI_INVALID_PARAMETER;
    auto desc = memory().Read<EFI_PEI_PPI_DESCRIPTOR>(d);
    if ((desc.Flags & EFI_PEI_PPI_DESCRIPTOR_PPI) == 0 || desc.Guid == nullptr)
      return EFI_INVALID_PARAMETER;
    descriptors.push_back(d);
    if (desc.Flags & EFI_PEI_PPI_DESCRIPTOR_TERMINATE_LIST) break;
  }
  // The list is added as a whole or not at all, and install order decides instance numbers in
  // LocatePpi.
  if (ppis_.size() + descriptors.size() > kMaxPpis) return EFI_OUT_OF_RESOURCES;
  ppis_.insert(ppis_.end(), descriptors.begin(), descriptors.end());
  if (machine_.tracing()) {
    for (GuestAddress d : descriptors) {
      auto desc = memory().Read<EFI_PEI_PPI_DESCRIPTOR>(d);
      auto guid = memory().Read<EFI_GUID>(GuestAddress(reinterpret_cast<uint64_t>(desc.Guid)));
      TraceEvent note{.kind = TraceKind::Note,
                      .name = std::string(kPpiInstalledNote),
                      .address = d,
                      .depth = machine_.callDepth()};
      // The GUID travels as raw bytes in args; InstalledPpiGuid reads it back in the same layout.
      std::memcpy(note.args.data(), &guid, sizeof(guid));
      machine_.Trace(note);
    }
  }
  return EFI_SUCCESS;
}

// Replaces a single descriptor, so the new one needs the PPI flag and a GUID, but its terminate
// flag is not looked at. The old one is found by its descriptor's address, not by GUID.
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
  // The cast is there only to reach memory(); the lookup writes nothing.
  PeiFoundation &self = const_cast<PeiFoundation &>(*this);
  for (GuestAddress d : ppis_) {
    auto desc = self.memory().Read<EFI_PEI_PPI_DESCRIPTOR>(d);
    auto name = self.memory().Read<EFI_GUID>(GuestAddress(reinterpret_cast<uint64_t>(desc.Guid)));
    if (!GuidEqual(name, guid)) continue;
    // Only descriptors with a matching GUID count down. For instance 1 the first match compares 1
    // with 0 and lowers it, and the second match is returned.
    if (instance-- == 0) return LocatedPpi{d, GuestAddress(reinterpret_cast<uint64_t>(desc.Ppi))};
  }
  return std::nullopt;
}

EFI_STATUS PeiFoundation::ReportStatusCodeFor(uint64_t services, EFI_STATUS_CODE_TYPE type,
                                              EFI_STATUS_CODE_VALUE value, uint32_t instance,
                                              uint64_t callerId, uint64_t data) {
  // Traced before the lookup, so a report made while no status code PPI is installed still shows
  // up in the trace.
  if (machine_.tracing()) {
    machine_.Trace({.kind = TraceKind::StatusCode,
                    .name = "ReportStatusCode",
                    .args = {type, value, instance, callerId, data},
                    .depth = machine_.callDepth()});
  }
  // A module may have left a wild pointer in the database: the run ends as a
  // fault naming it rather than the host reading past guest memory.
  std::optional<LocatedPpi> ppi;
  try {
    ppi = LocatePpi(kStatusCodePpiGuid);
  } catch (const GuestMemoryError &e) {
    machine_.Stop(OutcomeKind::Fault, fmt::format("looking up the status code PPI: {}", e.what()));
    return EFI_ABORTED;
  }
  if (!ppi) return EFI_NOT_AVAILABLE_YET;
  GuestAddress member;
  try {
    // The PPI is a structure in guest memory whose member holds the function's address, so a
    // second guest read is needed. It can fail even when the descriptor was readable.
    member = GuestAddress(
        memory().Read<uint64_t>(ppi->ppi + offsetof(EFI_PEI_PROGRESS_CODE_PPI, ReportStatusCode)));
  } catch (const GuestMemoryError &) {
    machine_.Stop(OutcomeKind::Fault,
                  fmt::format("status code PPI at {} is not in guest memory", Hex(ppi->ppi.value)));
    return EFI_ABORTED;
  }
  // Runs the guest's handler inside the current call with the arguments as received. If the run
  // ends before the handler returns, there is no status and the caller gets EFI_ABORTED.
  GuestCallResult r = machine_.Call(member, {services, type, value, instance, callerId, data});
  return r.returned ? r.value : EFI_ABORTED;
}

EFI_STATUS PeiFoundation::ReportStatusCode(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value,
                                           uint32_t instance, GuestAddress callerId,
                                           GuestAddress data) {
  return ReportStatusCodeFor(servicesPointer_.value, type, value, instance, callerId.value,
                             data.value);
}

// Host-side install. The GUID and a one-entry descriptor list are written to guest memory, so
// lookups treat the entry like one a module installed. The PPI structure itself must already be at
// `ppi`.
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

void PeiFoundation::TakeSnapshot() {
  machine_.TakeSnapshot();
  // These fields hold guest addresses that only fit the memory contents of the same moment, so
  // they are saved together with the machine. Of the log only its length is kept.
  saved_ = Saved{hobList_, hobLimit_, endHob_, ppis_, entries_, log_.records().size()};
}

size_t PeiFoundation::RestoreSnapshot() {
  // The saved state is not used up, so one snapshot can be restored repeatedly.
  if (!saved_) throw SimError("no snapshot to restore");
  const size_t pages = machine_.RestoreSnapshot();
  hobList_ = saved_->hobList;
  hobLimit_ = saved_->hobLimit;
  endHob_ = saved_->endHob;
  ppis_ = saved_->ppis;
  entries_ = saved_->entries;
  // Drops the records made since the snapshot; earlier ones stay.
  log_.Truncate(saved_->logRecords);
  return pages;
}

// Gives host code an address that the guest can call, for example as a member of a PPI. The
// handler sees only the call; the record is ignored.
GuestAddress PeiFoundation::HostFunction(std::string name, ServiceHandler handler) {
  return tables_.Thunk(
      {0, std::move(name),
       [handler = std::move(handler)](ServiceCall &c, CallRecord &) { return handler(c); }});
}

std::vector<HobView> PeiFoundation::Hobs() const {
  PeiFoundation &self = const_cast<PeiFoundation &>(*this);
  std::vector<HobView> hobs;
  // Reads the list from guest memory, so HOBs that modules changed appear as they are now. The
  // limit ends the walk if the end marker has been overwritten.
  for (GuestAddress at = hobList_; at < hobLimit_;) {
    auto header = self.memory().Read<EFI_HOB_GENERIC_HEADER>(at);
    HobView view{at, header.HobType, header.HobLength, std::nullopt};
    if (header.HobType == EFI_HOB_TYPE_GUID_EXTENSION) {
      view.name = self.memory().Read<EFI_GUID>(at + offsetof(EFI_HOB_GUID_TYPE, Name));
    }
    hobs.push_back(view);
    // The end marker is part of the result. A length of 0 would keep the walk at the same address
    // for ever.
    if (header.HobType == EFI_HOB_TYPE_END_OF_HOB_LIST || header.HobLength == 0) break;
    at += header.HobLength;
  }
  return hobs;
}

std::optional<HobView> PeiFoundation::FirstGuidHob(const EFI_GUID &guid) const {
  for (const HobView &h : Hobs()) {
    // Only GUID extension HOBs carry a name, so other types never match. The first in list order
    // wins.
    if (h.name && GuidEqual(*h.name, guid)) return h;
  }
  return std::nullopt;
}

GuestAddress PeiFoundation::CreateGuidHob(const EFI_GUID &name, std::span<const uint8_t> data) {
  GuestAddress hob;
  EFI_STATUS status = CreateHob(EFI_HOB_TYPE_GUID_EXTENSION,
                                static_cast<uint16_t>(GUID_HOB_HEADER_SIZE + data.size()), &hob);
  if (EFI_ERROR(status))
    throw SimError(
        fmt::format("no room for a GUID HOB {} of {} bytes", FormatGuid(name), data.size()));
  // The name follows the generic header and the data follows the name. Padding from CreateHob's
  // rounding keeps the fill bytes and is included in HobLength.
  memory().Write(hob + offsetof(EFI_HOB_GUID_TYPE, Name), name);
  memory().WriteBytes(hob + GUID_HOB_HEADER_SIZE, data);
  return hob;
}

bool PeiFoundation::StartImage(const LoadedImage &image) {
  // Each module gets its own file handle: a token in guest memory naming nothing else.
  GuestAddress fileHandle = memory().Allocate(16);
  GuestCallResult r = machine_.Call(image.entry, {fileHandle.value, servicesPointer_.value});
  // False means that the run ended inside the entry point. A module that returns an error status
  // still counts as started, and its status is recorded.
  if (!r.returned) return false;
  entries_.push_back({image.name, r.value});
  return true;
}

std::vector<EntryStatus> PeiFoundation::Dispatch(const std::vector<std::string> &imagePaths) {
  std::vector<const LoadedImage *> images;
  // All images are loaded before the first one starts. The pointers rely on the references from
  // LoadImage staying valid while further images load.
  for (const std::string &path : imagePaths) images.push_back(&machine_.LoadImage(path));
  for (const LoadedImage *image : images) {
    if (image->entry.isNull()) {
      machine_.Stop(OutcomeKind::Fault, fmt::format("{} has no entry point", image->name));
      break;
    }
    // A module that does not return ends the dispatch; later images stay loaded but are not
    // started.
    if (!StartImage(*image)) break;
  }
  machine_.Complete();
  // Holds the status of each entry point that returned, including those of earlier Dispatch calls
  // unless a snapshot was restored in between.
  return entries_;
}

}  // namespace corvane::sim
