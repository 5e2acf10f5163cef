/*
 * Edits one line of text key by key and works out which part of it a field shows. Key clears the
 * beep and repaint flags, settles a half-typed character where needed, then hands the key to an
 * editing, movement or history step. Insertions, single-character deletions and moves go through
 * SetCursor, which puts cursor and view back on character boundaries and scrolls. Field and
 * CursorColumn read that state for drawing. Start comes before the keys of a line, Finish after
 * the key that ended it.
 */
#include "vis/wgets_model.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <cwchar>

namespace {

// Keeps the low five bits: 'A' (0x41) gives 1, 'W' (0x57) gives 0x17. It is constexpr so that the
// results can be case labels.
constexpr int Ctrl(char c) { return c & 0x1f; }

// Words of ^W: anything but white space and "/".
bool IsWordChar(const std::string &line, const ShownChar &c) {
  // A character of several bytes counts as part of a word without a look at what it is.
  if (c.len != 1) return true;
  // isspace is undefined for negative values, which a plain char above 0x7f may have.
  const auto b = static_cast<unsigned char>(line[c.from]);
  return b != '/' && std::isspace(b) == 0;
}

// The number of characters before pos.
size_t CountBefore(const std::vector<ShownChar> &chars, size_t pos) {
  size_t k = 0;
  while (k < chars.size() && chars[k].from < pos) ++k;
  return k;
}

// pos, or the end of the character it falls in (bytes typed or deleted
// beside it may have joined two pieces into one character).
size_t Snap(const std::vector<ShownChar> &chars, size_t pos, size_t end) {
  // In UTF-8, byte C3 put before a lone A9 makes one character of two bytes; position 1 then lies
  // inside it and becomes 2.
  for (const ShownChar &c : chars)
    if (c.from >= pos) return c.from;
  return end;
}

}  // namespace

WgModel::WgModel(size_t limit, int fieldLen, int echoMode, int killChar, LineListPtr history)
    : limit_(limit),
      fieldLen_(fieldLen),
      scrollBack_(WgScrollBack(fieldLen)),
      echoMode_(echoMode),
      killChar_(killChar),
      history_(history) {}

// Resets what belongs to the line, so the editor can be started again. The beep and repaint flags
// stay until the next Key clears them.
void WgModel::Start(const char *text) {
  const std::string_view all = text != nullptr ? text : "";
  line_.assign(all.substr(0, WholeCharsPrefix(all, limit_)));
  pending_.clear();
  cursor_ = viewStart_ = 0;
  changed_ = moved_ = false;
  // Taken once, after the cut: LineKill later uses it to decide whether an emptied line counts as
  // changed.
  hadStartingString_ = !line_.empty();
  shownHistory_ = nullptr;
}

void WgModel::SetFieldLen(int fieldLen) {
  fieldLen_ = fieldLen;
  scrollBack_ = WgScrollBack(fieldLen);
  viewStart_ = 0;
  SetCursor(cursor_);
}

WgOutcome WgModel::Key(int key) {
  // Cleared before the flush below, since a flushed byte that finds the line full must still beep.
  beeped_ = repaint_ = false;
  // Any key but the next byte of a character ends the one being typed.
  if (!pending_.empty() && key != kWgKeyNone && !(key >= 0x80 && key <= 0xff && key != killChar_)) FlushPending();
  switch (key) {
    case kWgKeyNone:
      return kWgGoOn;
    case kWgKeyEndOfInput:
      return kWgInputEnded;
    case '\n':
    case '\r':
    case kWgKeyEnter:
      return kWgEntered;
    case Ctrl('A'):
    case kWgKeyHome:
      Move(0);
      return kWgGoOn;
    case Ctrl('E'):
    case kWgKeyEnd:
      Move(line_.size());
      return kWgGoOn;
    case Ctrl('B'):
    case kWgKeyLeft:
      MoveBy(-1);
      return kWgGoOn;
    case Ctrl('F'):
    case kWgKeyRight:
      MoveBy(1);
      return kWgGoOn;
    case Ctrl('H'):
    case 127:
    case kWgKeyBackspace:
      KillBefore(1);
      return kWgGoOn;
    case Ctrl('D'):
    case kWgKeyCancel:
      // The flush above has already run, so a lone lead byte typed before ^D makes the line
      // changed, and ^D then deletes instead of ending the input.
      if (!changed_ && !moved_) return kWgCtrlD;
      KillUnder();
      return kWgGoOn;
    case kWgKeyDelete:
      KillUnder();
      return kWgGoOn;
    case Ctrl('K'):
    case kWgKeyKillToEnd:
      KillToEnd();
      return kWgGoOn;
    case Ctrl('W'):
      KillWord();
      return kWgGoOn;
    case Ctrl('L'):
    case kWgKeyRepaint:
      repaint_ = true;
      return kWgGoOn;
    case Ctrl('P'):
    case kWgKeyUp:
      History(true);
      return kWgGoOn;
    case Ctrl('N'):
    case kWgKeyDown:
      History(false);
      return kWgGoOn;
    case '\t':
    case '\0':  // stored, it would end the line there
      return kWgGoOn;
    default:
      break;
  }
  if (key < 0 || key > 255) return kWgGoOn;
  // Compared only after the switch, so a key with a case of its own keeps its meaning even if the
  // terminal uses it as kill character.
  if (key == killChar_)
    LineKill();
  else
    Type(static_cast<unsigned char>(key));
  return kWgGoOn;
}

std::string WgModel::Field() const {
  std::string field;
  int used = 0;
  for (const ShownChar &c : Chars()) {
    if (c.from < viewStart_) continue;
    // A character that would cross the right edge is left out whole, and its columns become
    // blanks. So used never exceeds fieldLen_ and the padding count below cannot go negative.
    if (used + c.width > fieldLen_) break;
    used += c.width;
    if (echoMode_ == wg_EchoChars)
      field += Visible(std::string_view(line_).substr(c.from, c.len));
    else
      field += echoMode_ == wg_EchoDots ? '.' : ' ';
  }
  field.append(static_cast<size_t>(fieldLen_ - used), ' ');
  return field;
}

int WgModel::CursorColumn() const {
  const std::vector<ShownChar> chars = Chars();
  return ColumnOf(chars, cursor_) - ColumnOf(chars, viewStart_);
}

// Bytes still in pending_ are not added here; the key that ends the line has flushed them into
// line_.
void WgModel::Finish() {
  if (history_ != nullptr && !line_.empty()) (void)AddLine(history_, line_.c_str());
}

std::vector<ShownChar> WgModel::Chars() const {
  std::vector<ShownChar> chars = ShownChars(line_);
  // Dots and blanks take one column each, so widths must be replaced before any column is summed.
  // Before, After and KillWord use only offsets and call ShownChars directly.
  if (echoMode_ != wg_EchoChars)
    for (ShownChar &c : chars) c.width = 1;
  return chars;
}

int WgModel::ColumnOf(const std::vector<ShownChar> &chars, size_t pos) {
  int column = 0;
  for (size_t k = 0; k < chars.size() && chars[k].from < pos; ++k) column += chars[k].width;
  return column;
}

size_t WgModel::ViewFor(const std::vector<ShownChar> &chars, int column) const {
  // With 20 columns scrollBack_ is 4: a cursor at column 20 wants the view at column 16. In a
  // field of 2 columns, one character shown as ^X puts the cursor at column 2; starting at 0 would
  // leave it outside, so the view moves past the character.
  const int k = static_cast<int>(scrollBack_);
  const int want = column > k ? column - k : 0;
  // The last start of a character at or before want...
  size_t pos = 0;
  int at = 0;
  size_t next = 0;
  for (; next < chars.size() && at + chars[next].width <= want; ++next) {
    at += chars[next].width;
    pos = chars[next].from + chars[next].len;
  }
  if (column - at <= fieldLen_ - 1) return pos;
  // ...or, when that leaves the cursor outside (a wide notation), the next.
  return next < chars.size() ? chars[next].from + chars[next].len : line_.size();
}

size_t WgModel::Before(size_t pos, size_t n) const {
  const std::vector<ShownChar> chars = ShownChars(line_);
  const size_t k = CountBefore(chars, pos);
  return k > n ? chars[k - n].from : 0;
}

size_t WgModel::After(size_t pos) const {
  for (const ShownChar &c : ShownChars(line_))
    if (c.from >= pos) return c.from + c.len;
  return line_.size();
}

// Call it after line_ has been changed: all offsets are checked against the new characters.
void WgModel::SetCursor(size_t pos) {
  const std::vector<ShownChar> chars = Chars();
  cursor_ = Snap(chars, pos, line_.size());
  // A view left past the line's end by a deletion moves back by the rule
  // below.
  if (viewStart_ < line_.size()) viewStart_ = Snap(chars, viewStart_, line_.size());
  const int column = ColumnOf(chars, cursor_);
  // The last column is kept for the cursor: in 20 columns 19 letters fit without scrolling, and
  // the 20th puts the cursor at column 20 and moves the view.
  if (column > ColumnOf(chars, viewStart_) + fieldLen_ - 1 || cursor_ < viewStart_) viewStart_ = ViewFor(chars, column);
}

void WgModel::Type(unsigned char byte) {
  if (MB_CUR_MAX == 1) {
    Insert(std::string_view(reinterpret_cast<const char *>(&byte), 1));
    return;
  }
  pending_ += static_cast<char>(byte);
  // For C3 C3 A9 in UTF-8, the second C3 shows that the first begins no character; the first goes
  // in alone, and the rest is tried again and completes with A9. n is at least 1, so each round
  // shortens pending_.
  while (!pending_.empty()) {
    std::mbstate_t state{};
    wchar_t wc;
    const size_t r = std::mbrtowc(&wc, pending_.data(), pending_.size(), &state);
    if (r == static_cast<size_t>(-2)) return;  // the rest of the character is yet to come
    // A byte that begins no character goes in alone.
    const size_t n = r == static_cast<size_t>(-1) || r == 0 ? 1 : r;
    Insert(std::string_view(pending_).substr(0, n));
    pending_.erase(0, n);
  }
}

void WgModel::FlushPending() {
  const std::string bytes = std::move(pending_);
  // A moved-from string has an unspecified value, so it is emptied explicitly.
  pending_.clear();
  for (const char &b : bytes) Insert(std::string_view(&b, 1));
}

void WgModel::Insert(std::string_view bytes) {
  // All or nothing: with a limit of 4 and "abc" in the line, a two-byte character beeps and leaves
  // no half behind.
  if (line_.size() + bytes.size() > limit_) {
    beeped_ = true;
    return;
  }
  line_.insert(cursor_, bytes);
  SetCursor(cursor_ + bytes.size());
  changed_ = true;
}

void WgModel::KillBefore(size_t n) {
  const size_t to = Before(cursor_, n);
  if (to >= cursor_) {
    beeped_ = true;
    return;
  }
  line_.erase(to, cursor_ - to);
  SetCursor(to);
  changed_ = true;
}

void WgModel::KillUnder() {
  if (cursor_ >= line_.size()) {
    beeped_ = true;
    return;
  }
  line_.erase(cursor_, After(cursor_) - cursor_);
  // The offset is the same, but the bytes now meeting there may form one character.
  SetCursor(cursor_);
  changed_ = true;
}

// The cursor ends up at the line's end without moving, so neither it nor the view needs SetCursor.
// At the end already, it is silent, unlike KillUnder.
void WgModel::KillToEnd() {
  if (cursor_ >= line_.size()) return;
  line_.erase(cursor_);
  changed_ = true;
}

// Skips separators leftwards, then a word: "get /pub/file" becomes "get /pub/", then "get /". The
// count is 0 only at the line's start, where KillBefore beeps.
void WgModel::KillWord() {
  const std::vector<ShownChar> chars = ShownChars(line_);
  const size_t before = CountBefore(chars, cursor_);
  size_t k = before;
  while (k > 0 && !IsWordChar(line_, chars[k - 1])) --k;
  while (k > 0 && IsWordChar(line_, chars[k - 1])) --k;
  KillBefore(before - k);
}

// Clearing moved_ lets ^D end the input again on a line that started empty. shownHistory_ is kept,
// so the next history key goes on from there.
void WgModel::LineKill() {
  line_.clear();
  cursor_ = viewStart_ = 0;
  moved_ = false;
  changed_ = hadStartingString_;
}

// Sets moved_ even if the cursor was there already, so Home at the start still turns ^D into a
// delete. MoveBy returns before this at either end.
void WgModel::Move(size_t pos) {
  SetCursor(pos);
  moved_ = true;
}

void WgModel::MoveBy(int step) {
  if (step < 0 ? cursor_ == 0 : cursor_ >= line_.size()) {
    beeped_ = true;
    return;
  }
  Move(step < 0 ? Before(cursor_, 1) : After(cursor_));
}

// Stepping past either end gives an empty line and a null shownHistory_, so the next step enters
// from last or first again. An empty history returns before LineKill and leaves the line alone.
void WgModel::History(bool up) {
  if (history_ == nullptr) {
    beeped_ = true;
    return;
  }
  LinePtr next;
  if (shownHistory_ != nullptr) {
    next = up ? shownHistory_->prev : shownHistory_->next;
  } else {
    next = up ? history_->last : history_->first;
    if (next == nullptr) {
      beeped_ = true;
      return;
    }
  }
  LineKill();
  shownHistory_ = next;
  if (next == nullptr || next->line == nullptr) return;
  const std::string_view taken = next->line;
  line_.assign(taken.substr(0, WholeCharsPrefix(taken, limit_)));
  SetCursor(line_.size());
}

std::string WgTraceLine(int key, bool isKeyEnter) {
  if (isKeyEnter) return "(KEY_ENTER)\n";
  if (key == '\r') return "(\\r)\n";
  if (key == '\n') return "(\\n)\n";
  // Large enough: the text takes at most 17 characters with a 32-bit code. %c prints only the low
  // byte, so 0x104 shows as character 4.
  char buf[32];
  // The length from snprintf: the key may be NUL.
  const int n = std::snprintf(buf, sizeof(buf), "[%c] = 0x%X\n", key, static_cast<unsigned>(key));
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}
