// SPDX-License-Identifier: BSD-2-Clause
// The interactive front end of `fwsim dxe --browse`: the setup screen in the
// terminal, driven by the keys the user types. The terminal goes into raw
// mode on the alternate screen for the session and comes back as it was when
// the session ends, on Ctrl-C, and when SIGINT, SIGTERM or SIGHUP ends the
// process. Ctrl-C is read as a byte, not left to the terminal to signal: the
// emulator's process dies with the fwsim process that watches it, which a
// signal from the terminal would end first.
// The screen is drawn on /dev/tty; stdout keeps the run's report.
#pragma once

#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "cli/Command.h"
#include "dxe/FormScreen.h"

namespace corvane::sim::cli {

// Thrown before anything is changed when stdin is not a terminal.
class NotATerminal : public std::runtime_error {
 public:
  using std::runtime_error::runtime_error;
};

// Ctrl-C in the session throws Interrupted (cli/Command.h): the terminal
// is already restored; the run ends here, storing nothing.

// Checks that the session can run; throws NotATerminal.
void CheckTerminal();

// Runs the session until it is over; throws Interrupted on Ctrl-C.
void BrowseInTerminal(dxe::FormSession &session);

// Keys from the bytes a terminal sends: arrows (CSI and SS3 forms), Enter
// (CR or LF), Esc alone, k/j for up and down, and Ctrl-C; other bytes are
// skipped.
// An ESC with nothing after it is held until more bytes come or Timeout.
struct KeyDecoder {
  static constexpr char kCtrlC = '\x03';
  bool interrupted = false;  // a Ctrl-C came; the keys after it are dropped
  // Takes bytes, gives the keys they complete.
  std::vector<dxe::Key> Feed(const std::string &bytes);
  // Called when no byte followed an ESC in time: that ESC is the Esc key.
  std::optional<dxe::Key> Timeout();
  bool pending() const { return !held_.empty(); }

 private:
  std::string held_;
};

// The screen as escape sequences: cursor home, each row with its colours.
std::string TerminalFrame(const dxe::ScreenGrid &grid);

}  // namespace corvane::sim::cli
