// SPDX-License-Identifier: BSD-2-Clause
// Formats a fixed set of representative debug messages, either with our
// formatter (host build, no sanitizers) or with glibc's snprintf on the same
// arguments, mapping our directives to the printf ones that give the same
// text. The work sits in MeasuredRun so that callgrind can count exactly it:
//
//   valgrind --tool=callgrind --toggle-collect=MeasuredRun format_bench ours all 200
//
// run-format-bench does that for every message and both formatters.
// `format_bench compare` prints, per message, whether both give the same text:
// %,d needs a locale with thousands grouping for glibc's %'d (run-format-bench
// makes one and names it in CORVANE_GROUPING_LOCALE).
#include <cstdio>
#include <cstdlib>
#include <clocale>
#include <cstring>
#include <string>

#include "Format.h"

namespace {

const EFI_GUID kGuid = {
    0x060CC026, 0x4C0D, 0x4DDA, {0x8F, 0x41, 0x59, 0x5F, 0xEF, 0x00, 0xA5, 0x02}};
const EFI_TIME kTime = {2024, 7, 4, 9, 5, 30, 0, 0, 0, 0, 0};
const CHAR16 kWideOurs[] = u"PlatformConfig";
const wchar_t kWideGlibc[] = L"PlatformConfig";
// 110 characters: a device path as a boot option shows it.
#define LONG_WIDE_TEXT \
  "PciRoot(0x0)/Pci(0x4,0x0)/HD(1,MBR,0x00000000,0x800,0x10000)/\\EFI\\corvane\\loader.efi;kernel.elf,brix-light.psf"
const CHAR16 kLongWideOurs[] = u"" LONG_WIDE_TEXT;
const wchar_t kLongWideGlibc[] = L"" LONG_WIDE_TEXT;
static_assert(sizeof(kLongWideOurs) / sizeof(CHAR16) == 111);
std::string gLong;  // 400 characters: the message is cut at 255

constexpr size_t kBufferSize = 256;
char gBuffer[kBufferSize];

struct Message {
  const char *Name;
  void (*Ours)();
  void (*Glibc)();
};

const Message kMessages[] = {
    {"assertion line",
     [] {
       FormatIntoAscii(gBuffer, kBufferSize, "ASSERT %a(%Lu): %a\n",
                       "firmware/status-router/StatusRouter.cpp", 212ULL, "Hob != ((void *) 0)");
     },
     [] {
       snprintf(gBuffer, kBufferSize, "ASSERT %s(%llu): %s\r\n",
                "firmware/status-router/StatusRouter.cpp", 212ULL, "Hob != ((void *) 0)");
     }},
    {"guid", [] { FormatIntoAscii(gBuffer, kBufferSize, "Located PPI %g\n", &kGuid); },
     [] {
       const UINT8 *B = kGuid.Data4;
       snprintf(gBuffer, kBufferSize,
                "Located PPI %08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X\r\n", kGuid.Data1,
                kGuid.Data2, kGuid.Data3, B[0], B[1], B[2], B[3], B[4], B[5], B[6], B[7]);
     }},
    {"guid as 11 fields",
     [] {
       const UINT8 *B = kGuid.Data4;
       FormatIntoAscii(
           gBuffer, kBufferSize, "Located PPI %08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X\n",
           kGuid.Data1, kGuid.Data2, kGuid.Data3, B[0], B[1], B[2], B[3], B[4], B[5], B[6], B[7]);
     },
     [] {
       const UINT8 *B = kGuid.Data4;
       snprintf(gBuffer, kBufferSize,
                "Located PPI %08X-%04X-%04X-%02X%02X-%02X%02X%02X%02X%02X%02X\r\n", kGuid.Data1,
                kGuid.Data2, kGuid.Data3, B[0], B[1], B[2], B[3], B[4], B[5], B[6], B[7]);
     }},
    {"status error name",
     [] { FormatIntoAscii(gBuffer, kBufferSize, "%a: %r\n", "ExtractConfig", EFI_NOT_FOUND); },
     [] { snprintf(gBuffer, kBufferSize, "%s: %s\r\n", "ExtractConfig", "Not Found"); }},
    {"status warning name",
     [] { FormatIntoAscii(gBuffer, kBufferSize, "Status = %r\n", EFI_WARN_BUFFER_TOO_SMALL); },
     [] { snprintf(gBuffer, kBufferSize, "Status = %s\r\n", "Warning Buffer Too Small"); }},
    {"thousands",
     [] { FormatIntoAscii(gBuffer, kBufferSize, "Free memory %,d bytes\n", 1234567890); },
     [] { snprintf(gBuffer, kBufferSize, "Free memory %'d bytes\r\n", 1234567890); }},
    {"padded hex",
     [] {
       FormatIntoAscii(gBuffer, kBufferSize, "Base %016lx Size %08x\n", 0x00000000FED00000ULL,
                       0x1000U);
     },
     [] {
       snprintf(gBuffer, kBufferSize, "Base %016llX Size %08X\r\n", 0x00000000FED00000ULL, 0x1000U);
     }},
    {"16-bit string",
     [] { FormatIntoAscii(gBuffer, kBufferSize, "Variable %s not found\n", kWideOurs); },
     [] { snprintf(gBuffer, kBufferSize, "Variable %ls not found\r\n", kWideGlibc); }},
    {"long 16-bit string",
     [] { FormatIntoAscii(gBuffer, kBufferSize, "Boot option %s\n", kLongWideOurs); },
     [] { snprintf(gBuffer, kBufferSize, "Boot option %ls\r\n", kLongWideGlibc); }},
    {"long message cut at 255",
     [] { FormatIntoAscii(gBuffer, kBufferSize, "Trace: %a\n", gLong.c_str()); },
     [] { snprintf(gBuffer, kBufferSize, "Trace: %s\r\n", gLong.c_str()); }},
    {"decimals",
     [] {
       FormatIntoAscii(gBuffer, kBufferSize, "%a: mode %d of %u, %dx%d\n", "ExecutePlatformConfig",
                       3, 12U, 1024, 768);
     },
     [] {
       snprintf(gBuffer, kBufferSize, "%s: mode %d of %u, %dx%d\r\n", "ExecutePlatformConfig", 3,
                12U, 1024, 768);
     }},
    {"pointer",
     [] {
       FormatIntoAscii(gBuffer, kBufferSize, "HOB list at %p\n",
                       reinterpret_cast<void *>(0x7F8E1000));
     },
     [] {
       // %p is upper-case hex without "0x" here: glibc's %lX gives the same text.
       snprintf(gBuffer, kBufferSize, "HOB list at %lX\r\n", 0x7F8E1000UL);
     }},
    {"width and justification",
     [] { FormatIntoAscii(gBuffer, kBufferSize, "%-20a|%5d|%-6x|\n", "RouteConfig", 42, 0xABU); },
     [] { snprintf(gBuffer, kBufferSize, "%-20s|%5d|%-6X|\r\n", "RouteConfig", 42, 0xABU); }},
    {"time", [] { FormatIntoAscii(gBuffer, kBufferSize, "Now %t\n", &kTime); },
     [] {
       snprintf(gBuffer, kBufferSize, "Now %02d/%02d/%04d  %02d:%02d\r\n", kTime.Month, kTime.Day,
                kTime.Year, kTime.Hour, kTime.Minute);
     }},
};
constexpr int kMessageCount = sizeof(kMessages) / sizeof(kMessages[0]);

}  // namespace

extern "C" __attribute__((noinline)) void MeasuredRun(bool Ours, int First, int Last,
                                                      int Repetitions) {
  for (int Round = 0; Round < Repetitions; Round++) {
    for (int Index = First; Index <= Last; Index++) {
      (Ours ? kMessages[Index].Ours : kMessages[Index].Glibc)();
    }
  }
}

int main(int argc, char **argv) {
  gLong.assign(400, 'x');
  if (const char *Locale = std::getenv("CORVANE_GROUPING_LOCALE")) {
    std::setlocale(LC_NUMERIC, Locale);
  }
  if (argc == 2 && std::strcmp(argv[1], "compare") == 0) {
    for (int Index = 0; Index < kMessageCount; Index++) {
      kMessages[Index].Ours();
      std::string Ours = gBuffer;
      kMessages[Index].Glibc();
      std::printf("%d\t%s\n", Index, Ours == gBuffer ? "same" : "differs");
    }
    return 0;
  }
  if (argc == 2 && std::strcmp(argv[1], "list") == 0) {
    for (int Index = 0; Index < kMessageCount; Index++)
      std::printf("%d\t%s\n", Index, kMessages[Index].Name);
    return 0;
  }
  if (argc != 4 || (std::strcmp(argv[1], "ours") != 0 && std::strcmp(argv[1], "glibc") != 0)) {
    std::fprintf(stderr, "usage: %s list | compare | (ours|glibc) (<index>|all) <repetitions>\n",
                 argv[0]);
    return 2;
  }
  bool Ours = std::strcmp(argv[1], "ours") == 0;
  int First = 0;
  int Last = kMessageCount - 1;
  if (std::strcmp(argv[2], "all") != 0) {
    First = Last = std::atoi(argv[2]);
    if (First < 0 || First >= kMessageCount) {
      std::fprintf(stderr, "message index %s out of range 0..%d\n", argv[2], kMessageCount - 1);
      return 2;
    }
  }
  int Repetitions = std::atoi(argv[3]);
  // One round outside the measurement: lazy symbol binding and first-touch
  // costs are not part of formatting.
  MeasuredRun(Ours, 0, kMessageCount - 1, 0);
  for (int Index = 0; Index < kMessageCount; Index++) {
    (Ours ? kMessages[Index].Ours : kMessages[Index].Glibc)();
  }
  MeasuredRun(Ours, First, Last, Repetitions);
  std::printf("%s\n", gBuffer);
  return 0;
}
