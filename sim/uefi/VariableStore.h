// SPDX-License-Identifier: BSD-2-Clause
// The UEFI variable store behind GetVariable, SetVariable and
// GetNextVariableName. Variables are keyed by vendor GUID and UTF-16 name and
// enumerate in the order they were first created. The non-volatile ones can be
// saved to a file and loaded again, so a later simulated boot sees what an
// earlier one stored.
//
// File format (all integers little-endian):
//   8 bytes  magic "CVVARS\x01\n"
//   4 bytes  number of records
//   per record:
//     16 bytes vendor GUID (as EFI_GUID lays it out)
//     4 bytes  attributes
//     4 bytes  name length in UTF-16 units, without the terminating NUL
//     4 bytes  data length in bytes
//     name (UTF-16LE, no NUL), then data
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "Uefi/UefiSpec.h"
#include "core/Guid.h"
#include "core/SavedCopy.h"

namespace corvane::sim::uefi {

// The largest variable SetVariable takes, in bytes.
inline constexpr uint64_t kMaxVariableSize = 64 * 1024;

// What the store holds at most, counted as names (UTF-16 with the NUL) and
// data: a write that would need more fails with EFI_OUT_OF_RESOURCES, as a
// platform's flash store does when it is full.
inline constexpr uint64_t kDefaultVariableStoreSize = 256 * 1024;
inline constexpr uint64_t kMaxVariableStoreSize = 16ull << 20;  // the largest capacity allowed

// The largest store file load reads.
inline constexpr uint64_t kMaxVariableStoreFileSize = 64ull << 20;

class VariableStoreError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

struct Variable {
  EFI_GUID vendor{};
  std::u16string name;
  uint32_t attributes = 0;
  std::vector<uint8_t> data;
};

class VariableStore {
 public:
  explicit VariableStore(uint64_t capacity = kDefaultVariableStoreSize) : capacity_(capacity) {}

  uint64_t capacity() const { return capacity_; }
  // The bytes of names and data held, as the capacity counts them.
  uint64_t used() const;

  // GetVariable: on EFI_BUFFER_TOO_SMALL, dataSize is set to the size needed.
  // A null data pointer is accepted only to ask for the size.
  EFI_STATUS Get(const std::u16string &name, const EFI_GUID &vendor, uint32_t *attributes,
                 uint64_t &dataSize, uint8_t *data) const;
  // SetVariable: creates, replaces, appends to (EFI_VARIABLE_APPEND_WRITE) or
  // deletes (attributes 0 or no data) a variable. EFI_OUT_OF_RESOURCES, with
  // nothing changed, when the result would not fit the capacity.
  EFI_STATUS Set(const std::u16string &name, const EFI_GUID &vendor, uint32_t attributes,
                 std::span<const uint8_t> data);
  // GetNextVariableName: name and vendor in, the next variable's out. An empty
  // name starts the walk; EFI_NOT_FOUND ends it. On EFI_BUFFER_TOO_SMALL,
  // nameBytes is the size needed (in bytes, with the NUL).
  EFI_STATUS Next(std::u16string &name, EFI_GUID &vendor, uint64_t &nameBytes) const;

  // Stores v in place of any variable of its name and vendor, whatever that
  // one's attributes (the new one enumerates last), even with no data, which
  // set takes as a delete. The attributes and the capacity are checked as set
  // checks them (an append bit is dropped); EFI_INVALID_PARAMETER,
  // EFI_UNSUPPORTED or EFI_OUT_OF_RESOURCES, with nothing changed, for what
  // set would refuse or for attributes 0.
  EFI_STATUS Put(Variable v);

  const Variable *Find(const std::u16string &name, const EFI_GUID &vendor) const;
  const std::vector<Variable> &variables() const { return variables_; }

  // Saves the non-volatile variables that have data (a record has): whole,
  // or not at all (the old file stays). A store reached through a symbolic
  // link is written where the link points, and the link stays. Throws
  // VariableStoreError naming the file.
  void SaveFile(const std::string &path) const;
  // Replaces the contents with a saved store of at most
  // kMaxVariableStoreFileSize bytes; one saved with a larger capacity loads
  // whole, and only later writes find the store full. Throws
  // VariableStoreError naming the file and the offset of anything malformed.
  void LoadFile(const std::string &path);
  std::vector<uint8_t> Serialize() const;
  void Deserialize(std::span<const uint8_t> bytes, const std::string &origin);

  // A platform snapshot's part: Restore gives back what Save saw, copying
  // only when something changed since.
  void Save();
  void Restore();

 private:
  // Whether replacing `before` bytes of names and data by `after` still fits.
  bool Fits(uint64_t before, uint64_t after) const;

  uint64_t capacity_;
  std::vector<Variable> variables_;
  uint64_t changes_ = 0;  // every change of variables_ adds one
  SavedCopy<std::vector<Variable>> saved_;
};

}  // namespace corvane::sim::uefi
