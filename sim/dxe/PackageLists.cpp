// SPDX-License-Identifier: BSD-2-Clause
#include "dxe/PackageLists.h"

#include <fmt/format.h>

#include <algorithm>
#include <cstring>

#include "dxe/HiiLayout.h"

namespace corvane::sim::dxe {

namespace {

// Turns the bytes of a HII package list into tables that can be edited, keeps the registered
// lists, and writes them out again. ParsePackageList walks the packages and hands each string
// package to ParseStringPackage; WritePackageList rebuilds string packages from their tables, so
// an edit need only touch the table. The parsers throw PackageListError, which Add and Update turn
// into a status and a text. Methods that may edit lists_ raise changes_ first, even if they then
// fail, and Save and Restore pass that count on. The small readers check no bounds; their callers
// must.
uint32_t Read24(std::span<const uint8_t> b, size_t at) {
  return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16);
}
uint32_t Read32(std::span<const uint8_t> b, size_t at) {
  uint32_t v;
  // Copied because the field may be unaligned. The result has the host's byte order, which must be
  // little-endian to agree with Read16 and Read24.
  std::memcpy(&v, b.data() + at, 4);
  return v;
}
uint16_t Read16(std::span<const uint8_t> b, size_t at) {
  return static_cast<uint16_t>(b[at] | (b[at + 1] << 8));
}
void Put16(std::vector<uint8_t> &out, uint16_t v) {
  out.push_back(static_cast<uint8_t>(v));
  out.push_back(static_cast<uint8_t>(v >> 8));
}
// Patches the 24-bit length once the package is complete; byte 3, the type, stays as the header
// gave it. A package of 0x1234 bytes starts with 34 12 00.
void SetLength(std::vector<uint8_t> &package) {
  const size_t n = package.size();
  package[0] = static_cast<uint8_t>(n);
  package[1] = static_cast<uint8_t>(n >> 8);
  package[2] = static_cast<uint8_t>(n >> 16);
}

// Leaves `at` just past the NUL, where the next block starts, and keeps the NUL out of the result.
// The bound is tested for every unit, so an unterminated string ends in an exception, not in a
// read past the package.
std::u16string ReadUcs2(std::span<const uint8_t> b, size_t &at, size_t package) {
  std::u16string text;
  for (;;) {
    if (at + 2 > b.size()) {
      throw PackageListError(fmt::format(
          "string package at offset {}: a string runs past the package's end", package));
    }
    const char16_t c = Read16(b, at);
    at += 2;
    if (c == 0) return text;
    text += c;
  }
}

// Each byte becomes the code unit of the same value, 0x41 giving u'A'; `at` ends past the NUL as
// in ReadUcs2.
std::u16string ReadScsu(std::span<const uint8_t> b, size_t &at, size_t package) {
  std::u16string text;
  for (;;) {
    if (at >= b.size()) {
      throw PackageListError(fmt::format(
          "string package at offset {}: a string runs past the package's end", package));
    }
    const uint8_t c = b[at++];
    if (c == 0) return text;
    text += static_cast<char16_t>(c);
  }
}

// Decides what Update replaces. The type settles it except for GUID packages, which must also
// agree in the 16 bytes after their 4-byte header. One shorter than 4 + 16 = 20 bytes matches
// nothing and so stays.
bool SameKind(const HiiPackage &a, const HiiPackage &b) {
  if (a.type != b.type) return false;
  if (a.type != hii::kPackageGuid) return true;
  return a.bytes.size() >= 20 && b.bytes.size() >= 20 &&
         std::equal(a.bytes.begin() + 4, a.bytes.begin() + 20, b.bytes.begin() + 4);
}

}  // namespace

StringTable ParseStringPackage(std::span<const uint8_t> p, size_t origin) {
  auto fail = [&](const std::string &what) {
    return PackageListError(fmt::format("string package at offset {}: {}", origin, what));
  };
  if (p.size() < hii::kStringLanguage + 1) throw fail("shorter than its header");
  const uint32_t hdrSize = Read32(p, hii::kStringHdrSize);
  const uint32_t infoOffset = Read32(p, hii::kStringInfoOffset);
  // HdrSize must cover the fixed part and at least a NUL, or the subspan length below would wrap.
  // The blocks may start after HdrSize but not before it.
  if (hdrSize < hii::kStringLanguage + 1 || hdrSize > p.size() || infoOffset < hdrSize ||
      infoOffset > p.size()) {
    throw fail(fmt::format("HdrSize {} and StringInfoOffset {} do not fit its {} bytes", hdrSize,
                           infoOffset, p.size()));
  }
  StringTable t;
  // Kept up to the first block, with any bytes between HdrSize and StringInfoOffset, because
  // WriteStringPackage copies it and changes only the length.
  t.header.assign(p.begin(), p.begin() + infoOffset);
  const auto language = p.subspan(hii::kStringLanguage, hdrSize - hii::kStringLanguage);
  const auto nul = std::find(language.begin(), language.end(), 0);
  if (nul == language.end()) throw fail("its language tag has no NUL within HdrSize");
  t.language.assign(language.begin(), nul);

  // Blocks do not store their IDs; these are counted from 1 as the blocks go by. The counter is
  // wider than the 16-bit key so that passing 0xFFFF can be seen.
  uint32_t id = 1;
  size_t at = infoOffset;
  // Tests n bytes from the current `at`, so it has to come before the read or step that uses them.
  auto need = [&](size_t n) {
    if (at + n > p.size()) throw fail(fmt::format("block at offset {} runs past its end", at));
  };
  for (;;) {
    need(1);
    const size_t block = at;
    const uint8_t type = p[at++];
    switch (type) {
      // The only way out without an exception: a package that stops without an end block fails at
      // the need(1) above. Bytes after the end block are not looked at.
      case hii::kSibtEnd:
        return t;
      case hii::kSibtStringScsu:
        t.strings[id++] = ReadScsu(p, at, origin);
        break;
      case hii::kSibtStringScsuFont:
        // The byte before the text is stepped over and not kept, so the string is written back as
        // a plain UCS-2 block.
        need(1);
        ++at;
        t.strings[id++] = ReadScsu(p, at, origin);
        break;
      case hii::kSibtStringUcs2:
        t.strings[id++] = ReadUcs2(p, at, origin);
        break;
      case hii::kSibtStringUcs2Font:
        need(1);
        ++at;
        t.strings[id++] = ReadUcs2(p, at, origin);
        break;
      case hii::kSibtStringsUcs2:
      case hii::kSibtStringsUcs2Font: {
        if (type == hii::kSibtStringsUcs2Font) {
          need(1);
          ++at;
        }
        need(2);
        const uint16_t count = Read16(p, at);
        at += 2;
        for (uint16_t i = 0; i < count; ++i) t.strings[id++] = ReadUcs2(p, at, origin);
        break;
      }
      case hii::kSibtDuplicate: {
        need(2);
        const uint16_t of = Read16(p, at);
        at += 2;
        // An ID not defined so far, even one that comes later in the package, gives an empty
        // string. The new ID is used up either way, so later strings keep their numbers.
        const auto it = t.strings.find(of);
        t.strings[id++] = it != t.strings.end() ? it->second : std::u16string();
        break;
      }
      case hii::kSibtSkip1:
        need(1);
        // A skip makes no entries, so the IDs passed over stay absent from the table. With the
        // counter at 2, a skip of 3 puts the next string at ID 5.
        id += p[at++];
        break;
      case hii::kSibtSkip2:
        need(2);
        id += Read16(p, at);
        at += 2;
        break;
      case hii::kSibtExt1:
        need(2);
        // The length counts from the block's type byte, so 3 is the least that covers the fields
        // read here. A length of 0 would leave `at` on the same block for ever; one past the
        // package is caught by the next need(1).
        if (p[block + 2] < 3) throw fail(fmt::format("block at offset {} is too short", block));
        at = block + p[block + 2];
        break;
      case hii::kSibtExt2:
        need(3);
        // The same rule with a 2-byte length: 1 + 1 + 2 = 4 bytes at least.
        if (Read16(p, block + 2) < 4)
          throw fail(fmt::format("block at offset {} is too short", block));
        at = block + Read16(p, block + 2);
        break;
      case hii::kSibtExt4:
        need(5);
        if (Read32(p, block + 2) < 6)
          throw fail(fmt::format("block at offset {} is too short", block));
        at = block + Read32(p, block + 2);
        break;
      default:
        throw fail(
            fmt::format("block type 0x{:02x} at offset {} is not a string block", type, block));
    }
    // Tested once per block. A long run of strings may wrap the 16-bit key before this, but the
    // table is then thrown away with the exception.
    if (id > 0xFFFF) throw fail("string IDs run past 0xFFFF");
  }
}

// Relies on the map's ascending order to turn holes in the IDs into skip blocks. IDs must start at
// 1, since 0 would make the first gap wrap.
std::vector<uint8_t> WriteStringPackage(const StringTable &t) {
  std::vector<uint8_t> out = t.header;
  uint32_t next = 1;
  for (const auto &[id, text] : t.strings) {
    // After ID 1, next is 2: ID 4 then leaves a gap of 2 and a one-byte skip, while ID 300 leaves
    // 298 and needs the two-byte form. Consecutive IDs leave 0 and write no skip.
    for (uint32_t gap = id - next; gap > 0;) {
      const uint32_t skip = std::min<uint32_t>(gap, 0xFFFF);
      if (skip <= 0xFF) {
        out.push_back(hii::kSibtSkip1);
        out.push_back(static_cast<uint8_t>(skip));
      } else {
        out.push_back(hii::kSibtSkip2);
        Put16(out, static_cast<uint16_t>(skip));
      }
      gap -= skip;
    }
    out.push_back(hii::kSibtStringUcs2);
    for (char16_t c : text) Put16(out, c);
    Put16(out, 0);
    next = id + 1u;
  }
  out.push_back(hii::kSibtEnd);
  SetLength(out);
  return out;
}

PackageList ParsePackageList(std::span<const uint8_t> b) {
  if (b.size() < hii::kListHeaderSize) {
    throw PackageListError(
        fmt::format("the list has {} bytes, less than its 20-byte header", b.size()));
  }
  PackageList list;
  std::memcpy(&list.guid, b.data(), sizeof list.guid);
  const uint32_t length = Read32(b, hii::kListLength);
  // The span must be exactly one list: extra bytes are refused as well as missing ones.
  if (length != b.size()) {
    throw PackageListError(
        fmt::format("PackageLength {} is not the list's size {}", length, b.size()));
  }
  size_t at = hii::kListHeaderSize;
  for (;;) {
    if (at + 4 > b.size()) {
      throw PackageListError(fmt::format("the list has no end package (offset {})", at));
    }
    const uint32_t size = Read24(b, at);
    const uint8_t type = b[at + 3];
    // A size below the 4-byte package header could stall the walk at 0. Comparing with the bytes
    // left cannot wrap, since at + 4 is known to fit.
    if (size < 4 || size > b.size() - at) {
      throw PackageListError(fmt::format(
          "package of type 0x{:02x} at offset {} has length {}, past the list's {} bytes", type, at,
          size, b.size()));
    }
    if (type == hii::kPackageEnd) {
      // The end package has to be the last thing in the list. It is not stored; WritePackageList
      // adds its own.
      if (at + size != b.size()) {
        throw PackageListError(
            fmt::format("{} bytes follow the end package at offset {}", b.size() - at - size, at));
      }
      return list;
    }
    HiiPackage package{type, std::vector<uint8_t>(b.begin() + at, b.begin() + at + size), {}};
    if (type == hii::kPackageStrings) {
      package.strings = ParseStringPackage(package.bytes, at);
    }
    list.packages.push_back(std::move(package));
    at += size;
  }
}

std::vector<uint8_t> WritePackageList(const PackageList &list) {
  std::vector<uint8_t> out(hii::kListHeaderSize, 0);
  std::memcpy(out.data(), &list.guid, sizeof list.guid);
  for (const HiiPackage &p : list.packages) {
    // The table wins over `bytes`, which NewString, SetString and SetLanguages leave as they were
    // parsed.
    const std::vector<uint8_t> bytes = p.strings ? WriteStringPackage(*p.strings) : p.bytes;
    out.insert(out.end(), bytes.begin(), bytes.end());
  }
  out.insert(out.end(), {4, 0, 0, hii::kPackageEnd});
  // Known only now that the end package is in; until here the field holds zeros.
  const uint32_t length = static_cast<uint32_t>(out.size());
  std::memcpy(out.data() + hii::kListLength, &length, 4);
  return out;
}

// The pointer leads into lists_, so it must not be kept across an Add or Remove.
PackageList *PackageLists::Lookup(uint64_t handle) {
  for (PackageList &l : lists_)
    if (l.handle == handle) return &l;
  return nullptr;
}

const PackageList *PackageLists::Find(uint64_t handle) const {
  // The cast is sound because Lookup changes nothing and the result is const again on return.
  return const_cast<PackageLists *>(this)->Lookup(handle);
}

EFI_STATUS PackageLists::Add(std::span<const uint8_t> bytes, uint64_t driverHandle,
                             uint64_t &handle, std::string &why) {
  ++changes_;
  PackageList list;
  try {
    list = ParsePackageList(bytes);
  } catch (const PackageListError &e) {
    why = e.what();
    return EFI_INVALID_PARAMETER;
  }
  // Drawn only after the parse, so a malformed list uses up no handle.
  list.handle = newHandle_();
  list.driverHandle = driverHandle;
  handle = list.handle;
  lists_.push_back(std::move(list));
  return EFI_SUCCESS;
}

EFI_STATUS PackageLists::Remove(uint64_t handle) {
  ++changes_;
  const auto it = std::find_if(lists_.begin(), lists_.end(),
                               [&](const PackageList &l) { return l.handle == handle; });
  if (it == lists_.end()) return EFI_NOT_FOUND;
  lists_.erase(it);
  return EFI_SUCCESS;
}

EFI_STATUS PackageLists::Update(uint64_t handle, std::span<const uint8_t> bytes, std::string &why) {
  ++changes_;
  PackageList *target = Lookup(handle);
  if (target == nullptr) return EFI_NOT_FOUND;
  PackageList update;
  try {
    // Parsed in full before the registered list is touched, so a malformed update leaves it as it
    // was. Only the packages are taken over; the GUID and handles of the target stay.
    update = ParsePackageList(bytes);
  } catch (const PackageListError &e) {
    why = e.what();
    return EFI_INVALID_PARAMETER;
  }
  // One string package in the update drops all registered ones, whatever their language.
  std::erase_if(target->packages, [&](const HiiPackage &old) {
    return std::any_of(update.packages.begin(), update.packages.end(),
                       [&](const HiiPackage &p) { return SameKind(old, p); });
  });
  for (HiiPackage &p : update.packages) target->packages.push_back(std::move(p));
  return EFI_SUCCESS;
}

EFI_STATUS PackageLists::Export(uint64_t handle, std::vector<uint8_t> &bytes) const {
  bytes.clear();
  for (const PackageList &l : lists_) {
    // Handle 0 takes every list, one after another, and succeeds with no bytes when none is
    // registered.
    if (handle != 0 && l.handle != handle) continue;
    const std::vector<uint8_t> one = WritePackageList(l);
    bytes.insert(bytes.end(), one.begin(), one.end());
    if (handle != 0) return EFI_SUCCESS;
  }
  return handle == 0 ? EFI_SUCCESS : EFI_NOT_FOUND;
}

EFI_STATUS PackageLists::NewString(uint64_t handle, const std::string &language,
                                   const std::u16string &text, uint16_t &id) {
  ++changes_;
  PackageList *list = Lookup(handle);
  if (list == nullptr) return EFI_NOT_FOUND;
  uint32_t next = 1;
  StringTable *target = nullptr;
  // Finds the highest ID over all languages, not just the named one, so the new ID is free in each
  // table. With en-US up to 5 and fr-FR up to 7, the new ID is 8.
  for (HiiPackage &p : list->packages) {
    if (!p.strings) continue;
    if (!p.strings->strings.empty())
      next = std::max<uint32_t>(next, p.strings->strings.rbegin()->first + 1u);
    if (target == nullptr && p.strings->language == language) target = &*p.strings;
  }
  // Both refusals come before the first write, so a failed call leaves the tables and `id` alone.
  if (target == nullptr) return EFI_INVALID_PARAMETER;
  if (next > 0xFFFF) return EFI_OUT_OF_RESOURCES;
  id = static_cast<uint16_t>(next);
  // One ID space for the list: every language gets the string under the new
  // ID, the named one first; SetString then gives the others their text.
  for (HiiPackage &p : list->packages)
    if (p.strings) p.strings->strings[id] = text;
  return EFI_SUCCESS;
}

EFI_STATUS PackageLists::SetString(uint64_t handle, uint16_t id, const std::string &language,
                                   const std::u16string &text) {
  ++changes_;
  PackageList *list = Lookup(handle);
  if (list == nullptr) return EFI_NOT_FOUND;
  for (HiiPackage &p : list->packages) {
    if (!p.strings || p.strings->language != language) continue;
    auto it = p.strings->strings.find(id);
    // The first package of the language decides. A missing ID is not created here; NewString does
    // that, for all languages at once.
    if (it == p.strings->strings.end()) return EFI_NOT_FOUND;
    it->second = text;
    return EFI_SUCCESS;
  }
  return EFI_NOT_FOUND;
}

EFI_STATUS PackageLists::GetString(uint64_t handle, uint16_t id, const std::string &language,
                                   std::u16string &text) const {
  const PackageList *list = Find(handle);
  if (list == nullptr) return EFI_NOT_FOUND;
  for (const HiiPackage &p : list->packages) {
    if (!p.strings || p.strings->language != language) continue;
    const auto it = p.strings->strings.find(id);
    if (it == p.strings->strings.end()) return EFI_NOT_FOUND;
    text = it->second;
    return EFI_SUCCESS;
  }
  // Reached only when no package has the language; an ID missing from a language that is there
  // gave EFI_NOT_FOUND above.
  return EFI_INVALID_LANGUAGE;
}

EFI_STATUS PackageLists::Languages(uint64_t handle, std::string &languages) const {
  const PackageList *list = Find(handle);
  if (list == nullptr) return EFI_NOT_FOUND;
  languages.clear();
  for (const HiiPackage &p : list->packages) {
    if (!p.strings) continue;
    if (!languages.empty()) languages += ';';
    languages += p.strings->language;
  }
  return EFI_SUCCESS;
}

bool PackageLists::SetLanguages(uint64_t handle, const std::vector<std::string> &tags) {
  ++changes_;
  PackageList *list = Lookup(handle);
  if (list == nullptr) return false;
  const auto first = std::find_if(list->packages.begin(), list->packages.end(),
                                  [](const HiiPackage &p) { return p.strings.has_value(); });
  if (first == list->packages.end()) return false;
  // Kept as an index because the erase below invalidates iterators. Only packages without strings
  // stand before it, so it still marks the same place afterwards.
  const size_t at = first - list->packages.begin();
  std::vector<HiiPackage> old;
  for (const HiiPackage &p : list->packages)
    if (p.strings) old.push_back(p);
  std::erase_if(list->packages, [](const HiiPackage &p) { return p.strings.has_value(); });

  std::vector<HiiPackage> fresh;
  for (const std::string &tag : tags) {
    // Copied from `old`, not moved, since the first package may serve as the model for several new
    // tags.
    const auto same = std::find_if(old.begin(), old.end(),
                                   [&](const HiiPackage &p) { return p.strings->language == tag; });
    HiiPackage p = same != old.end() ? *same : old.front();
    if (same == old.end()) {
      StringTable &t = *p.strings;
      t.language = tag;
      // The header keeps its fixed part; the tag and its NUL replace the old one.
      const uint32_t infoGap =
          static_cast<uint32_t>(t.header.size()) - Read32(t.header, hii::kStringHdrSize);
      // Cuts off the old tag and anything after it. The gap between HdrSize and StringInfoOffset
      // keeps its length but is refilled with zeros, so going from "en-US" to "fr" lowers both
      // fields by 3.
      t.header.resize(hii::kStringLanguage);
      t.header.insert(t.header.end(), tag.begin(), tag.end());
      t.header.push_back(0);
      const uint32_t hdrSize = static_cast<uint32_t>(t.header.size());
      t.header.resize(hdrSize + infoGap, 0);
      const uint32_t infoOffset = hdrSize + infoGap;
      std::memcpy(t.header.data() + hii::kStringHdrSize, &hdrSize, 4);
      std::memcpy(t.header.data() + hii::kStringInfoOffset, &infoOffset, 4);
    }
    fresh.push_back(std::move(p));
  }
  list->packages.insert(list->packages.begin() + static_cast<ptrdiff_t>(at), fresh.begin(),
                        fresh.end());
  // An empty `tags` also ends here, with all string packages removed.
  return true;
}

void PackageLists::Save() { saved_.Save(lists_, changes_); }

void PackageLists::Restore() { saved_.Restore(lists_, changes_); }

}  // namespace corvane::sim::dxe
