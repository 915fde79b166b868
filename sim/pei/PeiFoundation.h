// SPDX-License-Identifier: BSD-2-Clause
// The PEI foundation as PEI modules rely on it: the services table (its
// pointer kept 8 bytes below the IDT base), the HOB list, the PPI database,
// pool, ReportStatusCode, and a dispatcher that starts module images in the
// order given. The services table is built from rows, each member a member
// function below; every call a module makes goes to the call log (log()),
// and a member that is not modelled stops the run naming the service, the
// image and the guest address. The foundation owns its machine.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "Pi/PiHob.h"
#include "Pi/PiPeiServices.h"
#include "core/CallLog.h"
#include "core/Machine.h"
#include "core/ServiceTable.h"

namespace corvane::sim {

// Bytes of a HOB's data that CreateHob leaves uninitialised: tests see what a module never wrote.
inline constexpr uint8_t kHobFill = 0xAF;

// The trace note told for each PPI of a list that InstallPpi accepted, in
// list order, once the whole list is in the database: `address` the
// descriptor, args[0] and args[1] the PPI's GUID (InstalledPpiGuid).
inline constexpr std::string_view kPpiInstalledNote = "PPI installed";
EFI_GUID InstalledPpiGuid(const TraceEvent &note);

struct HobView {
  GuestAddress address;
  uint16_t type = 0;
  uint16_t length = 0;
  std::optional<EFI_GUID> name;  // GUID extension HOBs
  GuestAddress data() const {
    return address + (name ? GUID_HOB_HEADER_SIZE : sizeof(EFI_HOB_GENERIC_HEADER));
  }
};

struct LocatedPpi {
  GuestAddress descriptor;
  GuestAddress ppi;
};

struct EntryStatus {
  std::string image;  // file name
  EFI_STATUS status = 0;
};

struct PeiConfig {
  MachineConfig machine;
  uint32_t hobListCapacity = 0x10000;  // bytes for the whole HOB list
  EFI_BOOT_MODE bootMode = BOOT_WITH_FULL_CONFIGURATION;
};

// The PPI database holds this many descriptors; an InstallPpi whose list
// does not fit installs nothing and gives EFI_OUT_OF_RESOURCES, as a PEI
// foundation with a fixed table does.
inline constexpr size_t kMaxPpis = 1024;

class PeiFoundation {
 public:
  explicit PeiFoundation(PeiConfig config = {});

  Machine &machine() { return machine_; }
  GuestMemory &memory() { return machine_.memory(); }
  // Every call of the services table and of tables built with tables(), in order.
  CallLog &log() { return log_; }
  // Builds further tables from rows (a PPI's members) whose calls go to the
  // same log; a PPI's function table, its other fields left zero:
  //   pei.InstallPpi(guid, pei.tables().Build(sizeof(PPI), model, kRows, "PPI_NAME."));
  ServiceTables &tables() { return tables_; }
  // The EFI_PEI_SERVICES table, and the cell holding its address (the
  // EFI_PEI_SERVICES ** every service takes first).
  GuestAddress servicesTable() const { return table_; }
  GuestAddress servicesPointer() const { return servicesPointer_; }

  // Loads each image and calls its entry point (file handle, services pointer)
  // in order; stops at the first image whose run does not return. The machine's
  // outcome says how the last run ended (Completed when every entry returned).
  std::vector<EntryStatus> Dispatch(const std::vector<std::string> &imagePaths);

  // The machine's snapshot (Machine::TakeSnapshot) with the foundation's own
  // state beside it: the HOB list's end, the PPIs, the entries' statuses and
  // the call log. RestoreSnapshot gives the pages the machine put back.
  void TakeSnapshot();
  size_t RestoreSnapshot();
  const std::vector<EntryStatus> &entries() const { return entries_; }
  // Starts one already loaded image; false when its run did not return.
  bool StartImage(const LoadedImage &image);

  // The foundation's ReportStatusCode, called from the host: reaches instance
  // 0 of the status code PPI, or gives EFI_NOT_AVAILABLE_YET.
  EFI_STATUS ReportStatusCode(EFI_STATUS_CODE_TYPE type, EFI_STATUS_CODE_VALUE value,
                              uint32_t instance, GuestAddress callerId = {},
                              GuestAddress data = {});

  // The PPI database seen from the host.
  std::optional<LocatedPpi> LocatePpi(const EFI_GUID &guid, uint64_t instance = 0) const;
  // Installs a PPI whose instance lives in guest memory (a thunk table, a
  // record); builds its descriptor. Returns the descriptor's address.
  GuestAddress InstallPpi(const EFI_GUID &guid, GuestAddress ppi);
  // A host function callable by the guest (a handler to register, a PPI
  // member); its calls go to the call log with the status it returns.
  GuestAddress HostFunction(std::string name, ServiceHandler handler);

  // The HOB list, from the hand-off HOB to the end HOB (included).
  std::vector<HobView> Hobs() const;
  GuestAddress hobList() const { return hobList_; }
  std::optional<HobView> FirstGuidHob(const EFI_GUID &guid) const;
  // Appends a GUID extension HOB with this data, as a platform module before
  // the dispatched ones would have; returns the HOB's address.
  GuestAddress CreateGuidHob(const EFI_GUID &name, std::span<const uint8_t> data);

 private:
  void BuildServicesTable();
  void BuildHobList();
  EFI_STATUS CreateHob(uint16_t type, uint16_t length, GuestAddress *hob);
  EFI_STATUS InstallPpiList(GuestAddress list);
  EFI_STATUS ReinstallPpi(GuestAddress oldDescriptor, GuestAddress newDescriptor);
  EFI_STATUS ReportStatusCodeFor(uint64_t services, EFI_STATUS_CODE_TYPE type,
                                 EFI_STATUS_CODE_VALUE value, uint32_t instance, uint64_t callerId,
                                 uint64_t data);

  // Members of the services table, as a module calls them.
  uint64_t InstallPpi(ServiceCall &c, CallRecord &r);
  uint64_t ReInstallPpi(ServiceCall &c, CallRecord &r);
  uint64_t LocatePpi(ServiceCall &c, CallRecord &r);
  uint64_t GetBootMode(ServiceCall &c, CallRecord &r);
  uint64_t SetBootMode(ServiceCall &c, CallRecord &r);
  uint64_t GetHobList(ServiceCall &c, CallRecord &r);
  uint64_t CreateHob(ServiceCall &c, CallRecord &r);
  uint64_t AllocatePool(ServiceCall &c, CallRecord &r);
  uint64_t CopyMem(ServiceCall &c, CallRecord &r);
  uint64_t SetMem(ServiceCall &c, CallRecord &r);
  uint64_t ReportStatusCode(ServiceCall &c, CallRecord &r);

  Machine machine_;
  PeiConfig config_;
  CallLog log_;
  ServiceTables tables_;
  GuestAddress table_;
  GuestAddress servicesPointer_;
  GuestAddress hobList_;
  GuestAddress hobLimit_;
  GuestAddress endHob_;
  std::vector<GuestAddress> ppis_;  // descriptors in install order
  struct Saved {
    GuestAddress hobList, hobLimit, endHob;
    std::vector<GuestAddress> ppis;
    std::vector<EntryStatus> entries;
    size_t logRecords = 0;
  };
  std::optional<Saved> saved_;
  std::vector<EntryStatus> entries_;
};

}  // namespace corvane::sim
