// SPDX-License-Identifier: BSD-2-Clause
// The setup screen of the form browser, 80 columns by 25 rows, as both front
// ends show it: the terminal one draws the cells with escape sequences, the
// picture draws them into a framebuffer with the boot font.
//
//   row 0      title bar: the form set's title
//   row 2      the form's title
//   rows 4-21  the questions on the left, the selected one's help on the right
//   row 23     what the last key did (a pick, the driver's action request, an error)
//   row 24     key hints
//
// FormSession keeps the cursor and the open one-of list, turns keys into the
// browser core's Select and Action, and draws the screen for its state.
#pragma once

#include <array>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "dxe/FormBrowser.h"

namespace corvane::sim::dxe {

enum class CellStyle : uint8_t {
  Normal,
  TitleBar,
  Heading,
  ReadOnly,
  Selected,
  Help,
  Popup,
  PopupSelected,
  Status,
  Hints,
};

struct Cell {
  char ch = ' ';  // printable ASCII; other characters are drawn as '?'
  CellStyle style = CellStyle::Normal;
};

class ScreenGrid {
 public:
  static constexpr int kColumns = 80;
  static constexpr int kRows = 25;

  const Cell &at(int row, int column) const { return cells_[row][column]; }
  // Writes text from (row, column) on, clipped at the edge; width > 0 pads
  // or cuts the text to that many cells.
  void Put(int row, int column, const std::string &text, CellStyle style, int width = 0);
  void Fill(int row, int column, int width, CellStyle style, char ch = ' ');
  // The characters of one row, trailing blanks removed.
  std::string Line(int row) const;
  std::string Text() const;

 private:
  std::array<std::array<Cell, kColumns>, kRows> cells_{};
};

enum class Key { Up, Down, Enter, Escape };

class FormSession {
 public:
  // stopped: true once the machine has stopped (the driver crashed in a call).
  FormSession(FormBrowser &browser, std::function<bool()> stopped = {});

  // Acts on a key. Gives false when the session is over: Esc on the form,
  // the driver's action request closed the form, or the machine stopped.
  bool Press(Key key);
  ScreenGrid Draw() const;

  // The questions the cursor can stand on (one-of and action questions that
  // are not read-only), as indexes into the form's questions.
  const std::vector<size_t> &selectable() const { return selectable_; }
  std::optional<size_t> cursor() const;
  bool listOpen() const { return list_.has_value(); }
  const std::string &status() const { return status_; }

 private:
  const IfrQuestion *Current() const;
  void Enter();
  void Pick();

  FormBrowser &browser_;
  std::function<bool()> stopped_;
  std::vector<size_t> selectable_;
  size_t at_ = 0;               // index into selectable_
  std::optional<size_t> list_;  // the highlighted option of the open list
  std::string status_;
  bool over_ = false;
};

}  // namespace corvane::sim::dxe
