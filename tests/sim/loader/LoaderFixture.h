// SPDX-License-Identifier: BSD-2-Clause
// Runs the real loader image in the simulator's UEFI platform with a volume
// made of the files a test gives (kernels and fonts from the builders, or the
// real demo kernel and font), and keeps what the run left: the console text,
// the debug console, the call log and the machine for looking at memory.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "KernelHandoff.h"
#include "core/Machine.h"
#include "uefi/Console.h"
#include "uefi/FileSystem.h"
#include "uefi/GraphicsOutput.h"
#include "uefi/UefiPlatform.h"

namespace corvane::test {

std::vector<uint8_t> ReadFile(const std::string &path);

struct VolumeFile {
  std::string path;  // relative, '/' between folders
  std::vector<uint8_t> bytes;
};

struct LoaderScenario {
  std::vector<VolumeFile> files;
  sim::uefi::UefiConfig config;
  bool fileSystem = true;  // false: the loader's device has no file system
  // Runs after the platform is set up and before the loader starts.
  std::function<void(sim::Machine &, sim::uefi::UefiPlatform &)> before;
};

class LoaderRun {
 public:
  explicit LoaderRun(LoaderScenario scenario);
  ~LoaderRun();

  sim::Machine &machine() { return uefi_->machine(); }
  sim::uefi::UefiPlatform &uefi() { return *uefi_; }
  const sim::uefi::ApplicationRun &run() const { return run_; }
  std::string console() const;
  std::string debugConsole() const { return uefi_->machine().console().text(); }
  const sim::uefi::CallLog &log() const { return uefi_->log(); }
  // Paths of the successful and failed opens, in order ("\kernel.elf").
  std::vector<std::string> opens() const;
  // What the run shows a reader of a failed test.
  std::string Explain() const;

 private:
  std::filesystem::path volume_;
  std::unique_ptr<sim::uefi::UefiPlatform> uefi_;
  sim::uefi::ApplicationRun run_;
};

}  // namespace corvane::test
