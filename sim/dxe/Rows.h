// Protocol function tables of the DXE models as rows: each row names the
// member's offset, its UEFI name and the model's member function that serves
// it; a row without a function is a member the platform does not model, and
// a call to it stops the run naming it. Also the guest text helpers the
// models share.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "uefi/UefiPlatform.h"

namespace corvane::sim::dxe {

using sim::ServiceRow;

// Builds the table in guest memory; "EFI_HII_DATABASE_PROTOCOL." + row name
// is what the call log and messages show.
template <class Model, size_t N>
GuestAddress BuildRows(uefi::UefiPlatform &p, Model &model, const std::string &prefix,
                       uint64_t tableSize, const ServiceRow<Model> (&rows)[N]) {
  return p.BuildTable(tableSize, model, rows, prefix);
}

// A NUL-terminated UTF-16 string of the guest; throws past 64 Ki units.
std::u16string ReadText(GuestMemory &memory, GuestAddress at);
// A copy of text (with its NUL) in boot-services pool; null when the pool is full.
GuestAddress PoolText(uefi::UefiPlatform &p, std::u16string_view text);
// Where Progress points, as an index into the string at `start` of `length`
// units (the NUL counts); empty when it points elsewhere.
std::optional<size_t> ProgressIndex(uint64_t progress, GuestAddress start, size_t length);

}  // namespace corvane::sim::dxe
