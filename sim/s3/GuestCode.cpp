// SPDX-License-Identifier: BSD-2-Clause
#include "s3/GuestCode.h"

#include <fmt/format.h>

#include "core/SimError.h"

namespace corvane::sim::s3 {
namespace {

unsigned Width(Operand::Kind kind) {
  switch (kind) {
    case Operand::Kind::Imm16:
    case Operand::Kind::Abs16:
      return 2;
    case Operand::Kind::Imm64:
      return 8;
    default:
      return 4;
  }
}

}  // namespace

void GuestCode::Emit(std::initializer_list<uint8_t> opcode,
                     std::initializer_list<Operand> operands) {
  bytes_.insert(bytes_.end(), opcode.begin(), opcode.end());
  // A relative operand counts from the end of the whole instruction, including operands after it,
  // so the end is summed before any slot is added. Two opcode bytes with a Rel32 and an Imm32 at
  // offset 0 give end 10, although the Rel32 slot itself stops at 6.
  size_t end = bytes_.size();
  for (const Operand &o : operands) end += Width(o.kind);
  for (const Operand &o : operands) {
    fixups_.push_back({bytes_.size(), end, o});
    bytes_.insert(bytes_.end(), Width(o.kind), 0);
  }
}

void GuestCode::Label(const std::string &name) { labels_[name] = bytes_.size(); }

GuestAddress GuestCode::LabelAddress(const std::string &name) const {
  auto it = labels_.find(name);
  if (it == labels_.end()) throw SimError(fmt::format("guest code: no label {}", name));
  return base_ + it->second;
}

void GuestCode::Place(GuestMemory &memory) const {
  std::vector<uint8_t> code = bytes_;
  for (const Fixup &f : fixups_) {
    const Operand &o = f.operand;
    uint64_t value = o.label.empty() ? o.value : LabelAddress(o.label).value;
    switch (o.kind) {
      case Operand::Kind::Rel32: {
        // The unsigned difference wraps and the cast makes it a signed distance: target 0x1000
        // seen from 0x1010 gives -16, stored as 0xFFFFFFF0.
        int64_t delta = static_cast<int64_t>(value - (base_.value + f.instructionEnd));
        if (delta < INT32_MIN || delta > INT32_MAX)
          throw SimError(fmt::format("guest code: 0x{:x} is out of reach of 0x{:x}", value,
                                     base_.value + f.instructionEnd));
        value = static_cast<uint32_t>(delta);
        break;
      }
      case Operand::Kind::Abs16:
        if (value > 0xFFFF)
          throw SimError(fmt::format("guest code: 0x{:x} is not a 16-bit address", value));
        break;
      case Operand::Kind::Abs32:
        if (value > 0xFFFFFFFF)
          throw SimError(fmt::format("guest code: 0x{:x} is not a 32-bit address", value));
        break;
      default:
        break;
    }
    for (unsigned i = 0; i < Width(o.kind); ++i)
      code[f.at + i] = static_cast<uint8_t>(value >> (8 * i));
  }
  memory.WriteBytes(base_, code);
}

}  // namespace corvane::sim::s3
