// SPDX-License-Identifier: BSD-2-Clause
// Figures of the loader, from the real image booting the real demo kernel and
// font in the simulator, measured up to the moment the loader calls the kernel:
//
//  - bytes the loader reads against the floor: the ELF header (64), the
//    program header table, the sum of p_filesz of the PT_LOAD entries, the
//    font's 4-byte header and its glyphs. The ratio is 1.00 when it reads
//    nothing twice and nothing it does not need.
//  - firmware calls from entry to the kernel call (gnu-efi's InitializeLib
//    and Print included).
//  - the loader's own instructions from entry to the kernel call: the
//    machine's count, less the one `ret` each service thunk executes, the
//    jump that catches the kernel call, and guest code run inside services.
//
// The kernel call is caught by overwriting the kernel's first instruction,
// as soon as the loader has read it into place, with a jump to a probe
// service that ends the run. Nothing here fails on a figure.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/Machine.h"
#include "uefi/FileSystem.h"
#include "uefi/UefiPlatform.h"

namespace fs = std::filesystem;
using namespace corvane::sim;

namespace {

std::vector<uint8_t> Read(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) {
    std::fprintf(stderr, "loader_bench: cannot read %s\n", path.c_str());
    std::exit(2);
  }
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}

template <typename T>
T Le(const std::vector<uint8_t> &b, uint64_t at) {
  T v{};
  std::memcpy(&v, b.data() + at, sizeof v);
  return v;
}

struct Floor {
  uint64_t kernel = 0;
  uint64_t font = 0;
};

Floor BytesNeeded(const std::vector<uint8_t> &kernel, const std::vector<uint8_t> &font) {
  Floor f;
  const uint64_t phoff = Le<uint64_t>(kernel, 32);
  const uint16_t phentsize = Le<uint16_t>(kernel, 54), phnum = Le<uint16_t>(kernel, 56);
  f.kernel = 64 + uint64_t{phentsize} * phnum;
  for (uint16_t i = 0; i < phnum; ++i) {
    const uint64_t e = phoff + uint64_t{i} * phentsize;
    if (Le<uint32_t>(kernel, e) == 1) f.kernel += Le<uint64_t>(kernel, e + 32);
  }
  f.font = 4 + uint64_t{font[3]} * (font[2] == 1 ? 512 : 256);
  return f;
}

struct Figures {
  uint64_t kernelBytes = 0, fontBytes = 0;
  size_t calls = 0;
  uint64_t instructions = 0, inServices = 0;
  bool reachedKernel = false;
  double seconds = 0;
};

Figures Measure(const fs::path &loader, const fs::path &volume, uint64_t entry) {
  uefi::UefiConfig config;
  config.volume = volume;
  uefi::UefiPlatform platform(config);
  Machine &machine = platform.machine();
  Figures f;
  const uint64_t start = machine.instructionCount();
  const GuestAddress probe =
      machine.services().Register("probe.KernelEntry", [&](ServiceCall &c) -> uint64_t {
        f.reachedKernel = true;
        f.instructions = c.machine().instructionCount() - start;
        f.calls = platform.log().records().size();
        f.inServices = platform.instructionsInServices();
        c.machine().Stop(OutcomeKind::Completed, "the loader called the kernel");
        return 0;
      });
  platform.fileSystem()->onRead = [&](const std::string &path, GuestAddress buffer,
                                      uint64_t bytes) {
    if (path != "\\kernel.elf" || entry < buffer.value || entry + 14 > buffer.value + bytes) return;
    // jmp [rip+0] ; dq probe
    uint8_t jump[14] = {0xFF, 0x25, 0, 0, 0, 0};
    std::memcpy(jump + 6, &probe.value, 8);
    machine.memory().WriteBytes(GuestAddress(entry), jump);
  };
  const auto t0 = std::chrono::steady_clock::now();
  // The probe takes the figures and ends the run at the kernel call.
  static_cast<void>(platform.StartApplication(loader.string()));
  f.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const auto &read = platform.fileSystem()->bytesRead();
  f.kernelBytes = read.count("\\kernel.elf") ? read.at("\\kernel.elf") : 0;
  f.fontBytes = read.count("\\brix-light18.psf") ? read.at("\\brix-light18.psf") : 0;
  return f;
}

// The loader's whole run as `fwsim uefi` makes it, inside this process: from
// StartApplication (the image load included) to the demo kernel's exit, the
// kernel's report on the debug console on the way. This is the work that a
// QEMU boot does from the loader's banner to the kernel's report; fwsim's
// process start-up and engine set-up are not in it. Seconds of each run, or
// an empty list when a run does not end at the kernel's exit.
std::vector<double> WholeRuns(const fs::path &loader, const fs::path &volume, int runs) {
  std::vector<double> seconds;
  for (int i = 0; i < runs; ++i) {
    uefi::UefiConfig config;
    config.volume = volume;
    uefi::UefiPlatform platform(config);
    const auto t0 = std::chrono::steady_clock::now();
    const uefi::ApplicationRun run = platform.StartApplication(loader.string());
    const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
    if (run.outcome.kind != OutcomeKind::Exited ||
        platform.machine().console().text().find("kernel: fb") == std::string::npos) {
      std::fprintf(stderr, "loader_bench: the whole run ended with %s\n",
                   run.outcome.Describe().c_str());
      return {};
    }
    seconds.push_back(elapsed);
  }
  std::sort(seconds.begin(), seconds.end());
  return seconds;
}

constexpr int kWholeRuns = 11;

}  // namespace

int main(int argc, char **argv) {
  if (argc != 4) {
    std::fprintf(stderr, "usage: loader_bench LOADER.efi KERNEL.elf FONT.psf\n");
    return 2;
  }
  const fs::path loader = argv[1];
  const std::vector<uint8_t> kernel = Read(argv[2]), font = Read(argv[3]);
  const fs::path volume =
      fs::temp_directory_path() / ("loader-bench-" + std::to_string(::getpid()));
  fs::create_directories(volume);
  fs::copy_file(argv[2], volume / "kernel.elf", fs::copy_options::overwrite_existing);
  fs::copy_file(argv[3], volume / "brix-light18.psf", fs::copy_options::overwrite_existing);

  const Floor floor = BytesNeeded(kernel, font);
  const Figures f = Measure(loader, volume, Le<uint64_t>(kernel, 24));
  const std::vector<double> whole = WholeRuns(loader, volume, kWholeRuns);
  fs::remove_all(volume);
  if (!f.reachedKernel) {
    std::fprintf(stderr, "loader_bench: the loader never called the kernel\n");
    return 1;
  }
  const uint64_t read = f.kernelBytes + f.fontBytes, needed = floor.kernel + floor.font;
  const uint64_t own = f.instructions - f.calls - 1 - f.inServices;
  std::printf("loader figures (demo kernel and font, entry to the kernel call)\n");
  std::printf("  bytes read        %8llu  (kernel %llu, font %llu)\n", (unsigned long long)read,
              (unsigned long long)f.kernelBytes, (unsigned long long)f.fontBytes);
  std::printf("  bytes needed      %8llu  (kernel %llu, font %llu)\n", (unsigned long long)needed,
              (unsigned long long)floor.kernel, (unsigned long long)floor.font);
  std::printf("  ratio             %8.2f\n", needed ? double(read) / double(needed) : 0.0);
  std::printf("  firmware calls    %8zu\n", f.calls);
  std::printf(
      "  instructions      %8llu  (loader's own; %llu counted in all, %llu inside services)\n",
      (unsigned long long)own, (unsigned long long)f.instructions,
      (unsigned long long)(f.calls + 1 + f.inServices));
  std::printf("  wall time         %8.3f s  (simulated run up to the kernel call)\n", f.seconds);
  if (whole.empty()) return 1;
  std::printf("  whole run         %8.4f s best, %.4f s median of %zu  (loader start to the kernel's exit)\n",
              whole.front(), whole[whole.size() / 2], whole.size());
  return 0;
}
