#include "vis/wgets_model.h"

#include <cctype>
#include <cstdio>
#include <cstring>

namespace {

constexpr int Ctrl(char c) { return c & 0x1f; }

// Words of ^W: anything but white space and "/".
bool IsWordChar(char c) { return c != '/' && std::isspace(static_cast<unsigned char>(c)) == 0; }

}  // namespace

WgModel::WgModel(size_t limit, int fieldLen, int echoMode, int killChar, LineListPtr history)
    : limit_(limit),
      fieldLen_(fieldLen),
      scrollBack_(WgScrollBack(fieldLen)),
      echoMode_(echoMode),
      killChar_(killChar),
      history_(history) {}

void WgModel::Start(const char *text) {
  line_.assign(text != nullptr ? text : "", text != nullptr ? strnlen(text, limit_) : 0);
  cursor_ = viewStart_ = 0;
  changed_ = moved_ = false;
  hadStartingString_ = !line_.empty();
  shownHistory_ = nullptr;
}

WgOutcome WgModel::Key(int key) {
  beeped_ = repaint_ = false;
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
  if (key == killChar_)
    LineKill();
  else
    Insert(static_cast<char>(key));
  return kWgGoOn;
}

std::string WgModel::Field() const {
  std::string field(static_cast<size_t>(fieldLen_), ' ');
  for (size_t i = 0; i < field.size() && viewStart_ + i < line_.size(); ++i) {
    const char c = line_[viewStart_ + i];
    field[i] = echoMode_ == wg_EchoChars ? c : echoMode_ == wg_EchoDots ? '.' : ' ';
  }
  return field;
}

void WgModel::Finish() {
  if (history_ != nullptr && !line_.empty()) (void)AddLine(history_, line_.c_str());
}

void WgModel::SetCursor(size_t pos) {
  cursor_ = pos;
  const size_t lastShown = viewStart_ + static_cast<size_t>(fieldLen_) - 1;
  if (pos > lastShown)
    viewStart_ = pos - scrollBack_;
  else if (pos < viewStart_)
    viewStart_ = pos > scrollBack_ ? pos - scrollBack_ : 0;
}

void WgModel::Insert(char c) {
  if (line_.size() >= limit_) {
    beeped_ = true;
    return;
  }
  line_.insert(cursor_, 1, c);
  SetCursor(cursor_ + 1);
  changed_ = true;
}

void WgModel::KillBefore(size_t n) {
  if (n > cursor_) n = cursor_;
  if (n == 0) {
    beeped_ = true;
    return;
  }
  line_.erase(cursor_ - n, n);
  SetCursor(cursor_ - n);
  changed_ = true;
}

void WgModel::KillUnder() {
  if (cursor_ >= line_.size()) {
    beeped_ = true;
    return;
  }
  line_.erase(cursor_, 1);
  changed_ = true;
}

void WgModel::KillToEnd() {
  if (cursor_ >= line_.size()) return;
  line_.erase(cursor_);
  changed_ = true;
}

void WgModel::KillWord() {
  size_t i = cursor_;
  while (i > 0 && !IsWordChar(line_[i - 1])) --i;
  while (i > 0 && IsWordChar(line_[i - 1])) --i;
  KillBefore(cursor_ - i);
}

void WgModel::LineKill() {
  line_.clear();
  cursor_ = viewStart_ = 0;
  moved_ = false;
  changed_ = hadStartingString_;
}

void WgModel::Move(size_t pos) {
  SetCursor(pos);
  moved_ = true;
}

void WgModel::MoveBy(int step) {
  if (step < 0 ? cursor_ == 0 : cursor_ >= line_.size()) {
    beeped_ = true;
    return;
  }
  Move(step < 0 ? cursor_ - 1 : cursor_ + 1);
}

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
  line_.assign(next->line, strnlen(next->line, limit_));
  SetCursor(line_.size());
}

std::string WgTraceLine(int key, bool isKeyEnter) {
  if (isKeyEnter) return "(KEY_ENTER)\n";
  if (key == '\r') return "(\\r)\n";
  if (key == '\n') return "(\\n)\n";
  char buf[32];
  // The length from snprintf: the key may be NUL.
  const int n = std::snprintf(buf, sizeof(buf), "[%c] = 0x%X\n", key, static_cast<unsigned>(key));
  return std::string(buf, n > 0 ? static_cast<size_t>(n) : 0);
}
