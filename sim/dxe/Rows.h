// What the DXE models share. Their protocol function tables are rows (built
// with ServiceTables::Build): each row names the member's offset, its
// UEFI name and the model's member function that serves it; a row without a
// function is a member the platform does not model, and a call to it stops
// the run naming it. Also the guest text helpers.
#pragma once

#include <optional>
#include <span>
#include <string>
#include <vector>

#include "uefi/UefiPlatform.h"

namespace corvane::sim::dxe {

using sim::ServiceRow;

// A copy of text (with its NUL) in boot-services pool; null when the pool is full.
GuestAddress PoolText(uefi::UefiPlatform &p, std::u16string_view text);
// Writes text and its NUL at `at`, (size + 1) * 2 bytes.
void WriteText(GuestMemory &memory, GuestAddress at, std::u16string_view text);
// Where Progress points, as an index into the string at `start` of `length`
// units (the NUL counts); empty when it points elsewhere.
std::optional<size_t> ProgressIndex(uint64_t progress, GuestAddress start, size_t length);

}  // namespace corvane::sim::dxe
