// SPDX-License-Identifier: BSD-2-Clause
// pecheck: checks PE32+ images the way the build needs them.
//
//   pecheck [--subsystem N] [--quiet] IMAGE...
//   pecheck --version
//
// Prints each image's summary (unless --quiet) and every broken rule. Exit 0
// when all images pass, 1 when one is malformed or breaks a rule, 2 for bad
// arguments.
#include <cstdio>
#include <string>
#include <vector>

#include "cli/BuildVersion.h"
#include "cli/CommandLine.h"
#include "image/ImageCheck.h"
#include "image/PeFile.h"

using namespace corvane::image;

namespace {

// Checks a list of PE images from the command line and turns the outcome into an exit code. main
// parses the options, settles help, errors and the version request in that order, and passes the
// paths to Check, which reads, parses and tests one image after another.
constexpr const char *kDescription =
    "Reports each PE32+ image's machine, subsystem, entry point, sections and base\n"
    "relocation blocks, and fails (exit 1) on a malformed file (SizeOfHeaders below\n"
    "the section table among them), a machine other than x86-64, a subsystem other\n"
    "than N, a code section without bytes in the file, an entry point missing or\n"
    "outside the executable sections, an image that needs relocations and has none,\n"
    "or a path that is not a readable regular file. Exit 2 for bad arguments.";

// Returns the exit code for bad arguments, so that main can report and leave in one statement.
int Usage(const std::string &problem) {
  std::fprintf(stderr, "pecheck: %s\nrun \"pecheck --help\" to list the options\n",
               problem.c_str());
  return 2;
}

// A bad image does not end the loop: the remaining ones are still checked, and status never goes
// back to 0 once it is 1.
int Check(const std::vector<std::string> &paths, const CheckOptions &options, bool quiet) {
  int status = 0;
  for (const std::string &path : paths) {
    try {
      std::vector<uint8_t> bytes = ReadImageFile(path);
      // The raw bytes are kept beside the parsed form because CheckPeFile takes both.
      PeFile pe = ParsePeFile(bytes);
      // Summaries go to stdout and problems to stderr, so the two can be redirected apart.
      if (!quiet) std::printf("%s:\n%s", path.c_str(), DescribePeFile(pe).c_str());
      for (const std::string &problem : CheckPeFile(pe, bytes, options)) {
        std::fprintf(stderr, "pecheck: %s: %s\n", path.c_str(), problem.c_str());
        status = 1;
      }
    } catch (const ImageError &e) {
      // A file that cannot be read or parsed counts as a failed image. Exceptions other than
      // ImageError are not caught here.
      std::fprintf(stderr, "pecheck: %s: %s\n", path.c_str(), e.what());
      status = 1;
    }
  }
  return status;
}

}  // namespace

int main(int argc, char **argv) {
  corvane::sim::cli::CommandLine line(kDescription, "pecheck");
  corvane::sim::cli::OptionSet &o = line.options();
  uint16_t subsystem = 0;
  bool quiet = false, version = false;
  std::vector<std::string> paths;
  o.Number("--subsystem", subsystem,
           "the subsystem every image must have (10 application, 11 driver)");
  o.Flag("--quiet", quiet, "print only the broken rules");
  o.Flag("--version", version, "print the version and the git revision it was built from");
  o.Positionals("IMAGE", paths, "the images to check", "FILE");
  const corvane::sim::cli::ParsedLine parsed =
      line.Parse(std::vector<std::string>(argv + 1, argv + argc));
  if (parsed.help) {
    std::printf("%s", parsed.help->c_str());
    return 0;
  }
  if (!parsed.error.empty()) return Usage(parsed.error);
  // Only the first leftover word is reported; a leading dash decides whether it is called an
  // option or an argument.
  if (!parsed.leftOver.empty()) {
    const std::string &word = parsed.leftOver.front();
    return Usage((word.starts_with("-") ? "unknown option " : "unexpected argument ") + word);
  }
  // Takes effect only without images; when images are named, they are checked as usual.
  if (version && paths.empty()) {
    std::printf("pecheck %s\n", corvane::sim::cli::BuildVersion());
    return 0;
  }
  if (paths.empty()) return Usage("no image given");

  CheckOptions options;
  // Set only when the option was given; otherwise the 0 that `subsystem` starts with would be
  // passed on as a demand.
  if (o.Given("--subsystem")) options.subsystem = subsystem;
  return Check(paths, options, quiet);
}
