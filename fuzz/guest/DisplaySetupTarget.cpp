// SPDX-License-Identifier: BSD-2-Clause
// Guest target: the real display-setup.efi after its entry, a GOP with three
// modes and the browser's opening of the form, with "PlatformConfig" holding
// 800x600. Each execution is a sequence of calls into the driver's
// configuration access protocol, as a browser makes them: ExtractConfig and
// RouteConfig with request and configuration strings (NULL, empty, header
// only, partial and malformed ones included) and Callback with any action,
// question, type and value; between them, "PlatformConfig" may be stored
// with any contents (as another tool would) or deleted.
//
// After each call the answer is checked against what the driver promises:
// the routing protocol's own result for the string it was given (status,
// Progress, the results text), the block built from the stored preference,
// Progress inside the caller's string, "PlatformConfig" holding one of the
// modes afterwards (with the driver's attributes) or, after an error or any
// other call, what it held before, Callback's action request, and no pool
// block left behind.
//
// Input: steps, each an operation byte and its operands:
//   op & 7 = 0 ExtractConfig   length (1 byte), then that many characters
//            1 RouteConfig     the same
//            2 Callback        action (1), question id (2), type (1), value (8)
//            3 ExtractConfig with a NULL request
//            4 RouteConfig with a NULL configuration
//            5 store "PlatformConfig": length (1 byte, at most 32), the data
//            6 the same without runtime access (attributes 0x3)
//            7 delete "PlatformConfig"
//   bit 3 of op: the string starts with the storage's own header
//   (GUID=…&NAME=…&PATH=…), so that the fuzzer need not find the driver's
//   device path. A character is one input byte; a NUL ends the string.
#include <array>
#include <cstring>
#include <fmt/format.h>
#include <optional>

#include "GuestFuzz.h"
#include "Protocol/HiiConfigAccess.h"
#include "Uefi/HiiIfr.h"
#include "core/EfiStatus.h"
#include "dxe/ConfigString.h"
#include "dxe/DxePlatform.h"
#include "uefi/Utf16.h"

namespace corvane::fuzz {
namespace {

using sim::dxe::ConfigAccessPort;

constexpr size_t kMaxSteps = 16;
constexpr size_t kMaxStored = 32;
constexpr uint32_t kDriverAttributes = 7;  // non-volatile, boot service and runtime access
constexpr size_t kBlockSize = 36;          // MainFormState
constexpr size_t kIndexOffset = 32;
constexpr uint32_t kCommitQuestion = 3, kDiscardQuestion = 4;
constexpr uint64_t kSubmitExit = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
constexpr uint64_t kDiscardExit = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
// What ActionRequest holds before each Callback, so that a write shows.
constexpr uint64_t kActionRequestSeed = 0x5EED5EED5EED5EEDull;

// A length byte at `at` (taken modulo max + 1), cut to the bytes left after it.
size_t TakeLength(const uint8_t *data, size_t size, size_t &at, size_t max) {
  if (at >= size) return 0;
  const size_t wanted = data[at++] % (max + 1);
  return std::min(wanted, size - at);
}

constexpr EFI_GUID kPlatformConfigGuid = {
    0x7235C51C, 0x0C80, 0x4CAB, {0x87, 0xAC, 0x3B, 0x08, 0x4A, 0x63, 0x04, 0xB1}};
constexpr std::array<std::pair<uint32_t, uint32_t>, 3> kModes = {
    {{1024, 768}, {640, 480}, {800, 600}}};

// The driver's assertions for platform services that fail (none fail here).
const std::set<std::string> kDesigned = {
    "firmware/display-setup/DisplaySetupEntry.cpp: !EFI_ERROR (Status)",
    "firmware/display-setup/PlatformConfig.cpp: *Value != ((void *) 0)",
    "firmware/display-setup/ApplyPlatformConfig.cpp: !EFI_ERROR (Status)",
    "firmware/display-setup/ApplyPlatformConfig.cpp: !RETURN_ERROR (PcdStatus)",
};

std::vector<uint8_t> Record(uint32_t width, uint32_t height) {
  std::vector<uint8_t> r(8);
  std::memcpy(r.data(), &width, 4);
  std::memcpy(r.data() + 4, &height, 4);
  return r;
}

std::string Show(const std::u16string *text) {
  if (text == nullptr) return "NULL";
  std::string s = sim::uefi::Utf16ToUtf8(*text);
  if (s.size() > 200) s = s.substr(0, 200) + "...";
  return "\"" + s + "\"";
}

std::string Status(EFI_STATUS s) { return sim::EfiStatusName(s); }

// What "PlatformConfig" holds: attributes and data.
struct Stored {
  uint32_t attributes = 0;
  std::vector<uint8_t> data;
  bool operator==(const Stored &) const = default;
};

std::string Show(const std::optional<Stored> &s) {
  if (!s) return "nothing";
  std::string bytes;
  for (uint8_t b : s->data) bytes += fmt::format(" {:02x}", b);
  return fmt::format("attributes 0x{:x}, {} bytes{}", s->attributes, s->data.size(), bytes);
}

// A request with no element asks for the whole block, as the driver reads it.
bool AsksForAll(const std::u16string *request) {
  if (request == nullptr) return true;
  const size_t path = request->find(u"PATH=");
  return path != std::u16string::npos && request->find(u'&', path + 5) == std::u16string::npos;
}

class Target {
 public:
  Target() : dxe_(Scenario()) {
    const sim::dxe::DxeRun run = dxe_.Run();
    if (run.outcome.stopped() || !run.browserError.empty() || dxe_.configAccess() == nullptr)
      Finding("set-up: " + run.outcome.Describe() + " " + run.browserError);
    for (const sim::dxe::BrowserExchange &e : dxe_.browser()->exchanges()) {
      if (e.function == "ExtractConfig" && header_.empty()) {
        const std::u16string request = sim::uefi::Utf8ToUtf16(e.sent);
        header_ = request.substr(0, request.find(u"&OFFSET="));
      }
    }
    if (header_.empty()) Finding("set-up: the browser made no ExtractConfig");
    access().actionRequestSeed = kActionRequestSeed;
    dxe_.machine().SetEdgeCounters(gGuestEdges, kGuestEdges);
    dxe_.TakeSnapshot();
    start_ = dxe_.machine().instructionCount();
  }

  void Run(const uint8_t *data, size_t size) {
    CountGuestInstructions(dxe_.machine().instructionCount() - start_);
    dxe_.RestoreSnapshot();
    stored_ = Stored{kDriverAttributes, Record(800, 600)};
    size_t at = 0;
    for (size_t step = 0; step < kMaxSteps && at < size; ++step) {
      const uint8_t op = data[at++];
      bool went = true;
      switch (op & 7) {
        case 0:
        case 1: {
          const std::u16string text = Text(op, data, size, at);
          went = (op & 7) == 0 ? Extract(&text) : Route(&text);
          break;
        }
        case 2: {
          if (size - at < 12) return;
          uint16_t question;
          uint64_t value;
          std::memcpy(&question, data + at + 1, 2);
          std::memcpy(&value, data + at + 4, 8);
          went = Callback(data[at], question, data[at + 3], value);
          at += 12;
          break;
        }
        case 3:
          went = Extract(nullptr);
          break;
        case 4:
          went = Route(nullptr);
          break;
        case 5:
        case 6: {
          const size_t length = TakeLength(data, size, at, kMaxStored);
          Store(Stored{(op & 7) == 5 ? kDriverAttributes : 3u, {data + at, data + at + length}});
          at += length;
          break;
        }
        default:
          Store(std::nullopt);
          break;
      }
      if (!went) return;
    }
  }

 private:
  static sim::dxe::DxeScenario Scenario() {
    sim::dxe::DxeScenario s;
    s.image = CORVANE_IMAGE_DIR "/display-setup.efi";
    s.setVariables = {{u"PlatformConfig", kPlatformConfigGuid, 7, Record(800, 600)}};
    return s;  // the GOP of three modes after the entry; the browser opens the form
  }

  sim::dxe::GuestConfigAccess &access() { return *dxe_.configAccess(); }

  std::u16string Text(uint8_t op, const uint8_t *data, size_t size, size_t &at) {
    std::u16string text = (op & 8) != 0 ? header_ : u"";
    const size_t length = TakeLength(data, size, at, 0xFF);
    for (size_t i = 0; i < length; ++i) {
      if (data[at + i] == 0) break;
      text.push_back(data[at + i]);
    }
    at += length;
    return text;
  }

  // As another tool would store it (a variable of 0 bytes too, which
  // SetVariable cannot make), or delete it.
  void Store(std::optional<Stored> s) {
    sim::uefi::VariableStore &store = dxe_.uefi().variables();
    if (s) {
      if (EFI_ERROR(store.Put({kPlatformConfigGuid, u"PlatformConfig", s->attributes, s->data})))
        Finding("the store refuses PlatformConfig: " + Show(s));
    } else if (store.Find(u"PlatformConfig", kPlatformConfigGuid) != nullptr) {
      static_cast<void>(store.Set(u"PlatformConfig", kPlatformConfigGuid, 0, {}));
    }
    stored_ = std::move(s);
  }

  // The block FillMainFormState builds from the stored record: the record's
  // resolution as text (at most 15 characters) and the index of the first
  // mode it names, or "Unset" for a record shorter than 8 bytes or none.
  std::vector<uint8_t> Block() const {
    std::vector<uint8_t> block(kBlockSize, 0);
    std::string text = "Unset";
    uint32_t width = 0, height = 0;
    const bool resolution = stored_ && stored_->data.size() >= 8;
    if (resolution) {
      std::memcpy(&width, stored_->data.data(), 4);
      std::memcpy(&height, stored_->data.data() + 4, 4);
      text = fmt::format("{}x{}", width, height).substr(0, 15);
    }
    for (size_t i = 0; i < text.size(); ++i) block[2 * i] = static_cast<uint8_t>(text[i]);
    if (!resolution) return block;
    for (uint32_t i = 0; i < kModes.size(); ++i) {
      if (kModes[i] == std::pair{width, height}) {
        std::memcpy(block.data() + kIndexOffset, &i, 4);
        break;
      }
    }
    return block;
  }

  // The machine stopped as designed (the execution ends), or a finding.
  bool Continues() { return !StoppedAsDesigned(dxe_.machine(), kDesigned); }

  // What every call leaves alone or gives back: the pool, and the stored
  // preference as the call should leave it (stored_).
  void CheckAfter(const std::string &call, size_t blocks) {
    const size_t now = dxe_.uefi().pool().blocks().size();
    if (now != blocks)
      Finding(fmt::format("{}: {} pool blocks live after it, {} before", call, now, blocks));
    const sim::uefi::Variable *v =
        dxe_.uefi().variables().Find(u"PlatformConfig", kPlatformConfigGuid);
    const std::optional<Stored> held =
        v ? std::optional<Stored>(Stored{v->attributes, v->data}) : std::nullopt;
    if (held != stored_)
      Finding(call + ": PlatformConfig holds " + Show(held) + ", expected " + Show(stored_));
  }

  void Expect(const std::string &call, const ConfigAccessPort::Answer &a, EFI_STATUS status,
              std::optional<size_t> progress) {
    if (a.status != status)
      Finding(fmt::format("{} returned {}, expected {}", call, Status(a.status), Status(status)));
    if (progress && a.progress != progress) {
      Finding(fmt::format("{} returned {} with Progress {}, expected {}", call, Status(a.status),
                          a.progress ? std::to_string(*a.progress) : "outside the string",
                          *progress));
    }
  }

  bool Extract(const std::u16string *request) {
    const std::string call = "ExtractConfig(" + Show(request) + ")";
    const size_t blocks = dxe_.uefi().pool().blocks().size();
    const std::vector<uint8_t> block = Block();
    const ConfigAccessPort::Answer a = access().ExtractConfig(request);
    if (!Continues()) return false;

    const bool all = AsksForAll(request);
    const std::u16string element = sim::dxe::RequestElementText(0, kBlockSize);
    const std::u16string passed = (request ? *request : header_) + (all ? element : u"");
    const sim::dxe::BlockToConfigResult r = sim::dxe::BlockToConfig(passed, block);
    std::optional<size_t> progress;
    if (request) {
      const size_t length = request->size();
      // A built request's Progress is taken back into the caller's (its end
      // when it lies in the added element; its start for EFI_DEVICE_ERROR).
      progress = !all                           ? r.progress
                 : r.status == EFI_DEVICE_ERROR ? 0
                 : r.progress < length          ? r.progress
                                                : length;
    }
    Expect(call, a, r.status, progress);
    if (!EFI_ERROR(a.status)) {
      // The results give the block back; for a NULL request the header is
      // the driver's own, which need not be written as the browser writes it.
      const size_t from = request ? 0 : a.text.find(u"&OFFSET=");
      const size_t expectedFrom = request ? 0 : r.config.find(u"&OFFSET=");
      if (from == std::u16string::npos ||
          a.text.compare(from, std::u16string::npos, r.config, expectedFrom) != 0)
        Finding(call + " gave the results " + Show(&a.text) + ", expected " + Show(&r.config));
    }
    CheckAfter(call, blocks);
    return true;
  }

  bool Route(const std::u16string *configuration) {
    const std::string call = "RouteConfig(" + Show(configuration) + ")";
    const size_t blocks = dxe_.uefi().pool().blocks().size();
    std::vector<uint8_t> block = Block();
    const ConfigAccessPort::Answer a = access().RouteConfig(configuration);
    if (!Continues()) return false;

    EFI_STATUS status = EFI_INVALID_PARAMETER;
    std::optional<size_t> progress;
    std::optional<uint32_t> index;
    if (configuration) {
      uint64_t size = kBlockSize;
      const sim::dxe::ConfigToBlockResult r = sim::dxe::ConfigToBlock(*configuration, block, size);
      status = r.status;
      progress = r.progress;
      if (r.status == EFI_SUCCESS) {
        uint32_t i;
        std::memcpy(&i, block.data() + kIndexOffset, 4);
        if (i < kModes.size()) {
          index = i;
        } else {
          status = EFI_INVALID_PARAMETER;
          progress = 0;
        }
      }
    }
    Expect(call, a, status, progress);
    if (a.status == EFI_SUCCESS)
      stored_ = Stored{kDriverAttributes, Record(kModes[*index].first, kModes[*index].second)};
    CheckAfter(call, blocks);
    return true;
  }

  bool Callback(uint8_t action, uint16_t question, uint8_t type, uint64_t value) {
    const std::string call = fmt::format("Callback(action {}, question {}, type {}, value 0x{:x})",
                                         action, question, type, value);
    const size_t blocks = dxe_.uefi().pool().blocks().size();
    const ConfigAccessPort::CallbackAnswer a = access().Callback(action, question, type, value);
    if (!Continues()) return false;
    const bool changed = action == EFI_BROWSER_ACTION_CHANGED;
    const EFI_STATUS status = changed ? EFI_SUCCESS : EFI_UNSUPPORTED;
    uint64_t request = kActionRequestSeed;
    if (changed && question == kCommitQuestion) request = kSubmitExit;
    if (changed && question == kDiscardQuestion) request = kDiscardExit;
    if (a.status != status || a.actionRequest != request) {
      Finding(fmt::format("{} returned {} with the action request 0x{:x}, expected {} and 0x{:x}",
                          call, Status(a.status), a.actionRequest, Status(status), request));
    }
    CheckAfter(call, blocks);
    return true;
  }

  sim::dxe::DxePlatform dxe_;
  std::u16string header_;
  std::optional<Stored> stored_;
  uint64_t start_ = 0;
};

}  // namespace
}  // namespace corvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return corvane::fuzz::RunGuestTarget<corvane::fuzz::Target>(data, size);
}
