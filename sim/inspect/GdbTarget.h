// SPDX-License-Identifier: BSD-2-Clause
// What the gdb stub shows of the machine: the registers in the order of its
// target description (general registers, RIP, RFLAGS, selectors, the x87 and
// SSE registers, the FS and GS bases, CR0, CR2, CR3, CR4, EFER, GDTR and
// IDTR), the description's XML, and the library list of loaded images.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace corvane::sim {
class Machine;
}

namespace corvane::sim::inspect {

struct GdbRegister {
  const char *name;
  unsigned bits;
  const char *type;
  const char *group;
  const char *feature;
  const char *generic;  // lldb's "pc", "sp", "fp", "flags", or null
};

// The registers, numbered as the description numbers them.
const std::vector<GdbRegister> &GdbRegisters();
std::string GdbTargetXml();

// A register's bytes as hex (little-endian), or nothing for a number past the list.
std::optional<std::string> ReadGdbRegister(const Machine &m, unsigned number);
// All of them, in order: the g packet.
std::string ReadGdbRegisters(const Machine &m);
// False for a register the stub cannot write (x87, SSE, bases, GDTR, IDTR).
bool WriteGdbRegister(Machine &m, unsigned number, uint64_t value);

// <library-list> with every image of the machine, its path and the address
// of its first section, as debuggers take PE images.
std::string GdbLibraryList(const Machine &m);

}  // namespace corvane::sim::inspect
