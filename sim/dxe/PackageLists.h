// SPDX-License-Identifier: BSD-2-Clause
// The HII database's contents on the host side: registered package lists,
// each a GUID, the driver handle it was registered with and its packages in
// order. String packages are kept as their strings (one table per language,
// one string ID space per list), so that NewString and SetString can change
// them; they are written out again as SIBT_STRING_UCS2 blocks, which is how
// a package built that way comes back byte for byte. Every other package is
// kept as the bytes it arrived in.
//
// The HII database and HII string protocols (HiiDatabase, HiiString) are thin
// guest fronts over this class.
#pragma once

#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "Base.h"
#include "core/SavedCopy.h"

namespace corvane::sim::dxe {

struct StringTable {
  std::vector<uint8_t> header;  // the package's header bytes (up to StringInfoOffset)
  std::string language;         // "en-US"
  std::map<uint16_t, std::u16string> strings;
};

struct HiiPackage {
  uint8_t type = 0;
  std::vector<uint8_t> bytes;  // the whole package; for strings, as last written out
  std::optional<StringTable> strings;
};

struct PackageList {
  uint64_t handle = 0;
  EFI_GUID guid{};
  uint64_t driverHandle = 0;
  std::vector<HiiPackage> packages;  // without the end package
};

class PackageListError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a package list (header, packages, end package). Throws
// PackageListError naming the package and offset of anything malformed.
PackageList ParsePackageList(std::span<const uint8_t> bytes);
// Writes one back: header, packages, end package.
std::vector<uint8_t> WritePackageList(const PackageList &list);
// One string package from its bytes, and back.
StringTable ParseStringPackage(std::span<const uint8_t> package, size_t at);
std::vector<uint8_t> WriteStringPackage(const StringTable &table);

class PackageLists {
 public:
  // newHandle gives a fresh guest address for every registered list.
  explicit PackageLists(std::function<uint64_t()> newHandle) : newHandle_(std::move(newHandle)) {}

  // NewPackageList. On a malformed list: EFI_INVALID_PARAMETER and why.
  EFI_STATUS Add(std::span<const uint8_t> list, uint64_t driverHandle, uint64_t &handle,
                 std::string &why);
  EFI_STATUS Remove(uint64_t handle);
  // UpdatePackageList: packages of the types that the new list carries are
  // dropped from the registered one, then the new list's packages follow.
  EFI_STATUS Update(uint64_t handle, std::span<const uint8_t> list, std::string &why);
  // ExportPackageLists: one list, or every list for handle 0.
  EFI_STATUS Export(uint64_t handle, std::vector<uint8_t> &bytes) const;

  // HII string services over one list.
  EFI_STATUS NewString(uint64_t handle, const std::string &language, const std::u16string &text,
                       uint16_t &id);
  EFI_STATUS SetString(uint64_t handle, uint16_t id, const std::string &language,
                       const std::u16string &text);
  EFI_STATUS GetString(uint64_t handle, uint16_t id, const std::string &language,
                       std::u16string &text) const;
  // "en-US;fr-FR": the languages of the list's string packages, in order.
  EFI_STATUS Languages(uint64_t handle, std::string &languages) const;
  // A scenario's languages: the list's string packages become one per tag,
  // in this order; a tag the list has keeps its package, a new tag gets a
  // copy of the first package's strings. False when the list has no strings.
  bool SetLanguages(uint64_t handle, const std::vector<std::string> &tags);

  const PackageList *Find(uint64_t handle) const;
  const std::vector<PackageList> &lists() const { return lists_; }

  // A platform snapshot's part: Restore gives back the lists of Save,
  // copying only when a call that may change them came since.
  void Save();
  void Restore();

 private:
  PackageList *Lookup(uint64_t handle);

  std::function<uint64_t()> newHandle_;
  std::vector<PackageList> lists_;
  uint64_t changes_ = 0;
  SavedCopy<std::vector<PackageList>> saved_;
};

}  // namespace corvane::sim::dxe
