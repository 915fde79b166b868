// SPDX-License-Identifier: BSD-2-Clause
#include "cli/BrowseTerminal.h"

#include <fcntl.h>
#include <poll.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cerrno>
#include <cstring>
#include <iterator>

#include "cli/TerminalScreen.h"
#include "cli/WriteAll.h"

namespace corvane::sim::cli {

namespace {

using dxe::CellStyle;
using dxe::Key;

constexpr int kEscapeWaitMs = 40;  // a lone ESC is the Esc key after this long

// SGR parameters of each style.
const char *StyleSgr(CellStyle style) {
  switch (style) {
    case CellStyle::Normal:
      return "0;37;44";
    case CellStyle::TitleBar:
    case CellStyle::Hints:
      return "0;30;47";
    case CellStyle::Heading:
      return "0;1;33;44";
    case CellStyle::ReadOnly:
      return "0;36;44";
    case CellStyle::Selected:
      return "0;34;47";
    case CellStyle::Help:
      return "0;1;36;44";
    case CellStyle::Popup:
      return "0;1;37;46";
    case CellStyle::PopupSelected:
      return "0;30;43";
    case CellStyle::Status:
      return "0;1;32;44";
  }
  return "0";
}

// The terminal's settings while a session runs, for the signal handler.
struct termios saved;
// Set exactly while there is a mode to put back, which makes a second Restore do nothing. The
// signal handler reads it, hence the type.
volatile sig_atomic_t rawMode = 0;
// The screen goes to the controlling terminal, so that stdout can still
// take the report of the run.
int screen = -1;

void Restore() {
  if (!rawMode) return;
  // TCSAFLUSH also discards input not yet read, so leftover keystrokes do not reach the shell.
  tcsetattr(STDIN_FILENO, TCSAFLUSH, &saved);
  WriteAll(screen, kLeaveScreen, sizeof kLeaveScreen - 1);
  rawMode = 0;
}

constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};

void OnSignal(int signal) {
  Restore();
  // With the default action back in place, raising the signal again ends the process by that
  // signal, and its parent sees it as the cause.
  std::signal(signal, SIG_DFL);
  std::raise(signal);
}

// Raw mode for the scope of a session, put back however the scope ends.
class RawTerminal {
 public:
  RawTerminal() {
    if (tcgetattr(STDIN_FILENO, &saved) != 0) throw NotATerminal("cannot read the terminal's mode");
    screen = open("/dev/tty", O_WRONLY | O_CLOEXEC);
    if (screen < 0) throw NotATerminal("cannot open /dev/tty to draw the screen");
    struct termios raw = saved;
    raw.c_iflag &= ~static_cast<tcflag_t>(BRKINT | ICRNL | INPCK | ISTRIP | IXON);
    // Without OPOST a newline no longer returns to column one, so TerminalFrame places each row by
    // an explicit cursor position.
    raw.c_oflag &= ~static_cast<tcflag_t>(OPOST);
    raw.c_cflag |= CS8;
    raw.c_lflag &= ~static_cast<tcflag_t>(ECHO | ICANON | IEXTEN | ISIG);
    // read returns as soon as one byte is there and has no timer of its own; the wait after an ESC
    // is done by poll in BrowseInTerminal.
    raw.c_cc[VMIN] = 1;
    raw.c_cc[VTIME] = 0;
    for (size_t i = 0; i < std::size(kSignals); ++i)
      previous_[i] = std::signal(kSignals[i], OnSignal);
    // Set before the mode changes: a signal arriving between the two steps still finds the
    // terminal marked for restoring.
    rawMode = 1;
    if (tcsetattr(STDIN_FILENO, TCSAFLUSH, &raw) != 0) {
      Restore();
      close(screen);
      throw NotATerminal("cannot put the terminal into raw mode");
    }
    WriteAll(screen, kEnterScreen, sizeof kEnterScreen - 1);
  }
  ~RawTerminal() {
    // Restore writes to the screen, so it has to run before the descriptor is closed.
    Restore();
    close(screen);
    screen = -1;
    for (size_t i = 0; i < std::size(kSignals); ++i) std::signal(kSignals[i], previous_[i]);
  }
  RawTerminal(const RawTerminal &) = delete;
  RawTerminal &operator=(const RawTerminal &) = delete;

 private:
  void (*previous_[std::size(kSignals)])(int) = {};
};

}  // namespace

void CheckTerminal() {
  if (!isatty(STDIN_FILENO)) throw NotATerminal("--browse needs a terminal on stdin");
}

// held_ carries an unfinished sequence from one call to the next, so an arrow split over two reads
// still decodes. It is empty, a lone ESC, or ESC with '[' or 'O' and any parameters after it.
std::vector<Key> KeyDecoder::Feed(const std::string &bytes) {
  std::vector<Key> keys;
  for (char c : bytes) {
    if (interrupted) break;
    if (c == kCtrlC) {
      interrupted = true;
      held_.clear();
      break;
    }
    if (!held_.empty()) {
      held_ += c;
      if (held_.size() == 2) {
        if (c == '[' || c == 'O') continue;
        // ESC and another byte: the Esc key, then that byte on its own.
        held_.clear();
        keys.push_back(Key::Escape);
        // A second ESC may open a sequence of its own: ESC ESC [ A gives Escape, then Up. Any
        // other byte falls through to the switch, so ESC k gives Escape, then Up.
        if (c == '\x1b') {
          held_ = "\x1b";
          continue;
        }
      } else {
        // Parameters are held but not interpreted: ESC [ 1 ; 5 A is still Up. Any other byte ends
        // the sequence, and one that is neither A nor B yields no key.
        if ((c >= '0' && c <= '9') || c == ';') continue;  // parameters of a CSI sequence
        held_.clear();
        if (c == 'A') keys.push_back(Key::Up);
        if (c == 'B') keys.push_back(Key::Down);
        continue;
      }
    }
    switch (c) {
      case '\x1b':
        held_ = "\x1b";
        break;
      case '\r':
      case '\n':
        keys.push_back(Key::Enter);
        break;
      case 'k':
        keys.push_back(Key::Up);
        break;
      case 'j':
        keys.push_back(Key::Down);
        break;
      default:
        break;
    }
  }
  return keys;
}

std::optional<Key> KeyDecoder::Timeout() {
  // A sequence cut off after ESC [ is dropped and gives no Esc key.
  const bool lone = held_ == "\x1b";
  held_.clear();
  if (lone) return Key::Escape;
  return std::nullopt;
}

std::string TerminalFrame(const dxe::ScreenGrid &grid) {
  std::string out = "\x1b[H";
  for (int row = 0; row < dxe::ScreenGrid::kRows; ++row) {
    out += "\x1b[" + std::to_string(row + 1) + ";1H";
    std::optional<CellStyle> style;
    for (int column = 0; column < dxe::ScreenGrid::kColumns; ++column) {
      const dxe::Cell &cell = grid.at(row, column);
      // style starts empty on each row, so the first cell sets its colours; after that they are
      // sent only where they change.
      if (style != cell.style) {
        style = cell.style;
        out += std::string("\x1b[") + StyleSgr(cell.style) + "m";
      }
      out += cell.ch;
    }
  }
  return out + "\x1b[0m";
}

void BrowseInTerminal(dxe::FormSession &session) {
  CheckTerminal();
  // Its destructor restores the terminal on every way out of this function, including the throw of
  // Interrupted.
  RawTerminal raw;
  KeyDecoder decoder;
  bool going = true;
  while (going) {
    const std::string frame = TerminalFrame(session.Draw());
    WriteAll(screen, frame.data(), frame.size());
    struct pollfd in = {STDIN_FILENO, POLLIN, 0};
    // The short wait applies only while a sequence is held; otherwise poll blocks until input
    // comes, so a result of 0 means the held ESC timed out.
    const int ready = poll(&in, 1, decoder.pending() ? kEscapeWaitMs : -1);
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    std::vector<Key> keys;
    if (ready == 0) {
      if (const std::optional<Key> key = decoder.Timeout()) keys.push_back(*key);
    } else {
      char bytes[64];
      const ssize_t n = read(STDIN_FILENO, bytes, sizeof bytes);
      if (n <= 0) break;  // the terminal went away
      keys = decoder.Feed(std::string(bytes, static_cast<size_t>(n)));
    }
    for (Key key : keys) {
      if (!session.Press(key)) {
        going = false;
        break;
      }
    }
    // Keys typed before the Ctrl-C have been pressed by now; if one of them ended the session, it
    // counts as a normal end.
    if (going && decoder.interrupted) throw Interrupted();
  }
}

}  // namespace corvane::sim::cli
