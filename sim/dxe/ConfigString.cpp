// SPDX-License-Identifier: BSD-2-Clause
#include "dxe/ConfigString.h"

#include <fmt/format.h>

#include <algorithm>

#include "uefi/Utf16.h"

namespace corvane::sim::dxe {

namespace {

// Parses and builds HII configuration strings and moves data between them and a byte block.
// ParseConfig leads one Reader through the header and then element by element; a malformed part
// throws Failure, which ParseConfig turns into an error kept beside the elements already read.
// BlockToConfig and ConfigToBlock work from that result, so elements before a mistake are still
// checked, and ConfigToBlock can store them. Positions count UTF-16 units from the start of the
// string, and an element's position is that of its leading "&".
int HexValue(char16_t c) {
  if (c >= u'0' && c <= u'9') return c - u'0';
  if (c >= u'a' && c <= u'f') return c - u'a' + 10;
  if (c >= u'A' && c <= u'F') return c - u'A' + 10;
  return -1;
}

const char kDigits[] = "0123456789abcdef";

// Writes exactly the given number of digits, highest first, and drops higher bits: 0x1a with 4
// digits gives 001a.
void AppendHex(std::u16string &out, uint64_t value, int digits) {
  for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += kDigits[(value >> shift) & 15];
}

// Walks a configuration string from left to right; every field runs to the
// next "&" or the end.
class Reader {
 public:
  explicit Reader(std::u16string_view text) : text_(text) {}

  size_t at() const { return at_; }
  bool done() const { return at_ >= text_.size(); }
  // Moves the cursor only on a match, so a caller can still report what stands there after a
  // failure.
  bool Take(std::u16string_view word) {
    if (text_.substr(at_).substr(0, word.size()) != word) return false;
    at_ += word.size();
    return true;
  }
  // Stops on the "&" without consuming it, which is why the words taken after a field begin with
  // "&". The field may be empty.
  std::u16string_view Field() {
    const size_t end = std::min(text_.find(u'&', at_), text_.size());
    const std::u16string_view field = text_.substr(at_, end - at_);
    at_ = end;
    return field;
  }
  // What stands at the cursor, for messages: up to the next "=" or "&".
  std::string Word() const {
    // The search starts one past the cursor because the cursor usually stands on an "&" itself.
    // The result is cut to 24 units.
    const size_t end = std::min(text_.find_first_of(u"=&", at_ + 1), text_.size());
    return uefi::Utf16ToUtf8(text_.substr(at_, std::min<size_t>(end - at_ + 1, 24)));
  }

 private:
  std::u16string_view text_;
  size_t at_ = 0;
};

// True for an empty run as well; callers that need at least one digit check for that themselves.
bool AllHex(std::u16string_view digits) {
  return std::all_of(digits.begin(), digits.end(), [](char16_t c) { return HexValue(c) >= 0; });
}

std::string Shown(std::u16string_view field) {
  std::string text = uefi::Utf16ToUtf8(field.substr(0, 40));
  if (field.size() > 40) text += "…";
  return "\"" + text + "\"";
}

// Hex digits as bytes in string order (GUID, PATH).
std::vector<uint8_t> HexBytes(std::u16string_view digits) {
  std::vector<uint8_t> bytes;
  for (size_t i = 0; i + 1 < digits.size(); i += 2)
    bytes.push_back(static_cast<uint8_t>(HexValue(digits[i]) * 16 + HexValue(digits[i + 1])));
  return bytes;
}

// Thrown inside the parser and caught in ParseConfig, so it does not leave this file's public
// functions.
struct Failure {
  ConfigError error;
};

// Throws with progress 0, since it does not know which element it serves; Element puts the
// element's start in its place.
uint64_t Number(std::u16string_view field, const char *element, size_t at) {
  if (field.empty()) throw Failure{{0, fmt::format("{} at offset {}: no hex digits", element, at)}};
  if (!AllHex(field)) {
    throw Failure{
        {0, fmt::format("{} at offset {}: {} is not a hex number", element, at, Shown(field))}};
  }
  // Leading zeros do not count towards the 16 digits that fit 64 bits: eighteen zeros followed by
  // 10 is accepted as 0x10. For a field of zeros alone the search finds nothing, and min turns
  // that into the field's length.
  const size_t first = std::min(field.find_first_not_of(u'0'), field.size());
  if (field.size() - first > 16) {
    throw Failure{
        {0, fmt::format("{} at offset {}: {} does not fit 64 bits", element, at, Shown(field))}};
  }
  uint64_t value = 0;
  for (char16_t c : field) value = value * 16 + HexValue(c);
  return value;
}

// Requires GUID, NAME and PATH in this order. Its failures leave progress at 0, the start of the
// string, because no element has been reached. NAME and PATH may be empty.
ConfigHeader Header(Reader &r) {
  ConfigHeader h;
  if (!r.Take(u"GUID=")) throw Failure{{0, "the string does not start with GUID= (offset 0)"}};
  size_t at = r.at();
  std::u16string_view field = r.Field();
  if (field.size() != 32 || !AllHex(field)) {
    throw Failure{{0, fmt::format("GUID at offset {}: {} is not 32 hex digits", at, Shown(field))}};
  }
  const std::vector<uint8_t> guid = HexBytes(field);
  // The digits are the GUID's bytes in memory order, as ConfigHeaderText writes them, not the
  // usual printed form with its swapped fields.
  std::copy(guid.begin(), guid.end(), reinterpret_cast<uint8_t *>(&h.guid));

  at = r.at();
  if (!r.Take(u"&NAME=")) {
    throw Failure{{0, fmt::format("NAME= expected at offset {}, found {}", at, r.Word())}};
  }
  at = r.at();
  field = r.Field();
  if (field.size() % 4 != 0 || !AllHex(field)) {
    throw Failure{{0, fmt::format("NAME at offset {}: {} is not a run of 4-digit UTF-16 units", at,
                                  Shown(field))}};
  }
  // Each group of four digits is one UTF-16 unit, high digit first: 0041 becomes "A".
  for (size_t i = 0; i < field.size(); i += 4) {
    h.name += static_cast<char16_t>(Number(field.substr(i, 4), "NAME", at + i));
  }

  at = r.at();
  if (!r.Take(u"&PATH=")) {
    throw Failure{{0, fmt::format("PATH= expected at offset {}, found {}", at, r.Word())}};
  }
  at = r.at();
  field = r.Field();
  if (field.size() % 2 != 0 || !AllHex(field)) {
    throw Failure{
        {0, fmt::format("PATH at offset {}: {} is not a run of byte pairs", at, Shown(field))}};
  }
  h.path = HexBytes(field);
  h.end = r.at();
  return h;
}

// Reads one element and leaves the cursor at the "&" of the next or at the end. Every failure
// carries the element's own start as progress, however far into the element the mistake lies.
ConfigElement Element(Reader &r, ConfigKind kind) {
  ConfigElement e;
  e.at = r.at();
  auto fail = [&](std::string message) { return Failure{{e.at, std::move(message)}}; };
  auto number = [&](const char *element) {
    const size_t at = r.at();
    try {
      return Number(r.Field(), element, at);
    } catch (Failure &f) {
      // Changes the exception in flight through the reference, so the bare throw passes on the
      // corrected progress.
      f.error.progress = e.at;
      throw;
    }
  };

  if (!r.Take(u"&OFFSET=")) {
    throw fail(fmt::format("element at offset {}: \"{}\" where OFFSET= belongs", e.at + 1,
                           Reader(r).Word().substr(1)));
  }
  e.offset = number("OFFSET");
  size_t at = r.at();
  if (!r.Take(u"&WIDTH=")) {
    throw fail(
        fmt::format("WIDTH= expected at offset {}, found {}", at, r.done() ? "the end" : r.Word()));
  }
  at = r.at();
  e.width = number("WIDTH");
  if (e.width == 0) throw fail(fmt::format("WIDTH at offset {} is 0", at));
  // A request element ends after WIDTH; a VALUE behind it would be read as the next element and
  // refused for lacking OFFSET=.
  if (kind == ConfigKind::Request) return e;

  at = r.at();
  if (!r.Take(u"&VALUE=")) {
    throw fail(
        fmt::format("VALUE= expected at offset {}, found {}", at, r.done() ? "the end" : r.Word()));
  }
  at = r.at();
  const std::u16string_view digits = r.Field();
  if (digits.empty()) throw fail(fmt::format("VALUE at offset {}: no hex digits", at));
  if (!AllHex(digits)) {
    throw fail(fmt::format("VALUE at offset {}: {} is not a hex number", at, Shown(digits)));
  }
  // Fewer digits than WIDTH allows are accepted; ConfigToBlock fills the missing high bytes with
  // zeros.
  if (digits.size() > 2 * e.width) {
    throw fail(fmt::format("VALUE at offset {}: {} hex digits do not fit WIDTH {}", at,
                           digits.size(), e.width));
  }
  // The last two digits are the byte at OFFSET. Only the bytes the digits
  // reach are kept: WIDTH comes from the string and may be far larger than
  // any block, which ConfigToBlock finds before it writes.
  e.value.assign((digits.size() + 1) / 2, 0);
  for (size_t i = 0; i < digits.size(); ++i) {
    // Counting from the right puts the lowest digit in byte 0 even when the count is odd: 123
    // gives the bytes 23 01.
    const size_t fromEnd = digits.size() - 1 - i;
    e.value[fromEnd / 2] |= static_cast<uint8_t>(HexValue(digits[i]) << (fromEnd % 2 ? 4 : 0));
  }
  return e;
}

}  // namespace

// Does not throw Failure to the caller. When error is set, elements still holds those that were
// complete before the mistake, and callers rely on that.
ParsedConfig ParseConfig(std::u16string_view text, ConfigKind kind) {
  ParsedConfig parsed;
  Reader r(text);
  try {
    parsed.header = Header(r);
    while (!r.done()) parsed.elements.push_back(Element(r, kind));
  } catch (const Failure &f) {
    parsed.error = f.error;
  }
  return parsed;
}

std::u16string ConfigHeaderText(const EFI_GUID &guid, std::u16string_view name,
                                std::span<const uint8_t> path) {
  std::u16string text = u"GUID=";
  for (uint8_t b : std::span(reinterpret_cast<const uint8_t *>(&guid), sizeof guid))
    AppendHex(text, b, 2);
  text += u"&NAME=";
  for (char16_t c : name) AppendHex(text, c, 4);
  text += u"&PATH=";
  for (uint8_t b : path) AppendHex(text, b, 2);
  return text;
}

// Numbers up to 0xFFFF take 4 digits and larger ones 16, so 0x10000 becomes 0000000000010000.
std::u16string RequestElementText(uint64_t offset, uint64_t width) {
  std::u16string text = u"&OFFSET=";
  AppendHex(text, offset, offset > 0xFFFF ? 16 : 4);
  text += u"&WIDTH=";
  AppendHex(text, width, width > 0xFFFF ? 16 : 4);
  return text;
}

// The last byte comes first, the reverse of what Element does when it reads a value: the bytes 34
// 12 give 1234.
std::u16string ValueText(std::span<const uint8_t> bytes) {
  std::u16string text;
  for (auto b = bytes.rbegin(); b != bytes.rend(); ++b) AppendHex(text, *b, 2);
  return text;
}

BlockToConfigResult BlockToConfig(std::u16string_view request, std::span<const uint8_t> block) {
  BlockToConfigResult result;
  const ParsedConfig parsed = ParseConfig(request, ConfigKind::Request);
  std::u16string config(request.substr(0, parsed.header.end));
  for (size_t i = 0; i < parsed.elements.size(); ++i) {
    const ConfigElement &e = parsed.elements[i];
    // Subtracting avoids a sum that could wrap: OFFSET 0x10 with WIDTH 0xFFFFFFFFFFFFFFF8 would
    // add up to 8 and seem to fit. The first comparison keeps the subtraction from going below
    // zero.
    if (e.offset > block.size() || e.width > block.size() - e.offset) {
      result.status = EFI_DEVICE_ERROR;
      result.progress = e.at;
      result.message = fmt::format(
          "element at offset {}: OFFSET 0x{:x} and WIDTH 0x{:x} run past the {}-byte block",
          e.at + 1, e.offset, e.width, block.size());
      return result;
    }
    // Each element is copied as the caller spelled it, up to where the next one starts; before a
    // syntax error, the last good element ends where the bad one begins.
    const size_t end = i + 1 < parsed.elements.size()
                           ? parsed.elements[i + 1].at
                           : (parsed.error ? parsed.error->progress : request.size());
    config += request.substr(e.at, end - e.at);
    config += u"&VALUE=";
    config += ValueText(block.subspan(e.offset, e.width));
  }
  // Looked at only after the loop, so an earlier element that runs past the block is reported
  // before a later syntax error.
  if (parsed.error) {
    result.status = EFI_INVALID_PARAMETER;
    result.progress = parsed.error->progress;
    result.message = parsed.error->message;
    return result;
  }
  result.config = std::move(config);
  result.progress = request.size();
  return result;
}

ConfigToBlockResult ConfigToBlock(std::u16string_view response, std::span<uint8_t> block,
                                  uint64_t &blockSize) {
  ConfigToBlockResult result;
  const ParsedConfig parsed = ParseConfig(response, ConfigKind::Response);
  uint64_t needed = 0;
  for (const ConfigElement &e : parsed.elements) {
    // An unsigned sum that wrapped is smaller than OFFSET. This pass finishes before anything is
    // written, so an overflow leaves the block as it was.
    const uint64_t end = e.offset + e.width;
    if (end < e.offset) {
      result.status = EFI_INVALID_PARAMETER;
      result.progress = e.at;
      result.message = fmt::format("element at offset {}: OFFSET and WIDTH overflow", e.at + 1);
      return result;
    }
    needed = std::max(needed, end);
  }
  // Both sizes matter: blockSize is what the caller claims, while block may be empty when only the
  // size is asked for.
  if (needed > blockSize || needed > block.size()) {
    result.status = EFI_BUFFER_TOO_SMALL;
    result.message =
        fmt::format("the string needs a block of {} bytes, the block has {}", needed, blockSize);
    blockSize = needed;
    return result;
  }
  for (const ConfigElement &e : parsed.elements) {
    // Stores the value low byte first and clears the rest of WIDTH: WIDTH 4 with VALUE 1234 writes
    // 34 12 00 00. Where elements overlap, the later one wins.
    std::copy(e.value.begin(), e.value.end(), block.begin() + e.offset);
    std::fill(block.begin() + e.offset + e.value.size(), block.begin() + e.offset + e.width, 0);
  }
  if (parsed.error) {
    result.status = EFI_INVALID_PARAMETER;
    result.progress = parsed.error->progress;
    result.message = parsed.error->message;
    return result;
  }
  // On success blockSize becomes the index of the last byte covered, not a length. A string
  // without elements leaves it unchanged, which also keeps the subtraction from wrapping.
  if (needed != 0) blockSize = needed - 1;
  result.progress = response.size();
  return result;
}

}  // namespace corvane::sim::dxe
