// pecheck: checks PE32+ images the way the build needs them.
//
//   pecheck [--subsystem N] [--quiet] IMAGE...
//
// Prints each image's summary (unless --quiet) and every broken rule. Exit 0
// when all images pass, 1 when one is malformed or breaks a rule, 2 for bad
// arguments.
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "image/ImageCheck.h"
#include "image/PeFile.h"

using namespace corvane::image;

namespace {

// Command line front end that reads, parses and checks each named image in turn. All arguments are
// processed before the first image is opened, so an option applies to every image wherever it
// stands on the line. Summaries go to stdout, problems to stderr. A bad image does not stop the
// run; it only sets the exit status, which later good images cannot clear.
int Usage(const char *problem) {
  std::fprintf(stderr, "pecheck: %s\nusage: pecheck [--subsystem N] [--quiet] IMAGE...\n", problem);
  return 2;
}

}  // namespace

int main(int argc, char **argv) {
  CheckOptions options;
  bool quiet = false;
  std::vector<std::string> paths;
  for (int i = 1; i < argc; ++i) {
    std::string arg = argv[i];
    if (arg == "--help" || arg == "-h") {
      std::printf(
          "usage: pecheck [--subsystem N] [--quiet] IMAGE...\n"
          "Reports each PE32+ image's machine, subsystem, entry point, sections and base\n"
          "relocation blocks, and fails (exit 1) on a malformed file (SizeOfHeaders below\n"
          "the section table among them), a machine other than x86-64, a subsystem other\n"
          "than N, a code section without bytes in the file, an entry point missing or\n"
          "outside the executable sections, an image that needs relocations and has none,\n"
          "or a path that is not a readable regular file. Exit 2 for bad arguments.\n");
      // Help wins at once: later arguments are not looked at, and no image is needed.
      return 0;
    } else if (arg == "--quiet") {
      quiet = true;
    } else if (arg == "--subsystem") {
      if (i + 1 >= argc) return Usage("--subsystem needs a number");
      char *end = nullptr;
      // Base 0 accepts decimal, hex and octal, so 10, 0xA and 012 all mean 10.
      unsigned long n = std::strtoul(argv[++i], &end, 0);
      // Rejects an empty argument and trailing text such as "10x". The range test must precede the
      // cast, which would turn 65546 into 10.
      if (*argv[i] == '\0' || *end != '\0' || n > 0xFFFF)
        return Usage("--subsystem needs a number 0..65535");
      options.subsystem = static_cast<uint16_t>(n);
    } else if (arg.starts_with("-")) {
      return Usage(("unknown option " + arg).c_str());
    } else {
      paths.push_back(arg);
    }
  }
  if (paths.empty()) return Usage("no image given");

  int status = 0;
  for (const std::string &path : paths) {
    // The try block sits inside the loop so that one unreadable or malformed file does not keep
    // the remaining ones from being checked.
    try {
      std::vector<uint8_t> bytes = ReadImageFile(path);
      PeFile pe = ParsePeFile(bytes);
      if (!quiet) std::printf("%s:\n%s", path.c_str(), DescribePeFile(pe).c_str());
      // An empty list means the image passed; otherwise each broken rule gets its own line.
      for (const std::string &problem : CheckPeFile(pe, bytes, options)) {
        std::fprintf(stderr, "pecheck: %s: %s\n", path.c_str(), problem.c_str());
        status = 1;
      }
    } catch (const ImageError &e) {
      std::fprintf(stderr, "pecheck: %s: %s\n", path.c_str(), e.what());
      status = 1;
    }
  }
  return status;
}
