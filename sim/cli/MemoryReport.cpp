// SPDX-License-Identifier: BSD-2-Clause
#include "cli/MemoryReport.h"

#include <fmt/format.h>

#include "core/MemoryCheck.h"

namespace corvane::sim::cli {

namespace {

const char *KindWord(BlockKind kind) { return kind == BlockKind::Pool ? "pool" : "pages"; }

std::string LeakText(const MemoryCheck &check, const CheckedBlock &block) {
  return fmt::format("{} of {} bytes at 0x{:x}, allocated by {}", KindWord(block.kind), block.size,
                     block.address, check.Describe(block.allocated));
}

}  // namespace

void DeclareMemoryCheckOptions(OptionSet &options, MachineConfig &machine) {
  options.Flag(
      "--no-check-memory", [&machine] { machine.checkMemory = false; },
      "run without guest memory checking (redzones around pool and pages, checked frees, "
      "poisoned freed blocks; on by default)");
  options.Flag(
      "--uninitialized-reads", [&machine] { machine.uninitializedReads = true; },
      "also list the guest's reads of allocated bytes nobody wrote, by reading instruction");
}

nlohmann::json MemoryJson(const Machine &machine, const std::string &unloadedImage) {
  const MemoryCheck *check = machine.memoryCheck();
  if (check == nullptr) return nullptr;
  nlohmann::json live = nlohmann::json::array();
  for (const ImageUse &use : check->LiveByImage())
    live.push_back({{"image", use.image}, {"blocks", use.blocks}, {"bytes", use.bytes}});
  nlohmann::json j = {{"live", live}};
  if (!unloadedImage.empty()) {
    nlohmann::json leaks = nlohmann::json::array();
    for (const CheckedBlock *block : check->LiveOf(unloadedImage)) {
      leaks.push_back({{"kind", KindWord(block->kind)},
                       {"address", fmt::format("0x{:x}", block->address)},
                       {"size", block->size},
                       {"site", check->Describe(block->allocated)}});
    }
    j["leaks"] = leaks;
  }
  if (machine.config().uninitializedReads) {
    nlohmann::json reads = nlohmann::json::array();
    for (const UninitializedRead &r : check->uninitializedReads()) {
      reads.push_back({{"reader", machine.DescribeWithSource(r.reader)},
                       {"address", fmt::format("0x{:x}", r.address)},
                       {"size", r.size},
                       {"count", r.count}});
    }
    j["uninitialized_reads"] = reads;
  }
  return j;
}

void PrintMemory(std::ostream &out, const Machine &machine, const std::string &unloadedImage) {
  const MemoryCheck *check = machine.memoryCheck();
  if (check == nullptr) return;
  if (!unloadedImage.empty()) {
    for (const CheckedBlock *block : check->LiveOf(unloadedImage))
      out << "leak: " << LeakText(*check, *block) << "\n";
  }
  for (const UninitializedRead &r : check->uninitializedReads()) {
    out << fmt::format("uninitialized read: {} bytes at 0x{:x} by {} ({} such reads)\n", r.size,
                       r.address, machine.DescribeWithSource(r.reader), r.count);
  }
}

}  // namespace corvane::sim::cli
