// The one-line field editor without a screen: the line, the cursor, the
// part of the line a field of fixed width shows, and what each key does to
// them. The curses layer (wgets.h) reads the keys, draws the field and
// beeps; everything else is decided here.
//
// Conventions:
//  1. Keys are the bytes 0 to 255 and the WgKey codes; the curses layer
//     maps its key codes to them.
//  2. Positions are byte offsets of the line from 0; the cursor and the
//     view's start stand between two of its shown characters
//     (screentext.h): moves, deletions and kills take whole characters. In
//     a multi-byte locale the bytes of one typed character are gathered
//     before it is inserted; a byte that begins none is inserted alone.
//  3. The line never holds more bytes than the limit the editor was given,
//     nor part of a character that does not fit.
//  4. The field counts columns: a character takes the columns it is shown
//     in (one for each dot or blank of the other echo modes).
//  5. A history is a caller's LineList (ftplib/linelist.h); the editor
//     reads it while keys arrive and appends to it only in Finish.
#ifndef KAVEX_VIS_WGETS_MODEL_H
#define KAVEX_VIS_WGETS_MODEL_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "ftplib/linelist.h"
#include "vis/screentext.h"

// How the characters of a field are shown.
constexpr int wg_EchoChars = 0;   // as typed
constexpr int wg_EchoDots = 1;    // each as "."
constexpr int wg_EchoBlanks = 2;  // each as a blank (so is any other value)

// Keys besides the bytes.
enum WgKey : int {
  kWgKeyNone = -1,        // no key arrived: ignored
  kWgKeyEndOfInput = -2,  // the input has ended
  kWgKeyEnter = 0x100,
  kWgKeyHome,
  kWgKeyEnd,
  kWgKeyLeft,
  kWgKeyRight,
  kWgKeyBackspace,
  kWgKeyDelete,     // delete under the cursor
  kWgKeyCancel,     // the function keys that act as ^D
  kWgKeyKillToEnd,  // delete to the end of the line
  kWgKeyRepaint,
  kWgKeyUp,
  kWgKeyDown,
  kWgKeyOther,  // any other function key: ignored
};

// What a key ended.
enum WgOutcome {
  kWgGoOn,        // nothing: the next key
  kWgEntered,     // Enter
  kWgCtrlD,       // ^D on a line neither changed nor moved in
  kWgInputEnded,  // the input ended
};

// The shift of the view when the cursor leaves the field: the cursor then
// stands this many columns (at most) from the field's left edge.
constexpr size_t WgScrollBack(int fieldLen) {
  return fieldLen > 7 ? static_cast<size_t>(fieldLen / 5) : fieldLen > 1 ? 1 : 0;
}

class WgModel {
 public:
  // A line of at most limit characters in a field of fieldLen (> 0)
  // columns; killChar is the terminal's line-kill character (any value
  // when there is none); history may be NULL.
  WgModel(size_t limit, int fieldLen, int echoMode, int killChar, LineListPtr history);

  // Starts from text (NULL or "" for an empty line), cut to the limit, with
  // the cursor on its first character.
  void Start(const char *text);

  // The field is fieldLen (> 0) columns wide from now on (the terminal's
  // size changed); the view starts again from the line's start as far as
  // the cursor allows.
  void SetFieldLen(int fieldLen);

  // Acts on one key.
  WgOutcome Key(int key);

  // Set by the last key: it beeped; the whole terminal is to be repainted.
  bool beeped() const { return beeped_; }
  bool repaint() const { return repaint_; }

  const std::string &line() const { return line_; }
  size_t cursor() const { return cursor_; }
  size_t viewStart() const { return viewStart_; }
  // The line was edited (a line kill counts only on a line that started
  // with text); the cursor was moved by a movement key.
  bool changed() const { return changed_; }
  bool moved() const { return moved_; }

  // The field as drawn, fieldLen columns: from the view's start the shown
  // characters (screentext.h), dots or blanks by the echo mode, and blanks
  // after the line's end; and the cursor's column in it.
  std::string Field() const;
  int CursorColumn() const;

  // Appends a line that is not empty to the history, when there is one.
  void Finish();

 private:
  void SetCursor(size_t pos);
  void Type(unsigned char byte);
  void FlushPending();
  void Insert(std::string_view bytes);
  void KillBefore(size_t n);
  void KillUnder();
  void KillToEnd();
  void KillWord();
  void LineKill();
  void Move(size_t pos);
  void MoveBy(int step);
  void History(bool up);
  // The shown characters of the line, each with its width in the field.
  std::vector<ShownChar> Chars() const;
  // The column of position pos.
  static int ColumnOf(const std::vector<ShownChar> &chars, size_t pos);
  // The view's start for a cursor at column: scrollBack_ columns left of
  // it as near as the characters allow, the cursor within the field.
  size_t ViewFor(const std::vector<ShownChar> &chars, int column) const;
  // The position n characters before pos (at most to 0), one after it.
  size_t Before(size_t pos, size_t n) const;
  size_t After(size_t pos) const;

  size_t limit_;
  int fieldLen_;
  size_t scrollBack_;
  int echoMode_;
  int killChar_;
  LineListPtr history_;
  LinePtr shownHistory_ = nullptr;  // NULL: the line being typed
  std::string line_;
  std::string pending_;  // the first bytes of a character being typed
  size_t cursor_ = 0;
  size_t viewStart_ = 0;
  bool changed_ = false;
  bool moved_ = false;
  bool hadStartingString_ = false;
  bool beeped_ = false;
  bool repaint_ = false;
};

// The key trace file's line for a key read (newline included):
// "(\r)" for CR, "(\n)" for LF, "(KEY_ENTER)" when isKeyEnter, else
// "[c] = 0xHEX" with the code as a character and in hexadecimal.
std::string WgTraceLine(int key, bool isKeyEnter);

#endif
