// SPDX-License-Identifier: BSD-2-Clause
#include "LoaderFixture.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <iterator>
#include <stdexcept>

#ifndef CORVANE_LOADER_IMAGE
#error "CORVANE_LOADER_IMAGE names the loader image under test"
#endif

namespace corvane::test {

namespace fs = std::filesystem;

// Constructing a LoaderRun performs the whole run: the scenario's files are written to a temporary
// directory, a simulated UEFI platform is built over it, and the loader image is started. The
// platform stays alive with the object, so the accessors read its console and call log afterwards.
std::vector<uint8_t> ReadFile(const std::string &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + path);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

LoaderRun::LoaderRun(LoaderScenario scenario) {
  // The process ID keeps parallel test processes apart, the counter the runs within one process.
  static std::atomic<unsigned> counter{0};
  volume_ = fs::temp_directory_path() /
            ("loader-volume-" + std::to_string(::getpid()) + "-" + std::to_string(counter++));
  fs::remove_all(volume_);
  fs::create_directories(volume_);
  for (const VolumeFile &f : scenario.files) {
    const fs::path p = volume_ / f.path;
    fs::create_directories(p.parent_path());
    std::ofstream(p, std::ios::binary)
        .write(reinterpret_cast<const char *>(f.bytes.data()),
               static_cast<std::streamsize>(f.bytes.size()));
  }
  if (scenario.fileSystem) scenario.config.volume = volume_;
  uefi_ = std::make_unique<sim::uefi::UefiPlatform>(scenario.config);
  // The hook needs the finished machine but must act before the loader's first instruction.
  if (scenario.before) scenario.before(uefi_->machine(), *uefi_);
  run_ = uefi_->StartApplication(CORVANE_LOADER_IMAGE);
}

LoaderRun::~LoaderRun() {
  // With an error code remove_all reports failure without throwing, which would end the program
  // from a destructor.
  std::error_code ec;
  fs::remove_all(volume_, ec);
}

std::string LoaderRun::console() const { return uefi_->console().text(); }

std::vector<std::string> LoaderRun::opens() const {
  std::vector<std::string> out;
  for (const auto &r : uefi_->log().records()) {
    if (r.service == "EFI_FILE_PROTOCOL.Open") out.push_back(r.path);
  }
  return out;
}

std::string LoaderRun::Explain() const {
  return "outcome: " + run_.outcome.Describe() + "\nconsole:\n" + console() + "\ndebug console:\n" +
         debugConsole() + "\ncalls:\n" + uefi_->log().Format();
}

}  // namespace corvane::test
