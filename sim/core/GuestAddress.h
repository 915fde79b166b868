// SPDX-License-Identifier: BSD-2-Clause
// A physical address in the simulated machine (identity-mapped, so it is also
// the virtual address the guest uses). A distinct type so that guest addresses
// are never mixed up with host pointers, sizes or plain numbers.
#pragma once

#include <compare>
#include <cstdint>
#include <string>

namespace corvane::sim {

struct GuestAddress {
  uint64_t value = 0;

  constexpr GuestAddress() = default;
  constexpr explicit GuestAddress(uint64_t v) : value(v) {}

  constexpr bool isNull() const { return value == 0; }
  constexpr explicit operator bool() const { return value != 0; }
  constexpr GuestAddress operator+(uint64_t offset) const { return GuestAddress(value + offset); }
  constexpr GuestAddress operator-(uint64_t offset) const { return GuestAddress(value - offset); }
  constexpr uint64_t operator-(GuestAddress other) const { return value - other.value; }
  constexpr GuestAddress &operator+=(uint64_t offset) {
    value += offset;
    return *this;
  }
  constexpr auto operator<=>(const GuestAddress &) const = default;
};

// "0x1f40"
std::string ToString(GuestAddress address);

}  // namespace corvane::sim
