// SPDX-License-Identifier: BSD-2-Clause
// One S3 resume of the real sleep-resume image in the simulator: a scenario
// (JSON text, over the defaults), the router and recorder dispatched first
// when asked, then S3RestoreConfig2 as the PEI phase's hand-off code calls it.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pei/PeiFoundation.h"
#include "pei/StatusCodeLogReader.h"
#include "s3/S3Platform.h"

namespace corvane::test {

class S3Run;

struct S3Options {
  std::string scenario = "{}";
  bool withStatusModules = false;  // dispatch status-router and status-recorder first
  sim::HostBridge hostBridge = sim::HostBridge::I440fx;
  // What a test changes in the platform before dispatch, and before the resume.
  std::function<void(S3Run &)> beforeDispatch, beforeResume;
};

class S3Run {
 public:
  explicit S3Run(const S3Options &options);
  explicit S3Run(const std::string &scenario) : S3Run(S3Options{.scenario = scenario}) {}

  sim::PeiFoundation &pei() { return *pei_; }
  sim::s3::S3Platform &platform() { return *platform_; }
  const sim::s3::S3Observations &seen() const { return platform_->observations(); }
  const sim::Outcome &outcome() const { return pei_->machine().outcome(); }
  std::optional<sim::s3::Wake> wake() const { return platform_->wake(); }
  std::string console() const { return pei_->machine().console().text(); }
  // Whether the debug console shows text, whose "\n" reaches it as CR LF.
  bool Printed(const std::string &text) const;
  // The outcome, the story and the console: what a failing test prints.
  std::string Describe() const;

 private:
  std::unique_ptr<sim::PeiFoundation> pei_;
  std::unique_ptr<sim::s3::S3Platform> platform_;
};

std::string ImagePath(const std::string &name);

// From now on the foundation's InstallPpi fails with EFI_OUT_OF_RESOURCES for
// a list whose first PPI is `guid`, and installs every other list as before.
void FailInstallOf(sim::PeiFoundation &pei, const EFI_GUID &guid);

}  // namespace corvane::test
