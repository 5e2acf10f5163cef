// libFuzzer target for the field editor's model, fed with keys. Byte 0 of the
// input is the line's limit, byte 1 the field's width (1 to 128), byte 2
// the echo mode, the kill character and whether there is a history, byte 3
// the length of the starting text that follows; the rest are keys (bytes,
// and through kvfuzz::KeyReader's escape the editor's own key codes and some
// codes it must ignore). The history holds three lines of its own and the
// starting text. Beyond the sanitizers' checks it aborts when, after any key,
//  - the line is longer than the limit or holds a NUL;
//  - the cursor or the view's start is beyond the line's end or inside a
//    shown character, the view starts after the cursor, or the cursor's
//    column is outside the field;
//  - the field as drawn is not of the field's width in columns, or does not
//    show the line from the view's start (its characters as screentext.h
//    shows them, or dots or blanks by the echo mode);
//  - ^D ends a line that was changed or moved in;
// or when Finish does not add exactly a line that is not empty.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "ftplib/linelist.h"
#include "fuzz/fuzz_support.h"
#include "vis/screentext.h"
#include "vis/wgets_model.h"

using kvfuzz::Require;

namespace {

// pos stands between two shown characters of line (or at its end).
bool Between(const std::vector<ShownChar> &chars, size_t pos) {
  if (pos == 0) return true;
  return std::any_of(chars.begin(), chars.end(), [pos](const ShownChar &c) { return c.from + c.len == pos; });
}

void CheckState(const WgModel &m, size_t limit, int fieldLen, int echo) {
  const std::string &line = m.line();
  Require(line.size() <= limit && line.find('\0') == std::string::npos);
  const std::vector<ShownChar> chars = ShownChars(line);
  Require(m.cursor() <= line.size() && Between(chars, m.cursor()));
  Require(m.viewStart() <= m.cursor() && Between(chars, m.viewStart()));
  Require(m.CursorColumn() >= 0 && m.CursorColumn() < fieldLen);
  const std::string field = m.Field();
  Require(ShownWidth(field) == fieldLen);
  const std::string_view rest = std::string_view(line).substr(m.viewStart());
  if (echo == wg_EchoChars) {
    Require(field == ShownFit(rest, fieldLen));
  } else {
    const size_t shown = std::min(ShownChars(rest).size(), static_cast<size_t>(fieldLen));
    const std::string marks(shown, echo == wg_EchoDots ? '.' : ' ');
    Require(field == marks + std::string(static_cast<size_t>(fieldLen) - shown, ' '));
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  if (size < 4) return 0;
  const size_t limit = data[0];
  const int fieldLen = 1 + (data[1] & 0x7f);
  const int echo = data[2] & 3;  // 3: any other value, shown as blanks
  const int killChar = (data[2] & 4) != 0 ? 0x15 : (data[2] & 8) != 0 ? 0xff : -1;
  const bool withHistory = (data[2] & 16) != 0;
  std::string_view rest = kvfuzz::Text(data + 4, size - 4);
  const std::string start(rest.substr(0, data[3]));
  rest.remove_prefix(std::min<size_t>(data[3], rest.size()));

  LineList history{};
  for (const char *h : {"get /pub/file", "", "a line longer than many a limit of a field in this editor"})
    (void)AddLine(&history, h);
  (void)AddLine(&history, start.c_str());
  const int lines = history.nLines;

  WgModel m(limit, fieldLen, echo, killChar, withHistory ? &history : nullptr);
  m.Start(start.c_str());
  CheckState(m, limit, fieldLen, echo);
  kvfuzz::KeyReader keys(rest, {kWgKeyNone, kWgKeyEndOfInput, kWgKeyEnter, kWgKeyHome, kWgKeyEnd, kWgKeyLeft,
                                kWgKeyRight, kWgKeyBackspace, kWgKeyDelete, kWgKeyCancel, kWgKeyKillToEnd,
                                kWgKeyRepaint, kWgKeyUp, kWgKeyDown, kWgKeyOther, -7, 0x1ff, 0x7fffffff});
  for (int key; keys.Next(&key);) {
    const bool untouched = !m.changed() && !m.moved();
    const WgOutcome out = m.Key(key);
    Require(out == kWgGoOn || out == kWgEntered || out == kWgCtrlD || out == kWgInputEnded);
    if (out == kWgCtrlD) Require(untouched);
    CheckState(m, limit, fieldLen, echo);
    const std::string trace = WgTraceLine(key, key == kWgKeyEnter);
    Require(!trace.empty() && trace.back() == '\n');
    if (out != kWgGoOn) break;
  }
  m.Finish();
  if (withHistory) Require(history.nLines == lines + (m.line().empty() ? 0 : 1));
  DisposeLineListContents(&history);
  return 0;
}
