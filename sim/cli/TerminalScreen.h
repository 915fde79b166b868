// SPDX-License-Identifier: BSD-2-Clause
// The escape sequences that take the terminal's alternate screen for an
// interactive session and give it back: used by the session itself and by
// the parent that restores the terminal after a child that died in one.
#pragma once

namespace corvane::sim::cli {

inline constexpr char kEnterScreen[] = "\x1b[?1049h\x1b[?25l";  // alternate screen, cursor hidden
inline constexpr char kLeaveScreen[] = "\x1b[0m\x1b[?25h\x1b[?1049l";

}  // namespace corvane::sim::cli
