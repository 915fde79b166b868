// SPDX-License-Identifier: BSD-2-Clause
#include "VariableStore.h"

#include "image/HostFile.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fmt/format.h>
#include <utility>

namespace corvane::sim::uefi {

namespace {

// Holds UEFI variables in one list, where name and vendor GUID together identify an entry, and
// moves the non-volatile ones to and from a file. Set and Put make their checks before they touch
// the list, so a refused write changes nothing. SaveFile writes the bytes Serialize builds;
// LoadFile hands a file's bytes to Deserialize, which replaces the list only after the whole input
// has passed. Each change to the list raises changes_, which goes to the snapshot helper together
// with the list.
constexpr char kMagic[8] = {'C', 'V', 'V', 'A', 'R', 'S', '\x01', '\n'};
constexpr uint32_t kKnownAttributes =
    EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS | EFI_VARIABLE_RUNTIME_ACCESS |
    EFI_VARIABLE_HARDWARE_ERROR_RECORD | EFI_VARIABLE_APPEND_WRITE;

// What a saved record can carry: non-volatile storage and the access bits.
constexpr uint32_t kStoredAttributes = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS |
                                       EFI_VARIABLE_RUNTIME_ACCESS |
                                       EFI_VARIABLE_HARDWARE_ERROR_RECORD;

// What a write with these attributes is refused with, or EFI_SUCCESS.
EFI_STATUS CheckAttributes(uint32_t attributes) {
  if ((attributes & ~kKnownAttributes) != 0) return EFI_UNSUPPORTED;
  // Runtime access needs boot-service access too.
  if ((attributes & EFI_VARIABLE_RUNTIME_ACCESS) &&
      !(attributes & EFI_VARIABLE_BOOTSERVICE_ACCESS)) {
    // Runtime access alone (0x4) is refused here, while 0x6, with boot-service access added,
    // passes.
    return EFI_INVALID_PARAMETER;
  }
  return EFI_SUCCESS;
}

// Counts the terminating NUL, although the stored string has none: "Boot" takes (4 + 1) * 2 = 10
// bytes.
uint64_t NameBytes(const std::u16string &name) { return (name.size() + 1) * sizeof(char16_t); }

uint64_t Footprint(const Variable &v) { return NameBytes(v.name) + v.data.size(); }

// The lowest byte goes first whatever the host's byte order: 0x102 is written as 02 01 00 00.
void PutU32(std::vector<uint8_t> &out, uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<uint8_t>(v >> (8 * i)));
}

}  // namespace

uint64_t VariableStore::used() const {
  uint64_t bytes = 0;
  for (const Variable &v : variables_) bytes += Footprint(v);
  return bytes;
}

// before is the footprint of the entry being replaced, or 0 for a new one; it must be part of
// used(), or the subtraction wraps. Comparing against capacity_ - after avoids a sum that could
// overflow. With a capacity of 100 and 90 used, replacing 30 bytes by 40 fits (60 <= 60), but by
// 45 does not (60 > 55).
bool VariableStore::Fits(uint64_t before, uint64_t after) const {
  const uint64_t held = used() - before;
  return after <= capacity_ && held <= capacity_ - after;
}

// The pointer leads into variables_, so it is good only until the list next changes.
const Variable *VariableStore::Find(const std::u16string &name, const EFI_GUID &vendor) const {
  for (const Variable &v : variables_) {
    if (v.name == name && GuidEqual(v.vendor, vendor)) return &v;
  }
  return nullptr;
}

EFI_STATUS VariableStore::Get(const std::u16string &name, const EFI_GUID &vendor,
                              uint32_t *attributes, uint64_t &dataSize, uint8_t *data) const {
  if (name.empty()) return EFI_NOT_FOUND;
  const Variable *v = Find(name, vendor);
  if (v == nullptr) return EFI_NOT_FOUND;
  // Filled in before the size check, so a caller whose buffer is too small still learns the
  // attributes.
  if (attributes != nullptr) *attributes = v->attributes;
  // A caller can ask for the size first: with dataSize 0, a 4-byte variable sets it to 4 and
  // returns EFI_BUFFER_TOO_SMALL, without looking at data.
  if (dataSize < v->data.size()) {
    dataSize = v->data.size();
    return EFI_BUFFER_TOO_SMALL;
  }
  // A null buffer is fine for a variable without data, which an empty append to a new name can
  // create.
  if (data == nullptr && !v->data.empty()) return EFI_INVALID_PARAMETER;
  dataSize = v->data.size();
  if (!v->data.empty()) std::memcpy(data, v->data.data(), v->data.size());
  return EFI_SUCCESS;
}

EFI_STATUS VariableStore::Set(const std::u16string &name, const EFI_GUID &vendor,
                              uint32_t attributes, std::span<const uint8_t> data) {
  if (name.empty()) return EFI_INVALID_PARAMETER;
  if (const EFI_STATUS refused = CheckAttributes(attributes); EFI_ERROR(refused)) return refused;
  const bool append = (attributes & EFI_VARIABLE_APPEND_WRITE) != 0;
  // The append bit says how to write and is not a property of the variable. Left in, it would make
  // the attribute comparison below refuse appends to existing variables.
  const uint32_t stored = attributes & ~EFI_VARIABLE_APPEND_WRITE;

  auto it = variables_.begin();
  for (; it != variables_.end(); ++it) {
    if (it->name == name && GuidEqual(it->vendor, vendor)) break;
  }
  // No attributes besides the append bit means delete, and so does empty data in a plain write. An
  // empty append with attributes is not a delete.
  const bool erase = stored == 0 || (data.empty() && !append);
  if (erase) {
    if (it == variables_.end()) return EFI_NOT_FOUND;
    variables_.erase(it);
    ++changes_;
    return EFI_SUCCESS;
  }
  if (it == variables_.end()) {
    if (!Fits(0, NameBytes(name) + data.size())) return EFI_OUT_OF_RESOURCES;
    variables_.push_back(Variable{vendor, name, stored, {data.begin(), data.end()}});
    ++changes_;
    return EFI_SUCCESS;
  }
  // An existing variable keeps its attributes; a write with others is refused.
  if (it->attributes != stored) return EFI_INVALID_PARAMETER;
  // This is the whole footprint after the write. For "Boot" (10 bytes) holding 6 bytes, appending
  // 4 gives 20, while replacing with 4 gives 14.
  const uint64_t grown = append ? Footprint(*it) + data.size() : NameBytes(name) + data.size();
  if (!Fits(Footprint(*it), grown)) return EFI_OUT_OF_RESOURCES;
  if (append) {
    it->data.insert(it->data.end(), data.begin(), data.end());
  } else {
    it->data.assign(data.begin(), data.end());
  }
  ++changes_;
  return EFI_SUCCESS;
}

// Unlike Set, this replaces an existing variable even when the attributes differ, and it does not
// treat empty data as a delete. The new entry goes to the end of the list, which changes its place
// in Next's order.
EFI_STATUS VariableStore::Put(Variable v) {
  // Cleared first, so a variable with nothing but the append bit is refused below for having no
  // attributes.
  v.attributes &= ~EFI_VARIABLE_APPEND_WRITE;
  if (v.name.empty() || v.attributes == 0) return EFI_INVALID_PARAMETER;
  if (const EFI_STATUS refused = CheckAttributes(v.attributes); EFI_ERROR(refused)) return refused;
  const Variable *old = Find(v.name, v.vendor);
  if (!Fits(old != nullptr ? Footprint(*old) : 0, Footprint(v))) return EFI_OUT_OF_RESOURCES;
  // From here on the pointer from Find may no longer be used, as the entry it led to is gone.
  std::erase_if(variables_, [&](const Variable &old) {
    return old.name == v.name && GuidEqual(old.vendor, v.vendor);
  });
  variables_.push_back(std::move(v));
  ++changes_;
  return EFI_SUCCESS;
}

// Walks the list in its stored order: an empty name gives the first variable, and otherwise the
// pair passed in is looked up and the one after it returned. With A and B stored, the calls give
// A, then B, then EFI_NOT_FOUND. If the variable passed in was deleted between calls, the walk
// cannot go on and gets EFI_INVALID_PARAMETER.
EFI_STATUS VariableStore::Next(std::u16string &name, EFI_GUID &vendor, uint64_t &nameBytes) const {
  size_t index = 0;
  if (!name.empty()) {
    for (; index < variables_.size(); ++index) {
      if (variables_[index].name == name && GuidEqual(variables_[index].vendor, vendor)) break;
    }
    if (index == variables_.size()) return EFI_INVALID_PARAMETER;  // not a variable we gave out
    ++index;
  }
  if (index >= variables_.size()) return EFI_NOT_FOUND;
  const Variable &v = variables_[index];
  const uint64_t needed = (v.name.size() + 1) * sizeof(char16_t);
  if (nameBytes < needed) {
    // Only the size is changed, so the caller can repeat the call with the same name and vendor
    // and a larger buffer.
    nameBytes = needed;
    return EFI_BUFFER_TOO_SMALL;
  }
  nameBytes = needed;
  name = v.name;
  vendor = v.vendor;
  return EFI_SUCCESS;
}

std::vector<uint8_t> VariableStore::Serialize() const {
  std::vector<uint8_t> out(kMagic, kMagic + sizeof kMagic);
  uint32_t count = 0;
  // Used for both the count and the records, which must agree. Variables without data are left out
  // because Deserialize rejects them.
  auto saved = [](const Variable &v) {
    return (v.attributes & EFI_VARIABLE_NON_VOLATILE) != 0 && !v.data.empty();
  };
  for (const Variable &v : variables_) count += saved(v) ? 1 : 0;
  PutU32(out, count);
  for (const Variable &v : variables_) {
    if (!saved(v)) continue;
    const auto *guid = reinterpret_cast<const uint8_t *>(&v.vendor);
    out.insert(out.end(), guid, guid + sizeof(EFI_GUID));
    PutU32(out, v.attributes);
    // The length is in UTF-16 units, without a NUL. A record for "Boot" with 3 data bytes takes 16
    // + 12 + 8 + 3 = 39 bytes.
    PutU32(out, static_cast<uint32_t>(v.name.size()));
    PutU32(out, static_cast<uint32_t>(v.data.size()));
    for (char16_t c : v.name) {
      out.push_back(static_cast<uint8_t>(c));
      out.push_back(static_cast<uint8_t>(c >> 8));
    }
    out.insert(out.end(), v.data.begin(), v.data.end());
  }
  return out;
}

void VariableStore::Deserialize(std::span<const uint8_t> bytes, const std::string &origin) {
  // The helpers below capture this by reference: u32 moves it forward, and fail reports wherever
  // it stands at that moment.
  size_t at = 0;
  auto fail = [&](const std::string &what) {
    throw VariableStoreError(origin + ": " + what + " at offset " + std::to_string(at));
  };
  auto need = [&](size_t n, const char *what) {
    // at never passes the end, so the subtraction cannot wrap, whereas at + n could for a huge n.
    if (bytes.size() - at < n) fail(std::string("file ends inside ") + what);
  };
  auto u32 = [&](const char *what) {
    need(4, what);
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) v |= uint32_t{bytes[at + i]} << (8 * i);
    at += 4;
    return v;
  };

  need(sizeof kMagic, "the magic");
  if (std::memcmp(bytes.data(), kMagic, sizeof kMagic) != 0)
    fail("not a variable store (bad magic)");
  at += sizeof kMagic;
  const uint32_t count = u32("the record count");

  // Records gather here first, so an exception at any later record leaves variables_ as it was.
  std::vector<Variable> loaded;
  for (uint32_t i = 0; i < count; ++i) {
    const size_t recordAt = at;
    Variable v;
    need(sizeof(EFI_GUID), "a record's vendor GUID");
    std::memcpy(&v.vendor, bytes.data() + at, sizeof(EFI_GUID));
    at += sizeof(EFI_GUID);
    v.attributes = u32("a record's attributes");
    const uint32_t nameLength = u32("a record's name length");
    const uint32_t dataLength = u32("a record's data length");
    if (nameLength == 0) fail("record " + std::to_string(i) + " has an empty name");
    // Widened before doubling: in 32 bits a length of 0x80000000 would wrap to 0 and pass the
    // check.
    need(uint64_t{nameLength} * 2, "a record's name");
    for (uint32_t c = 0; c < nameLength; ++c) {
      v.name.push_back(static_cast<char16_t>(bytes[at] | (bytes[at + 1] << 8)));
      at += 2;
    }
    need(dataLength, "a record's data");
    v.data.assign(bytes.begin() + at, bytes.begin() + at + dataLength);
    at += dataLength;
    // Only what a save writes: a variable that SetVariable could have stored
    // and that a later save keeps, once.
    const std::string record = "record " + std::to_string(i);
    const size_t recordEnd = at;
    at = recordAt;  // a record's faults are reported at its start
    if (v.name.find(u'\0') != std::u16string::npos) fail(record + " has a NUL in its name");
    if (!(v.attributes & EFI_VARIABLE_NON_VOLATILE) || (v.attributes & ~kStoredAttributes) ||
        EFI_ERROR(CheckAttributes(v.attributes))) {
      fail(record + " has attributes 0x" + fmt::format("{:x}", v.attributes) +
           " that no saved variable has");
    }
    if (v.data.empty()) fail(record + " has no data");
    for (const Variable &earlier : loaded) {
      if (earlier.name == v.name && GuidEqual(earlier.vendor, v.vendor)) {
        fail(record + " repeats an earlier variable");
      }
    }
    // Undoes the step back to the record's start; otherwise the next pass would read the same
    // record again.
    at = recordEnd;
    loaded.push_back(std::move(v));
  }
  if (at != bytes.size()) fail(std::to_string(bytes.size() - at) + " bytes after the last record");
  variables_ = std::move(loaded);
  ++changes_;
}

void VariableStore::SaveFile(const std::string &path) const {
  // Written whole into a file beside the store, flushed, then renamed over
  // it: a failed save leaves the old store as it was.
  const std::vector<uint8_t> bytes = Serialize();
  const std::string target = StoreTarget(path);
  // mkstemp replaces the X characters in place, so afterwards this string holds the real name.
  // Sharing the target's directory keeps both on one file system, which rename needs.
  std::string temporary = target + ".XXXXXX";
  const int fd = ::mkstemp(temporary.data());
  if (fd < 0) {
    throw VariableStoreError(path + ": cannot create " + temporary + ": " + std::strerror(errno));
  }
  // Copies errno's text first, since close and unlink may overwrite errno. It also closes fd, so
  // it only suits steps that fail while the descriptor is open.
  auto failed = [&](const char *step) {
    const std::string reason = std::strerror(errno);
    ::close(fd);
    ::unlink(temporary.c_str());
    return VariableStoreError(path + ": cannot save the variable store (" + step + " " + temporary +
                              ": " + reason + "); the old store is kept");
  };
  // mkstemp creates the file for its owner only. The permissions of the old store are carried
  // over, or 0644 is used when there is none.
  struct stat old {};
  ::fchmod(fd, ::stat(target.c_str(), &old) == 0 ? old.st_mode & 07777 : 0644);
  for (size_t done = 0; done < bytes.size();) {
    // write may take fewer bytes than asked, so the loop goes on from done; an interrupted call is
    // simply repeated.
    const ssize_t n = ::write(fd, bytes.data() + done, bytes.size() - done);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) throw failed("write");
    done += static_cast<size_t>(n);
  }
  // Flushed before the rename, so the store's name does not come to point at data that has not
  // reached the disk.
  if (::fsync(fd) != 0) throw failed("flush");
  // Handled without failed(), which would close the descriptor a second time.
  if (::close(fd) != 0) {
    ::unlink(temporary.c_str());
    throw VariableStoreError(path + ": cannot save the variable store (close " + temporary +
                             "); the old store is kept");
  }
  if (::rename(temporary.c_str(), target.c_str()) != 0) {
    const std::string reason = std::strerror(errno);
    ::unlink(temporary.c_str());
    throw VariableStoreError(path + ": cannot save the variable store (rename: " + reason +
                             "); the old store is kept");
  }
}

void VariableStore::LoadFile(const std::string &path) {
  std::vector<uint8_t> bytes;
  try {
    bytes = ReadHostFile(path, kMaxVariableStoreFileSize, "variable store");
  } catch (const HostFileError &e) {
    // Read errors are turned into the type Deserialize throws, so callers have one exception type
    // to catch for a store that cannot be loaded.
    throw VariableStoreError(e.what());
  }
  Deserialize(bytes, path);
}

// The snapshot gets the counter along with the list, so a new method that edits variables_ must
// raise changes_ as the others do.
void VariableStore::Save() { saved_.Save(variables_, changes_); }

void VariableStore::Restore() { saved_.Restore(variables_, changes_); }

}  // namespace corvane::sim::uefi
