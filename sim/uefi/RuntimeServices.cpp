// SPDX-License-Identifier: BSD-2-Clause
#include "RuntimeServices.h"

#include "uefi/BootServices.h"
#include "core/EfiStatus.h"
#include "uefi/Utf16.h"

namespace corvane::sim::uefi {

RuntimeServices::RuntimeServices(UefiPlatform &p) : p_(p) {
  using S = RuntimeServices;
  // A row without a method gives its slot only a name; modelling that service means adding the
  // method pointer to its row.
  static constexpr ServiceRow<S> kRows[] = {
      {offsetof(EFI_RUNTIME_SERVICES, GetTime), "GetTime", &S::GetTime},
      {offsetof(EFI_RUNTIME_SERVICES, SetTime), "SetTime"},
      {offsetof(EFI_RUNTIME_SERVICES, GetWakeupTime), "GetWakeupTime"},
      {offsetof(EFI_RUNTIME_SERVICES, SetWakeupTime), "SetWakeupTime"},
      {offsetof(EFI_RUNTIME_SERVICES, SetVirtualAddressMap), "SetVirtualAddressMap"},
      {offsetof(EFI_RUNTIME_SERVICES, ConvertPointer), "ConvertPointer"},
      {offsetof(EFI_RUNTIME_SERVICES, GetVariable), "GetVariable", &S::GetVariable},
      {offsetof(EFI_RUNTIME_SERVICES, GetNextVariableName), "GetNextVariableName",
       &S::GetNextVariableName},
      {offsetof(EFI_RUNTIME_SERVICES, SetVariable), "SetVariable", &S::SetVariable},
      {offsetof(EFI_RUNTIME_SERVICES, GetNextHighMonotonicCount), "GetNextHighMonotonicCount"},
      {offsetof(EFI_RUNTIME_SERVICES, ResetSystem), "ResetSystem", &S::ResetSystem,
       ServiceReturns::Value},
      {offsetof(EFI_RUNTIME_SERVICES, UpdateCapsule), "UpdateCapsule"},
      {offsetof(EFI_RUNTIME_SERVICES, QueryCapsuleCapabilities), "QueryCapsuleCapabilities"},
      {offsetof(EFI_RUNTIME_SERVICES, QueryVariableInfo), "QueryVariableInfo",
       &S::QueryVariableInfo},
  };
  // Runtime services live in runtime memory: the table is allocated here and filled from the rows.
  table_ = p.AllocateFirmware(sizeof(EFI_RUNTIME_SERVICES), EfiRuntimeServicesData);
  p.tables().Fill(table_, sizeof(EFI_RUNTIME_SERVICES), *this, kRows);
  EFI_TABLE_HEADER header{EFI_RUNTIME_SERVICES_SIGNATURE, EFI_SPECIFICATION_VERSION,
                          sizeof(EFI_RUNTIME_SERVICES), 0, 0};
  // The checksum covers the whole table with its own CRC32 field at zero. So the header is written
  // with zero first, the sum is taken over the guest's bytes, and the header is written again. A
  // slot changed after this would leave the checksum stale.
  p.memory().Write(table_, header);
  header.CRC32 = Crc32(p.memory().ReadVector(table_, sizeof(EFI_RUNTIME_SERVICES)));
  p.memory().Write(table_, header);
}

uint64_t RuntimeServices::GetTime(ServiceCall &c, CallRecord &) {
  if (c.arg(0) == 0) return EFI_INVALID_PARAMETER;
  // A fixed time keeps runs repeatable.
  EFI_TIME time{};
  time.Year = 2026;
  time.Month = 1;
  time.Day = 1;
  time.TimeZone = 0x7FF;  // EFI_UNSPECIFIED_TIMEZONE
  c.memory().Write(c.argAddress(0), time);
  // Unlike the time buffer, the capabilities pointer is optional, so null is not an error here.
  if (c.arg(1) != 0) c.memory().Write(c.argAddress(1), EFI_TIME_CAPABILITIES{1, 0, FALSE});
  return EFI_SUCCESS;
}

uint64_t RuntimeServices::GetVariable(ServiceCall &c, CallRecord &r) {
  GuestMemory &mem = c.memory();
  if (c.arg(0) == 0 || c.arg(1) == 0 || c.arg(3) == 0) return EFI_INVALID_PARAMETER;
  const std::u16string name = mem.ReadUtf16(c.argAddress(0));
  const EFI_GUID vendor = ReadGuid(mem, c.argAddress(1));
  uint64_t size = mem.Read<uint64_t>(c.argAddress(3));
  r.args["VariableName"] = Utf16ToUtf8(name);
  r.args["VendorGuid"] = FormatGuid(vendor);
  r.args["DataSize"] = size;
  const Variable *v = p_.variables().Find(name, vendor);
  std::vector<uint8_t> data(v != nullptr ? v->data.size() : 0);
  uint32_t attributes = 0;
  const EFI_STATUS status = p_.variables().Get(
      name, vendor, &attributes, size, c.arg(4) != 0 || data.empty() ? data.data() : nullptr);
  if (status == EFI_SUCCESS || status == EFI_BUFFER_TOO_SMALL) {
    mem.Write<uint64_t>(c.argAddress(3), size);
    r.result["DataSize"] = size;
  }
  if (status == EFI_SUCCESS) {
    if (!data.empty()) mem.WriteBytes(c.argAddress(4), data);
    if (c.arg(2) != 0) mem.Write<uint32_t>(c.argAddress(2), attributes);
    r.result["Attributes"] = Hex(attributes);
  }
  return status;
}

uint64_t RuntimeServices::GetNextVariableName(ServiceCall &c, CallRecord &r) {
  GuestMemory &mem = c.memory();
  if (c.arg(0) == 0 || c.arg(1) == 0 || c.arg(2) == 0) return EFI_INVALID_PARAMETER;
  uint64_t bytes = mem.Read<uint64_t>(c.argAddress(0));
  std::u16string name = mem.ReadUtf16(c.argAddress(1), bytes / 2 + 1);
  EFI_GUID vendor = ReadGuid(mem, c.argAddress(2));
  r.args["VariableName"] = Utf16ToUtf8(name);
  r.args["VariableNameSize"] = bytes;
  const EFI_STATUS status = p_.variables().Next(name, vendor, bytes);
  if (status == EFI_BUFFER_TOO_SMALL) mem.Write<uint64_t>(c.argAddress(0), bytes);
  if (status != EFI_SUCCESS) return status;
  mem.Write<uint64_t>(c.argAddress(0), bytes);
  for (size_t i = 0; i <= name.size(); ++i) {
    mem.Write<uint16_t>(c.argAddress(1) + 2 * i, i < name.size() ? name[i] : 0);
  }
  mem.Write(c.argAddress(2), vendor);
  r.result["VariableName"] = Utf16ToUtf8(name);
  r.result["VendorGuid"] = FormatGuid(vendor);
  return EFI_SUCCESS;
}

uint64_t RuntimeServices::SetVariable(ServiceCall &c, CallRecord &r) {
  GuestMemory &mem = c.memory();
  if (c.arg(0) == 0 || c.arg(1) == 0) return EFI_INVALID_PARAMETER;
  const std::u16string name = mem.ReadUtf16(c.argAddress(0));
  const EFI_GUID vendor = ReadGuid(mem, c.argAddress(1));
  const uint64_t size = c.arg(3);
  r.args["VariableName"] = Utf16ToUtf8(name);
  r.args["VendorGuid"] = FormatGuid(vendor);
  r.args["Attributes"] = Hex(c.arg32(2));
  r.args["DataSize"] = size;
  if (size > kMaxVariableSize) return EFI_OUT_OF_RESOURCES;
  if (size != 0 && c.arg(4) == 0) return EFI_INVALID_PARAMETER;
  const std::vector<uint8_t> data =
      size != 0 ? mem.ReadVector(c.argAddress(4), size) : std::vector<uint8_t>{};
  return p_.variables().Set(name, vendor, c.arg32(2), data);
}

uint64_t RuntimeServices::ResetSystem(ServiceCall &c, CallRecord &r) {
  static const char *const kTypes[] = {"EfiResetCold", "EfiResetWarm", "EfiResetShutdown",
                                       "EfiResetPlatformSpecific"};
  const uint32_t type = c.arg32(0);
  // A type of 4 or more does not fail the call: it is logged as invalid, shown as a question mark
  // in the message, and the run still ends as completed.
  r.args["ResetType"] = type < 4 ? kTypes[type] : "(invalid)";
  r.args["ResetStatus"] = EfiStatusName(c.arg(1));
  c.machine().Stop(OutcomeKind::Completed, std::string("ResetSystem(") +
                                               (type < 4 ? kTypes[type] : "?") + ", " +
                                               EfiStatusName(c.arg(1)) + ")");
  return 0;
}

uint64_t RuntimeServices::QueryVariableInfo(ServiceCall &c, CallRecord &r) {
  r.args["Attributes"] = Hex(c.arg32(0));
  if (c.arg(1) == 0 || c.arg(2) == 0 || c.arg(3) == 0) return EFI_INVALID_PARAMETER;
  const VariableStore &store = p_.variables();
  const uint64_t used = store.used();
  c.memory().Write<uint64_t>(c.argAddress(1), store.capacity());
  c.memory().Write<uint64_t>(c.argAddress(2), used < store.capacity() ? store.capacity() - used : 0);
  c.memory().Write<uint64_t>(c.argAddress(3), kMaxVariableSize);
  return EFI_SUCCESS;
}

}  // namespace corvane::sim::uefi
