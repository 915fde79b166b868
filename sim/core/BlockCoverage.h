// SPDX-License-Identifier: BSD-2-Clause
// Which guest code a run executed, block by block: the data behind line
// coverage (fwsim --coverage, make coverage) and a guest fuzzer's notion of
// "new code reached".
//
//   BlockCoverage coverage(machine);    // observes from here on
//   machine.Call(...);
//   coverage.blocks();                  // {address, size} -> times entered
//   BlockTally tally;
//   tally.Add(machine, coverage);       // by image file and RVA, across machines
//   tally.Write(out);                   // "IMAGE-PATH RVA SIZE HITS" lines
//
// A block is what the emulator translated as one: it starts where control
// arrived and runs to the next branch, so every byte of it ran each time it
// was entered (unless the run stopped inside it). Blocks outside any image
// (the machine's own trap and mode switch code) are left out of the tally.
#pragma once

#include <cstdint>
#include <iosfwd>
#include <map>
#include <string>
#include <unordered_map>
#include <utility>

#include "core/Machine.h"

namespace corvane::sim {

class BlockCoverage {
 public:
  struct Key {
    uint64_t address;
    uint32_t size;
    bool operator==(const Key &) const = default;
  };
  struct KeyHash {
    size_t operator()(const Key &k) const { return k.address ^ (uint64_t{k.size} << 48); }
  };
  using Blocks = std::unordered_map<Key, uint64_t, KeyHash>;

  // Must not outlive the machine.
  explicit BlockCoverage(Machine &machine);
  ~BlockCoverage();
  BlockCoverage(const BlockCoverage &) = delete;
  BlockCoverage &operator=(const BlockCoverage &) = delete;

  // Every block entered so far with the number of times it was entered.
  const Blocks &blocks() const { return blocks_; }
  // Blocks seen for the first time since the last call (a fuzzer's signal).
  size_t TakeNewBlocks();

 private:
  Machine &machine_;
  Machine::ObserverId observer_;
  Blocks blocks_;
  size_t reported_ = 0;
};

// Executed blocks by image file (the absolute path the machine loaded it from) and
// RVA, added up over machines and runs; blocks of images loaded from bytes
// are kept under the image's name.
class BlockTally {
 public:
  struct ImageBlock {
    uint32_t rva;
    uint32_t size;
    bool operator<(const ImageBlock &o) const {
      return std::pair(rva, size) < std::pair(o.rva, o.size);
    }
  };
  using ImageBlocks = std::map<ImageBlock, uint64_t>;

  void Add(const Machine &machine, const BlockCoverage &coverage);
  void Add(const std::string &image, ImageBlock block, uint64_t hits);
  const std::map<std::string, ImageBlocks> &images() const { return images_; }
  bool empty() const { return images_.empty(); }

  // One line per block: "IMAGE-PATH<TAB>RVA<TAB>SIZE<TAB>HITS" (hex RVA and size).
  void Write(std::ostream &out) const;
  // Adds the blocks of a file Write wrote. Throws SimError naming the line
  // that does not parse.
  void Read(std::istream &in, const std::string &name);

 private:
  std::map<std::string, ImageBlocks> images_;
};

// When the environment names a folder in CORVANE_BLOCK_COVERAGE_DIR, every
// machine of the process records its blocks, and the process's tally goes
// to FOLDER/blocks-PID.txt when the process ends (or when this is called:
// fwsim's child ends without running exit handlers). The simulator tests
// run so under make coverage.
void WriteEnvironmentBlockTally();

}  // namespace corvane::sim
