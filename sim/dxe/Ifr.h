// SPDX-License-Identifier: BSD-2-Clause
// The forms of a forms package, read from its IFR opcodes the way a form
// browser reads them: form sets with their varstores, forms, and in each form
// its questions (string, one-of with its options, action, check box,
// numeric) and labels, in the order the opcodes give them. Opcodes the
// browser has no use for are skipped by their length, scopes they open
// included.
#pragma once

#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "Base.h"

namespace corvane::sim::dxe {

struct IfrOption {
  uint16_t text = 0;
  uint8_t flags = 0;
  uint8_t type = 0;
  uint64_t value = 0;
};

enum class QuestionKind { String, OneOf, Action, CheckBox, Numeric };
const char *QuestionKindName(QuestionKind kind);  // "string", "one-of", "action", ...

struct IfrQuestion {
  QuestionKind kind = QuestionKind::String;
  size_t at = 0;  // offset of the opcode in the package
  uint16_t prompt = 0, help = 0, id = 0, varStoreId = 0, varOffset = 0;
  uint8_t flags = 0;
  uint8_t minSize = 0, maxSize = 0;  // string: characters
  uint8_t oneOfFlags = 0;
  std::vector<IfrOption> options;
  // Bytes the question takes in its varstore (string: 2 per character).
  uint64_t width() const;
  bool readOnly() const;
};

struct IfrForm {
  uint16_t id = 0;
  uint16_t title = 0;
  std::vector<IfrQuestion> questions;
  std::vector<uint16_t> labels;
};

struct IfrVarStore {
  EFI_GUID guid{};
  uint16_t id = 0;
  uint16_t size = 0;
  std::string name;
};

struct IfrFormSet {
  EFI_GUID guid{};
  uint16_t title = 0, help = 0;
  std::vector<EFI_GUID> classGuids;
  std::vector<IfrVarStore> varStores;
  std::vector<IfrForm> forms;
};

class IfrError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Reads a forms package (with its 4-byte package header). Throws IfrError
// naming the opcode and offset of a length of 0, an opcode running past the
// package, a record too short for its fields, or an END that closes nothing.
std::vector<IfrFormSet> ParseForms(std::span<const uint8_t> package);

extern const EFI_GUID kFormLabelGuid;

}  // namespace corvane::sim::dxe
