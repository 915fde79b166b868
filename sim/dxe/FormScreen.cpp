// SPDX-License-Identifier: BSD-2-Clause
#include "dxe/FormScreen.h"

#include <algorithm>

namespace corvane::sim::dxe {

namespace {

// Lays out a form on a character grid and moves a cursor and a pop-up option list over it. A key
// press changes the session's state and may call into the browser; drawing builds a new grid from
// that state and alters nothing. Whether list_ holds a value decides both what the keys mean and
// whether the pop-up and its hints appear. The session keeps indexes into the browser's form, so
// the browser must be open before the session is made and keep the same form while it lives.
constexpr int kFirstQuestionRow = 4;
constexpr int kLastQuestionRow = 21;
constexpr int kPromptColumn = 2;
constexpr int kValueColumn = 45;
constexpr int kLeftWidth = 57;  // columns 1..57 hold the questions
constexpr int kHelpColumn = 61;
constexpr int kHelpWidth = 18;
constexpr int kStatusRow = 23;
constexpr int kHintsRow = 24;

// UTF-8 to the screen's ASCII: one '?' per character outside it.
std::string Ascii(const std::string &text) {
  std::string out;
  for (unsigned char c : text) {
    if (c < 0x80) {
      out += (c >= 0x20 && c < 0x7F) ? static_cast<char>(c) : '?';
    } else if ((c & 0xC0) != 0x80) {
      // Only the first byte of a multi-byte character gets here: C3 A9 gives one '?' for C3 and
      // nothing for the continuation byte A9, so text length equals cells used.
      out += '?';
    }
  }
  return out;
}

// Breaks text into lines of at most width characters at blanks.
std::vector<std::string> Wrap(const std::string &text, size_t width) {
  std::vector<std::string> lines;
  std::string line;
  size_t at = 0;
  while (at < text.size()) {
    // With no blank left, find gives npos and min turns it into the end of the text; at then moves
    // past the end and the loop stops.
    const size_t end = std::min(text.find(' ', at), text.size());
    std::string word = text.substr(at, end - at);
    at = end + 1;
    // A word wider than a line is cut into full lines: at width 18, 40 characters give two lines
    // of 18, and the last 4 start the next line. The remainder is never empty, since a word of
    // exactly width characters is left whole.
    while (word.size() > width) {
      if (!line.empty()) lines.push_back(std::move(line)), line.clear();
      lines.push_back(word.substr(0, width));
      word.erase(0, width);
    }
    // The 1 is the joining blank: at width 18, a line of 10 takes a word of 7 but not one of 8.
    if (!line.empty() && line.size() + 1 + word.size() > width) {
      lines.push_back(std::move(line));
      line.clear();
    }
    if (!line.empty()) line += ' ';
    line += word;
  }
  if (!line.empty()) lines.push_back(line);
  return lines;
}

std::string Centered(const std::string &text, int width) {
  // Text wider than the field gets no padding; a negative count would turn into a huge string
  // length.
  const int pad = std::max(0, (width - static_cast<int>(text.size())) / 2);
  return std::string(pad, ' ') + text;
}

}  // namespace

void ScreenGrid::Put(int row, int column, const std::string &text, CellStyle style, int width) {
  if (row < 0 || row >= kRows) return;
  const std::string shown = Ascii(text);
  const int count = width > 0 ? width : static_cast<int>(shown.size());
  for (int i = 0; i < count && column + i < kColumns; ++i) {
    // Characters left of the grid are skipped but still use up their place in the text, so the
    // text is clipped rather than shifted right.
    if (column + i < 0) continue;
    const char c = i < static_cast<int>(shown.size()) ? shown[i] : ' ';
    cells_[row][column + i] = {c, style};
  }
}

void ScreenGrid::Fill(int row, int column, int width, CellStyle style, char ch) {
  Put(row, column, std::string(std::max(width, 0), ch), style);
}

std::string ScreenGrid::Line(int row) const {
  std::string line;
  for (const Cell &c : cells_[row]) line += c.ch;
  // On a blank row find_last_not_of gives npos, and adding 1 wraps to 0, so the whole line is
  // erased.
  line.erase(line.find_last_not_of(' ') + 1);
  return line;
}

std::string ScreenGrid::Text() const {
  std::string text;
  for (int row = 0; row < kRows; ++row) text += Line(row) + "\n";
  return text;
}

FormSession::FormSession(FormBrowser &browser, std::function<bool()> stopped)
    : browser_(browser), stopped_(std::move(stopped)) {
  const std::vector<IfrQuestion> &questions = browser_.form().questions;
  for (size_t i = 0; i < questions.size(); ++i) {
    const IfrQuestion &q = questions[i];
    if (q.readOnly()) continue;
    // A one-of question without options is left out because an open list takes its index modulo
    // the option count and Pick reads the option at that index.
    if (q.kind == QuestionKind::Action || (q.kind == QuestionKind::OneOf && !q.options.empty()))
      selectable_.push_back(i);
  }
}

std::optional<size_t> FormSession::cursor() const {
  if (selectable_.empty()) return std::nullopt;
  // at_ stays in range because Press moves it only modulo the size of selectable_, which is fixed
  // after construction.
  return selectable_[at_];
}

const IfrQuestion *FormSession::Current() const {
  const std::optional<size_t> i = cursor();
  return i ? &browser_.form().questions[*i] : nullptr;
}

bool FormSession::Press(Key key) {
  if (over_) return false;
  if (list_) {
    // Current() cannot be null here: only Enter opens the list, on a one-of question, and the
    // cursor does not move while it is open.
    const size_t count = Current()->options.size();
    switch (key) {
      case Key::Up:
        // Adding count before taking 1 keeps the unsigned index from going below zero: with 3
        // options, 0 goes to (0 + 3 - 1) % 3 = 2.
        list_ = (*list_ + count - 1) % count;
        break;
      case Key::Down:
        list_ = (*list_ + 1) % count;
        break;
      case Key::Enter:
        Pick();
        break;
      case Key::Escape:
        list_.reset();
        break;
    }
  } else {
    const size_t count = selectable_.size();
    switch (key) {
      case Key::Up:
        // The form may have nothing to select, and a modulo by zero must not happen.
        if (count != 0) at_ = (at_ + count - 1) % count;
        break;
      case Key::Down:
        if (count != 0) at_ = (at_ + 1) % count;
        break;
      case Key::Enter:
        Enter();
        break;
      case Key::Escape:
        over_ = true;
        break;
    }
  }
  // Checked after the key is handled, since a pick or action may have closed the form or stopped
  // the machine; the same press then already gives false.
  if (stopped_ && stopped_()) over_ = true;
  if (browser_.closed()) over_ = true;
  return !over_;
}

void FormSession::Enter() {
  const IfrQuestion *q = Current();
  if (q == nullptr) return;
  if (q->kind == QuestionKind::OneOf) {
    const IfrOption *chosen = browser_.ChosenOption(*q);
    // The chosen option points into q->options, so the pointer difference is its index; when no
    // option matches the stored value, the highlight starts on the first.
    list_ = chosen != nullptr ? static_cast<size_t>(chosen - q->options.data()) : 0;
    return;
  }
  const std::string prompt = browser_.Text(q->prompt);
  try {
    browser_.Action(prompt);
    const std::optional<uint64_t> request = browser_.actionRequest();
    // The request is read after Action, and an absent one is told apart from a request whose value
    // means none.
    status_ = prompt + ": " + (request ? ActionRequestName(*request) : "no action request");
  } catch (const std::runtime_error &e) {
    status_ = e.what();
  }
}

void FormSession::Pick() {
  const IfrQuestion *q = Current();
  const std::string prompt = browser_.Text(q->prompt);
  // The option text must be taken before list_ is reset, as *list_ says which option it is. The
  // list closes even when Select throws.
  const std::string option = browser_.Text(q->options[*list_].text);
  list_.reset();
  try {
    browser_.Select(prompt, option);
    status_ = prompt + ": " + option;
  } catch (const std::runtime_error &e) {
    status_ = e.what();
  }
}

ScreenGrid FormSession::Draw() const {
  ScreenGrid g;
  const FormBrowser &b = browser_;
  // The bar is filled first because Put without a width styles only the cells of its text.
  g.Fill(0, 0, ScreenGrid::kColumns, CellStyle::TitleBar);
  g.Put(0, 0, Centered(b.Text(b.formSet().title), ScreenGrid::kColumns), CellStyle::TitleBar);
  g.Put(2, 0, Centered(b.Text(b.form().title), kLeftWidth + 2), CellStyle::Heading);
  g.Fill(3, 1, ScreenGrid::kColumns - 2, CellStyle::Normal, '-');
  g.Fill(kStatusRow - 1, 1, ScreenGrid::kColumns - 2, CellStyle::Normal, '-');
  for (int row = 3; row < kStatusRow - 1; ++row)
    g.Put(row, kHelpColumn - 2, "|", CellStyle::Normal);

  const std::vector<IfrQuestion> &questions = b.form().questions;
  const std::optional<size_t> current = cursor();
  int row = kFirstQuestionRow;
  std::optional<int> currentRow;
  for (size_t i = 0; i < questions.size() && row <= kLastQuestionRow; ++i, ++row) {
    const IfrQuestion &q = questions[i];
    const bool selected = current && *current == i;
    const CellStyle style = selected       ? CellStyle::Selected
                            : q.readOnly() ? CellStyle::ReadOnly
                                           : CellStyle::Normal;
    const std::string prompt = (q.kind == QuestionKind::Action ? "> " : "") + b.Text(q.prompt);
    const std::string value = b.ValueText(q);
    if (selected) {
      // Highlights columns 1 to 57, including the gap between prompt and value that the writes
      // below leave alone.
      g.Fill(row, kPromptColumn - 1, kLeftWidth, style);
      currentRow = row;
    }
    // The prompt is cut or padded to 45 - 2 - 1 = 42 cells, which keeps one column free before the
    // value.
    g.Put(row, kPromptColumn, prompt, style, kValueColumn - kPromptColumn - 1);
    if (!value.empty()) g.Put(row, kValueColumn, value, style);
  }

  g.Put(4, kHelpColumn, "Help", CellStyle::Heading);
  if (const IfrQuestion *q = Current()) {
    int helpRow = 6;
    // Converted to ASCII before wrapping, so that line widths count screen cells and not UTF-8
    // bytes. Lines that would fall below row 21 are dropped.
    for (const std::string &line : Wrap(Ascii(b.Text(q->help)), kHelpWidth))
      if (helpRow < kStatusRow - 1) g.Put(helpRow++, kHelpColumn, line, CellStyle::Help);
  }

  if (list_ && currentRow) {
    const IfrQuestion &q = *Current();
    int width = 0;
    for (const IfrOption &o : q.options)
      width = std::max(width, static_cast<int>(Ascii(b.Text(o.text)).size()));
    // Two borders and a blank on each side of the longest option: 8 characters make a box 12 wide.
    width += 4;
    const int height = static_cast<int>(q.options.size()) + 2;
    // The box opens below the question but moves up to stay above the rule on row 22: with 3
    // options it is 5 high, so a question on row 20 gets top 17 instead of 21.
    const int top = std::clamp(*currentRow + 1, 1, kStatusRow - 1 - height);
    const int left = kValueColumn - 2;
    g.Put(top, left, "+" + std::string(width - 2, '-') + "+", CellStyle::Popup);
    for (size_t i = 0; i < q.options.size(); ++i) {
      const int r = top + 1 + static_cast<int>(i);
      const CellStyle style = i == *list_ ? CellStyle::PopupSelected : CellStyle::Popup;
      g.Put(r, left, "|", CellStyle::Popup);
      g.Put(r, left + 1, " " + b.Text(q.options[i].text), style, width - 2);
      g.Put(r, left + width - 1, "|", CellStyle::Popup);
    }
    g.Put(top + height - 1, left, "+" + std::string(width - 2, '-') + "+", CellStyle::Popup);
  }

  g.Put(kStatusRow, 2, status_, CellStyle::Status);
  g.Fill(kHintsRow, 0, ScreenGrid::kColumns, CellStyle::Hints);
  g.Put(kHintsRow, 1,
        list_ ? "Up/Down: Move   Enter: Pick   Esc: Close List"
              : "Up/Down: Select Item   Enter: Open/Run   Esc: Exit",
        CellStyle::Hints);
  return g;
}

}  // namespace corvane::sim::dxe
