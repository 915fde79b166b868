// SPDX-License-Identifier: BSD-2-Clause
#include "dxe/HiiDatabase.h"

#include "Protocol/HiiDatabase.h"
#include "core/Guid.h"
#include "dxe/HiiLayout.h"
#include "core/ServiceTable.h"
#include "uefi/UefiPlatform.h"

namespace corvane::sim::dxe {

namespace {

// A list longer than this is taken for a wild pointer.
constexpr uint32_t kMaxListSize = 16u << 20;

const ServiceRow<HiiDatabase> kRows[] = {
    {offsetof(EFI_HII_DATABASE_PROTOCOL, NewPackageList), "NewPackageList",
     &HiiDatabase::NewPackageList},
    {offsetof(EFI_HII_DATABASE_PROTOCOL, RemovePackageList), "RemovePackageList",
     &HiiDatabase::RemovePackageList},
    {offsetof(EFI_HII_DATABASE_PROTOCOL, UpdatePackageList), "UpdatePackageList",
     &HiiDatabase::UpdatePackageList},
    {offsetof(EFI_HII_DATABASE_PROTOCOL, ListPackageLists), "ListPackageLists"},
    {offsetof(EFI_HII_DATABASE_PROTOCOL, ExportPackageLists), "ExportPackageLists",
     &HiiDatabase::ExportPackageLists},
    {offsetof(EFI_HII_DATABASE_PROTOCOL, RegisterPackageNotify), "RegisterPackageNotify"},
    {offsetof(EFI_HII_DATABASE_PROTOCOL, UnregisterPackageNotify), "UnregisterPackageNotify"},
    {offsetof(EFI_HII_DATABASE_PROTOCOL, FindKeyboardLayouts), "FindKeyboardLayouts"},
    {offsetof(EFI_HII_DATABASE_PROTOCOL, GetKeyboardLayout), "GetKeyboardLayout"},
    {offsetof(EFI_HII_DATABASE_PROTOCOL, SetKeyboardLayout), "SetKeyboardLayout"},
    {offsetof(EFI_HII_DATABASE_PROTOCOL, GetPackageListHandle), "GetPackageListHandle"},
};

}  // namespace

HiiDatabase::HiiDatabase(uefi::UefiPlatform &p, PackageLists &lists, FaultPlan &faults)
    : lists_(lists), faults_(faults) {
  protocol_ = p.tables().Build(sizeof(EFI_HII_DATABASE_PROTOCOL), *this, kRows,
                               "EFI_HII_DATABASE_PROTOCOL.");
}

std::vector<uint8_t> HiiDatabase::ReadList(GuestMemory &mem, GuestAddress at, uefi::CallRecord &r) {
  // The length counts the header too, so anything shorter than the header is refused. GUID and
  // length are recorded before that check, so the record shows them for a refused list as well. An
  // empty vector stands for a length out of range.
  const uint32_t length = mem.Read<uint32_t>(at + hii::kListLength);
  r.args["PackageListGuid"] = FormatGuid(mem.Read<EFI_GUID>(at));
  r.args["PackageLength"] = length;
  if (length < hii::kListHeaderSize || length > kMaxListSize) return {};
  return mem.ReadVector(at, length);
}

uint64_t HiiDatabase::NewPackageList(ServiceCall &c, uefi::CallRecord &r) {
  r.args["DriverHandle"] = uefi::Hex(c.arg(2));
  if (c.arg(1) == 0 || c.arg(3) == 0) return EFI_INVALID_PARAMETER;
  const std::vector<uint8_t> list = ReadList(c.memory(), c.argAddress(1), r);
  // Placed after ReadList so that a forced failure still records the list's GUID and length, and
  // before Add so that it registers nothing.
  if (const auto fail = faults_.Hit("NewPackageList")) return *fail;
  uint64_t handle = 0;
  std::string why;
  const EFI_STATUS status = lists_.Add(list, c.arg(2), handle, why);
  if (EFI_ERROR(status)) {
    r.result["Refused"] = list.empty() ? "PackageLength out of range" : why;
    return status;
  }
  // Runs before the handle is written to the guest, so whatever the hook does to the list is done
  // by the time the driver can use the handle.
  if (onNewPackageList) onNewPackageList(handle);
  c.memory().Write<uint64_t>(c.argAddress(3), handle);
  r.result["Handle"] = uefi::Hex(handle);
  return EFI_SUCCESS;
}

uint64_t HiiDatabase::RemovePackageList(ServiceCall &c, uefi::CallRecord &r) {
  r.args["Handle"] = uefi::Hex(c.arg(1));
  if (const auto fail = faults_.Hit("RemovePackageList")) return *fail;
  return lists_.Remove(c.arg(1));
}

uint64_t HiiDatabase::UpdatePackageList(ServiceCall &c, uefi::CallRecord &r) {
  r.args["Handle"] = uefi::Hex(c.arg(1));
  if (c.arg(2) == 0) return EFI_INVALID_PARAMETER;
  const std::vector<uint8_t> list = ReadList(c.memory(), c.argAddress(2), r);
  if (const auto fail = faults_.Hit("UpdatePackageList")) return *fail;
  if (lists_.Find(c.arg(1)) == nullptr) return EFI_NOT_FOUND;
  std::string why;
  const EFI_STATUS status = lists_.Update(c.arg(1), list, why);
  if (EFI_ERROR(status)) r.result["Refused"] = list.empty() ? "PackageLength out of range" : why;
  return status;
}

uint64_t HiiDatabase::ExportPackageLists(ServiceCall &c, uefi::CallRecord &r) {
  GuestMemory &mem = c.memory();
  r.args["Handle"] = uefi::Hex(c.arg(1));
  if (c.arg(2) == 0) return EFI_INVALID_PARAMETER;
  const uint64_t size = mem.Read<uint64_t>(c.argAddress(2));
  r.args["BufferSize"] = size;
  if (const auto fail = faults_.Hit("ExportPackageLists")) return *fail;
  std::vector<uint8_t> bytes;
  const EFI_STATUS status = lists_.Export(c.arg(1), bytes);
  if (EFI_ERROR(status)) return status;
  // The needed size is written before the comparison, which makes the size query work. For a
  // 300-byte export, a call with size 0 gets 300 and EFI_BUFFER_TOO_SMALL; a second call with 300
  // gets the bytes.
  mem.Write<uint64_t>(c.argAddress(2), bytes.size());
  r.result["BufferSize"] = bytes.size();
  if (size < bytes.size()) return EFI_BUFFER_TOO_SMALL;
  // A null buffer is an error only once the size suffices, so a size query may pass null.
  if (c.arg(3) == 0) return EFI_INVALID_PARAMETER;
  mem.WriteBytes(c.argAddress(3), bytes);
  return EFI_SUCCESS;
}

}  // namespace corvane::sim::dxe
