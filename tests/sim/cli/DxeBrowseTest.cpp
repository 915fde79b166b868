// SPDX-License-Identifier: BSD-2-Clause
// fwsim dxe's two front ends on the real display-setup image: the setup
// screen in a terminal (a tmux pane of 80×25 that the test types into and
// reads back), and the picture of the screen as a PNG.
#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "cli/BrowseTerminal.h"
#include "cli/DxeCommand.h"
#include "dxe/FormPicture.h"

namespace corvane::test {
namespace {

namespace fs = std::filesystem;
using sim::dxe::Key;

// Browse tests pair a Pane, which owns a private tmux server, with a script built by
// Browse::Command: keys go in through tmux, the screen comes back as text, and the script leaves
// out.txt and done.txt in the test's own directory. Since done.txt appears last, out.txt is read
// only once WaitForFile has returned. The screenshot tests need no terminal: they call the command
// in process and check the PNG it writes.
const std::string kFwsim = CORVANE_FWSIM;
const std::string kImage = CORVANE_DISPLAY_SETUP_IMAGE;
const std::string kFont = CORVANE_BOOT_FONT;

// For the shell. The text must hold no single quote of its own, which would end the quoting early.
std::string Quoted(const std::string &text) { return "'" + text + "'"; }

// A file that cannot be opened reads as an empty string, so a missing file shows up as a failed
// comparison in the caller.
std::string Slurp(const fs::path &path) {
  std::ifstream in(path);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// A tmux server of its own, with one 80×25 pane running a shell command.
class Pane {
 public:
  // The process id and a counter make the socket name unique, so test processes running side by
  // side, and two panes alive in one test, do not share a server.
  explicit Pane(const std::string &command)
      : socket_("fwsim-browse-" + std::to_string(getpid()) + "-" + std::to_string(++count_)) {
    // Started detached, as the test has no terminal to attach. The session name t is the target
    // that Keys and Capture use.
    Tmux("new-session -d -x 80 -y 25 -s t " + Quoted(command));
  }
  // This also ends the sleep that holds the pane open after the script is done.
  ~Pane() { Tmux("kill-server"); }
  // The shell splits the words, so "Down Enter" is two key names and two key presses.
  void Keys(const std::string &keys) { Tmux("send-keys -t t " + keys); }
  std::string Capture() {
    std::string text;
    // With tmux's errors dropped, a server that is gone gives an empty capture, and polling simply
    // goes on.
    FILE *p = popen(("tmux -L " + socket_ + " capture-pane -p -t t 2>/dev/null").c_str(), "r");
    if (p == nullptr) return text;
    char buffer[4096];
    for (size_t n; (n = fread(buffer, 1, sizeof buffer, p)) > 0;) text.append(buffer, n);
    pclose(p);
    return text;
  }
  // Polls the pane until it shows text; gives the last capture either way.
  std::string WaitFor(const std::string &text) {
    // The deadline only bounds a failing test: the caller's check then fails and can print the
    // last screen.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    std::string shown = Capture();
    while (shown.find(text) == std::string::npos && std::chrono::steady_clock::now() < deadline) {
      usleep(20'000);
      shown = Capture();
    }
    return shown;
  }

 private:
  // The exit status is ignored; a tmux command that failed shows later as text missing from the
  // capture.
  void Tmux(const std::string &args) {
    std::system(("tmux -L " + socket_ + " " + args + " >/dev/null 2>&1").c_str());
  }
  static inline int count_ = 0;
  std::string socket_;
};

// Waits for a file that the pane's command writes last.
std::string WaitForFile(const fs::path &path) {
  // On a timeout Slurp finds no file and gives an empty string, which fails the caller's
  // comparison.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  while (!fs::exists(path) && std::chrono::steady_clock::now() < deadline) usleep(20'000);
  return Slurp(path);
}

struct Browse : ::testing::Test {
  fs::path dir;
  void SetUp() override {
    dir = fs::temp_directory_path() /
          ("fwsim-browse-" + std::to_string(getpid()) + "-" +
           ::testing::UnitTest::GetInstance()->current_test_info()->name());
    fs::remove_all(dir);
    fs::create_directories(dir);
  }
  void TearDown() override { fs::remove_all(dir); }
  // A script running fwsim dxe --browse with a variable store in the test's
  // directory: the report goes to out.txt, then the exit code and the
  // terminal's mode to done.txt, and "script ended" to the terminal. A done.txt of an earlier run
  // goes first, so that waiting for it waits for this run.
  std::string Command(const std::string &extra = "") const {
    fs::remove(dir / "done.txt");
    const fs::path script = dir / "browse.sh";
    std::ofstream(script) << "trap : INT\n"  // the shell outlives a Ctrl-C; fwsim does not
                          << kFwsim << " dxe --browse --variables " << (dir / "vars") << " "
                          << extra << " " << kImage << " > " << (dir / "out.txt") << " 2>&1\n"
                          << "echo rc=$? > " << (dir / "d") << "\n"
                          << "stty -a | tr ' ;' '\\n\\n' | grep -x -e -*icanon -e -*echo >> "
                          << (dir / "d") << "\n"
                          << "echo script ended\n"
                          << "mv " << (dir / "d") << " " << (dir / "done.txt") << "\n"
                          << "exec sleep 60\n";
    return "sh " + script.string();
  }
  // The fwsim of Command(), the oldest process with the test's store on its
  // command line, or its child that runs the emulator; 0 when none is found.
  int FwsimProcess(bool child) const {
    const std::string parent = "pgrep -o -f -- '--variables " + (dir / "vars").string() + "'";
    const std::string find = child ? "pgrep -P $(" + parent + ")" : parent;
    FILE *pgrep = popen(find.c_str(), "r");
    if (pgrep == nullptr) return 0;
    int pid = 0;
    if (std::fscanf(pgrep, "%d", &pid) != 1) pid = 0;
    pclose(pgrep);
    return pid;
  }
};

TEST_F(Browse, PickAndCommitStoreTheResolution) {
  Pane pane(Command());
  // The bottom help text shows that the form is up; keys are typed only after that.
  std::string shown = pane.WaitFor("Esc: Exit");
  EXPECT_NE(shown.find("ZELVOR Platform Configuration"), std::string::npos) << shown;
  EXPECT_NE(shown.find("Preferred Resolution at Next Boot          [Unset]"), std::string::npos)
      << shown;
  EXPECT_NE(shown.find("You can specify a"), std::string::npos) << "help of the selected question";

  pane.Keys("Enter");
  // The help text changes while the list is open, so the next keys are sure to go to the list and
  // not to the form.
  shown = pane.WaitFor("Esc: Close List");
  EXPECT_NE(shown.find("| 640x480  |"), std::string::npos) << shown;
  pane.Keys("Down Enter");  // 1024x768 → 640x480
  shown = pane.WaitFor("<640x480>");
  EXPECT_NE(shown.find("Change Preferred Resolution for Next Boot  <640x480>"), std::string::npos)
      << shown;
  pane.Keys("Down Enter");  // Commit Changes and Exit

  const std::string done = WaitForFile(dir / "done.txt");
  EXPECT_EQ(done, "rc=0\nicanon\necho\n") << "the terminal is back in its own mode";
  const std::string out = Slurp(dir / "out.txt");
  // The data is two little-endian 32-bit numbers: 80 02 00 00 is 0x280, or 640, and e0 01 00 00 is
  // 0x1E0, or 480.
  EXPECT_NE(out.find("PlatformConfig 7235C51C-0C80-4CAB-87AC-3B084A6304B1 attributes 0x7: "
                     "80 02 00 00 e0 01 00 00"),
            std::string::npos)
      << out;

  // The next boot shows the stored preference on the read-only line.
  Pane again(Command());
  // The second run has nothing in common with the first but the variable file, so the value must
  // have come from there.
  shown = again.WaitFor("[640x480]");
  EXPECT_NE(shown.find("Preferred Resolution at Next Boot          [640x480]"), std::string::npos)
      << shown;
  again.Keys("Escape");
  EXPECT_EQ(WaitForFile(dir / "done.txt").substr(0, 5), "rc=0\n");
}

TEST_F(Browse, EscClosesTheListThenLeavesWithoutStoring) {
  Pane pane(Command());
  pane.WaitFor("Esc: Exit");
  pane.Keys("Enter");
  pane.WaitFor("Esc: Close List");
  // Up moves from 1024x768 to 800x600 in the list, and Escape must drop that move: the question
  // still shows 1024x768 below.
  pane.Keys("Up Escape");
  const std::string shown = pane.WaitFor("Esc: Exit");
  EXPECT_NE(shown.find("<1024x768>"), std::string::npos) << shown;
  pane.Keys("Escape");
  EXPECT_EQ(WaitForFile(dir / "done.txt"), "rc=0\nicanon\necho\n");
  const std::string out = Slurp(dir / "out.txt");
  EXPECT_EQ(out.find("PlatformConfig"), std::string::npos) << out;
}

TEST_F(Browse, CtrlCRestoresTheTerminalAndStoresNothing) {
  Pane pane(Command());
  pane.WaitFor("Esc: Exit");
  pane.Keys("Enter Up Enter Down");  // 800x600 picked, on Commit
  pane.WaitFor("<800x600>");
  pane.Keys("C-c");
  // 130 is 128 plus SIGINT's number 2, the shell's code for a process ended by that signal.
  EXPECT_EQ(WaitForFile(dir / "done.txt"), "rc=130\nicanon\necho\n");
  const std::string out = Slurp(dir / "out.txt");
  // The whole output is compared, so an interrupted run must print no report. The missing store
  // below shows that the picked 800x600 went nowhere without the commit.
  EXPECT_EQ(out, "fwsim dxe: interrupted\n");
  EXPECT_FALSE(fs::exists(dir / "vars"));
  const std::string shown = pane.WaitFor("script ended");
  EXPECT_NE(shown.find("script ended"), std::string::npos) << shown;
  EXPECT_EQ(shown.find("Esc: Exit"), std::string::npos) << "the alternate screen is gone:\n"
                                                        << shown;
}

// A signal sent to fwsim itself (not typed into the screen) reaches the child
// that holds the terminal: the terminal gets its mode back, and fwsim ends by
// that signal, as the shell reports it.
TEST_F(Browse, ASignalToFwsimRestoresTheTerminal) {
  const std::pair<int, const char *> kCases[] = {
      {SIGINT, "rc=130"}, {SIGTERM, "rc=143"}, {SIGHUP, "rc=129"}};
  for (const auto &[signal, rc] : kCases) {
    Pane pane(Command());
    pane.WaitFor("Esc: Exit");
    const int pid = FwsimProcess(false);
    ASSERT_GT(pid, 0);
    ASSERT_EQ(kill(pid, signal), 0);
    EXPECT_EQ(WaitForFile(dir / "done.txt"), std::string(rc) + "\nicanon\necho\n")
        << "signal " << signal << ":\n"
        << pane.Capture();
    EXPECT_FALSE(fs::exists(dir / "vars"));
  }
}

// The emulator's process killed outright (no handler runs in it): fwsim
// puts the terminal back itself before it reports the death.
TEST_F(Browse, AnEmulatorKilledOutrightLeavesTheTerminalRestored) {
  Pane pane(Command());
  pane.WaitFor("Esc: Exit");
  const int pid = FwsimProcess(true);
  ASSERT_GT(pid, 0);
  ASSERT_EQ(kill(pid, SIGKILL), 0);
  EXPECT_EQ(WaitForFile(dir / "done.txt"), "rc=1\nicanon\necho\n") << pane.Capture();
  EXPECT_NE(Slurp(dir / "out.txt").find("died of SIGKILL"), std::string::npos);
  const std::string shown = pane.WaitFor("script ended");
  EXPECT_EQ(shown.find("Esc: Exit"), std::string::npos) << "the alternate screen is gone:\n"
                                                        << shown;
}

TEST_F(Browse, NoScreenForAFormThatTheStepsClosed) {
  // The action closes the form before a screen is shown, so the run must end by itself: no key is
  // ever typed.
  Pane pane(Command("--action 'Discard Changes and Exit'"));
  EXPECT_EQ(WaitForFile(dir / "done.txt"), "rc=0\nicanon\necho\n") << pane.Capture();
}

TEST_F(Browse, RefusesWhenStdinIsNotATerminal) {
  const std::string err = (dir / "err.txt").string();
  // No pane here: stdin is /dev/null, and only the errors are kept.
  const int status = std::system(
      (kFwsim + " dxe --browse " + kImage + " < /dev/null > /dev/null 2> " + err).c_str());
  EXPECT_EQ(WEXITSTATUS(status), 2);
  EXPECT_EQ(Slurp(err), "fwsim dxe: --browse needs a terminal on stdin\n");
}

TEST(KeyDecoder, TurnsTerminalBytesIntoKeys) {
  struct Case {
    std::string bytes;
    std::vector<Key> keys;
    bool pending;
  };
  // Arrows come as ESC [ A or ESC O A, and a modifier as in ESC [ 1;5A is ignored. A second ESC
  // cannot continue the first, so the first becomes Escape and the second stays pending. A
  // complete but unknown sequence such as ESC [ C gives no key and leaves nothing pending. Bytes
  // after Ctrl-C (0x03) are dropped: the k gives no Up.
  const Case kCases[] = {
      {"\x1b[A\x1b[B", {Key::Up, Key::Down}, false},
      {"\x1bOA\x1bOB", {Key::Up, Key::Down}, false},
      {"\x1b[1;5A", {Key::Up}, false},
      {"\r\n", {Key::Enter, Key::Enter}, false},
      {"kjx", {Key::Up, Key::Down}, false},
      {"\x1b", {}, true},
      {"\x1b\x1b", {Key::Escape}, true},
      {"\x1b\r", {Key::Escape, Key::Enter}, false},
      {"\x1b[C", {}, false},
      {"\x1b[", {}, true},
      {"j\x03k", {Key::Down}, false},
  };
  for (const Case &c : kCases) {
    sim::cli::KeyDecoder d;
    EXPECT_EQ(d.Feed(c.bytes), c.keys) << testing::PrintToString(c.bytes);
    EXPECT_EQ(d.pending(), c.pending) << testing::PrintToString(c.bytes);
    EXPECT_EQ(d.interrupted, c.bytes.find('\x03') != std::string::npos);
  }
  // One decoder goes through all the steps, so Timeout must also clear what it held: the last Feed
  // gives a plain Down only if the cut-off ESC [ is gone.
  sim::cli::KeyDecoder d;
  d.Feed("\x1b");
  EXPECT_EQ(d.Timeout(), Key::Escape) << "an ESC on its own";
  d.Feed("\x1b[");
  EXPECT_EQ(d.Timeout(), std::nullopt) << "a sequence cut short is no key";
  EXPECT_EQ(d.Feed("\x1b[B"), std::vector<Key>{Key::Down});
}

struct Png {
  uint32_t width = 0, height = 0;
  std::vector<uint8_t> rgb;
  // Gives the pixel as 0xRRGGBB. Nothing checks the range: x and y must lie inside a picture whose
  // rgb is not empty.
  uint32_t at(uint32_t x, uint32_t y) const {
    const uint8_t *p = &rgb[(uint64_t{y} * width + x) * 3];
    return uint32_t{p[0]} << 16 | uint32_t{p[1]} << 8 | p[2];
  }
};

// An unreadable header gives a picture of 0x0; a failure while decoding keeps the size but empties
// rgb. Callers must check both before they use at().
Png ReadPng(const std::string &path) {
  Png png;
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_file(&image, path.c_str())) return png;
  // The format must be set before PNG_IMAGE_SIZE, which works out the buffer from it: three bytes
  // a pixel here, as at() expects.
  image.format = PNG_FORMAT_RGB;
  png.width = image.width;
  png.height = image.height;
  png.rgb.resize(PNG_IMAGE_SIZE(image));
  if (!png_image_finish_read(&image, nullptr, png.rgb.data(), 0, nullptr)) png.rgb.clear();
  return png;
}

// Runs the command in the test's process and drops its report; the errors are kept only if asked
// for.
int RunDxe(const std::vector<std::string> &args, std::string *err = nullptr) {
  std::ostringstream out, e;
  const int code = sim::cli::RunDxeCommand(args, out, e);
  if (err != nullptr) *err = e.str();
  return code;
}

TEST_F(Browse, ScreenshotIsTheScreenInTheBootFont) {
  const std::string png = (dir / "form.png").string();
  ASSERT_EQ(RunDxe({"--screenshot", png, "--font", kFont, "--select",
                    "Change Preferred Resolution for Next Boot=800x600", kImage}),
            0);
  const sim::dxe::Psf1Font font = sim::dxe::LoadPsf1Font(kFont);
  const Png picture = ReadPng(png);
  // Each of the 80 columns is 8 pixels wide, so the picture is 640 across; its height depends on
  // the font's rows.
  ASSERT_EQ(picture.width, 80u * 8);
  ASSERT_EQ(picture.height, 25u * font.rows);
  ASSERT_FALSE(picture.rgb.empty());

  // Every pixel of the title's cells is the glyph's: its bits in the
  // foreground, the rest in the title bar's background.
  const std::string title = "ZELVOR Platform Configuration";
  // The title is centred: its 29 characters start at column (80 - 29) / 2 = 25, which is pixel
  // 200.
  const uint32_t first = (80 - static_cast<uint32_t>(title.size())) / 2;
  const uint32_t fg = sim::dxe::StyleForeground(sim::dxe::CellStyle::TitleBar);
  const uint32_t bg = sim::dxe::StyleBackground(sim::dxe::CellStyle::TitleBar);
  size_t set = 0;
  for (size_t i = 0; i < title.size(); ++i) {
    // A glyph is one byte per pixel row, so character c starts at byte c * font.rows.
    const uint8_t *glyph = &font.glyphs[static_cast<uint8_t>(title[i]) * font.rows];
    for (uint32_t y = 0; y < font.rows; ++y) {
      for (uint32_t x = 0; x < 8; ++x) {
        // The highest bit is the leftmost pixel: x = 0 tests 0x80 and x = 7 tests 0x01.
        const bool bit = (glyph[y] & (0x80 >> x)) != 0;
        set += bit;
        ASSERT_EQ(picture.at((first + static_cast<uint32_t>(i)) * 8 + x, y), bit ? fg : bg)
            << "'" << title[i] << "' at row " << y << " column " << x;
      }
    }
  }
  // Blank glyphs would match a blank title bar pixel for pixel, so this asks for more than ten set
  // pixels a character on average.
  EXPECT_GT(set, title.size() * 10) << "the title has ink";
}

TEST_F(Browse, ScreenshotErrorsNameWhatIsWrong) {
  std::string err;
  const std::string png = (dir / "form.png").string();
  EXPECT_EQ(RunDxe({"--screenshot", png, "--font", (dir / "none.psf").string(), kImage}, &err), 2);
  EXPECT_EQ(err, "fwsim dxe: --font " + (dir / "none.psf").string() + " does not exist\n");
  std::ofstream(dir / "bad.psf") << "PSF2";
  EXPECT_EQ(RunDxe({"--screenshot", png, "--font", (dir / "bad.psf").string(), kImage}, &err), 2);
  EXPECT_EQ(err, "fwsim dxe: " + (dir / "bad.psf").string() + ": not a PSF1 font\n");
  std::ofstream(dir / "short.psf") << std::string("\x36\x04\x00\x10", 4) << std::string(100, 'x');
  EXPECT_EQ(RunDxe({"--screenshot", png, "--font", (dir / "short.psf").string(), kImage}, &err), 2);
  EXPECT_EQ(err, "fwsim dxe: " + (dir / "short.psf").string() +
                     ": 100 bytes of glyphs where the header asks for 4096\n");
  EXPECT_EQ(
      RunDxe({"--screenshot", png, "--font", kFont, "--fail", "NewPackageList", kImage}, &err), 2);
  EXPECT_EQ(err, "fwsim dxe: --screenshot: the driver published no form to draw\n");
  EXPECT_EQ(
      RunDxe({"--screenshot", (dir / "no" / "form.png").string(), "--font", kFont, kImage}, &err),
      2);
  EXPECT_EQ(err, "fwsim dxe: --screenshot " + (dir / "no" / "form.png").string() +
                     " is in a folder that does not exist\n");
  EXPECT_FALSE(fs::exists(png));
}

}  // namespace
}  // namespace corvane::test
