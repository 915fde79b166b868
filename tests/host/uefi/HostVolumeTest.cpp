// SPDX-License-Identifier: BSD-2-Clause
#include "uefi/HostVolume.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <array>
#include <fstream>

namespace fs = std::filesystem;

namespace corvane::sim::uefi {
namespace {

// <tmp>/outside/secret, and the volume <tmp>/volume with kernel.elf,
// boot/loader.efi, a link to a file inside and links that lead outside.
class HostVolumeTest : public ::testing::Test {
 protected:
  // Builds the tree anew for each test. The process id in the name keeps test processes that run
  // at the same time apart, and the first remove_all clears what an aborted run with the same id
  // left behind.
  void SetUp() override {
    top_ = fs::temp_directory_path() / ("hostvolume-" + std::to_string(::getpid()));
    fs::remove_all(top_);
    fs::create_directories(top_ / "outside");
    fs::create_directories(top_ / "volume" / "boot");
    Write(top_ / "outside" / "secret", "secret");
    Write(top_ / "volume" / "kernel.elf", "kernel");
    Write(top_ / "volume" / "boot" / "loader.efi", "loader");
    // A relative target is resolved from the link's own folder, so this leads to
    // volume/kernel.elf. The two links after it have targets in outside.
    fs::create_symlink("kernel.elf", top_ / "volume" / "alias");
    fs::create_symlink(top_ / "outside" / "secret", top_ / "volume" / "escape");
    fs::create_directory_symlink(top_ / "outside", top_ / "volume" / "outdir");
  }
  void TearDown() override { fs::remove_all(top_); }
  // The stream is a temporary, so the file is written and closed by the end of the statement and
  // can be used at once.
  static void Write(const fs::path &p, const char *text) { std::ofstream(p) << text; }

  fs::path top_;
};

TEST_F(HostVolumeTest, ResolvesPathsInsideTheFolderOnly) {
  HostVolume volume(top_ / "volume");
  const VolumePath boot = {"boot"};
  struct Case {
    const char *name;
    VolumePath base;
    std::u16string path;
    const char *found;  // shown volume path, or null when refused
    const char *reason;
  };
  // Paths are walked part by part from the base. From boot, ".\..\boot\loader.efi" stays, goes up
  // to the root and comes back down, while "..\..\outside\secret" reaches the root with its first
  // ".." and is refused at the second. A link inside the volume is shown under its own name, not
  // that of its target.
  const Case kCases[] = {
      {"file in the root", {}, u"kernel.elf", "\\kernel.elf", nullptr},
      {"relative to a folder", boot, u"loader.efi", "\\boot\\loader.efi", nullptr},
      {"leading backslash goes to the root", boot, u"\\kernel.elf", "\\kernel.elf", nullptr},
      {"dot and parent inside the volume", boot, u".\\..\\boot\\loader.efi", "\\boot\\loader.efi",
       nullptr},
      {"the root itself", boot, u"\\", "\\", nullptr},
      {"link to a file inside", {}, u"alias", "\\alias", nullptr},
      {"missing file", {}, u"missing.elf", nullptr, "no such file"},
      {"file only in a subfolder", {}, u"loader.efi", nullptr, "no such file"},
      {"parent of the root", {}, u"..\\outside\\secret", nullptr, "\"..\" leaves the volume"},
      {"parent of the root, from a folder", boot, u"..\\..\\outside\\secret", nullptr,
       "\"..\" leaves the volume"},
      {"absolute host path", {}, u"/etc/passwd", nullptr, "invalid character in file name"},
      {"host separators", {}, u"boot/loader.efi", nullptr, "invalid character in file name"},
      {"link to a file outside", {}, u"escape", nullptr, "symbolic link leads out of the volume"},
      {"through a link to a folder outside",
       {},
       u"outdir\\secret",
       nullptr,
       "symbolic link leads out of the volume"},
  };
  for (const Case &c : kCases) {
    // Made new for each row, so a reason from an earlier refusal cannot satisfy a later one.
    PathRefusal refusal;
    const auto resolved = volume.Resolve(c.base, c.path, &refusal);
    if (c.found != nullptr) {
      ASSERT_TRUE(resolved.has_value()) << c.name << ": refused with " << refusal.reason;
      EXPECT_EQ(ShowVolumePath(resolved->path), c.found) << c.name;
    } else {
      EXPECT_FALSE(resolved.has_value()) << c.name;
      // Each refusal in the table has the same status, so a missing file and a forbidden path look
      // alike to a caller that sees just the status; the reason text tells them apart.
      EXPECT_EQ(refusal.status, EFI_NOT_FOUND) << c.name;
      EXPECT_EQ(refusal.reason, c.reason) << c.name;
    }
  }
}

TEST_F(HostVolumeTest, ListingLeavesOutLinksThatLeadOutside) {
  HostVolume volume(top_ / "volume");
  const auto root = volume.Resolve({}, u"\\");
  ASSERT_TRUE(root.has_value());
  std::vector<std::string> names;
  // The expected list is sorted by name, as folder order on a host is not fixed. The links escape
  // and outdir are missing from it, while alias stays because its target is inside.
  for (const DirectoryEntry &e : volume.List(*root))
    names.push_back(e.name + (e.directory ? "/" : ""));
  EXPECT_EQ(names, (std::vector<std::string>{"alias", "boot/", "kernel.elf"}));
}

TEST_F(HostVolumeTest, OpenedFilesAreReadOnDemand) {
  // A sparse 1 GiB file costs no disk; only the bytes asked for are read.
  constexpr uint64_t kSize = uint64_t{1} << 30;
  const fs::path big = top_ / "volume" / "big.img";
  Write(big, "head");
  // Growing the file leaves a hole that reads as zeros, which is why the first read gives "head"
  // followed by four zero bytes.
  fs::resize_file(big, kSize);
  {
    // Opening for both input and output keeps the contents; for output alone the file would be cut
    // to length 0.
    std::fstream out(big, std::ios::in | std::ios::out | std::ios::binary);
    out.seekp(kSize - 4);
    out.write("tail", 4);
  }
  HostVolume volume(top_ / "volume");
  const auto resolved = volume.Resolve({}, u"big.img");
  ASSERT_TRUE(resolved.has_value());
  auto file = volume.Open(*resolved);
  ASSERT_TRUE(file.has_value());
  EXPECT_EQ(file->size(), kSize);
  std::array<uint8_t, 8> bytes{};
  ASSERT_TRUE(file->Read(0, bytes));
  // The length 8 is given explicitly, because a string built from the literal alone would end at
  // the first zero byte.
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("head\0\0\0\0", 8));
  ASSERT_TRUE(file->Read(kSize - 8, bytes));
  EXPECT_EQ(std::string(bytes.begin(), bytes.end()), std::string("\0\0\0\0tail", 8));
  // Two bytes remain at this offset and eight are asked for. The read fails as a whole instead of
  // giving a short result, so a caller has to limit the length itself.
  EXPECT_FALSE(file->Read(kSize - 2, bytes));  // runs past the end
}

TEST_F(HostVolumeTest, AFileGoneBetweenResolveAndOpenIsRefused) {
  HostVolume volume(top_ / "volume");
  const auto resolved = volume.Resolve({}, u"kernel.elf");
  ASSERT_TRUE(resolved.has_value());
  // Resolve has already accepted the path, so the loss can only be found by Open, which must
  // report it through its own reason.
  fs::remove(top_ / "volume" / "kernel.elf");
  std::string reason;
  EXPECT_FALSE(volume.Open(*resolved, &reason).has_value());
  EXPECT_EQ(reason, "cannot open the host file: No such file or directory");
}

TEST(HostVolume, RefusesAFolderThatDoesNotExist) {
  // The folder is checked in the constructor, so a wrong path shows up at once and not with the
  // first lookup.
  EXPECT_THROW(HostVolume("/nonexistent/volume/folder"), std::invalid_argument);
}

}  // namespace
}  // namespace corvane::sim::uefi
