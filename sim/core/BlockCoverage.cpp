// SPDX-License-Identifier: BSD-2-Clause
#include "core/BlockCoverage.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fmt/format.h>
#include <fstream>
#include <istream>
#include <memory>
#include <mutex>
#include <ostream>
#include <sstream>
#include <vector>

#include "core/SimError.h"

namespace corvane::sim {

// Counts how often each translated block of a machine runs and sums the counts per image across
// machines and files. BlockCoverage observes one machine; BlockTally turns its addresses into
// image offsets and writes or reads them as text. When CORVANE_BLOCK_COVERAGE_DIR is set, machines
// are covered from start to end, and the process's tally is written at exit.
BlockCoverage::BlockCoverage(Machine &machine)
    : machine_(machine),
      observer_(machine.ObserveBlocks(
          [this](GuestAddress address, uint32_t size) { ++blocks_[{address.value, size}]; })) {}

// The observer's callback holds this, so it must be removed here, and the machine must outlive its
// coverage.
BlockCoverage::~BlockCoverage() { machine_.RemoveObserver(observer_); }

size_t BlockCoverage::TakeNewBlocks() {
  // Blocks are only ever added, so the growth in size is the number of new ones: 10 reported and
  // 13 now gives 3.
  const size_t fresh = blocks_.size() - reported_;
  reported_ = blocks_.size();
  return fresh;
}

void BlockTally::Add(const Machine &machine, const BlockCoverage &coverage) {
  std::map<const LoadedImage *, std::string> names;
  for (const auto &[key, hits] : coverage.blocks()) {
    const LoadedImage *img = machine.ImageAt(GuestAddress(key.address));
    if (img == nullptr) continue;
    // Caches the name, so each image's path is resolved once.
    auto [it, fresh] = names.emplace(img, img->name);
    if (fresh && !img->path.empty()) {
      std::error_code ec;
      const std::filesystem::path absolute = std::filesystem::absolute(img->path, ec);
      it->second = ec ? img->path : absolute.lexically_normal().string();
    }
    // Offsets from the base let runs at different load addresses add up: 0x401000 in an image at
    // 0x400000 counts as 0x1000.
    Add(it->second, {static_cast<uint32_t>(key.address - img->base.value), key.size}, hits);
  }
}

void BlockTally::Add(const std::string &image, ImageBlock block, uint64_t hits) {
  images_[image][block] += hits;
}

void BlockTally::Write(std::ostream &out) const {
  for (const auto &[image, blocks] : images_) {
    for (const auto &[block, hits] : blocks)
      out << fmt::format("{}\t{:x}\t{:x}\t{}\n", image, block.rva, block.size, hits);
  }
}

void BlockTally::Read(std::istream &in, const std::string &name) {
  std::string line;
  for (unsigned number = 1; std::getline(in, line); ++number) {
    if (line.empty()) continue;
    std::istringstream fields(line);
    std::string image;
    uint32_t rva = 0, size = 0;
    uint64_t hits = 0;
    // The image name ends at the first tab, so it may hold spaces. Offset and size are
    // hexadecimal, hits decimal, as Write prints them.
    if (!std::getline(fields, image, '\t') || !(fields >> std::hex >> rva >> size >> std::dec >> hits))
      throw SimError(fmt::format("{}:{}: not a block line (IMAGE RVA SIZE HITS): \"{}\"", name,
                                 number, line));
    Add(image, {rva, size}, hits);
  }
}

namespace {

// The process's tally under CORVANE_BLOCK_COVERAGE_DIR, and the coverage of
// the machines alive now.
struct EnvironmentTally {
  std::string folder;
  BlockTally tally;
  std::map<Machine *, std::unique_ptr<BlockCoverage>> live;
};

EnvironmentTally *Environment() {
  static EnvironmentTally *environment = [] () -> EnvironmentTally * {
    const char *folder = std::getenv("CORVANE_BLOCK_COVERAGE_DIR");
    if (folder == nullptr || *folder == '\0') return nullptr;
    // Never deleted, so it is still valid when the exit handler runs.
    auto *e = new EnvironmentTally{.folder = folder};
    std::atexit(WriteEnvironmentBlockTally);
    return e;
  }();
  return environment;
}

}  // namespace

// Called by the machine when it starts and when it ends.
void NoteMachineForEnvironmentCoverage(Machine &machine, bool starting) {
  EnvironmentTally *e = Environment();
  if (e == nullptr) return;
  if (starting) {
    e->live[&machine] = std::make_unique<BlockCoverage>(machine);
    return;
  }
  auto it = e->live.find(&machine);
  if (it == e->live.end()) return;
  // Must come before the erase, which destroys the coverage and its counts.
  e->tally.Add(machine, *it->second);
  e->live.erase(it);
}

void WriteEnvironmentBlockTally() {
  EnvironmentTally *e = Environment();
  if (e == nullptr || e->tally.empty()) return;
  std::ofstream out(fmt::format("{}/blocks-{}.txt", e->folder, getpid()), std::ios::app);
  e->tally.Write(out);
  // Emptied so that a second call, such as the one at exit, does not append the same hits again.
  e->tally = {};
}

}  // namespace corvane::sim
