// SPDX-License-Identifier: BSD-2-Clause
// Figures of the S3 resume path on the real sleep-resume image:
//   - guest instructions from the call of S3RestoreConfig2 to the waking
//     vector, without SMM and with each kind of SMM resume code;
//   - the deepest use of each stack the resume runs on;
//   - sleep-resume.efi's size and how much of its code and data is the
//     support library's (from the lld-link map beside the image).
// It prints numbers and fails only when a run breaks.
//
//   s3_bench [<image dir>]
#include <cstdio>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "image/LinkMap.h"
#include "pei/PeiFoundation.h"
#include "s3/S3Platform.h"

namespace {

using namespace corvane::sim;

std::string gImageDir = CORVANE_IMAGE_DIR;
int gFailures = 0;

struct Scenario {
  const char *name;
  const char *json;
  bool withStatus = false;  // the status code router and recorder dispatched first
};

const Scenario kScenarios[] = {
    {"no SMM, 32-bit wake", R"({})"},
    {"SMMS3_64, 32-bit wake", R"({"smm": {"signature": "SMMS3_64"}})"},
    {"SMMS3_32, 16-bit wake",
     R"({"smm": {"signature": "SMMS3_32"}, "facs": {"waking_vector": "0x9A000", "x_waking_vector": 0}})"},
    {"x2APIC, SMMS3_64, 16-bit wake",
     R"({"apic": {"mode": "x2apic", "id": "0x105"}, "smm": {},
        "facs": {"waking_vector": "0x9A000", "x_waking_vector": 0}})"},
    {"no SMM, with router and recorder", R"({})", true},
};

void Resume(const Scenario &s) {
  PeiFoundation pei;
  s3::S3Platform platform(pei, s3::ParseScenarioText(s.json));
  std::vector<std::string> images;
  if (s.withStatus) images = {gImageDir + "/status-router.efi", gImageDir + "/status-recorder.efi"};
  images.push_back(gImageDir + "/sleep-resume.efi");
  pei.Dispatch(images);
  platform.Resume();
  if (!platform.wake()) {
    std::fprintf(stderr, "s3_bench: %s: no wake: %s\n", s.name,
                 pei.machine().outcome().Describe().c_str());
    ++gFailures;
    return;
  }
  std::printf("%-36s %8llu instructions   stacks:", s.name,
              static_cast<unsigned long long>(platform.resumeInstructions()));
  for (const StackUse &u : pei.machine().stacks())
    std::printf(" [top 0x%llx: %llu bytes]", static_cast<unsigned long long>(u.top),
                static_cast<unsigned long long>(u.bytes()));
  std::printf("\n");
}

// Bytes of every section's symbols, the support library's apart, from the map.
void ImageShare() {
  std::string path = gImageDir + "/sleep-resume.efi";
  std::error_code ec;
  uintmax_t fileSize = std::filesystem::file_size(path, ec);
  std::optional<corvane::image::SupportShare> share =
      corvane::image::SupportShareOf(path, corvane::image::MapSections::All);
  if (ec || !share) {
    std::fprintf(stderr, "s3_bench: cannot read %s or its map\n", path.c_str());
    ++gFailures;
    return;
  }
  const uint64_t total = share->own + share->support;
  std::printf(
      "sleep-resume.efi: %ju bytes on disk; code and data %llu bytes, of which the support library "
      "%llu "
      "(%.0f%%)\n",
      fileSize, static_cast<unsigned long long>(total),
      static_cast<unsigned long long>(share->support),
      total ? 100.0 * share->support / total : 0.0);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1) gImageDir = argv[1];
  std::printf("S3 resume, from S3RestoreConfig2 to the waking vector:\n");
  for (const Scenario &s : kScenarios) Resume(s);
  ImageShare();
  return gFailures == 0 ? 0 : 1;
}
