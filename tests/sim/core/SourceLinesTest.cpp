// SPDX-License-Identifier: BSD-2-Clause
#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <optional>
#include <string>

#include "core/Machine.h"
#include "core/SourceLines.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;

const fs::path kImages = CORVANE_IMAGE_DIR;
const fs::path kTestImages = CORVANE_TEST_IMAGE_DIR;

// The source line at the RVA of the image at path, as a fresh machine sees it.
std::string LineAt(const fs::path &path, uint32_t rva) {
  sim::Machine m;
  return sim::SourceLineAt(m.LoadImage(path.string()), rva);
}

TEST(SourceLines, AnImageRebuiltAtTheSamePathIsAskedAfresh) {
  const fs::path dir = fs::temp_directory_path() / ("source-lines-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path image = dir / "sim-core-probe.efi";
  fs::copy_file(kTestImages / "sim-core-probe.efi", image);
  fs::copy_file(kTestImages / "sim-core-probe.pdb", dir / "sim-core-probe.pdb");
  fs::copy_file(kTestImages / "sim-core-probe.map", dir / "sim-core-probe.map");
  uint32_t rva = 0;
  {
    sim::Machine m;
    const sim::LoadedImage &img = m.LoadImage(image.string());
    const std::optional<sim::GuestAddress> function = img.Symbol("ReadAddress");
    ASSERT_TRUE(function.has_value());
    rva = static_cast<uint32_t>(*function - img.base);
  }
  const std::string before = LineAt(image, rva);
  EXPECT_TRUE(before.starts_with("tests/sim/core/Probe.cpp:")) << before;
  EXPECT_EQ(LineAt(image, rva), before);  // asked again by another machine

  // The rebuild: other code and its PDB at the same path (the image's debug
  // record names its PDB by the name it was built with).
  fs::copy_file(kImages / "status-router.efi", image, fs::copy_options::overwrite_existing);
  fs::copy_file(kImages / "status-router.pdb", dir / "sim-core-probe.pdb",
                fs::copy_options::overwrite_existing);
  fs::copy_file(kImages / "status-router.pdb", dir / "status-router.pdb");
  fs::copy_file(kImages / "status-router.map", dir / "sim-core-probe.map",
                fs::copy_options::overwrite_existing);
  const std::string after = LineAt(image, rva);
  EXPECT_EQ(after, LineAt(kImages / "status-router.efi", rva));
  EXPECT_NE(after, before);
  fs::remove_all(dir);
}

}  // namespace
}  // namespace corvane::test
