// SPDX-License-Identifier: BSD-2-Clause
// The formatter as the images carry it (clang, -Oz, Microsoft x64), run in
// the simulator on the messages of FormatBench.cpp: guest instructions and the
// deepest stack below the engine's entry, per message, for every image in the
// folder and each engine its link map names (FormatEngineAscii, and
// FormatEngineWide for 16-bit output). The host figures of
// run-format-bench measure the same source built for speed; these are what a
// module pays. Reported, never checked.
//
//   format_image_bench <image dir>
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <optional>
#include <filesystem>
#include <string>
#include <variant>
#include <vector>

#include "Base.h"
#include "core/Machine.h"

namespace {

using corvane::sim::GuestAddress;
using corvane::sim::GuestCallResult;
using corvane::sim::LoadedImage;
using corvane::sim::Machine;

struct AsciiArgument {
  std::string text;
};
struct WideArgument {
  std::u16string text;
};
struct BytesArgument {
  std::vector<uint8_t> bytes;  // a GUID or an EFI_TIME, passed by address
};
using Argument = std::variant<uint64_t, AsciiArgument, WideArgument, BytesArgument>;

// One row of the table. The arguments stand in the order the directives consume them, because
// PlaceArguments turns each into one slot without reading the format.
struct Message {
  const char *name;
  const char *format;
  std::vector<Argument> arguments;
};

// An EFI_GUID as it lies in memory: the first three fields are little-endian, so 0x060CC026
// becomes 26 C0 0C 06, and the last eight bytes keep their written order. The value equals kGuid
// in FormatBench.cpp.
std::vector<uint8_t> GuidBytes() {
  return {0x26, 0xC0, 0x0C, 0x06, 0x0D, 0x4C, 0xDA, 0x4D,
          0x8F, 0x41, 0x59, 0x5F, 0xEF, 0x00, 0xA5, 0x02};
}

std::vector<uint8_t> TimeBytes() {
  // EFI_TIME: Year 2024, Month 7, Day 4, Hour 9, Minute 5, Second 30, the rest 0.
  std::vector<uint8_t> bytes(16, 0);
  // Year is a 16-bit little-endian field: 2024 is 0x07E8, so E8 comes first and 07 second.
  bytes[0] = 2024 & 0xFF;
  bytes[1] = 2024 >> 8;
  bytes[2] = 7;
  bytes[3] = 4;
  bytes[4] = 9;
  bytes[5] = 5;
  bytes[6] = 30;
  return bytes;
}

// The same messages in the same order as kMessages in FormatBench.cpp. Nothing ties the two lists
// together, so a change to one has to be made in the other by hand.
std::vector<Message> Messages() {
  std::vector<uint8_t> g = GuidBytes();
  // Rebuilds Data1 as 0x060CC026. The top byte is widened before its shift, since a byte of 0x80
  // or more moved up by 24 in an int would reach the sign bit and spread into the upper half of
  // the slot.
  uint64_t data1 = g[0] | g[1] << 8 | g[2] << 16 | static_cast<uint64_t>(g[3]) << 24;
  std::vector<Argument> guidFields = {data1, static_cast<uint64_t>(g[4] | g[5] << 8),
                                      static_cast<uint64_t>(g[6] | g[7] << 8)};
  // Each byte of Data4 takes a whole slot, so three fields and eight bytes make the 11 arguments.
  for (int i = 8; i < 16; ++i) guidFields.emplace_back(std::in_place_type<uint64_t>, g[i]);
  // The status values are written out as the 64-bit guest sees them: an error has bit 63 set, so
  // EFI_NOT_FOUND is that bit plus 14, while a warning is the plain small number.
  return {
      {"assertion line",
       "ASSERT %a(%Lu): %a\n",
       {AsciiArgument{"firmware/status-router/StatusRouter.cpp"}, uint64_t{212},
        AsciiArgument{"Hob != ((void *) 0)"}}},
      {"guid", "Located PPI %g\n", {BytesArgument{GuidBytes()}}},
      {"guid as 11 fields", "Located PPI %08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X\n",
       guidFields},
      {"status error name", "%a: %r\n", {AsciiArgument{"ExtractConfig"}, 0x800000000000000EULL}},
      {"status warning name", "Status = %r\n", {uint64_t{4}}},
      {"thousands", "Free memory %,d bytes\n", {uint64_t{1234567890}}},
      {"padded hex", "Base %016lx Size %08x\n", {uint64_t{0xFED00000}, uint64_t{0x1000}}},
      {"16-bit string", "Variable %s not found\n", {WideArgument{u"PlatformConfig"}}},
      {"long 16-bit string",
       "Boot option %s\n",
       {WideArgument{u"PciRoot(0x0)/Pci(0x4,0x0)/HD(1,MBR,0x00000000,0x800,0x10000)/"
                     u"\\EFI\\corvane\\loader.efi;kernel.elf,brix-light.psf"}}},
      {"long message cut at 255", "Trace: %a\n", {AsciiArgument{std::string(400, 'x')}}},
      {"decimals",
       "%a: mode %d of %u, %dx%d\n",
       {AsciiArgument{"ExecutePlatformConfig"}, uint64_t{3}, uint64_t{12}, uint64_t{1024},
        uint64_t{768}}},
      {"pointer", "HOB list at %p\n", {uint64_t{0x7F8E1000}}},
      {"width and justification",
       "%-20a|%5d|%-6x|\n",
       {AsciiArgument{"RouteConfig"}, uint64_t{42}, uint64_t{0xAB}}},
      {"time", "Now %t\n", {BytesArgument{TimeBytes()}}},
  };
}

// Copies host bytes into newly allocated guest memory and returns their guest address. Nothing
// here releases the block, so it stays allocated while later messages run on the same machine.
GuestAddress Place(Machine &m, const void *data, size_t size) {
  GuestAddress at = m.memory().Allocate(size + 8, 16);
  m.memory().WriteBytes(at, std::span(static_cast<const uint8_t *>(data), size));
  return at;
}

// The argument slots as the Microsoft va_list sees them: one 64-bit slot each.
GuestAddress PlaceArguments(Machine &m, const std::vector<Argument> &arguments) {
  std::vector<uint64_t> slots;
  for (const Argument &a : arguments) {
    if (const auto *value = std::get_if<uint64_t>(&a)) {
      slots.push_back(*value);
    } else if (const auto *ascii = std::get_if<AsciiArgument>(&a)) {
      slots.push_back(Place(m, ascii->text.c_str(), ascii->text.size() + 1).value);
    } else if (const auto *wide = std::get_if<WideArgument>(&a)) {
      // Sizes are in bytes, terminator included: the 14 characters of "PlatformConfig" take 30.
      slots.push_back(Place(m, wide->text.c_str(), (wide->text.size() + 1) * 2).value);
    } else {
      const auto &bytes = std::get<BytesArgument>(a).bytes;
      slots.push_back(Place(m, bytes.data(), bytes.size()).value);
    }
  }
  // A zero slot follows the last argument, so the 11-field GUID message places 12 slots, 96 bytes.
  slots.push_back(0);
  return Place(m, slots.data(), slots.size() * sizeof(uint64_t));
}

// Looks the engine up by its readable name in the link map and adds its offset to the load base.
// An empty result means this image does not carry that engine, and main passes over it.
std::optional<GuestAddress> FindEngine(const LoadedImage &image, const std::string &name) {
  for (const auto &symbol : image.map.symbols()) {
    if (corvane::image::ReadableName(symbol.name) == name) return image.base + symbol.rva;
  }
  return std::nullopt;
}

// The engines an image may hold, with the bytes of one output character.
const std::pair<const char *, uint64_t> kEngines[] = {{"FormatEngineAscii", 1},
                                                      {"FormatEngineWide", 2}};

}  // namespace

int main(int argc, char **argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <image dir>\n", argv[0]);
    return 2;
  }
  std::vector<std::filesystem::path> images;
  for (const auto &entry : std::filesystem::directory_iterator(argv[1])) {
    if (entry.path().extension() == ".efi") images.push_back(entry.path());
  }
  // Directory iteration has no defined order; sorting keeps the report's order the same from run
  // to run.
  std::sort(images.begin(), images.end());
  std::vector<Message> messages = Messages();
  int failures = 0;
  for (const auto &path : images) {
    // Each image gets its own machine, while both engines of one image share it.
    Machine m;
    const LoadedImage &image = m.LoadImage(path.string());
    for (const auto &[name, width] : kEngines) {
      std::optional<GuestAddress> engine = FindEngine(image, name);
      if (!engine) continue;
      std::printf("== %s: %s into 256 characters\n", image.name.c_str(), name);
      std::printf("  %-26s %12s %12s %6s\n", "message", "instructions", "stack bytes", "chars");
      uint64_t deepest = 0;
      for (const Message &message : messages) {
        // The capacity is 256 characters, so the wide engine needs 512 bytes.
        GuestAddress buffer = m.memory().Allocate(256 * width, 16);
        GuestAddress format = Place(m, message.format, std::strlen(message.format) + 1);
        GuestAddress slots = PlaceArguments(m, message.arguments);
        // The second argument counts characters, not bytes, and is 256 for both engines. The last
        // is the address of the slots, which is all a Microsoft x64 va_list holds.
        GuestCallResult r = m.Call(*engine, {buffer.value, 256, format.value, slots.value});
        if (!r.returned) {
          std::fprintf(stderr, "format_image_bench: %s in %s (%s): %s\n", message.name,
                       image.name.c_str(), name, m.outcome().Describe().c_str());
          // A call that does not return ends this engine's table; the remaining engines and images
          // still run, and the exit code becomes 1.
          ++failures;
          break;
        }
        deepest = std::max(deepest, r.stackUsed);
        std::printf("  %-26s %12ju %12ju %6ju\n", message.name,
                    static_cast<uintmax_t>(r.instructions), static_cast<uintmax_t>(r.stackUsed),
                    static_cast<uintmax_t>(r.value));
      }
      std::printf("  %-26s %12s %12ju\n\n", "deepest stack", "", static_cast<uintmax_t>(deepest));
    }
  }
  return failures == 0 ? 0 : 1;
}
