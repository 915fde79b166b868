// One S3 resume of the real sleep-resume image in the simulator: a scenario
// (JSON text, over the defaults), the router and recorder dispatched first
// when asked, then S3RestoreConfig2 as the PEI phase's hand-off code calls it.
#pragma once

#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pei/PeiFoundation.h"
#include "pei/StatusCodeLogReader.h"
#include "s3/S3Platform.h"

namespace corvane::test {

struct S3Options {
  std::string scenario = "{}";
  bool withStatusModules = false;  // dispatch status-router and status-recorder first
  sim::HostBridge hostBridge = sim::HostBridge::I440fx;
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

}  // namespace corvane::test
