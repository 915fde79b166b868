// SPDX-License-Identifier: BSD-2-Clause
#include "dxe/HiiString.h"

#include "Protocol/HiiString.h"
#include "core/ServiceTable.h"
#include "dxe/GuestText.h"
#include "uefi/Utf16.h"

namespace corvane::sim::dxe {

namespace {

const ServiceRow<HiiString> kRows[] = {
    {offsetof(EFI_HII_STRING_PROTOCOL, NewString), "NewString", &HiiString::NewString},
    {offsetof(EFI_HII_STRING_PROTOCOL, GetString), "GetString", &HiiString::GetString},
    {offsetof(EFI_HII_STRING_PROTOCOL, SetString), "SetString", &HiiString::SetString},
    {offsetof(EFI_HII_STRING_PROTOCOL, GetLanguages), "GetLanguages", &HiiString::GetLanguages},
    {offsetof(EFI_HII_STRING_PROTOCOL, GetSecondaryLanguages), "GetSecondaryLanguages"},
};

}  // namespace

HiiString::HiiString(uefi::UefiPlatform &p, PackageLists &lists, FaultPlan &faults)
    : lists_(lists), faults_(faults) {
  protocol_ =
      p.tables().Build(sizeof(EFI_HII_STRING_PROTOCOL), *this, kRows, "EFI_HII_STRING_PROTOCOL.");
}

uint64_t HiiString::NewString(ServiceCall &c, uefi::CallRecord &r) {
  GuestMemory &mem = c.memory();
  r.args["PackageList"] = uefi::Hex(c.arg(1));
  if (c.arg(2) == 0 || c.arg(3) == 0 || c.arg(5) == 0) return EFI_INVALID_PARAMETER;
  const std::string language = mem.ReadAscii(c.argAddress(3), 256);
  const std::u16string text = mem.ReadUtf16(c.argAddress(5));
  r.args["Language"] = language;
  r.args["String"] = uefi::Utf16ToUtf8(text);
  if (const auto fail = faults_.Hit("NewString")) return *fail;
  uint16_t id = 0;
  const EFI_STATUS status = lists_.NewString(c.arg(1), language, text, id);
  if (EFI_ERROR(status)) return status;
  // The guest's ID is written only on success; after an error its variable keeps the old value.
  mem.Write<uint16_t>(c.argAddress(2), id);
  r.result["StringId"] = id;
  return EFI_SUCCESS;
}

uint64_t HiiString::GetString(ServiceCall &c, uefi::CallRecord &r) {
  GuestMemory &mem = c.memory();
  r.args["PackageList"] = uefi::Hex(c.arg(2));
  // The ID is a 16-bit parameter, so the upper bits of the argument carry no meaning and are
  // masked off.
  r.args["StringId"] = c.arg(3) & 0xFFFF;
  if (c.arg(1) == 0 || c.arg(5) == 0) return EFI_INVALID_PARAMETER;
  const std::string language = mem.ReadAscii(c.argAddress(1), 256);
  r.args["Language"] = language;
  const uint64_t size = mem.Read<uint64_t>(c.argAddress(5));
  if (const auto fail = faults_.Hit("GetString")) return *fail;
  std::u16string text;
  const EFI_STATUS status =
      lists_.GetString(c.arg(2), static_cast<uint16_t>(c.arg(3)), language, text);
  if (EFI_ERROR(status)) return status;
  // Bytes, not characters, with the terminating NUL: "abc" needs (3 + 1) * 2 = 8.
  const uint64_t need = (text.size() + 1) * 2;
  // The size goes back before the checks below, so a caller can pass size 0 and a null buffer to
  // learn it. The buffer pointer matters only once the size is large enough.
  mem.Write<uint64_t>(c.argAddress(5), need);
  r.result["StringSize"] = need;
  if (size < need) return EFI_BUFFER_TOO_SMALL;
  if (c.arg(4) == 0) return EFI_INVALID_PARAMETER;
  WriteText(mem, c.argAddress(4), text);
  r.result["String"] = uefi::Utf16ToUtf8(text);
  return EFI_SUCCESS;
}

uint64_t HiiString::SetString(ServiceCall &c, uefi::CallRecord &r) {
  GuestMemory &mem = c.memory();
  r.args["PackageList"] = uefi::Hex(c.arg(1));
  r.args["StringId"] = c.arg(2) & 0xFFFF;
  if (c.arg(3) == 0 || c.arg(4) == 0) return EFI_INVALID_PARAMETER;
  const std::string language = mem.ReadAscii(c.argAddress(3), 256);
  const std::u16string text = mem.ReadUtf16(c.argAddress(4));
  r.args["Language"] = language;
  r.args["String"] = uefi::Utf16ToUtf8(text);
  if (const auto fail = faults_.Hit("SetString")) return *fail;
  return lists_.SetString(c.arg(1), static_cast<uint16_t>(c.arg(2)), language, text);
}

uint64_t HiiString::GetLanguages(ServiceCall &c, uefi::CallRecord &r) {
  GuestMemory &mem = c.memory();
  r.args["PackageList"] = uefi::Hex(c.arg(1));
  if (c.arg(3) == 0) return EFI_INVALID_PARAMETER;
  const uint64_t size = mem.Read<uint64_t>(c.argAddress(3));
  r.args["LanguagesSize"] = size;
  // A null buffer is accepted only as a size query. The needed size is at least 1, so size 0 ends
  // in EFI_BUFFER_TOO_SMALL before anything is written to the buffer.
  if (c.arg(2) == 0 && size != 0) return EFI_INVALID_PARAMETER;
  if (const auto fail = faults_.Hit("GetLanguages")) return *fail;
  std::string languages;
  const EFI_STATUS status = lists_.Languages(c.arg(1), languages);
  if (EFI_ERROR(status)) return status;
  const uint64_t need = languages.size() + 1;
  mem.Write<uint64_t>(c.argAddress(3), need);
  r.result["LanguagesSize"] = need;
  if (size < need) return EFI_BUFFER_TOO_SMALL;
  std::vector<uint8_t> bytes(languages.begin(), languages.end());
  // The string's iterators leave out its NUL, which the size above has already counted.
  bytes.push_back(0);
  mem.WriteBytes(c.argAddress(2), bytes);
  r.result["Languages"] = languages;
  return EFI_SUCCESS;
}

}  // namespace corvane::sim::dxe
