// SPDX-License-Identifier: BSD-2-Clause
// The form browser's core: it takes a registered package list as the HII
// database exports it, reads its first form set and form, shows the strings
// in the list's first language, and drives the driver behind the form
// through the driver's configuration access protocol as a setup browser
// does: ExtractConfig with a request built from the varstore and the
// questions stored in it, edits of one-of questions in the browser's own
// copy of the storage, Callback with EFI_BROWSER_ACTION_CHANGED for an action
// question, and the action request the driver gives back (submit → RouteConfig
// with the edited storage; discard → the edits are dropped).
//
// The core has no user interface. A front end shows `Render()` or walks
// `form()`, and calls `Select` and `Action` as the user chooses; the
// scripted front end of `fwsim dxe` is one, a terminal screen can be another.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <span>
#include <stdexcept>
#include <string>
#include <vector>

#include "Protocol/HiiConfigAccess.h"
#include "dxe/Ifr.h"
#include "dxe/PackageLists.h"

namespace corvane::sim::dxe {

// EFI_BROWSER_ACTION and EFI_BROWSER_ACTION_REQUEST values the browser uses.
constexpr uint64_t kBrowserActionChanged = EFI_BROWSER_ACTION_CHANGED;
constexpr uint64_t kActionRequestNone = EFI_BROWSER_ACTION_REQUEST_NONE;
constexpr uint64_t kActionRequestSubmit = EFI_BROWSER_ACTION_REQUEST_SUBMIT;
constexpr uint64_t kActionRequestExit = EFI_BROWSER_ACTION_REQUEST_EXIT;
constexpr uint64_t kActionRequestFormSubmitExit = EFI_BROWSER_ACTION_REQUEST_FORM_SUBMIT_EXIT;
constexpr uint64_t kActionRequestFormDiscardExit = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD_EXIT;
constexpr uint64_t kActionRequestFormApply = EFI_BROWSER_ACTION_REQUEST_FORM_APPLY;
constexpr uint64_t kActionRequestFormDiscard = EFI_BROWSER_ACTION_REQUEST_FORM_DISCARD;
const char *ActionRequestName(uint64_t request);

// The driver's EFI_HII_CONFIG_ACCESS_PROTOCOL as the browser calls it.
class ConfigAccessPort {
 public:
  virtual ~ConfigAccessPort() = default;
  struct Answer {
    EFI_STATUS status = EFI_SUCCESS;
    std::u16string text;             // ExtractConfig: the results
    std::optional<size_t> progress;  // index into the string passed, if Progress points into it
    uint64_t instructions = 0;       // guest instructions of the call
  };
  virtual Answer ExtractConfig(const std::u16string &request) = 0;
  virtual Answer RouteConfig(const std::u16string &configuration) = 0;
  struct CallbackAnswer {
    EFI_STATUS status = EFI_SUCCESS;
    uint64_t actionRequest = kActionRequestNone;
    uint64_t instructions = 0;
  };
  virtual CallbackAnswer Callback(uint64_t action, uint16_t questionId, uint8_t type) = 0;
};

class BrowserError : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// One call the browser made to the driver.
struct BrowserExchange {
  std::string function;  // "ExtractConfig", "RouteConfig", "Callback"
  std::string sent;      // request / configuration (UTF-8), or "Action=… QuestionId=…"
  std::string received;  // results, or the action request's name
  EFI_STATUS status = EFI_SUCCESS;
  std::optional<size_t> progress;
  uint64_t instructions = 0;
};

class FormBrowser {
 public:
  // devicePath: the bytes of the driver handle's device path, for PATH=.
  FormBrowser(ConfigAccessPort &driver, std::vector<uint8_t> devicePath);

  // Reads the package list and fetches the storage. Throws BrowserError when
  // the list has no form set, no form or no strings, or PackageListError /
  // IfrError for malformed packages.
  void Open(std::span<const uint8_t> packageList);

  // Picks the option whose text is `option` (the first of equal texts) in the
  // one-of question whose prompt is `prompt`. Throws BrowserError naming what
  // the form does not have.
  void Select(const std::string &prompt, const std::string &option);
  // Selects the action question with this prompt: Callback and what its action
  // request asks. Throws BrowserError like Select.
  void Action(const std::string &prompt);

  bool isOpen() const { return open_; }
  bool closed() const { return closed_; }
  const IfrFormSet &formSet() const { return sets_.front(); }
  const IfrForm &form() const { return sets_.front().forms.front(); }
  const std::string &language() const { return language_; }
  // A string of the list in the first language; "" when absent.
  std::string Text(uint16_t id) const;
  // The question's value in the browser's copy of its storage: the text of a
  // string question, the number of the others. Empty when the storage could
  // not be read.
  std::optional<std::string> StringValue(const IfrQuestion &q) const;
  std::optional<uint64_t> NumberValue(const IfrQuestion &q) const;
  // The option of a one-of question that its stored value picks; null when
  // none does or the storage could not be read.
  const IfrOption *ChosenOption(const IfrQuestion &q) const;
  // A question's value as a screen shows it: [text] for a string, <option>
  // for a one-of, [X] / [ ] for a check box, [n] for a numeric, with ? where
  // the value is unknown; "" for an action.
  std::string ValueText(const IfrQuestion &q) const;
  // The form as a setup screen shows it, one line per row.
  std::string Render() const;

  const std::vector<BrowserExchange> &exchanges() const { return exchanges_; }
  std::optional<uint64_t> actionRequest() const { return actionRequest_; }

 private:
  std::u16string Request(const IfrVarStore &store) const;
  void Fetch();
  void Submit();
  const IfrQuestion &Find(const std::string &prompt, QuestionKind kind) const;
  const std::vector<uint8_t> *Storage(const IfrQuestion &q) const;

  ConfigAccessPort &driver_;
  std::vector<uint8_t> devicePath_;
  std::vector<IfrFormSet> sets_;
  std::map<uint16_t, std::u16string> strings_;
  std::string language_;
  std::map<uint16_t, std::vector<uint8_t>> storage_;  // by varstore ID, when fetched
  std::vector<BrowserExchange> exchanges_;
  std::optional<uint64_t> actionRequest_;
  bool open_ = false;
  bool closed_ = false;
};

}  // namespace corvane::sim::dxe
