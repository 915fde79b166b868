// SPDX-License-Identifier: BSD-2-Clause
#include "S3Fixture.h"

#include <fmt/format.h>
#include <fmt/ranges.h>

#include <cstddef>

#include "core/Guid.h"

namespace corvane::test {

std::string ImagePath(const std::string &name) {
  return std::string(CORVANE_IMAGE_DIR) + "/" + name;
}

S3Run::S3Run(const S3Options &options) {
  pei_ = std::make_unique<sim::PeiFoundation>(
      sim::PeiConfig{.machine = {.hostBridge = options.hostBridge}});
  platform_ =
      std::make_unique<sim::s3::S3Platform>(*pei_, sim::s3::ParseScenarioText(options.scenario));
  std::vector<std::string> images;
  if (options.withStatusModules) {
    images = {ImagePath("status-router.efi"), ImagePath("status-recorder.efi")};
  }
  images.push_back(ImagePath("sleep-resume.efi"));
  if (options.beforeDispatch) options.beforeDispatch(*this);
  pei_->Dispatch(images);
  if (pei_->machine().outcome().kind != sim::OutcomeKind::Completed) return;
  if (options.beforeResume) options.beforeResume(*this);
  platform_->Resume();
}

void FailInstallOf(sim::PeiFoundation &pei, const EFI_GUID &guid) {
  sim::GuestAddress entry = pei.servicesTable() + offsetof(EFI_PEI_SERVICES, InstallPpi);
  sim::GuestAddress original(pei.memory().Read<uint64_t>(entry));
  // The original address is read before the table entry is overwritten, as the wrapper needs it to
  // forward other lists. The lambda keeps a reference to pei, which must outlive it.
  sim::GuestAddress failing = pei.HostFunction(
      "Test.FailingInstallPpi", [&pei, guid, original](sim::ServiceCall &c) -> uint64_t {
        auto first = c.memory().Read<EFI_PEI_PPI_DESCRIPTOR>(c.argAddress(1));
        auto name =
            c.memory().Read<EFI_GUID>(sim::GuestAddress(reinterpret_cast<uint64_t>(first.Guid)));
        if (sim::GuidEqual(name, guid)) return EFI_OUT_OF_RESOURCES;
        sim::GuestCallResult r = pei.machine().Call(original, {c.arg(0), c.arg(1)});
        return r.value;
      });
  pei.memory().Write<uint64_t>(entry, failing.value);
}

bool S3Run::Printed(const std::string &text) const {
  std::string wanted;
  for (size_t i = 0; i < text.size(); ++i) {
    // Adds a CR only where there is none, so "a\n" becomes "a\r\n" and "a\r\n" stays as it is.
    if (text[i] == '\n' && (i == 0 || text[i - 1] != '\r')) wanted += '\r';
    wanted += text[i];
  }
  return console().find(wanted) != std::string::npos;
}

std::string S3Run::Describe() const {
  return fmt::format("outcome: {}\nstory:\n  {}\ndebug console:\n{}", outcome().Describe(),
                     fmt::join(seen().story, "\n  "), console());
}

}  // namespace corvane::test
