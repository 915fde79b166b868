// SPDX-License-Identifier: BSD-2-Clause
// Figures of the status code router and recorder, from the simulator's
// deterministic instruction counter and stack gauge on the real images:
//   - instructions per reported status code through router and recorder, with
//     HOB lists of 8, 64 and 256 HOBs, next to the floor of the two HOB walks
//     that every report makes (the router's over its whole table, the
//     recorder's to its log);
//   - the two images' sizes;
//   - the deepest stack use of each entry point and of one report.
// It prints numbers and fails only when a run breaks.
//
//   status_bench [<image dir>]
#include <cstddef>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "Ppi/ReportStatusCodeHandler.h"
#include "Ppi/StatusCode.h"
#include "image/LinkMap.h"
#include "pei/PeiFoundation.h"

namespace {

using corvane::sim::GuestAddress;
using corvane::sim::GuestCallResult;
using corvane::sim::LoadedImage;
using corvane::sim::PeiFoundation;

constexpr EFI_GUID kStatusCodePpiGuid = EFI_PEI_REPORT_PROGRESS_CODE_PPI_GUID;
constexpr EFI_GUID kRscHandlerPpiGuid = EFI_PEI_RSC_HANDLER_PPI_GUID;
// A name no HOB carries: a walk for it visits every HOB of the list.
constexpr EFI_GUID kAbsentGuid = {0x0BADF00D, 0x1111, 0x2222, {3, 3, 4, 4, 5, 5, 6, 6}};
constexpr uint16_t kFillerLength = 48;  // a resource descriptor HOB

std::string gImageDir = CORVANE_IMAGE_DIR;
int gFailures = 0;

std::string ImagePath(const char *name) { return gImageDir + "/" + name; }

bool Check(bool ok, const std::string &what, PeiFoundation &pei) {
  if (!ok) {
    std::fprintf(stderr, "status_bench: %s: %s\n", what.c_str(),
                 pei.machine().outcome().Describe().c_str());
    ++gFailures;
  }
  return ok;
}

// Appends unrelated HOBs through the foundation's own CreateHob service.
bool AddFillers(PeiFoundation &pei, unsigned count) {
  GuestAddress createHob(
      pei.memory().Read<uint64_t>(pei.servicesTable() + offsetof(EFI_PEI_SERVICES, CreateHob)));
  GuestAddress out = pei.memory().Allocate(8);
  for (unsigned i = 0; i < count; ++i) {
    GuestCallResult r = pei.machine().Call(
        createHob,
        {pei.servicesPointer().value, EFI_HOB_TYPE_RESOURCE_DESCRIPTOR, kFillerLength, out.value});
    if (!Check(r.returned && r.value == EFI_SUCCESS, "filler HOB", pei)) return false;
  }
  return true;
}

GuestCallResult StartEntry(PeiFoundation &pei, const LoadedImage &image) {
  GuestAddress fileHandle = pei.memory().Allocate(16);
  GuestCallResult r =
      pei.machine().Call(image.entry, {fileHandle.value, pei.servicesPointer().value});
  Check(r.returned && r.value == EFI_SUCCESS, image.name + " entry", pei);
  return r;
}

// One report as the foundation delivers it: a call of the router's
// ReportStatusCode member.
GuestCallResult ReportOnce(PeiFoundation &pei, uint32_t instance) {
  auto ppi = pei.LocatePpi(kStatusCodePpiGuid);
  GuestAddress member(pei.memory().Read<uint64_t>(
      ppi->ppi + offsetof(EFI_PEI_PROGRESS_CODE_PPI, ReportStatusCode)));
  GuestCallResult r = pei.machine().Call(
      member, {pei.servicesPointer().value, EFI_PROGRESS_CODE, 0x03031006, instance, 0, 0});
  Check(r.returned && r.value == EFI_SUCCESS, "report", pei);
  return r;
}

std::optional<GuestAddress> SymbolContaining(const LoadedImage &image, const std::string &part) {
  for (const auto &symbol : image.map.symbols()) {
    if (symbol.name.find(part) != std::string::npos) return image.base + symbol.rva;
  }
  return std::nullopt;
}

struct Walk {
  double perHob = 0;    // instructions per HOB visited
  double constant = 0;  // the call, the services lookup, GetHobList, the end
};

// The floor of one HOB walk, measured on the support library's FirstGuidHob
// in the router image: a walk for an absent name over lists of two lengths.
Walk MeasureWalk() {
  Walk walk;
  auto instructionsOver = [&](unsigned fillers, size_t *hobs) -> uint64_t {
    PeiFoundation pei;
    const LoadedImage &router = pei.machine().LoadImage(ImagePath("status-router.efi"));
    if (!AddFillers(pei, fillers)) return 0;
    *hobs = pei.Hobs().size() - 1;  // the end HOB ends the walk; it is not visited as a HOB
    std::optional<GuestAddress> first = SymbolContaining(router, "?FirstGuidHob@@");
    if (!first) {
      std::fprintf(stderr, "status_bench: no FirstGuidHob in the router's map\n");
      ++gFailures;
      return 0;
    }
    GuestAddress guid = pei.memory().Allocate(sizeof(EFI_GUID));
    pei.memory().Write(guid, kAbsentGuid);
    GuestCallResult r = pei.machine().Call(*first, {guid.value});
    Check(r.returned && r.value == 0, "FirstGuidHob walk", pei);
    return r.instructions;
  };
  size_t shortHobs = 0, longHobs = 0;
  uint64_t shortRun = instructionsOver(16, &shortHobs);
  uint64_t longRun = instructionsOver(256, &longHobs);
  walk.perHob = double(longRun - shortRun) / double(longHobs - shortHobs);
  walk.constant = double(shortRun) - walk.perHob * double(shortHobs);
  return walk;
}

struct ReportFigure {
  size_t hobs = 0;
  uint64_t instructions = 0;
  uint64_t stack = 0;
  size_t routerWalked = 0;    // HOBs the router's walk visits
  size_t recorderWalked = 0;  // HOBs the recorder's walk visits
};

// Router and recorder started on a list of `total` HOBs; the unrelated ones
// lie before the modules' HOBs (fillersFirst) or behind them.
ReportFigure MeasureReport(size_t total, bool fillersFirst) {
  ReportFigure figure;
  PeiFoundation pei;
  const size_t own = 4;  // hand-off, packet, log, end
  unsigned fillers = static_cast<unsigned>(total - own);
  if (fillersFirst && !AddFillers(pei, fillers)) return figure;
  std::vector<corvane::sim::EntryStatus> entries =
      pei.Dispatch({ImagePath("status-router.efi"), ImagePath("status-recorder.efi")});
  if (!Check(entries.size() == 2, "dispatch", pei)) return figure;
  pei.machine().ClearStop();
  if (!fillersFirst && !AddFillers(pei, fillers)) return figure;

  std::vector<corvane::sim::HobView> hobs = pei.Hobs();
  figure.hobs = hobs.size();
  figure.routerWalked = hobs.size() - 1;
  for (size_t i = 0; i < hobs.size(); ++i) {
    if (hobs[i].length == 1056 && hobs[i].name) {
      figure.recorderWalked = i + 1;
      break;
    }
  }
  static_cast<void>(ReportOnce(pei, 0));  // the first report is like every other; measure the second
  GuestCallResult r = ReportOnce(pei, 1);
  figure.instructions = r.instructions;
  figure.stack = r.stackUsed;
  return figure;
}

void PrintImage(const char *name) {
  std::string path = ImagePath(name);
  PeiFoundation pei;
  const LoadedImage &image = pei.machine().LoadImage(path);
  std::printf("  %-20s %6ju bytes file, %6ju bytes in memory (", name,
              static_cast<uintmax_t>(std::filesystem::file_size(path)),
              static_cast<uintmax_t>(image.size));
  const char *separator = "";
  for (const auto &section : image.pe.sections) {
    std::printf("%s%s %u", separator, section.name.c_str(), section.memorySize());
    separator = ", ";
  }
  std::printf(")\n");
  const auto [own, support] =
      corvane::image::SupportShareOf(path, corvane::image::MapSections::Code)
          .value_or(corvane::image::SupportShare{});
  std::printf("  %-20s %6ju bytes of code of its own, %6ju of the support library\n", "",
              static_cast<uintmax_t>(own), static_cast<uintmax_t>(support));
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1) gImageDir = argv[1];

  std::printf("== Image sizes\n");
  PrintImage("status-router.efi");
  PrintImage("status-recorder.efi");

  std::printf("\n== Entry points (deepest stack below the entry's RSP, instructions)\n");
  {
    PeiFoundation pei;
    const LoadedImage &router = pei.machine().LoadImage(ImagePath("status-router.efi"));
    const LoadedImage &recorder = pei.machine().LoadImage(ImagePath("status-recorder.efi"));
    GuestCallResult r = StartEntry(pei, router);
    std::printf("  %-20s %5ju bytes stack %7ju instructions\n", "StatusRouterEntry",
                static_cast<uintmax_t>(r.stackUsed), static_cast<uintmax_t>(r.instructions));
    r = StartEntry(pei, recorder);
    std::printf(
        "  %-20s %5ju bytes stack %7ju instructions (its Register call into the router included)\n",
        "StatusRecorderEntry", static_cast<uintmax_t>(r.stackUsed),
        static_cast<uintmax_t>(r.instructions));
    if (!pei.LocatePpi(kRscHandlerPpiGuid)) ++gFailures;
  }

  Walk walk = MeasureWalk();
  std::printf(
      "\n== HOB walk floor (FirstGuidHob for an absent name, lists of 16 and 256 fillers)\n");
  std::printf("  %.2f instructions per HOB + %.0f per walk\n", walk.perHob, walk.constant);

  std::printf("\n== One report through router and recorder\n");
  std::printf("  %-13s %5s %7s %7s %13s %8s %6s\n", "unrelated", "HOBs", "walked", "instr", "floor",
              "over", "stack");
  for (bool fillersFirst : {true, false}) {
    for (size_t total : {8u, 64u, 256u}) {
      ReportFigure f = MeasureReport(total, fillersFirst);
      double floor = walk.perHob * double(f.routerWalked + f.recorderWalked) + 2 * walk.constant;
      std::printf("  %-13s %5zu %3zu+%-3zu %7ju %13.0f %7.2fx %5ju\n",
                  fillersFirst ? "HOBs first" : "HOBs behind", f.hobs, f.routerWalked,
                  f.recorderWalked, static_cast<uintmax_t>(f.instructions), floor,
                  floor > 0 ? double(f.instructions) / floor : 0.0,
                  static_cast<uintmax_t>(f.stack));
    }
  }
  std::printf(
      "  (walked: HOBs visited by the router's walk + the recorder's; floor = per HOB x walked + 2 "
      "x per walk;\n"
      "   stack: bytes below the router member's entry RSP, the recorder's handler included)\n");
  return gFailures == 0 ? 0 : 1;
}
