// How the editor's screens show a text of the files or of the keyboard:
// as the characters of the locale (LC_CTYPE) with the columns they take,
// and every byte that is no part of a printable character in a notation of
// plain letters, as curses' unctrl writes it: "^H" for a control byte, "^?"
// for DEL, "~W" for 0x97, "M-f" for 0xe6. So no byte of a bookmark moves the
// cursor, ends a row or sends a sequence to the terminal. No curses here.
//
// Conventions:
//  1. Texts are bytes; in a multi-byte locale (MB_CUR_MAX > 1, UTF-8) they
//     are decoded into characters, in any other each byte is one character.
//  2. A shown character is a printable character with the combining
//     characters after it (at most kShownMaxMarks; they take no column), or
//     the notation of the bytes of one undecodable or unprintable piece.
//     It is never split: cuts fall between shown characters.
//  3. Widths are terminal columns: 1 or 2 for a printable character, one
//     per letter of a notation.
//  4. Texts made here hold only printable characters, so showing them
//     again changes nothing. Cut a text before it is shown, not after: the
//     letters of a shown notation are characters of their own.
#ifndef KAVEX_VIS_SCREENTEXT_H
#define KAVEX_VIS_SCREENTEXT_H

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

// Combining characters kept on one character (curses keeps five wide
// characters in a cell).
constexpr int kShownMaxMarks = 4;

// One shown character of a text.
struct ShownChar {
  size_t from = 0;        // its bytes in the text: from, len of them
  size_t len = 0;
  int width = 0;          // its columns
  bool notation = false;  // shown as the notation of its bytes
  // Not a notation: the character and its combining ones, NUL-ended.
  wchar_t wide[kShownMaxMarks + 2] = {};
};

// The shown characters of text, in order; together they cover its bytes.
std::vector<ShownChar> ShownChars(std::string_view text);

// The letters that show one byte in a notation ("^H", "~W", "M-f"); a
// printable ASCII byte stands for itself.
const char *ByteNotation(unsigned char byte);

// The text as shown: each notation in its letters, the rest as it is.
std::string Visible(std::string_view text);

// The columns text takes when shown.
int ShownWidth(std::string_view text);

// Shown text of at most `columns` columns: its longest start of whole
// characters (Cut), that padded with blanks to exactly `columns` (Fit), or
// the whole text padded to at least `columns` (Pad).
std::string ShownCut(std::string_view text, int columns);
std::string ShownFit(std::string_view text, int columns);
std::string ShownPad(std::string_view text, int columns);

// Shown text shortened to `columns` columns as AbbrevStr shortens bytes:
// the whole text when it fits; below 3 columns a plain cut; else "..." and
// its longest end (mode 0) or its longest start and "..." (other modes) in
// at most `columns`.
std::string ShownAbbrev(std::string_view text, int columns, int mode);

// The longest start of text of at most limit bytes that ends between shown
// characters: a cut there leaves no part of a character.
size_t WholeCharsPrefix(std::string_view text, size_t limit);

#endif
