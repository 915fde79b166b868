// SPDX-License-Identifier: BSD-2-Clause
// Names for guest addresses that lie outside every loaded image: the ELF
// executables that guest code read from its volume (a kernel that the loader
// placed at its physical addresses), described from their symbol tables.
// Used only when a message is built (a fault, a halt), never on the
// execution path.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace corvane::sim {

class ElfSymbols {
 public:
  // Reads the file's PT_LOAD ranges and function symbols. A file that is not
  // an ELF-64 executable, or cannot be read, is left out; a file added again
  // is read again (the guest may read a changed file).
  void Add(const std::filesystem::path &path);

  // "kernel.elf (KernelMain+0x1c)" for an address inside a PT_LOAD of one of
  // the files, with the source line when asked and the file has DWARF
  // ("kernel.elf (KernelMain+0x1c, examples/kernel-template/kernel.c:63)");
  // "kernel.elf" where no function symbol covers it; "" outside them all.
  std::string Describe(uint64_t address, bool withSource) const;

 private:
  struct Function {
    uint64_t start = 0, size = 0;
    std::string name;
  };
  struct File {
    std::filesystem::path path;
    std::vector<std::pair<uint64_t, uint64_t>> loads;  // [start, end)
    std::vector<Function> functions;
  };
  std::vector<File> files_;
};

}  // namespace corvane::sim
