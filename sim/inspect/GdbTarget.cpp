// SPDX-License-Identifier: BSD-2-Clause
#include "inspect/GdbTarget.h"

#include <filesystem>
#include <fmt/format.h>

#include "core/Machine.h"
#include "inspect/GdbPackets.h"

namespace corvane::sim::inspect {

namespace {

constexpr const char *kCore = "org.gnu.gdb.i386.core";
constexpr const char *kSse = "org.gnu.gdb.i386.sse";
constexpr const char *kSegments = "org.gnu.gdb.i386.segments";
constexpr const char *kSystem = "org.corvane.x86-64.system";

// Register numbers as the client uses them, which are also the indexes into the list of
// MakeRegisters. Each range runs up to the next name: 18 to 23 are selectors, 24 to 39 x87 and 40
// to 55 xmm. A register added to the list moves all those after it, so both must change together.
enum : unsigned {
  kRip = 16,
  kEflags = 17,
  kFirstSelector = 18,  // cs ss ds es fs gs
  kFirstX87 = 24,       // st0..st7, then the eight x87 control registers
  kFirstXmm = 40,
  kMxcsr = 56,
  kFsBase = 57,
  kGsBase = 58,
  kCr0 = 59,  // cr0 cr2 cr3 cr4 efer
  kGdtrBase = 64,
  kGdtrLimit,
  kIdtrBase,
  kIdtrLimit,
  kCount
};

// The order here sets the numbers and the layout of the g packet. Registers of one feature have to
// stay next to each other, because GdbTargetXml opens a new feature element whenever the name
// changes.
std::vector<GdbRegister> MakeRegisters() {
  std::vector<GdbRegister> r;
  const char *generals[] = {"rax", "rbx", "rcx", "rdx", "rsi", "rdi", "rbp", "rsp",
                            "r8",  "r9",  "r10", "r11", "r12", "r13", "r14", "r15"};
  for (const char *name : generals) {
    // The generic name tells the debugger which register plays the part of stack pointer or frame
    // pointer; null leaves the attribute out of the XML.
    const char *generic = std::string_view(name) == "rsp"   ? "sp"
                          : std::string_view(name) == "rbp" ? "fp"
                                                            : nullptr;
    r.push_back({name, 64, std::string_view(name) == "rsp" || std::string_view(name) == "rbp"
                               ? "data_ptr"
                               : "int64",
                 "general", kCore, generic});
  }
  r.push_back({"rip", 64, "code_ptr", "general", kCore, "pc"});
  r.push_back({"eflags", 32, "int32", "general", kCore, "flags"});
  for (const char *name : {"cs", "ss", "ds", "es", "fs", "gs"})
    r.push_back({name, 32, "int32", "general", kCore, nullptr});
  for (const char *name : {"st0", "st1", "st2", "st3", "st4", "st5", "st6", "st7"})
    r.push_back({name, 80, "i387_ext", "float", kCore, nullptr});
  for (const char *name : {"fctrl", "fstat", "ftag", "fiseg", "fioff", "foseg", "fooff", "fop"})
    r.push_back({name, 32, "int", "float", kCore, nullptr});
  for (const char *name : {"xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7", "xmm8",
                           "xmm9", "xmm10", "xmm11", "xmm12", "xmm13", "xmm14", "xmm15"})
    r.push_back({name, 128, "uint128", "vector", kSse, nullptr});
  r.push_back({"mxcsr", 32, "int", "vector", kSse, nullptr});
  r.push_back({"fs_base", 64, "int64", "system", kSegments, nullptr});
  r.push_back({"gs_base", 64, "int64", "system", kSegments, nullptr});
  for (const char *name : {"cr0", "cr2", "cr3", "cr4", "efer"})
    r.push_back({name, 64, "int64", "system", kSystem, nullptr});
  r.push_back({"gdtr_base", 64, "int64", "system", kSystem, nullptr});
  r.push_back({"gdtr_limit", 16, "int16", "system", kSystem, nullptr});
  r.push_back({"idtr_base", 64, "int64", "system", kSystem, nullptr});
  r.push_back({"idtr_limit", 16, "int16", "system", kSystem, nullptr});
  return r;
}

// These three tables are indexed by register number less the start of the range, so their order
// must match the names in MakeRegisters.
constexpr Reg kGeneralRegs[] = {Reg::Rax, Reg::Rbx, Reg::Rcx, Reg::Rdx, Reg::Rsi, Reg::Rdi,
                                Reg::Rbp, Reg::Rsp, Reg::R8,  Reg::R9,  Reg::R10, Reg::R11,
                                Reg::R12, Reg::R13, Reg::R14, Reg::R15};
constexpr Reg kSelectorRegs[] = {Reg::Cs, Reg::Ss, Reg::Ds, Reg::Es, Reg::Fs, Reg::Gs};
constexpr Reg kControlRegs[] = {Reg::Cr0, Reg::Cr2, Reg::Cr3, Reg::Cr4, Reg::Efer};

// One register as hex, least significant byte first. The tests run upwards through the numbers and
// most give only an upper bound, so each relies on those before it having returned. The caller
// must have checked that n is in the list, since it is used as an index at once.
std::string RegisterHex(const Machine &m, const ProcessorState &st, unsigned n) {
  const GdbRegister &def = GdbRegisters()[n];
  const unsigned bytes = def.bits / 8;
  if (n < 16) return LittleEndianHex(m.Read(kGeneralRegs[n]), 8);
  if (n == kRip) return LittleEndianHex(st.rip, 8);
  if (n == kEflags) return LittleEndianHex(st.rflags, 4);
  if (n < kFirstX87) {
    const SegmentState *segs[] = {&st.cs, &st.ss, &st.ds, &st.es, &st.fs, &st.gs};
    // Sent as 4 bytes because the description declares selectors 32 bits wide: 0x38 becomes
    // "38000000". A width that differed from the description would shift all later registers in
    // the g packet.
    return LittleEndianHex(segs[n - kFirstSelector]->selector, 4);
  }
  if (n < kFirstXmm) {
    // The guests here use no x87 state; the control word is the reset one.
    return LittleEndianHex(n == kFirstX87 + 8 ? 0x37F : 0, bytes);
  }
  if (n < kMxcsr) {
    const std::array<uint8_t, 16> x = m.ReadXmm(n - kFirstXmm);
    return ToHex(std::span<const uint8_t>(x));
  }
  // A constant rather than a value read from the machine; 0x1F80 is the x86 reset value of MXCSR
  // and goes out as "801f0000".
  if (n == kMxcsr) return LittleEndianHex(0x1F80, 4);
  if (n == kFsBase) return LittleEndianHex(st.fs.base, 8);
  if (n == kGsBase) return LittleEndianHex(st.gs.base, 8);
  if (n < kGdtrBase) {
    const uint64_t values[] = {st.cr0, st.cr2, st.cr3, st.cr4, st.efer};
    return LittleEndianHex(values[n - kCr0], 8);
  }
  if (n == kGdtrBase) return LittleEndianHex(st.gdtr.base, 8);
  if (n == kGdtrLimit) return LittleEndianHex(st.gdtr.limit, 2);
  if (n == kIdtrBase) return LittleEndianHex(st.idtr.base, 8);
  return LittleEndianHex(st.idtr.limit, 2);
}

}  // namespace

const std::vector<GdbRegister> &GdbRegisters() {
  // Built on the first call and kept until the program ends, so references to it and its entries
  // stay good.
  static const std::vector<GdbRegister> registers = MakeRegisters();
  static_assert(kCount == 68);
  return registers;
}

std::string GdbTargetXml() {
  std::string xml =
      "<?xml version=\"1.0\"?>\n<!DOCTYPE target SYSTEM \"gdb-target.dtd\">\n"
      "<target version=\"1.0\">\n<architecture>i386:x86-64</architecture>\n";
  const char *feature = nullptr;
  unsigned number = 0;
  for (const GdbRegister &r : GdbRegisters()) {
    // Compares the text, not the pointers, and starts a new element at each change. The last one
    // is closed after the loop.
    if (feature == nullptr || std::string_view(feature) != r.feature) {
      if (feature != nullptr) xml += "</feature>\n";
      feature = r.feature;
      xml += fmt::format("<feature name=\"{}\">\n", feature);
    }
    // The number counts along with the list, so regnum is exactly the index that ReadGdbRegister
    // and WriteGdbRegister accept.
    xml += fmt::format("<reg name=\"{}\" bitsize=\"{}\" type=\"{}\" group=\"{}\" regnum=\"{}\"",
                       r.name, r.bits, r.type, r.group, number++);
    if (r.generic != nullptr) xml += fmt::format(" generic=\"{}\"", r.generic);
    xml += "/>\n";
  }
  return xml + "</feature>\n</target>\n";
}

std::optional<std::string> ReadGdbRegister(const Machine &m, unsigned number) {
  // RegisterHex indexes the list without a check, so a number past the end has to stop here; the
  // stub turns the empty result into "E45".
  if (number >= GdbRegisters().size()) return std::nullopt;
  return RegisterHex(m, m.State(), number);
}

std::string ReadGdbRegisters(const Machine &m) {
  // The state is taken once, so the registers drawn from it belong to the same moment and it is
  // not fetched again for each of them. The result is 612 bytes, or 1224 hex digits, in order of
  // number, with no separators; eflags, for example, starts at byte 136.
  const ProcessorState st = m.State();
  std::string out;
  for (unsigned n = 0; n < GdbRegisters().size(); ++n) out += RegisterHex(m, st, n);
  return out;
}

// Covers the general registers, rip, eflags, the selectors and the control registers. Number 61 is
// 61 - 59 = 2 in kControlRegs, which is Cr3. Any other number changes nothing and returns false.
bool WriteGdbRegister(Machine &m, unsigned number, uint64_t value) {
  if (number < 16) {
    m.Write(kGeneralRegs[number], value);
  } else if (number == kRip) {
    m.Write(Reg::Rip, value);
  } else if (number == kEflags) {
    m.Write(Reg::Rflags, value);
  } else if (number >= kFirstSelector && number < kFirstX87) {
    m.Write(kSelectorRegs[number - kFirstSelector], value);
  } else if (number >= kCr0 && number < kGdtrBase) {
    m.Write(kControlRegs[number - kCr0], value);
  } else {
    return false;
  }
  return true;
}

std::string GdbLibraryList(const Machine &m) {
  std::string xml = "<library-list>\n";
  for (const auto &img : m.images()) {
    std::error_code ec;
    // An image with no file is listed by its name alone. The error_code form of absolute reports a
    // failure through ec instead of throwing.
    std::string path = img->path.empty() ? img->name : std::filesystem::absolute(img->path, ec).string();
    // The address reported is that of the first section, not of the image header: a base of
    // 0x180000000 and a first section at 0x1000 give 0x180001000. An image without sections is
    // listed at its base.
    const uint64_t firstSection =
        img->pe.sections.empty() ? 0 : img->pe.sections.front().virtualAddress;
    xml += fmt::format("  <library name=\"{}\"><segment address=\"0x{:x}\"/></library>\n", path,
                       img->base.value + firstSection);
  }
  return xml + "</library-list>\n";
}

}  // namespace corvane::sim::inspect
