// SPDX-License-Identifier: BSD-2-Clause
#include "dxe/DxeVariables.h"

#include "core/Guid.h"
#include "uefi/BootServices.h"
#include "uefi/Utf16.h"

namespace corvane::sim::dxe {

DxeVariables::DxeVariables(uefi::UefiPlatform &p, FaultPlan &faults) : p_(p), faults_(faults) {
  GuestMemory &mem = p.memory();
  const GuestAddress table(
      mem.Read<uint64_t>(p.systemTable() + offsetof(EFI_SYSTEM_TABLE, RuntimeServices)));
  const ServiceRow<DxeVariables> rows[] = {
      {offsetof(EFI_RUNTIME_SERVICES, GetVariable), "GetVariable", &DxeVariables::GetVariable},
      {offsetof(EFI_RUNTIME_SERVICES, SetVariable), "SetVariable", &DxeVariables::SetVariable},
  };
  p.tables().Fill(table, sizeof(EFI_RUNTIME_SERVICES), *this, rows);
  EFI_TABLE_HEADER header = mem.Read<EFI_TABLE_HEADER>(table);
  // The header's CRC32 is taken with its own field as zero, so the zero has to reach guest memory
  // before the table is read back. Fill comes first because the sum covers the service pointers
  // too.
  header.CRC32 = 0;
  mem.Write(table, header);
  header.CRC32 = uefi::Crc32(mem.ReadVector(table, sizeof(EFI_RUNTIME_SERVICES)));
  mem.Write(table, header);
}

// (VariableName, VendorGuid, Attributes*, DataSize*, Data)
uint64_t DxeVariables::GetVariable(ServiceCall &c, uefi::CallRecord &r) {
  GuestMemory &mem = c.memory();
  if (c.arg(0) == 0 || c.arg(1) == 0 || c.arg(3) == 0) return EFI_INVALID_PARAMETER;
  const std::u16string name = mem.ReadUtf16(c.argAddress(0));
  const EFI_GUID vendor = mem.Read<EFI_GUID>(c.argAddress(1));
  uint64_t size = mem.Read<uint64_t>(c.argAddress(3));
  r.args["VariableName"] = uefi::Utf16ToUtf8(name);
  r.args["VendorGuid"] = FormatGuid(vendor);
  r.args["DataSize"] = size;
  if (const auto fail = faults_.Hit("GetVariable")) return *fail;
  const uefi::Variable *v = p_.variables().Find(name, vendor);
  if (v == nullptr) return EFI_NOT_FOUND;
  const uint64_t need = v->data.size();
  mem.Write<uint64_t>(c.argAddress(3), need);
  r.result["DataSize"] = need;
  if (size < need) return EFI_BUFFER_TOO_SMALL;
  if (need != 0 && c.arg(4) == 0) return EFI_INVALID_PARAMETER;
  if (need != 0) mem.WriteBytes(c.argAddress(4), v->data);
  // The trace shows what the guest received: no Attributes without a pointer for them.
  if (c.arg(2) != 0) {
    mem.Write<uint32_t>(c.argAddress(2), v->attributes);
    r.result["Attributes"] = uefi::Hex(v->attributes);
  }
  return EFI_SUCCESS;
}

// (VariableName, VendorGuid, Attributes, DataSize, Data)
uint64_t DxeVariables::SetVariable(ServiceCall &c, uefi::CallRecord &r) {
  GuestMemory &mem = c.memory();
  if (c.arg(0) == 0 || c.arg(1) == 0) return EFI_INVALID_PARAMETER;
  const std::u16string name = mem.ReadUtf16(c.argAddress(0));
  const EFI_GUID vendor = mem.Read<EFI_GUID>(c.argAddress(1));
  const uint32_t attributes = c.arg32(2);
  const uint64_t size = c.arg(3);
  r.args["VariableName"] = uefi::Utf16ToUtf8(name);
  r.args["VendorGuid"] = FormatGuid(vendor);
  r.args["Attributes"] = uefi::Hex(attributes);
  r.args["DataSize"] = size;
  if (size > uefi::kMaxVariableSize) return EFI_OUT_OF_RESOURCES;
  if (size != 0 && c.arg(4) == 0) return EFI_INVALID_PARAMETER;
  const std::vector<uint8_t> data =
      size != 0 ? mem.ReadVector(c.argAddress(4), size) : std::vector<uint8_t>{};
  r.args["Data"] = data;
  if (const auto fail = faults_.Hit("SetVariable")) return *fail;
  uefi::VariableStore &store = p_.variables();
  const uefi::Variable *old = store.Find(name, vendor);
  const bool rewrite = old != nullptr && old->attributes != attributes && attributes != 0 &&
                       !data.empty() && (attributes & EFI_VARIABLE_APPEND_WRITE) == 0;
  if (rewrite) {
    r.result["Replaced"] = uefi::Hex(old->attributes);
    return store.Put({vendor, name, attributes, data});
  }
  return store.Set(name, vendor, attributes, data);
}

}  // namespace corvane::sim::dxe
