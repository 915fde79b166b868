// SPDX-License-Identifier: BSD-2-Clause
// Guest target: the real loader.efi on the simulator's UEFI platform, as
// `fwsim uefi` runs it, with kernel.elf and brix-light18.psf on its volume
// made from the input. The run goes up to the first guest code outside the
// loader's image and the service thunks, which must be the kernel's entry;
// there the kernel must be wholly placed and its two records must describe
// the GOP and the font file, as the console must say (the checks the
// loader's sim tests make). A run
// that does not reach the kernel must end in the loader's refusal of the
// kernel file ("FATAL ERROR: Kernel format is bad.", EFI_LOAD_ERROR), and
// right after "Found kernel.elf!" exactly when the header check fails.
// Anything else (a guest fault, a halt, the budget, the emulator failing) is
// a finding.
//
// Input: a selector byte, then the files (so that each file is fuzzed with
// the other one known good, and both together):
//   selector % 3 == 0  the rest is kernel.elf; the font is the boot font
//   selector % 3 == 1  the rest is the font; the kernel is the demo kernel
//   selector % 3 == 2  a kernel length (2 bytes, little endian), that many
//                      bytes of kernel.elf (fewer when the input ends), and
//                      the rest is the font
#include <fmt/format.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <memory>
#include <filesystem>
#include <fstream>
#include <optional>
#include <span>
#include <vector>

#include "GuestFuzz.h"
#include "KernelHandoff.h"
#include "core/MemoryLayout.h"
#include "core/SimError.h"
#include "image/HostFile.h"
#include "image/PeFile.h"
#include "uefi/Console.h"
#include "uefi/UefiPlatform.h"

namespace corvane::fuzz {
namespace {

namespace fs = std::filesystem;
using sim::GuestAddress;
using sim::OutcomeKind;

constexpr const char *kLoader = CORVANE_IMAGE_DIR "/loader.efi";
constexpr const char *kEntryProbe = "kernel entry";
// The loader's whole run to the kernel takes well under a million
// instructions; a run that needs far more is spinning.
constexpr uint64_t kBudget = 20'000'000;

// The demo kernel or the boot font, read once at set-up.
std::vector<uint8_t> ReadFile(const std::string &path) {
  try {
    return sim::ReadHostFile(path, 16 << 20, "set-up file");
  } catch (const sim::HostFileError &e) {
    Finding(std::string("set-up: ") + e.what());
  }
}

void WriteFile(const fs::path &path, std::span<const uint8_t> bytes) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char *>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
  if (!out) Finding("set-up: cannot write " + path.string());
}

// The volume's files are written at every execution: in memory where the
// system has a tmpfs (a disk file system may flush a file cut short).
fs::path VolumeFolder() {
  std::error_code ec;
  const fs::path base =
      fs::is_directory("/dev/shm", ec) ? fs::path("/dev/shm") : fs::temp_directory_path();
  return base / fmt::format("fuzz-guest-loader-{}", ::getpid());
}

struct Files {
  std::span<const uint8_t> kernel, font;
};

// A platform as `fwsim uefi` makes it for the loader, whose runs end at the
// first block outside the loader's image and the service thunks.
std::unique_ptr<sim::uefi::UefiPlatform> NewPlatform(const fs::path &volume) {
  sim::uefi::UefiConfig config;
  config.volume = volume;
  config.machine.instructionBudget = kBudget;
  auto uefi = std::make_unique<sim::uefi::UefiPlatform>(config);
  sim::Machine &machine = uefi->machine();
  machine.ObserveBlocks([&machine](GuestAddress address, uint32_t) {
    if (machine.ImageAt(address) != nullptr) return;
    if (address.value >= sim::layout::kTrapBase &&
        address.value < sim::layout::kTrapBase + sim::layout::kTrapSize)
      return;
    machine.Stop({.kind = OutcomeKind::Arrived,
                  .detail = fmt::format("the loader left its image for 0x{:x}", address.value),
                  .address = address,
                  .probe = kEntryProbe,
                  .state = machine.State()});
  });
  return uefi;
}

// Loads the loader and fences off RAM but the image area and the service
// thunks, so that the kernel's first instruction ends the run before the
// emulator translates it: some bytes (FF /5 with a register operand, for
// one) make Unicorn abort the process while translating, and what the kernel
// does is not the loader's. The fenced parts are the parts RAM is mapped in,
// so fencing them costs no copy.
const sim::LoadedImage &LoadLoader(sim::uefi::UefiPlatform &uefi) {
  namespace layout = sim::layout;
  sim::Machine &machine = uefi.machine();
  const uint64_t trapTop = layout::kTrapBase + layout::kTrapSize;
  machine.AddArrivalFence(GuestAddress(layout::kRamBase), layout::kTrapBase - layout::kRamBase,
                          kEntryProbe);
  machine.AddArrivalFence(GuestAddress(trapTop), layout::kImageBase - trapTop, kEntryProbe);
  machine.AddArrivalFence(GuestAddress(layout::kStackBase),
                          machine.config().ramSize - layout::kStackBase, kEntryProbe);
  return machine.LoadImage(kLoader);
}

sim::uefi::ApplicationRun Start(sim::uefi::UefiPlatform &uefi, const sim::LoadedImage &loader) {
  try {
    return uefi.StartApplication(loader);
  } catch (const std::exception &e) {
    Finding(std::string("the emulator failed: ") + e.what());
  }
}

// The platform is made and the loader loaded once; every execution starts
// it from the snapshot taken then. With CORVANE_FUZZ_CHECK_SNAPSHOT set in
// the environment, each input also runs on a platform of its own, which must
// end the same way (what the snapshot leaves behind would show there).
class Target {
 public:
  Target()
      : demoKernel_(ReadFile(CORVANE_DEMO_KERNEL)),
        bootFont_(ReadFile(CORVANE_DEMO_FONT)),
        volume_(VolumeFolder()),
        checkSnapshot_(std::getenv("CORVANE_FUZZ_CHECK_SNAPSHOT") != nullptr) {
    fs::create_directories(volume_);
    uefi_ = NewPlatform(volume_);
    uefi_->machine().SetEdgeCounters(gGuestEdges, kGuestEdges);
    loader_ = &LoadLoader(*uefi_);
    uefi_->TakeSnapshot();
    start_ = uefi_->machine().instructionCount();
  }
  ~Target() {
    std::error_code ec;
    fs::remove_all(volume_, ec);
  }

  void Run(const uint8_t *data, size_t size) {
    const Files files = Split(std::span(data, size));
    WriteFile(volume_ / "kernel.elf", files.kernel);
    WriteFile(volume_ / "brix-light18.psf", files.font);
    uefi_->RestoreSnapshot();
    const sim::uefi::ApplicationRun run = Start(*uefi_, *loader_);
    CountGuestInstructions(uefi_->machine().instructionCount() - start_);
    Judge(*uefi_, run, files);
    if (checkSnapshot_) CompareWithFreshPlatform(run);
  }

 private:
  void CompareWithFreshPlatform(const sim::uefi::ApplicationRun &run) {
    const auto fresh = NewPlatform(volume_);
    const sim::uefi::ApplicationRun again = Start(*fresh, LoadLoader(*fresh));
    const std::string console = uefi_->console().text(), freshConsole = fresh->console().text();
    if (again.outcome.Describe() != run.outcome.Describe() ||
        again.instructions != run.instructions || freshConsole != console) {
      Finding(fmt::format(
          "from the snapshot: {} after {} instructions, console:\n{}\non a platform of its own: "
          "{} after {} instructions, console:\n{}",
          run.outcome.Describe(), run.instructions, console, again.outcome.Describe(),
          again.instructions, freshConsole));
    }
  }

 private:
  Files Split(std::span<const uint8_t> input) const {
    if (input.empty()) return {{}, bootFont_};
    const uint8_t selector = input[0];
    input = input.subspan(1);
    switch (selector % 3) {
      case 0:
        return {input, bootFont_};
      case 1:
        return {demoKernel_, input};
      default: {
        if (input.size() < 2) return {input, {}};
        const size_t length = std::min<size_t>(input[0] | input[1] << 8, input.size() - 2);
        return {input.subspan(2, length), input.subspan(2 + length)};
      }
    }
  }

  static void Judge(sim::uefi::UefiPlatform &uefi, const sim::uefi::ApplicationRun &run,
                    const Files &files) {
    using namespace corvane::test;
    const std::string console = uefi.console().text();
    const sim::Outcome &o = run.outcome;
    if (o.kind == OutcomeKind::Arrived && o.probe == kEntryProbe) {
      uint64_t entry = 0;
      if (files.kernel.size() >= 32) std::memcpy(&entry, files.kernel.data() + 24, sizeof entry);
      std::string problems;
      if (o.address.value != entry)
        problems += fmt::format("this is not the kernel's entry 0x{:x}\n", entry);
      problems += PlacementProblems(uefi, files.kernel, 0);
      problems += HandoffProblems(uefi, {o.state->rdi, o.state->rsi, o.state->rsp}, files.font);
      const std::optional<PSF1Header> font = GoodFont(files.font);
      const std::string expected =
          ConsoleAtKernelEntry(uefi, font ? std::optional<uint8_t>(font->charsize) : std::nullopt);
      if (console != expected)
        problems += fmt::format("the console says\n{}instead of\n{}", console, expected);
      if (!problems.empty()) Finding(o.detail + ":\n" + problems);
      return;
    }
    if (!run.returned) {
      StoppedAsDesigned(uefi.machine(), {});
      Finding("the run ended without a stop: " + o.Describe());
    }
    // A refusal: the loader's one message for a kernel file it cannot take,
    // right after "Found kernel.elf!" when the header is bad, after the
    // header's approval otherwise.
    const std::string found = Printed(std::string(kBanner) + kSearching + kFound);
    const std::string expected =
        GoodKernelHeader(files.kernel) ? found + Printed(kVerified) : found + Printed(kBadFormat);
    const std::string refused = Printed(kBadFormat);
    if (run.status != EFI_LOAD_ERROR || console.compare(0, expected.size(), expected) != 0 ||
        console.size() < refused.size() ||
        console.compare(console.size() - refused.size(), refused.size(), refused) != 0) {
      Finding(fmt::format("the loader returned 0x{:x} without entering the kernel, console:\n{}",
                          run.status, console));
    }
  }

  const std::vector<uint8_t> demoKernel_, bootFont_;
  const fs::path volume_;
  const bool checkSnapshot_;
  std::unique_ptr<sim::uefi::UefiPlatform> uefi_;
  const sim::LoadedImage *loader_ = nullptr;
  uint64_t start_ = 0;
};

}  // namespace
}  // namespace corvane::fuzz

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  return corvane::fuzz::RunGuestTarget<corvane::fuzz::Target>(data, size);
}
