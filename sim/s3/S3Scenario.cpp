// SPDX-License-Identifier: BSD-2-Clause
#include "s3/S3Scenario.h"

#include <charconv>
#include <fmt/format.h>
#include <fmt/ranges.h>
#include <nlohmann/json.hpp>
#include <set>

#include "Guid/S3Resume.h"
#include "sleep-resume/S3ResumeRecords.h"
#include "core/Guid.h"
#include "image/HostFile.h"

namespace corvane::sim::s3 {
namespace {

using nlohmann::json;

// Reads a JSON scenario into an S3Scenario and is strict about it: unknown keys, wrong types and
// numbers too wide for their field throw a ScenarioError that gives the key's path. LoadScenario
// reads the file, ParseScenarioText checks depth and syntax, and ParseScenario starts from
// DefaultScenario and passes each section to its own reader. Keys left out keep their defaults.
// One table of standard boxes serves the parser, the default layout and the lookups by GUID and by
// enumerator.
struct StandardBoxRow {
  StandardBox box;
  const char *name;
  EFI_GUID guid;
};

// The rows must stay in the order of the StandardBox enumerators, counted from zero, because
// StandardBoxName uses the enumerator as an index. The same order decides the slots of the
// standard layout.
constexpr StandardBoxRow kStandardBoxes[] = {
    {StandardBox::AcpiS3Pointer, "acpi_s3_pointer", ACPI_S3_POINTER_GUID},
    {StandardBox::AcpiS3Context, "acpi_s3_context", ACPI_S3_CONTEXT_BOX_GUID},
    {StandardBox::ExecutorPointer, "executor_pointer", EXECUTOR_POINTER_BOX_GUID},
    {StandardBox::ExecutorContext, "executor_context", EXECUTOR_CONTEXT_BOX_GUID},
};

// A value as an error message quotes it: at most a short prefix, so that a
// huge or deeply nested value costs one line.
std::string Shown(const json &value) {
  constexpr size_t kShown = 40;
  // Invalid UTF-8 is replaced because a strict dump would throw the library's own exception in
  // place of the message being built.
  std::string text = value.dump(-1, ' ', false, json::error_handler_t::replace);
  if (text.size() > kShown) text = text.substr(0, kShown) + "...";
  return text;
}

// Never returns, so the code after a failed check does not run. GuidOf relies on this when it
// dereferences its optional.
[[noreturn]] void Fail(const std::string &key, const std::string &what) {
  throw ScenarioError(fmt::format("{}: {}", key, what));
}

// Only the keys named may appear: a misspelt key is an error, not a default.
void OnlyKeys(const json &object, const std::string &key,
              std::initializer_list<const char *> keys) {
  // The section readers call this first, so their later contains and index calls are known to work
  // on an object.
  if (!object.is_object()) Fail(key, "expected an object");
  std::set<std::string> known(keys.begin(), keys.end());
  for (const auto &[name, value] : object.items()) {
    if (!known.count(name)) {
      // The top level passes an empty key, so a stray name stands alone there; inside a section it
      // gets a prefix, as in "facs.adress".
      Fail(key.empty() ? name : key + "." + name,
           fmt::format("unknown key (expected one of: {})", fmt::join(keys, ", ")));
    }
  }
}

// A number, given as a JSON integer or as a string in decimal or 0x hexadecimal.
uint64_t Number(const json &value, const std::string &key, unsigned bits) {
  uint64_t n = 0;
  if (value.is_number_unsigned()) {
    n = value.get<uint64_t>();
  } else if (value.is_number_integer()) {
    // The JSON parser stores non-negative integers as unsigned, so a parsed integer that gets this
    // far is below zero.
    Fail(key, fmt::format("{} is negative", Shown(value)));
  } else if (value.is_string()) {
    std::string text = value.get<std::string>();
    std::string_view digits = text;
    int base = 10;
    if (digits.starts_with("0x") || digits.starts_with("0X")) {
      base = 16;
      digits.remove_prefix(2);
    }
    // from_chars accepts no 0x prefix, hence its removal above. It also stops quietly at the first
    // foreign character, so the end is compared: "12ab" fails, as do a bare "0x" and a number
    // beyond 64 bits.
    auto [end, ec] = std::from_chars(digits.data(), digits.data() + digits.size(), n, base);
    if (digits.empty() || ec != std::errc() || end != digits.data() + digits.size())
      Fail(key, fmt::format("{} is not a number (decimal or 0x hex)", Shown(text)));
  } else {
    Fail(key, fmt::format("{} is not a number", Shown(value)));
  }
  // The width is tested first because shifting a 64-bit value by 64 is undefined. For 8 bits, 255
  // passes, while 256 leaves 1 after the shift and is refused.
  if (bits < 64 && n >> bits != 0)
    Fail(key, fmt::format("0x{:x} does not fit in {} bits", n, bits));
  return n;
}

bool Bool(const json &value, const std::string &key) {
  if (!value.is_boolean()) Fail(key, fmt::format("{} is not true or false", Shown(value)));
  return value.get<bool>();
}

std::string String(const json &value, const std::string &key) {
  if (!value.is_string()) Fail(key, fmt::format("{} is not a string", Shown(value)));
  return value.get<std::string>();
}

// A GUID in registry format, or the short name of a standard box.
EFI_GUID GuidOf(const json &value, const std::string &key) {
  std::string text = String(value, key);
  // Box names are tried before the GUID format and must match exactly, including case.
  for (const StandardBoxRow &row : kStandardBoxes) {
    if (text == row.name) return row.guid;
  }
  std::optional<EFI_GUID> guid = ParseGuid(text);
  if (!guid) {
    Fail(key,
         fmt::format("{} is neither a GUID (8-4-4-4-12 hex digits) nor a standard box name",
                     Shown(text)));
  }
  return *guid;
}

// Bytes as a hexadecimal string ("0011AAFF", blanks allowed) or a number (its
// eight little-endian bytes).
std::vector<uint8_t> Data(const json &value, const std::string &key) {
  std::vector<uint8_t> bytes;
  if (value.is_string()) {
    std::string hex;
    // Blanks go before the digits are paired, so "00 11" and "0 011" give the same two bytes.
    // Other white space is kept and fails as a digit below.
    for (char c : value.get<std::string>()) {
      if (c != ' ') hex.push_back(c);
    }
    if (hex.size() % 2 != 0) Fail(key, "a hex string needs two digits per byte");
    for (size_t i = 0; i < hex.size(); i += 2) {
      uint8_t byte = 0;
      auto [end, ec] = std::from_chars(hex.data() + i, hex.data() + i + 2, byte, 16);
      // Without the check of end, "1G" would be read as the byte 1, since parsing stops at the G
      // without an error.
      if (ec != std::errc() || end != hex.data() + i + 2)
        Fail(key, fmt::format("\"{}\" is not a hex byte", hex.substr(i, 2)));
      bytes.push_back(byte);
    }
    return bytes;
  }
  uint64_t n = Number(value, key, 64);
  // The lowest byte comes first and the length is fixed: 0x1234 gives 34 12 and then six zero
  // bytes.
  for (int i = 0; i < 8; ++i) bytes.push_back(static_cast<uint8_t>(n >> (8 * i)));
  return bytes;
}

LockBoxSpec LockBox(const json &value, const std::string &key) {
  LockBoxSpec box;
  if (value.is_string()) {
    std::string name = value.get<std::string>();
    // A plain string is the short form: "free" leaves the slot without a GUID, and other text must
    // name the box, with the remaining fields at their defaults.
    if (name == "free") return box;
    box.guid = GuidOf(value, key);
    return box;
  }
  OnlyKeys(value, key, {"guid", "from", "copy", "size", "in_place", "data"});
  if (value.contains("guid")) box.guid = GuidOf(value["guid"], key + ".guid");
  if (value.contains("from")) box.from = Number(value["from"], key + ".from", 64);
  if (value.contains("copy")) box.copy = Number(value["copy"], key + ".copy", 64);
  if (value.contains("size"))
    box.size = static_cast<uint32_t>(Number(value["size"], key + ".size", 32));
  if (value.contains("in_place")) box.inPlace = Bool(value["in_place"], key + ".in_place");
  if (value.contains("data")) box.data = Data(value["data"], key + ".data");
  // A missing or zero size is accepted without a GUID, so an unused slot can be written as an
  // object; a size of 16 alone is refused.
  if (!box.guid && box.size.value_or(0) != 0) Fail(key, "a used slot needs a \"guid\"");
  return box;
}

std::vector<LockBoxSpec> StandardLockBoxes() {
  std::vector<LockBoxSpec> boxes;
  for (const StandardBoxRow &row : kStandardBoxes) {
    LockBoxSpec box;
    box.guid = row.guid;
    boxes.push_back(box);
  }
  return boxes;
}

std::vector<LockBoxSpec> LockBoxes(const json &value) {
  if (value.is_string() && value.get<std::string>() == "standard") return StandardLockBoxes();
  if (!value.is_array()) Fail("lock_boxes", "expected \"standard\" or a list of boxes");
  // Checked before the boxes are read, so a list that is too long fails on its count and not on
  // some entry in it. A shorter list is accepted.
  if (value.size() > LOCK_BOX_SLOT_COUNT) {
    Fail("lock_boxes",
         fmt::format("{} boxes do not fit in the {} slots", value.size(), LOCK_BOX_SLOT_COUNT));
  }
  std::vector<LockBoxSpec> boxes;
  for (size_t i = 0; i < value.size(); ++i)
    boxes.push_back(LockBox(value[i], fmt::format("lock_boxes[{}]", i)));
  return boxes;
}

FacsSpec Facs(const json &value) {
  OnlyKeys(value, "facs",
           {"address", "signature", "version", "flags", "ospm_flags", "waking_vector",
            "x_waking_vector"});
  // Starts from the default table, so a section that names one key changes that field and no
  // other.
  FacsSpec facs = DefaultScenario().facs.value();
  if (value.contains("address")) facs.address = Number(value["address"], "facs.address", 32);
  if (value.contains("signature")) {
    facs.signature = String(value["signature"], "facs.signature");
    // The size is in bytes, so a character outside ASCII takes up more than one of the four.
    if (facs.signature.size() != 4) Fail("facs.signature", "expected 4 characters");
  }
  if (value.contains("version"))
    facs.version = static_cast<uint8_t>(Number(value["version"], "facs.version", 8));
  if (value.contains("flags"))
    facs.flags = static_cast<uint32_t>(Number(value["flags"], "facs.flags", 32));
  if (value.contains("ospm_flags"))
    facs.ospmFlags = static_cast<uint32_t>(Number(value["ospm_flags"], "facs.ospm_flags", 32));
  if (value.contains("waking_vector")) {
    facs.wakingVector =
        static_cast<uint32_t>(Number(value["waking_vector"], "facs.waking_vector", 32));
  }
  if (value.contains("x_waking_vector"))
    facs.xWakingVector = Number(value["x_waking_vector"], "facs.x_waking_vector", 64);
  return facs;
}

SmmSpec Smm(const json &value) {
  OnlyKeys(value, "smm",
           {"signature", "regions", "access_ppi", "communication_ppi", "communicate_status"});
  SmmSpec smm;
  if (value.contains("signature")) {
    std::string text = String(value["signature"], "smm.signature");
    if (text.size() != 8) Fail("smm.signature", fmt::format("{} is not 8 characters", Shown(text)));
    smm.signature = 0;
    // Shifts the last character in first, which leaves text[0] in the lowest byte: "ABCDEFGH"
    // becomes 0x4847464544434241. The cast stops a char above 0x7F from being sign-extended over
    // the bytes already placed. SignatureText does the reverse.
    for (int i = 7; i >= 0; --i) smm.signature = smm.signature << 8 | static_cast<uint8_t>(text[i]);
  }
  if (value.contains("regions"))
    smm.regions = static_cast<uint32_t>(Number(value["regions"], "smm.regions", 16));
  if (value.contains("access_ppi")) smm.accessPpi = Bool(value["access_ppi"], "smm.access_ppi");
  if (value.contains("communication_ppi"))
    smm.communicationPpi = Bool(value["communication_ppi"], "smm.communication_ppi");
  if (value.contains("communicate_status"))
    smm.communicateStatus = Number(value["communicate_status"], "smm.communicate_status", 64);
  return smm;
}

ExecutorSpec Executor(const json &value) {
  OnlyKeys(value, "executor", {"return_status", "writes_real_mode_transfer"});
  ExecutorSpec executor;
  // The full 64 bits are allowed because an EFI error status has its top bit set; such a value can
  // be written as a hex string.
  if (value.contains("return_status"))
    executor.returnStatus = Number(value["return_status"], "executor.return_status", 64);
  if (value.contains("writes_real_mode_transfer")) {
    executor.writesRealModeTransfer =
        Bool(value["writes_real_mode_transfer"], "executor.writes_real_mode_transfer");
  }
  return executor;
}

ApicSpec Apic(const json &value) {
  OnlyKeys(value, "apic", {"mode", "id", "initial_id", "family", "delivery_pending_reads"});
  ApicSpec apic;
  if (value.contains("mode")) {
    std::string mode = String(value["mode"], "apic.mode");
    if (mode == "xapic") {
      apic.mode = ApicMode::XApic;
    } else if (mode == "x2apic") {
      apic.mode = ApicMode::X2Apic;
    } else {
      Fail("apic.mode", fmt::format("{}: expected \"xapic\" or \"x2apic\"", Shown(mode)));
    }
  }
  if (value.contains("id")) apic.id = static_cast<uint32_t>(Number(value["id"], "apic.id", 32));
  // Stays unset when the key is absent, which lets ConfigureProcessor fall back to the APIC ID.
  if (value.contains("initial_id"))
    apic.initialId = static_cast<uint32_t>(Number(value["initial_id"], "apic.initial_id", 32));
  // Four bits is the width of the field that ConfigureProcessor fills in CPUID leaf 1, so 15 is
  // the highest family accepted.
  if (value.contains("family"))
    apic.family = static_cast<uint32_t>(Number(value["family"], "apic.family", 4));
  if (value.contains("delivery_pending_reads")) {
    apic.deliveryPendingReads = static_cast<uint32_t>(
        Number(value["delivery_pending_reads"], "apic.delivery_pending_reads", 16));
  }
  return apic;
}

}  // namespace

S3Scenario DefaultScenario() {
  S3Scenario s;
  s.lockBoxes = StandardLockBoxes();
  // Facs takes this value without a check of its own, so a default scenario without a FACS would
  // make every "facs" section throw.
  s.facs = FacsSpec{};
  return s;
}

std::optional<StandardBox> StandardBoxOf(const EFI_GUID &guid) {
  for (const StandardBoxRow &row : kStandardBoxes) {
    if (GuidEqual(row.guid, guid)) return row.box;
  }
  return std::nullopt;
}

const char *StandardBoxName(StandardBox box) {
  // The index is not checked, so each enumerator needs its row in the table.
  return kStandardBoxes[static_cast<size_t>(box)].name;
}

S3Scenario ParseScenario(const json &value) {
  OnlyKeys(value, "",
           {"lock_boxes", "lock_box_signature", "facs", "smm", "executor", "apic", "pool_fails",
            "interrupts"});
  S3Scenario s = DefaultScenario();
  if (value.contains("lock_boxes")) s.lockBoxes = LockBoxes(value["lock_boxes"]);
  if (value.contains("lock_box_signature"))
    s.lockBoxSignature = Bool(value["lock_box_signature"], "lock_box_signature");
  if (value.contains("facs")) {
    // A missing key keeps the default FACS, null takes it away, and an object adjusts it.
    s.facs = value["facs"].is_null() ? std::nullopt : std::optional(Facs(value["facs"]));
  }
  if (value.contains("smm")) {
    // Even an empty object turns SMM on, with the defaults of SmmSpec; null turns it off.
    s.smm = value["smm"].is_null() ? std::nullopt : std::optional(Smm(value["smm"]));
  }
  if (value.contains("executor")) s.executor = Executor(value["executor"]);
  if (value.contains("apic")) s.apic = Apic(value["apic"]);
  if (value.contains("pool_fails")) s.poolFails = Bool(value["pool_fails"], "pool_fails");
  if (value.contains("interrupts")) s.interrupts = Bool(value["interrupts"], "interrupts");
  return s;
}

S3Scenario ParseScenarioText(const std::string &text) {
  // A scenario is a few levels deep; a value nested deeper is refused while
  // it is read, before it costs the parser or a message its depth.
  const json::parser_callback_t depthLimit = [](int depth, json::parse_event_t, json &) {
    // Throwing ends the parse at once, whereas returning false would only drop this value and read
    // on. The exception passes through json::parse, whose last argument silences just its own
    // errors.
    if (depth > kMaxScenarioDepth)
      throw ScenarioError(fmt::format("nested deeper than {} levels", kMaxScenarioDepth));
    return true;
  };
  // With exceptions off, a syntax error comes back as a discarded value and is turned into a
  // ScenarioError, so callers need not know the library's exception types.
  json value = json::parse(text, depthLimit, false);
  if (value.is_discarded()) throw ScenarioError("not valid JSON");
  return ParseScenario(value);
}

S3Scenario LoadScenario(const std::string &path) {
  std::vector<uint8_t> bytes;
  try {
    bytes = ReadHostFile(path, kMaxScenarioFileSize, "scenario");
  } catch (const HostFileError &e) {
    // Read failures change type here, so a caller of LoadScenario can catch ScenarioError for a
    // bad file and bad content alike.
    throw ScenarioError(e.what());
  }
  try {
    return ParseScenarioText(std::string(bytes.begin(), bytes.end()));
  } catch (const ScenarioError &e) {
    // Puts the path in front, so a message reads as file, key and reason: "s3.json: apic.family:
    // 0x10 does not fit in 4 bits".
    throw ScenarioError(fmt::format("{}: {}", path, e.what()));
  }
}

std::string SignatureText(uint64_t signature) {
  std::string text;
  for (int i = 0; i < 8; ++i) {
    // Takes the lowest byte first, to match the packing in Smm. Bytes outside printable ASCII
    // become question marks, so 0x41 gives "A" followed by seven of them, and the result is 8
    // characters long for any input.
    char c = static_cast<char>(signature >> (8 * i));
    text += (c >= 0x20 && c < 0x7F) ? c : '?';
  }
  return text;
}

}  // namespace corvane::sim::s3
