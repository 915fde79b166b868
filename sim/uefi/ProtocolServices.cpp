// SPDX-License-Identifier: BSD-2-Clause
#include "ProtocolServices.h"

namespace corvane::sim::uefi {

namespace {

// Takes the raw number, since a guest can pass one outside the enumeration and such a call still
// needs a readable record.
const char *SearchTypeName(uint32_t type) {
  switch (type) {
    case AllHandles:
      return "AllHandles";
    case ByRegisterNotify:
      return "ByRegisterNotify";
    case ByProtocol:
      return "ByProtocol";
    default:
      return "(invalid)";
  }
}

}  // namespace

// Adds, replaces or removes the entry of one GUID. The old entry goes first and a null table adds
// nothing back, so null means remove; a replaced table moves to the end of the list. The guest
// service of the same name ends up here too.
void ProtocolServices::InstallConfigurationTable(const EFI_GUID &guid, uint64_t table) {
  std::erase_if(configuration_,
                [&](const EFI_CONFIGURATION_TABLE &t) { return GuidEqual(t.VendorGuid, guid); });
  if (table != 0) configuration_.push_back({guid, reinterpret_cast<VOID *>(table)});
  GuestAddress array;
  if (!configuration_.empty()) {
    // Each change writes a whole new array before the system table points to it. Runtime services
    // data stays in place after ExitBootServices, so an operating system can still read the array.
    array = p_.AllocateFirmware(configuration_.size() * sizeof(EFI_CONFIGURATION_TABLE),
                                EfiRuntimeServicesData);
    for (size_t i = 0; i < configuration_.size(); ++i) {
      p_.memory().Write(array + i * sizeof(EFI_CONFIGURATION_TABLE), configuration_[i]);
    }
  }
  const GuestAddress st = p_.systemTable();
  // The count and the pointer are written together because they must describe the same list; the
  // count becomes 0 when the last entry goes.
  p_.memory().Write<uint64_t>(st + offsetof(EFI_SYSTEM_TABLE, NumberOfTableEntries),
                              configuration_.size());
  p_.memory().Write<uint64_t>(st + offsetof(EFI_SYSTEM_TABLE, ConfigurationTable), array.value);
}

namespace {

// The variable part of (Un)InstallMultipleProtocolInterfaces: GUID and
// interface pairs from the second argument on, ended by a null GUID. False
// for a list that has no null end within 64 pairs.
bool ReadProtocolPairs(ServiceCall &c, CallRecord &r,
                       std::vector<std::pair<EFI_GUID, uint64_t>> &pairs) {
  GuestMemory &mem = c.memory();
  nlohmann::json names = nlohmann::json::array();
  // Argument 0 belongs to the caller, so GUIDs sit at odd positions and interfaces at even ones:
  // the first pair is arguments 1 and 2, the second 3 and 4.
  for (unsigned i = 1;; i += 2) {
    const GuestAddress guid = c.argAddress(i);
    if (guid.isNull()) break;
    pairs.emplace_back(ReadGuid(mem, guid), c.arg(i + 1));
    names.push_back(GuidArg(mem, guid));
    // A list of 64 pairs and a null GUID passes; a 65th pair ends the walk, which has no other
    // bound when the null is missing. The names are then not recorded.
    if (pairs.size() > 64) return false;
  }
  r.args["Protocols"] = names;
  return true;
}

// The search of LocateHandle and LocateHandleBuffer in the call's record:
// its type, and the protocol of a search by protocol.
void NoteSearch(ServiceCall &c, CallRecord &r) {
  const auto search = static_cast<EFI_LOCATE_SEARCH_TYPE>(c.arg32(0));
  r.args["SearchType"] = SearchTypeName(search);
  // The database looks at the GUID just in a search by protocol, so the record leaves it out for
  // the others.
  if (search == ByProtocol) r.args["Protocol"] = GuidArg(c.memory(), c.argAddress(1));
}

}  // namespace

uint64_t ProtocolServices::InstallMultipleProtocolInterfaces(ServiceCall &c, CallRecord &r) {
  GuestMemory &mem = c.memory();
  if (c.arg(0) == 0) return EFI_INVALID_PARAMETER;
  uint64_t handle = mem.Read<uint64_t>(c.argAddress(0));
  r.args["Handle"] = Hex(handle);
  std::vector<std::pair<EFI_GUID, uint64_t>> pairs;
  if (!ReadProtocolPairs(c, r, pairs)) return EFI_INVALID_PARAMETER;
  // All or nothing: a failure takes back what this call installed.
  const bool fresh = handle == 0;
  std::vector<std::pair<EFI_GUID, uint64_t>> done;
  for (const auto &[guid, interface] : pairs) {
    const EFI_STATUS status = p_.protocols().Install(handle, guid, interface);
    if (EFI_ERROR(status)) {
      for (const auto &[g, i] : done) p_.protocols().Uninstall(handle, g, i);
      return status;
    }
    done.emplace_back(guid, interface);
  }
  if (fresh) mem.Write<uint64_t>(c.argAddress(0), handle);
  r.result["Handle"] = Hex(handle);
  return EFI_SUCCESS;
}

uint64_t ProtocolServices::UninstallMultipleProtocolInterfaces(ServiceCall &c, CallRecord &r) {
  const uint64_t handle = c.arg(0);
  r.args["Handle"] = Hex(handle);
  std::vector<std::pair<EFI_GUID, uint64_t>> pairs;
  if (!ReadProtocolPairs(c, r, pairs)) return EFI_INVALID_PARAMETER;
  std::vector<std::pair<EFI_GUID, uint64_t>> done;
  for (const auto &[guid, interface] : pairs) {
    if (EFI_ERROR(p_.protocols().Uninstall(handle, guid, interface))) {
      uint64_t h = handle;
      for (const auto &[g, i] : done) {
        // The handle may have gone with its last protocol; reinstall on a fresh one then.
        if (EFI_ERROR(p_.protocols().Install(h, g, i))) break;
      }
      return EFI_INVALID_PARAMETER;
    }
    done.emplace_back(guid, interface);
  }
  return EFI_SUCCESS;
}

std::vector<BoundService> ProtocolServices::Services() {
  using S = ProtocolServices;
  // InstallConfigurationTable has two overloads; the handler type of the row picks the one that
  // takes a ServiceCall.
  static constexpr ServiceRow<S> kRows[] = {
      {offsetof(EFI_BOOT_SERVICES, InstallProtocolInterface), "InstallProtocolInterface",
       &S::InstallProtocolInterface},
      {offsetof(EFI_BOOT_SERVICES, ReinstallProtocolInterface), "ReinstallProtocolInterface",
       &S::ReinstallProtocolInterface},
      {offsetof(EFI_BOOT_SERVICES, UninstallProtocolInterface), "UninstallProtocolInterface",
       &S::UninstallProtocolInterface},
      {offsetof(EFI_BOOT_SERVICES, HandleProtocol), "HandleProtocol", &S::HandleProtocol},
      {offsetof(EFI_BOOT_SERVICES, RegisterProtocolNotify), "RegisterProtocolNotify",
       &S::RegisterProtocolNotify},
      {offsetof(EFI_BOOT_SERVICES, LocateHandle), "LocateHandle", &S::LocateHandle},
      {offsetof(EFI_BOOT_SERVICES, LocateDevicePath), "LocateDevicePath"},
      {offsetof(EFI_BOOT_SERVICES, InstallConfigurationTable), "InstallConfigurationTable",
       &S::InstallConfigurationTable},
      {offsetof(EFI_BOOT_SERVICES, OpenProtocol), "OpenProtocol", &S::OpenProtocol},
      {offsetof(EFI_BOOT_SERVICES, CloseProtocol), "CloseProtocol", &S::CloseProtocol},
      {offsetof(EFI_BOOT_SERVICES, OpenProtocolInformation), "OpenProtocolInformation"},
      {offsetof(EFI_BOOT_SERVICES, ProtocolsPerHandle), "ProtocolsPerHandle",
       &S::ProtocolsPerHandle},
      {offsetof(EFI_BOOT_SERVICES, LocateHandleBuffer), "LocateHandleBuffer",
       &S::LocateHandleBuffer},
      {offsetof(EFI_BOOT_SERVICES, LocateProtocol), "LocateProtocol", &S::LocateProtocol},
      {offsetof(EFI_BOOT_SERVICES, InstallMultipleProtocolInterfaces),
       "InstallMultipleProtocolInterfaces", &S::InstallMultipleProtocolInterfaces},
      {offsetof(EFI_BOOT_SERVICES, UninstallMultipleProtocolInterfaces),
       "UninstallMultipleProtocolInterfaces", &S::UninstallMultipleProtocolInterfaces},
  };
  return BindRows(*this, kRows);
}

uint64_t ProtocolServices::InstallProtocolInterface(ServiceCall &c, CallRecord &r) {
  GuestMemory &mem = c.memory();
  r.args["Protocol"] = GuidArg(mem, c.argAddress(1));
  r.args["Interface"] = Hex(c.arg(3));
  if (c.arg(0) == 0 || c.arg(1) == 0 || c.arg32(2) != EFI_NATIVE_INTERFACE)
    return EFI_INVALID_PARAMETER;
  uint64_t handle = mem.Read<uint64_t>(c.argAddress(0));
  r.args["Handle"] = Hex(handle);
  const EFI_STATUS status =
      p_.protocols().Install(handle, ReadGuid(mem, c.argAddress(1)), c.arg(3));
  if (status == EFI_SUCCESS) mem.Write<uint64_t>(c.argAddress(0), handle);
  r.result["Handle"] = Hex(handle);
  return status;
}

uint64_t ProtocolServices::ReinstallProtocolInterface(ServiceCall &c, CallRecord &r) {
  r.args["Handle"] = Hex(c.arg(0));
  r.args["Protocol"] = GuidArg(c.memory(), c.argAddress(1));
  if (c.arg(1) == 0) return EFI_INVALID_PARAMETER;
  return p_.protocols().Reinstall(c.arg(0), ReadGuid(c.memory(), c.argAddress(1)), c.arg(2),
                                  c.arg(3));
}

uint64_t ProtocolServices::UninstallProtocolInterface(ServiceCall &c, CallRecord &r) {
  r.args["Handle"] = Hex(c.arg(0));
  r.args["Protocol"] = GuidArg(c.memory(), c.argAddress(1));
  if (c.arg(1) == 0) return EFI_INVALID_PARAMETER;
  return p_.protocols().Uninstall(c.arg(0), ReadGuid(c.memory(), c.argAddress(1)), c.arg(2));
}

uint64_t ProtocolServices::HandleProtocol(ServiceCall &c, CallRecord &r) {
  r.args["Handle"] = Hex(c.arg(0));
  r.args["Protocol"] = GuidArg(c.memory(), c.argAddress(1));
  if (c.arg(0) == 0 || c.arg(1) == 0 || c.arg(2) == 0) return EFI_INVALID_PARAMETER;
  uint64_t interface = 0;
  const EFI_STATUS status =
      p_.protocols().HandleProtocol(c.arg(0), ReadGuid(c.memory(), c.argAddress(1)), interface);
  c.memory().Write<uint64_t>(c.argAddress(2), interface);
  if (status == EFI_SUCCESS) r.result["Interface"] = Hex(interface);
  return status;
}

uint64_t ProtocolServices::RegisterProtocolNotify(ServiceCall &c, CallRecord &r) {
  r.args["Protocol"] = GuidArg(c.memory(), c.argAddress(0));
  r.args["Event"] = Hex(c.arg(1));
  if (c.arg(0) == 0 || c.arg(2) == 0 || p_.events().Find(c.arg(1)) == nullptr)
    return EFI_INVALID_PARAMETER;
  uint64_t key = 0;
  p_.protocols().RegisterNotify(ReadGuid(c.memory(), c.argAddress(0)), c.arg(1), key);
  c.memory().Write<uint64_t>(c.argAddress(2), key);
  r.result["Registration"] = Hex(key);
  return EFI_SUCCESS;
}

EFI_STATUS ProtocolServices::FindHandles(ServiceCall &c, std::vector<uint64_t> &handles) {
  const auto search = static_cast<EFI_LOCATE_SEARCH_TYPE>(c.arg32(0));
  EFI_GUID guid{};
  if (c.arg(1) != 0) guid = ReadGuid(c.memory(), c.argAddress(1));
  return p_.protocols().LocateHandles(search, c.arg(1) != 0 ? &guid : nullptr, c.arg(2), handles);
}

uint64_t ProtocolServices::LocateHandle(ServiceCall &c, CallRecord &r) {
  GuestMemory &mem = c.memory();
  NoteSearch(c, r);
  if (c.arg(3) == 0) return EFI_INVALID_PARAMETER;
  const uint64_t size = mem.Read<uint64_t>(c.argAddress(3));
  r.args["BufferSize"] = size;
  std::vector<uint64_t> handles;
  // ByRegisterNotify hands each new handle out once, even to a call whose buffer is too
  // small.
  const EFI_STATUS status = FindHandles(c, handles);
  if (EFI_ERROR(status)) return status;
  const uint64_t need = handles.size() * 8;
  // Three handles need 24 bytes: a guest that offered 16 gets EFI_BUFFER_TOO_SMALL and finds 24 in
  // its size variable.
  mem.Write<uint64_t>(c.argAddress(3), need);
  r.result["BufferSize"] = need;
  if (size < need) return EFI_BUFFER_TOO_SMALL;
  // Checked after the size, so a guest probing for the size may pass a null buffer.
  if (c.arg(4) == 0) return EFI_INVALID_PARAMETER;
  for (size_t i = 0; i < handles.size(); ++i)
    mem.Write<uint64_t>(c.argAddress(4) + 8 * i, handles[i]);
  return EFI_SUCCESS;
}

uint64_t ProtocolServices::InstallConfigurationTable(ServiceCall &c, CallRecord &r) {
  r.args["Guid"] = GuidArg(c.memory(), c.argAddress(0));
  r.args["Table"] = Hex(c.arg(1));
  if (c.arg(0) == 0) return EFI_INVALID_PARAMETER;
  InstallConfigurationTable(ReadGuid(c.memory(), c.argAddress(0)), c.arg(1));
  return EFI_SUCCESS;
}

uint64_t ProtocolServices::OpenProtocol(ServiceCall &c, CallRecord &r) {
  r.args["Handle"] = Hex(c.arg(0));
  r.args["Protocol"] = GuidArg(c.memory(), c.argAddress(1));
  r.args["Attributes"] = Hex(c.arg32(5));
  const uint32_t attributes = c.arg32(5);
  if (c.arg(1) == 0) return EFI_INVALID_PARAMETER;
  if (attributes & (EFI_OPEN_PROTOCOL_BY_DRIVER | EFI_OPEN_PROTOCOL_EXCLUSIVE |
                    EFI_OPEN_PROTOCOL_BY_CHILD_CONTROLLER)) {
    c.machine().Stop(OutcomeKind::Fault, "OpenProtocol with driver-model attributes " +
                                             Hex(attributes) + " is not modelled");
    return EFI_UNSUPPORTED;
  }
  uint64_t interface = 0;
  const EFI_STATUS status =
      p_.protocols().HandleProtocol(c.arg(0), ReadGuid(c.memory(), c.argAddress(1)), interface);
  if (attributes != EFI_OPEN_PROTOCOL_TEST_PROTOCOL) {
    if (c.arg(2) == 0) return EFI_INVALID_PARAMETER;
    c.memory().Write<uint64_t>(c.argAddress(2), interface);
  }
  if (status == EFI_SUCCESS) r.result["Interface"] = Hex(interface);
  return status;
}

uint64_t ProtocolServices::CloseProtocol(ServiceCall &c, CallRecord &r) {
  r.args["Handle"] = Hex(c.arg(0));
  r.args["Protocol"] = GuidArg(c.memory(), c.argAddress(1));
  uint64_t interface = 0;
  if (c.arg(1) == 0) return EFI_INVALID_PARAMETER;
  return EFI_ERROR(p_.protocols().HandleProtocol(c.arg(0), ReadGuid(c.memory(), c.argAddress(1)),
                                                 interface))
             ? EFI_NOT_FOUND
             : EFI_SUCCESS;
}

uint64_t ProtocolServices::ProtocolsPerHandle(ServiceCall &c, CallRecord &r) {
  r.args["Handle"] = Hex(c.arg(0));
  const Handle *h = p_.protocols().Find(c.arg(0));
  if (h == nullptr || c.arg(1) == 0 || c.arg(2) == 0) return EFI_INVALID_PARAMETER;
  const size_t n = h->protocols.size();
  uint64_t array = 0, guids = 0;
  if (EFI_ERROR(p_.pool().Allocate(EfiBootServicesData, n * 8, array)) ||
      EFI_ERROR(p_.pool().Allocate(EfiBootServicesData, n * sizeof(EFI_GUID), guids))) {
    return EFI_OUT_OF_RESOURCES;
  }
  for (size_t i = 0; i < n; ++i) {
    c.memory().Write(GuestAddress(guids + i * sizeof(EFI_GUID)), h->protocols[i].guid);
    c.memory().Write<uint64_t>(GuestAddress(array + 8 * i), guids + i * sizeof(EFI_GUID));
  }
  c.memory().Write<uint64_t>(c.argAddress(1), array);
  c.memory().Write<uint64_t>(c.argAddress(2), n);
  r.result["Count"] = n;
  return EFI_SUCCESS;
}

uint64_t ProtocolServices::LocateHandleBuffer(ServiceCall &c, CallRecord &r) {
  GuestMemory &mem = c.memory();
  NoteSearch(c, r);
  if (c.arg(3) == 0 || c.arg(4) == 0) return EFI_INVALID_PARAMETER;
  std::vector<uint64_t> handles;
  const EFI_STATUS status = FindHandles(c, handles);
  mem.Write<uint64_t>(c.argAddress(3), handles.size());
  if (EFI_ERROR(status)) {
    mem.Write<uint64_t>(c.argAddress(4), 0);
    return status;
  }
  uint64_t buffer = 0;
  if (EFI_ERROR(p_.pool().Allocate(EfiBootServicesData, handles.size() * 8, buffer)))
    return EFI_OUT_OF_RESOURCES;
  for (size_t i = 0; i < handles.size(); ++i)
    mem.Write<uint64_t>(GuestAddress(buffer + 8 * i), handles[i]);
  mem.Write<uint64_t>(c.argAddress(4), buffer);
  r.result["NoHandles"] = handles.size();
  return EFI_SUCCESS;
}

uint64_t ProtocolServices::LocateProtocol(ServiceCall &c, CallRecord &r) {
  r.args["Protocol"] = GuidArg(c.memory(), c.argAddress(0));
  r.args["Registration"] = Hex(c.arg(1));
  if (c.arg(0) == 0 || c.arg(2) == 0) return EFI_INVALID_PARAMETER;
  uint64_t interface = 0;
  const EFI_STATUS status =
      p_.protocols().LocateProtocol(ReadGuid(c.memory(), c.argAddress(0)), c.arg(1), interface);
  c.memory().Write<uint64_t>(c.argAddress(2), interface);
  if (status == EFI_SUCCESS) r.result["Interface"] = Hex(interface);
  return status;
}

}  // namespace corvane::sim::uefi
