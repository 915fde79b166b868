// SPDX-License-Identifier: BSD-2-Clause
#include "dxe/Ifr.h"

#include <fmt/format.h>

#include <cstring>

#include "core/Guid.h"
#include "dxe/HiiLayout.h"

namespace corvane::sim::dxe {

const EFI_GUID kFormLabelGuid = FORM_LABEL_GUID;

const char *QuestionKindName(QuestionKind kind) {
  switch (kind) {
    case QuestionKind::String:
      return "string";
    case QuestionKind::OneOf:
      return "one-of";
    case QuestionKind::Action:
      return "action";
    case QuestionKind::CheckBox:
      return "checkbox";
    case QuestionKind::Numeric:
      return "numeric";
  }
  return "?";
}

// A one-of or numeric keeps its size as a power of two in its flags: size bits of 2 give 1 << 2 =
// 4 bytes. A string of at most 20 characters takes 40 bytes, and an action stores nothing.
uint64_t IfrQuestion::width() const {
  switch (kind) {
    case QuestionKind::String:
      return uint64_t{maxSize} * 2;
    case QuestionKind::OneOf:
    case QuestionKind::Numeric:
      return uint64_t{1} << (oneOfFlags & ifr::kNumericSizeMask);
    case QuestionKind::CheckBox:
      return 1;
    case QuestionKind::Action:
      return 0;
  }
  return 0;
}

bool IfrQuestion::readOnly() const { return (flags & ifr::kFlagReadOnly) != 0; }

namespace {

// Used only in error texts. Opcodes without a name here read as "opcode", and the messages print
// the number beside it.
const char *OpName(uint8_t op) {
  switch (op) {
    case ifr::kForm:
      return "FORM";
    case ifr::kOneOf:
      return "ONE_OF";
    case ifr::kOneOfOption:
      return "ONE_OF_OPTION";
    case ifr::kAction:
      return "ACTION";
    case ifr::kFormSet:
      return "FORM_SET";
    case ifr::kString:
      return "STRING";
    case ifr::kVarStore:
      return "VARSTORE";
    case ifr::kEnd:
      return "END";
    case ifr::kGuid:
      return "GUID";
    case ifr::kCheckBox:
      return "CHECKBOX";
    case ifr::kNumeric:
      return "NUMERIC";
    default:
      return "opcode";
  }
}

// A view of one opcode whose offsets count from the opcode's first byte. Each accessor goes
// through Need before it touches the data, so a short record throws instead of reading into the
// next opcode.
class Reader {
 public:
  Reader(std::span<const uint8_t> op, size_t at) : op_(op), at_(at) {}
  uint8_t u8(size_t off) const { return op_[Need(off, 1)]; }
  uint16_t u16(size_t off) const {
    Need(off, 2);
    return static_cast<uint16_t>(op_[off] | (op_[off + 1] << 8));
  }
  // Little-endian: bytes 34 12 with width 2 give 0x1234. Each byte is widened before the shift,
  // because shifting an int by 32 or more is undefined. The width must not exceed 8.
  uint64_t number(size_t off, size_t width) const {
    Need(off, width);
    uint64_t v = 0;
    for (size_t i = 0; i < width; ++i) v |= uint64_t{op_[off + i]} << (8 * i);
    return v;
  }
  EFI_GUID guid(size_t off) const {
    Need(off, sizeof(EFI_GUID));
    EFI_GUID g;
    std::memcpy(&g, op_.data() + off, sizeof g);
    return g;
  }
  std::string ascii(size_t off) const {
    std::string s;
    // The text ends at a NUL or at the opcode's end, so a missing terminator is accepted. An
    // offset with no byte at all throws.
    for (size_t i = Need(off, 1); i < op_.size() && op_[i] != 0; ++i)
      s += static_cast<char>(op_[i]);
    return s;
  }

 private:
  size_t Need(size_t off, size_t n) const {
    if (off + n > op_.size()) {
      // Reading op_[0] here relies on ParseForms having refused opcodes shorter than 2 bytes.
      throw IfrError(
          fmt::format("{} (0x{:02x}) at offset {} has {} bytes, too short for its fields",
                      OpName(op_[0]), op_[0], at_, op_.size()));
    }
    return off;
  }
  std::span<const uint8_t> op_;
  size_t at_;
};

IfrQuestion Question(const Reader &r, QuestionKind kind, size_t at) {
  IfrQuestion q;
  q.kind = kind;
  q.at = at;
  q.prompt = r.u16(ifr::kPrompt);
  q.help = r.u16(ifr::kHelp);
  q.id = r.u16(ifr::kQuestionId);
  q.varStoreId = r.u16(ifr::kQuestionVarStore);
  q.varOffset = r.u16(ifr::kQuestionVarOffset);
  q.flags = r.u8(ifr::kQuestionFlags);
  // Fields that a kind does not carry are not read and keep their default of 0.
  if (kind == QuestionKind::OneOf || kind == QuestionKind::Numeric)
    q.oneOfFlags = r.u8(ifr::kOneOfFlags);
  if (kind == QuestionKind::String) {
    q.minSize = r.u8(ifr::kStringMinSize);
    q.maxSize = r.u8(ifr::kStringMaxSize);
  }
  return q;
}

// Tells how many bytes of an option's value to read. A string option holds a 2-byte string ID, not
// the text.
uint64_t OptionWidth(uint8_t type) {
  switch (type) {
    case ifr::kTypeNum8:
    case ifr::kTypeBoolean:
      return 1;
    case ifr::kTypeNum16:
    case ifr::kTypeString:
      return 2;
    case ifr::kTypeNum32:
      return 4;
    default:
      return 8;
  }
}

}  // namespace

std::vector<IfrFormSet> ParseForms(std::span<const uint8_t> package) {
  std::vector<IfrFormSet> sets;
  // What opened each scope still open: the opcode, and the question it is (if any).
  struct Scope {
    uint8_t op;
    bool question;
  };
  std::vector<Scope> scopes;
  // Points into the vectors inside sets, so it must be replaced or cleared whenever a form or form
  // set is added, as both cases below do.
  IfrForm *form = nullptr;
  // True from a question that opens a scope until the END that closes it.
  bool inQuestion = false;

  // Skips the package header; offsets in errors still count from the package's start.
  size_t at = 4;
  while (at < package.size()) {
    if (package.size() - at < 2) {
      throw IfrError(fmt::format("an opcode header at offset {} runs past the package's {} bytes",
                                 at, package.size()));
    }
    const uint8_t op = package[at];
    // The second header byte packs two values: the low seven bits are the length, the top bit says
    // a scope opens. 0x86 means 6 bytes and a scope.
    const size_t length = package[at + 1] & ifr::kLengthMask;
    const bool scope = (package[at + 1] & ifr::kScope) != 0;
    // The length includes the two header bytes. A length of 0 would also keep the loop on the same
    // opcode forever.
    if (length < 2) {
      throw IfrError(
          fmt::format("{} (0x{:02x}) at offset {} has length {}", OpName(op), op, at, length));
    }
    if (length > package.size() - at) {
      throw IfrError(
          fmt::format("{} (0x{:02x}) at offset {} with length {} runs past the "
                      "package's {} bytes",
                      OpName(op), op, at, length, package.size()));
    }
    const Reader r(package.subspan(at, length), at);
    bool isQuestion = false;
    switch (op) {
      case ifr::kFormSet: {
        IfrFormSet set;
        set.guid = r.guid(ifr::kFormSetGuid);
        set.title = r.u16(ifr::kFormSetTitle);
        set.help = r.u16(ifr::kFormSetHelp);
        const unsigned classes = r.u8(ifr::kFormSetFlags) & ifr::kFormSetClassCount;
        for (unsigned i = 0; i < classes; ++i)
          set.classGuids.push_back(r.guid(ifr::kFormSetClassGuids + 16 * i));
        sets.push_back(std::move(set));
        form = nullptr;
        break;
      }
      case ifr::kVarStore:
        if (sets.empty()) break;
        sets.back().varStores.push_back({r.guid(ifr::kVarStoreGuid), r.u16(ifr::kVarStoreId),
                                         r.u16(ifr::kVarStoreSize), r.ascii(ifr::kVarStoreName)});
        break;
      case ifr::kForm:
      case ifr::kFormMap:
        // A form needs a form set to belong to; one that comes earlier is skipped. A form map has
        // no title field here, so its title stays 0.
        if (sets.empty()) break;
        sets.back().forms.push_back(
            {r.u16(ifr::kFormId), op == ifr::kForm ? r.u16(ifr::kFormTitle) : uint16_t{0}, {}, {}});
        form = &sets.back().forms.back();
        break;
      case ifr::kString:
      case ifr::kOneOf:
      case ifr::kAction:
      case ifr::kCheckBox:
      case ifr::kNumeric: {
        // A question outside a form or nested in another question is dropped. isQuestion then
        // stays false, so its END does not close the outer question.
        if (form == nullptr || inQuestion) break;
        static constexpr struct {
          uint8_t op;
          QuestionKind kind;
        } kKinds[] = {{ifr::kString, QuestionKind::String},
                      {ifr::kOneOf, QuestionKind::OneOf},
                      {ifr::kAction, QuestionKind::Action},
                      {ifr::kCheckBox, QuestionKind::CheckBox},
                      {ifr::kNumeric, QuestionKind::Numeric}};
        for (const auto &k : kKinds)
          if (k.op == op) form->questions.push_back(Question(r, k.kind, at));
        isQuestion = true;
        break;
      }
      case ifr::kOneOfOption:
        // An option belongs to the latest question, but only while that question's scope is open.
        if (form != nullptr && inQuestion && !form->questions.empty() &&
            form->questions.back().kind == QuestionKind::OneOf) {
          const uint8_t type = r.u8(ifr::kOptionType);
          form->questions.back().options.push_back(
              {r.u16(ifr::kOptionText), r.u8(ifr::kOptionFlags), type,
               r.number(ifr::kOptionValue, OptionWidth(type))});
        }
        break;
      case ifr::kGuid:
        // The length is tested first, so a GUID opcode too short to be a label is passed over
        // instead of throwing.
        if (form != nullptr && length >= ifr::kLabelSize &&
            GuidEqual(r.guid(ifr::kGuidGuid), kFormLabelGuid) &&
            r.u8(ifr::kLabelExtend) == ifr::kLabelExtendCode) {
          form->labels.push_back(r.u16(ifr::kLabelNumber));
        }
        break;
      case ifr::kEnd: {
        if (scopes.empty()) {
          throw IfrError(fmt::format("END at offset {} closes no scope", at));
        }
        const Scope closed = scopes.back();
        scopes.pop_back();
        if (closed.question) inQuestion = false;
        if (closed.op == ifr::kForm || closed.op == ifr::kFormMap) form = nullptr;
        break;
      }
      default:
        break;
    }
    if (scope) {
      // Pushed after the switch so that the entry belongs to this opcode and its own END removes
      // it. Unknown opcodes are pushed too, which keeps the ENDs paired.
      scopes.push_back({op, isQuestion && !inQuestion});
      if (isQuestion) inQuestion = true;
    }
    at += length;
  }
  return sets;
}

}  // namespace corvane::sim::dxe
