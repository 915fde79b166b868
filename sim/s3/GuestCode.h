// SPDX-License-Identifier: BSD-2-Clause
// A few bytes of x86 machine code that a platform model places in guest
// memory: the routines that change the processor's mode (the real-mode
// transfer, the 32-bit SMM resume code's way back to long mode) have to run
// on the emulated processor itself. Each instruction is one Emit() of its
// opcode bytes and operands, with the assembly beside it; labels and the
// addresses that refer to them are filled in by Place().
#pragma once

#include <cstdint>
#include <initializer_list>
#include <map>
#include <string>
#include <vector>

#include "core/GuestAddress.h"
#include "core/GuestMemory.h"

namespace corvane::sim::s3 {

struct Operand {
  enum class Kind { Imm16, Imm32, Imm64, Abs16, Abs32, Rel32 } kind;
  uint64_t value = 0;  // an immediate, or a fixed target address
  std::string label;   // a target by label (then value is unused)
};

inline Operand Imm16(uint16_t v) { return {Operand::Kind::Imm16, v, {}}; }
inline Operand Imm32(uint32_t v) { return {Operand::Kind::Imm32, v, {}}; }
inline Operand Imm64(uint64_t v) { return {Operand::Kind::Imm64, v, {}}; }
// The address of a label, or a fixed address, as 16 or 32 bits.
inline Operand Abs16(std::string label) { return {Operand::Kind::Abs16, 0, std::move(label)}; }
inline Operand Abs32(std::string label) { return {Operand::Kind::Abs32, 0, std::move(label)}; }
inline Operand Abs32(GuestAddress a) { return {Operand::Kind::Abs32, a.value, {}}; }
// A displacement from the end of the instruction (RIP-relative addressing).
inline Operand Rel32(std::string label) { return {Operand::Kind::Rel32, 0, std::move(label)}; }
inline Operand Rel32(GuestAddress a) { return {Operand::Kind::Rel32, a.value, {}}; }

class GuestCode {
 public:
  explicit GuestCode(GuestAddress base) : base_(base) {}

  GuestAddress base() const { return base_; }
  const std::vector<uint8_t> &bytes() const { return bytes_; }

  void Emit(std::initializer_list<uint8_t> opcode, std::initializer_list<Operand> operands = {});
  void Label(const std::string &name);
  GuestAddress LabelAddress(const std::string &name) const;

  // Resolves every reference and writes the code at its base.
  void Place(GuestMemory &memory) const;

 private:
  struct Fixup {
    size_t at;
    size_t instructionEnd;
    Operand operand;
  };

  GuestAddress base_;
  std::vector<uint8_t> bytes_;
  std::map<std::string, size_t> labels_;
  std::vector<Fixup> fixups_;
};

}  // namespace corvane::sim::s3
