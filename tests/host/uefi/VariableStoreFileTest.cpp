// The variable store's file is saved whole or not at all.
#include <sys/resource.h>

#include <gtest/gtest.h>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "uefi/VariableStore.h"

namespace corvane::sim::uefi {
namespace {

namespace fs = std::filesystem;

const EFI_GUID kVendor = {
    0x11B34006, 0xD85B, 0x4D0A, {0xA2, 0x90, 0xD5, 0xA5, 0x71, 0x31, 0x0E, 0xF7}};
constexpr uint32_t kNvBs = EFI_VARIABLE_NON_VOLATILE | EFI_VARIABLE_BOOTSERVICE_ACCESS;

std::vector<uint8_t> ReadFile(const fs::path &path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// A write cut short (here by the file size limit, as a full disk would) must
// leave the old store whole and no temporary file beside it.
TEST(VariableStoreFile, FailedSaveKeepsTheOldStoreWhole) {
  const fs::path dir = fs::path(testing::TempDir()) / ("store-" + std::to_string(::getpid()));
  fs::remove_all(dir);
  fs::create_directories(dir);
  const fs::path path = dir / "vars.bin";

  VariableStore old;
  old.set(u"PlatformConfig", kVendor, kNvBs, std::vector<uint8_t>{0, 4, 0, 3});
  old.save(path.string());
  const std::vector<uint8_t> saved = ReadFile(path);
  ASSERT_EQ(saved, old.serialize());

  VariableStore bigger;
  bigger.set(u"PlatformConfig", kVendor, kNvBs, std::vector<uint8_t>(4096, 0xAB));
  std::signal(SIGXFSZ, SIG_IGN);
  rlimit previous{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &previous), 0);
  rlimit small = previous;
  small.rlim_cur = 1024;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  bool threw = false;
  try {
    bigger.save(path.string());
  } catch (const VariableStoreError &e) {
    threw = true;
    EXPECT_NE(std::string(e.what()).find("the old store is kept"), std::string::npos) << e.what();
  }
  ::setrlimit(RLIMIT_FSIZE, &previous);
  std::signal(SIGXFSZ, SIG_DFL);

  EXPECT_TRUE(threw) << "a save cut short is an error";
  EXPECT_EQ(ReadFile(path), saved);
  EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1)
      << "no temporary file is left beside the store";

  bigger.save(path.string());
  EXPECT_EQ(ReadFile(path), bigger.serialize());
  fs::remove_all(dir);
}

}  // namespace
}  // namespace corvane::sim::uefi
