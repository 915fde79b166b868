// SPDX-License-Identifier: BSD-2-Clause
// Figures of the display setup driver on the simulator's DXE platform:
// instructions of its entry, of OnGopInstalled for 3 and for 64 modes, of one
// ExtractConfig and one RouteConfig through the browser; the entry's deepest
// stack; the image's size and how much of its code is the support library's.
// It prints numbers and fails only when a run breaks.
#include <algorithm>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "dxe/DxePlatform.h"
#include "image/LinkMap.h"

namespace {

using namespace corvane::sim;
using namespace corvane::sim::dxe;

std::string gImage;

[[noreturn]] void Fail(const std::string &what) {
  std::fprintf(stderr, "dxe_bench: %s\n", what.c_str());
  std::exit(1);
}

struct Figures {
  DxeRun run;
  uint64_t extract = 0, route = 0;
};

// With browse, the browser opens the form and commits a choice; without, the
// run is the entry and its GOP notify only.
Figures Measure(std::vector<uefi::GopModeSpec> modes, bool browse) {
  DxeScenario s;
  s.image = gImage;
  s.gop.modes = std::move(modes);
  s.browse = browse;
  if (browse) {
    s.steps = {{BrowserStep::Kind::Select, "Change Preferred Resolution for Next Boot", "640x480"},
               {BrowserStep::Kind::Action, "Commit Changes and Exit", ""}};
  }
  DxePlatform dxe(std::move(s));
  Figures f;
  f.run = dxe.Run();
  if (f.run.outcome.stopped() || !f.run.entry || *f.run.entry != EFI_SUCCESS)
    Fail("the run did not complete: " + f.run.outcome.Describe());
  if (!f.run.browserError.empty()) Fail(f.run.browserError);
  if (dxe.browser() != nullptr) {
    for (const BrowserExchange &e : dxe.browser()->exchanges()) {
      if (e.function == "ExtractConfig" && f.extract == 0) f.extract = e.instructions;
      if (e.function == "RouteConfig") f.route = e.instructions;
    }
  }
  return f;
}

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) Fail("usage: dxe_bench build/images/display-setup.efi");
  gImage = argv[1];

  std::vector<uefi::GopModeSpec> many;
  for (uint32_t i = 0; i < 64; ++i) many.push_back({640 + 16 * i, 480 + 8 * i, 0});
  const Figures three = Measure({{1024, 768, 0}, {640, 480, 0}, {800, 600, 0}}, true);
  const Figures sixtyFour = Measure(many, false);

  std::printf("== display-setup on the DXE platform (guest instructions)\n");
  std::printf("  %-34s %8ju\n", "DisplaySetupDriverEntry",
              static_cast<uintmax_t>(three.run.entryInstructions));
  std::printf("  %-34s %8ju\n", "OnGopInstalled, 3 modes",
              static_cast<uintmax_t>(three.run.gopInstructions.at(0)));
  std::printf("  %-34s %8ju\n", "OnGopInstalled, 64 modes",
              static_cast<uintmax_t>(sixtyFour.run.gopInstructions.at(0)));
  std::printf("  %-34s %8ju\n", "ExtractConfig (whole block)",
              static_cast<uintmax_t>(three.extract));
  std::printf("  %-34s %8ju\n", "RouteConfig (index 1)", static_cast<uintmax_t>(three.route));
  std::printf("\n== Deepest stack below the entry's RSP\n");
  std::printf("  %-34s %8ju bytes\n", "DisplaySetupDriverEntry",
              static_cast<uintmax_t>(three.run.entryStack));

  const auto [own, support] =
      corvane::image::SupportShareOf(gImage, corvane::image::MapSections::Code)
          .value_or(corvane::image::SupportShare{});
  std::printf("\n== Image\n");
  std::printf("  %-34s %8ju bytes file\n", "display-setup.efi",
              static_cast<uintmax_t>(std::filesystem::file_size(gImage)));
  std::printf("  %-34s %8ju bytes of its own, %ju of the support library (%.0f%%)\n", "code",
              static_cast<uintmax_t>(own), static_cast<uintmax_t>(support),
              own + support == 0 ? 0.0 : 100.0 * support / (own + support));
  return 0;
}
