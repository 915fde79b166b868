// SPDX-License-Identifier: BSD-2-Clause
#include "DxeFixture.h"

#include <unistd.h>

namespace corvane::sim::dxe::test {

// Creates a DXE platform around the real driver image, runs it unless told not to, and provides
// the readers that tests use on the finished boot. The scenario's image is overwritten here, so a
// caller's choice has no effect. The readers go through the platform owned by Boot, so they need
// one from BootWith; without a run, the run result stays default.
Boot BootWith(DxeScenario scenario, bool run) {
  Boot b;
  scenario.image = CORVANE_DISPLAY_SETUP_IMAGE;
  b.dxe = std::make_unique<DxePlatform>(std::move(scenario));
  if (run) b.run = b.dxe->Run();
  return b;
}

const uefi::Variable *Boot::PlatformConfig() const {
  return dxe->uefi().variables().Find(u"PlatformConfig", kPlatformConfigGuid);
}

const IfrQuestion *Boot::Question(QuestionKind kind) const {
  const FormBrowser *b = dxe->browser();
  if (b == nullptr || !b->isOpen()) return nullptr;
  // The first question of the kind wins if a form has several.
  for (const IfrQuestion &q : b->form().questions)
    if (q.kind == kind) return &q;
  return nullptr;
}

std::vector<std::string> Boot::OptionTexts() const {
  std::vector<std::string> texts;
  if (const IfrQuestion *q = Question(QuestionKind::OneOf))
    for (const IfrOption &o : q->options) texts.push_back(dxe->browser()->Text(o.text));
  return texts;
}

std::string Boot::CurrentText() const {
  const IfrQuestion *q = Question(QuestionKind::String);
  // A question without a value reads "?", which keeps it apart from a form that did not open.
  return q ? dxe->browser()->StringValue(*q).value_or("?") : "(no form)";
}

bool Boot::HasProtocol(const EFI_GUID &guid) const {
  return !dxe->uefi().FindProtocol(guid, dxe->imageHandle()).isNull();
}

size_t Boot::Calls(const std::string &service) const { return dxe->uefi().log().Count(service); }

std::string Boot::Console() const { return dxe->machine().console().text(); }

BrowserStep Select(const std::string &option) {
  return {BrowserStep::Kind::Select, kNextPrompt, option};
}
BrowserStep Action(const std::string &prompt) { return {BrowserStep::Kind::Action, prompt, ""}; }

VariableSeed Config(std::vector<uint8_t> data, uint32_t attributes) {
  return {u"PlatformConfig", kPlatformConfigGuid, attributes, std::move(data)};
}

TempFile::TempFile(const std::string &name)
    : path(std::filesystem::temp_directory_path() /
           (name + "-" + std::to_string(getpid()) + ".vars")) {
  // Clears a file left by an earlier process that had the same id.
  std::filesystem::remove(path);
}
TempFile::~TempFile() { std::filesystem::remove(path); }

}  // namespace corvane::sim::dxe::test
