// Figures of the S3 resume path on the real sleep-resume image:
//   - guest instructions from the call of S3RestoreConfig2 to the waking
//     vector, without SMM and with each kind of SMM resume code;
//   - the deepest use of each stack the resume runs on;
//   - sleep-resume.efi's size and how much of its code and data is the
//     support library's (from the lld-link map beside the image).
// It prints numbers and fails only when a run breaks.
//
//   s3_bench [<image dir>]
#include <algorithm>
#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <vector>
#include <filesystem>

#include "pei/PeiFoundation.h"
#include "s3/S3Platform.h"

namespace {

using namespace corvane::sim;

std::string gImageDir = CORVANE_IMAGE_DIR;
int gFailures = 0;

struct Scenario {
  const char *name;
  const char *json;
};

const Scenario kScenarios[] = {
    {"no SMM, 32-bit wake", R"({})"},
    {"SMMS3_64, 32-bit wake", R"({"smm": {"signature": "SMMS3_64"}})"},
    {"SMMS3_32, 16-bit wake",
     R"({"smm": {"signature": "SMMS3_32"}, "facs": {"waking_vector": "0x9A000", "x_waking_vector": 0}})"},
    {"x2APIC, SMMS3_64, 16-bit wake",
     R"({"apic": {"mode": "x2apic", "id": "0x105"}, "smm": {},
        "facs": {"waking_vector": "0x9A000", "x_waking_vector": 0}})"},
    {"no SMM, with router and recorder", R"({})"},
};

void Resume(const Scenario &s, bool withStatus) {
  PeiFoundation pei;
  s3::S3Platform platform(pei, s3::ParseScenarioText(s.json));
  std::vector<std::string> images;
  if (withStatus) images = {gImageDir + "/status-router.efi", gImageDir + "/status-recorder.efi"};
  images.push_back(gImageDir + "/sleep-resume.efi");
  pei.Dispatch(images);
  platform.Resume();
  if (!platform.wake()) {
    std::fprintf(stderr, "s3_bench: %s: no wake: %s\n", s.name,
                 pei.machine().outcome().describe().c_str());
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

// Bytes of each section's symbols, the support library's apart, from the map.
void ImageShare() {
  std::string image = gImageDir + "/sleep-resume.efi", map = gImageDir + "/sleep-resume.map";
  std::error_code ec;
  uintmax_t fileSize = std::filesystem::file_size(image, ec);
  std::ifstream in(map);
  if (ec || !in) {
    std::fprintf(stderr, "s3_bench: cannot read %s or its map\n", image.c_str());
    ++gFailures;
    return;
  }
  struct Symbol {
    uint64_t offset;
    bool support;
  };
  std::map<unsigned, std::vector<Symbol>> sections;
  std::map<unsigned, uint64_t> sectionLength;
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream fields(line);
    std::string where, second;
    if (!(fields >> where >> second) || where.size() != 13 || where[4] != ':') continue;
    unsigned section = std::stoul(where.substr(0, 4), nullptr, 16);
    uint64_t offset = std::stoull(where.substr(5), nullptr, 16);
    if (second.size() == 9 && second.back() == 'H') {  // the section table
      sectionLength[section] =
          std::max<uint64_t>(sectionLength[section], offset + std::stoull(second, nullptr, 16));
      continue;
    }
    std::string word, object;
    while (fields >> word) object = word;
    sections[section].push_back({offset, object.starts_with("firmware_support_")});
  }
  uint64_t total = 0, support = 0;
  for (auto &[section, symbols] : sections) {
    // Public and static symbols are listed apart: one list in address order.
    std::sort(symbols.begin(), symbols.end(),
              [](const Symbol &a, const Symbol &b) { return a.offset < b.offset; });
    for (size_t i = 0; i < symbols.size(); ++i) {
      uint64_t end = i + 1 < symbols.size() ? symbols[i + 1].offset : sectionLength[section];
      uint64_t bytes = end > symbols[i].offset ? end - symbols[i].offset : 0;
      total += bytes;
      if (symbols[i].support) support += bytes;
    }
  }
  std::printf(
      "sleep-resume.efi: %ju bytes on disk; code and data %llu bytes, of which the support library "
      "%llu "
      "(%.0f%%)\n",
      fileSize, static_cast<unsigned long long>(total), static_cast<unsigned long long>(support),
      total ? 100.0 * support / total : 0.0);
}

}  // namespace

int main(int argc, char **argv) {
  if (argc > 1) gImageDir = argv[1];
  std::printf("S3 resume, from S3RestoreConfig2 to the waking vector:\n");
  for (size_t i = 0; i < std::size(kScenarios); ++i)
    Resume(kScenarios[i], i + 1 == std::size(kScenarios));
  ImageShare();
  return gFailures == 0 ? 0 : 1;
}
