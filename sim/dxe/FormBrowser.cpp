// SPDX-License-Identifier: BSD-2-Clause
#include "dxe/FormBrowser.h"

#include <fmt/format.h>

#include <algorithm>

#include "core/EfiStatus.h"
#include "dxe/ConfigString.h"
#include "dxe/HiiLayout.h"
#include "uefi/Utf16.h"

namespace corvane::sim::dxe {

using uefi::Utf16ToUtf8;
using uefi::Utf8ToUtf16;

const char *ActionRequestName(uint64_t request) {
  switch (request) {
    case kActionRequestNone:
      return "EFI_BROWSER_ACTION_REQUEST_NONE";
    case EFI_BROWSER_ACTION_REQUEST_RESET:
      return "EFI_BROWSER_ACTION_REQUEST_RESET";
    case kActionRequestSubmit:
      return "EFI_BROWSER_ACTION_REQUEST_SUBMIT";
    case kActionRequestExit:
      return "EFI_BROWSER_ACTION_REQUEST_EXIT";
    case kActionRequestFormSubmitExit:
      return "EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT";
    case kActionRequestFormDiscardExit:
      return "EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT";
    case kActionRequestFormApply:
      return "EFI_BROWSER_ACTION_REQUEST_FORM_APPLY";
    case kActionRequestFormDiscard:
      return "EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD";
    default:
      return "(unknown action request)";
  }
}

FormBrowser::FormBrowser(ConfigAccessPort &driver, std::vector<uint8_t> devicePath)
    : driver_(driver), devicePath_(std::move(devicePath)) {}

void FormBrowser::Open(std::span<const uint8_t> bytes) {
  const PackageList list = ParsePackageList(bytes);
  const HiiPackage *strings = nullptr;
  for (const HiiPackage &p : list.packages) {
    if (p.type == hii::kPackageForms) {
      std::vector<IfrFormSet> sets = ParseForms(p.bytes);
      sets_.insert(sets_.end(), sets.begin(), sets.end());
    }
    // The first package with strings sets the language and all texts; later ones are ignored, even
    // if they hold a string ID that this one lacks.
    if (p.strings && strings == nullptr) strings = &p;
  }
  // formSet() and form() call front() without a check, so sets without forms are dropped here; a
  // set that remains has at least one form.
  std::erase_if(sets_, [](const IfrFormSet &s) { return s.forms.empty(); });
  if (sets_.empty()) throw BrowserError("the package list has no form set with a form");
  if (strings == nullptr) throw BrowserError("the package list has no strings package");
  language_ = strings->strings->language;
  strings_ = strings->strings->strings;
  open_ = true;
  Fetch();
}

std::string FormBrowser::Text(uint16_t id) const {
  const auto it = strings_.find(id);
  return it == strings_.end() ? std::string() : Utf16ToUtf8(it->second);
}

// Names the store in a header, then adds an offset and width for each question of the first form
// kept in it. Fetch and Submit both build their request here, so the ranges read from the driver
// are the ones sent back.
std::u16string FormBrowser::Request(const IfrVarStore &store) const {
  std::u16string request = ConfigHeaderText(store.guid, Utf8ToUtf16(store.name), devicePath_);
  for (const IfrQuestion &q : form().questions) {
    if (q.varStoreId != store.id || q.kind == QuestionKind::Action || q.width() == 0) continue;
    request += RequestElementText(q.varOffset, q.width());
  }
  return request;
}

// Clears the blocks first, so edits not yet submitted are lost, which is how a discard request
// takes effect. A store whose answer fails gets no entry in storage_; its questions then show as
// unknown and Select refuses them.
void FormBrowser::Fetch() {
  storage_.clear();
  for (const IfrVarStore &store : formSet().varStores) {
    const std::u16string request = Request(store);
    const ConfigAccessPort::Answer a = driver_.ExtractConfig(request);
    exchanges_.push_back({"ExtractConfig", Utf16ToUtf8(request), Utf16ToUtf8(a.text), a.status,
                          a.progress, a.instructions});
    if (EFI_ERROR(a.status)) continue;
    // The block has the store's full size, so a question's varOffset indexes it directly.
    std::vector<uint8_t> block(store.size, 0);
    uint64_t size = block.size();
    if (ConfigToBlock(a.text, block, size).status == EFI_SUCCESS) storage_[store.id] = block;
  }
}

void FormBrowser::Submit() {
  bool committed = true;
  for (const IfrVarStore &store : formSet().varStores) {
    const auto it = storage_.find(store.id);
    if (it == storage_.end()) continue;
    const BlockToConfigResult config = BlockToConfig(Request(store), it->second);
    if (config.status != EFI_SUCCESS) continue;
    const ConfigAccessPort::Answer a = driver_.RouteConfig(config.config);
    exchanges_.push_back(
        {"RouteConfig", Utf16ToUtf8(config.config), "", a.status, a.progress, a.instructions});
    if (EFI_ERROR(a.status)) committed = false;
  }
  // The form shows what the driver holds now, as a setup screen does after
  // a commit: a stored preference reads as the pending choice, not as it
  // was when the form opened.
  if (committed) Fetch();
}

// Prompt and kind must both match, so an action and a one-of question may share a prompt. The
// reference points into sets_, which only Open changes. The prompts collected on the way serve the
// error message.
const IfrQuestion &FormBrowser::Find(const std::string &prompt, QuestionKind kind) const {
  if (!open_) throw BrowserError("no form is open");
  if (closed_) {
    throw BrowserError(fmt::format("the form was closed ({}) before \"{}\"",
                                   ActionRequestName(actionRequest_.value_or(0)), prompt));
  }
  std::string prompts;
  for (const IfrQuestion &q : form().questions) {
    if (Text(q.prompt) == prompt && q.kind == kind) return q;
    prompts += fmt::format("{}\"{}\" ({})", prompts.empty() ? "" : ", ", Text(q.prompt),
                           QuestionKindName(q.kind));
  }
  throw BrowserError(fmt::format("the form has no {} question \"{}\"; it has {}",
                                 QuestionKindName(kind), prompt, prompts));
}

void FormBrowser::Select(const std::string &prompt, const std::string &option) {
  const IfrQuestion &q = Find(prompt, QuestionKind::OneOf);
  const auto o = std::find_if(q.options.begin(), q.options.end(),
                              [&](const IfrOption &o) { return Text(o.text) == option; });
  if (o == q.options.end()) {
    std::string texts;
    for (const IfrOption &each : q.options)
      texts += fmt::format("{}\"{}\"", texts.empty() ? "" : ", ", Text(each.text));
    throw BrowserError(fmt::format("\"{}\" has no option \"{}\"; its options are {}", prompt,
                                   option, texts.empty() ? "none" : texts));
  }
  if (q.readOnly()) throw BrowserError(fmt::format("\"{}\" is read-only", prompt));
  auto it = storage_.find(q.varStoreId);
  if (it == storage_.end()) {
    throw BrowserError(fmt::format("the storage of \"{}\" could not be read", prompt));
  }
  std::vector<uint8_t> &block = it->second;
  // Offset and width come from the driver's form data, so the range is checked before the write
  // below.
  if (q.varOffset + q.width() > block.size()) {
    throw BrowserError(
        fmt::format("\"{}\" lies outside its {}-byte storage", prompt, block.size()));
  }
  // Stores the value low byte first: 0x0320 in a 2-byte question becomes 20 at varOffset and 03
  // after it.
  for (uint64_t i = 0; i < q.width(); ++i)
    block[q.varOffset + i] = static_cast<uint8_t>(o->value >> (8 * i));
}

void FormBrowser::Action(const std::string &prompt) {
  const IfrQuestion &q = Find(prompt, QuestionKind::Action);
  const ConfigAccessPort::CallbackAnswer a =
      driver_.Callback(kBrowserActionChanged, q.id, ifr::kTypeAction);
  exchanges_.push_back(
      {"Callback", fmt::format("Action=EFI_BROWSER_ACTION_CHANGED QuestionId={}", q.id),
       ActionRequestName(a.actionRequest), a.status, std::nullopt, a.instructions});
  // A failed callback ends here: the form stays as it was and actionRequest_ keeps the value of an
  // earlier action.
  if (EFI_ERROR(a.status)) return;
  actionRequest_ = a.actionRequest;
  switch (a.actionRequest) {
    case kActionRequestSubmit:
    case kActionRequestFormApply:
      Submit();
      break;
    case kActionRequestFormSubmitExit:
      Submit();
      // Set after the edits have gone out; from here on Find throws, so neither Select nor Action
      // can go on.
      closed_ = true;
      break;
    case kActionRequestFormDiscard:
      Fetch();
      break;
    case kActionRequestExit:
    case kActionRequestFormDiscardExit:
      closed_ = true;
      break;
    // None, reset and unknown requests change neither the storage nor the open form; the caller
    // can still read them from actionRequest().
    default:
      break;
  }
}

// Gives null both for a store that was not fetched and for a question reaching past its block, so
// the value readers can index the result without checks of their own.
const std::vector<uint8_t> *FormBrowser::Storage(const IfrQuestion &q) const {
  const auto it = storage_.find(q.varStoreId);
  if (it == storage_.end() || q.varOffset + q.width() > it->second.size()) return nullptr;
  return &it->second;
}

std::optional<std::string> FormBrowser::StringValue(const IfrQuestion &q) const {
  const std::vector<uint8_t> *block = Storage(q);
  if (block == nullptr || q.kind != QuestionKind::String) return std::nullopt;
  std::u16string text;
  // Reads UTF-16 units, low byte first, up to a null or the end of the field. The i + 1 test
  // leaves out an odd last byte: a width of 5 reads units at 0 and 2 only.
  for (uint64_t i = 0; i + 1 < q.width(); i += 2) {
    const char16_t c =
        static_cast<char16_t>((*block)[q.varOffset + i] | ((*block)[q.varOffset + i + 1] << 8));
    if (c == 0) break;
    text += c;
  }
  return Utf16ToUtf8(text);
}

std::optional<uint64_t> FormBrowser::NumberValue(const IfrQuestion &q) const {
  const std::vector<uint8_t> *block = Storage(q);
  if (block == nullptr || q.kind == QuestionKind::String || q.kind == QuestionKind::Action)
    return std::nullopt;
  uint64_t v = 0;
  for (uint64_t i = 0; i < q.width(); ++i) v |= uint64_t{(*block)[q.varOffset + i]} << (8 * i);
  return v;
}

// Goes by value, not by what Select was given: if two options share a value, the first is reported
// even when the second was picked.
const IfrOption *FormBrowser::ChosenOption(const IfrQuestion &q) const {
  const std::optional<uint64_t> value = NumberValue(q);
  if (!value) return nullptr;
  for (const IfrOption &o : q.options)
    if (o.value == *value) return &o;
  return nullptr;
}

std::string FormBrowser::ValueText(const IfrQuestion &q) const {
  switch (q.kind) {
    case QuestionKind::String:
      return "[" + StringValue(q).value_or("?") + "]";
    case QuestionKind::OneOf: {
      const IfrOption *o = ChosenOption(q);
      return o != nullptr ? "<" + Text(o->text) + ">" : "<?>";
    }
    case QuestionKind::CheckBox:
      return NumberValue(q) ? (*NumberValue(q) ? "[X]" : "[ ]") : "[?]";
    case QuestionKind::Numeric:
      return NumberValue(q) ? "[" + std::to_string(*NumberValue(q)) + "]" : "[?]";
    case QuestionKind::Action:
      break;
  }
  return "";
}

std::string FormBrowser::Render() const {
  if (!open_) return "";
  constexpr size_t kPromptColumn = 44;
  std::string out = fmt::format("{}\n{}\n{}\n", Text(formSet().title), Text(form().title),
                                std::string(kPromptColumn + 20, '-'));
  // The right part starts at column 44, counting the indent of two; a left part that already fills
  // 44 characters or more is followed by one space instead.
  auto row = [&](const std::string &left, const std::string &right) {
    std::string line = "  " + left;
    if (!right.empty()) {
      // Pad by characters, not bytes, so that UTF-8 text lines up.
      size_t shown = 0;
      // UTF-8 continuation bytes have 10 as their top bits and are not counted, so a two-byte
      // letter such as C3 A9 adds one.
      for (unsigned char c : line) shown += (c & 0xC0) != 0x80;
      line += std::string(shown < kPromptColumn ? kPromptColumn - shown : 1, ' ') + right;
    }
    out += line + "\n";
  };
  for (const IfrQuestion &q : form().questions) {
    const std::string prompt = Text(q.prompt);
    if (q.kind == QuestionKind::Action) {
      row("> " + prompt, "");
      continue;
    }
    row(prompt, ValueText(q));
    if (q.kind != QuestionKind::OneOf) continue;
    const IfrOption *chosen = ChosenOption(q);
    // Compares addresses, so one option at most gets the star even if several share the stored
    // value. The loop must therefore go by reference, not over copies.
    for (const IfrOption &o : q.options)
      out +=
          std::string(kPromptColumn + 2, ' ') + (&o == chosen ? "* " : "  ") + Text(o.text) + "\n";
  }
  return out;
}

}  // namespace corvane::sim::dxe
