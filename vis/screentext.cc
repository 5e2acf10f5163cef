/*
 * Splits a text into ShownChar records and builds what the screen shows from them. ShownChars does
 * the decoding, asking CharAt about one position at a time. The other functions parse the text
 * once, choose a range of records by columns or bytes, and mostly let Join write it out. A record
 * holds offsets into the text, not its bytes, so records must be used with the text they were made
 * from. The notation table is constant, but decoding follows the locale in force at each call.
 */
#include "vis/screentext.h"

#include <array>
#include <cctype>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <cwchar>
#include <cwctype>

namespace {

using Notation = std::array<char, 5>;

// The letters of each byte: curses' unctrl for the controls and the bytes
// above 0x7f, the byte itself for printable ASCII.
constexpr std::array<Notation, 256> MakeNotations() {
  std::array<Notation, 256> t{};
  for (int b = 0; b < 256; ++b) {
    // The longest notation has three letters, so the zeros that fill the five places always end
    // it, and data() can be used as a C string.
    Notation &n = t[static_cast<size_t>(b)];
    const auto c = [](int v) { return static_cast<char>(v); };
    if (b < 0x20) {
      n = {'^', c(b + 0x40), 0, 0, 0};
    } else if (b < 0x7f) {
      n = {c(b), 0, 0, 0, 0};
    } else if (b == 0x7f) {
      n = {'^', '?', 0, 0, 0};
    } else if (b < 0xa0) {
      // 0x97 - 0x80 + 0x40 is 0x57, so the byte is shown as "~W".
      n = {'~', c(b - 0x80 + 0x40), 0, 0, 0};
    } else if (b < 0xff) {
      n = {'M', '-', c(b - 0x80), 0, 0};
    } else {
      // Taken apart from the range above because 0xff - 0x80 is 0x7f, which would put a DEL into
      // the notation.
      n = {'~', '?', 0, 0, 0};
    }
  }
  return t;
}
constexpr std::array<Notation, 256> kNotations = MakeNotations();

// Where char is signed, a byte above 0x7f would otherwise become a huge index into the table.
unsigned char ByteAt(std::string_view text, size_t i) { return static_cast<unsigned char>(text[i]); }

int NotationWidth(std::string_view bytes) {
  int w = 0;
  for (size_t i = 0; i < bytes.size(); ++i) w += static_cast<int>(std::strlen(kNotations[ByteAt(bytes, i)].data()));
  return w;
}

// The character at text[i]: its length in bytes (1 for a byte that begins
// none), *wc and its columns; -1 columns when it is not printable.
int CharAt(std::string_view text, size_t i, size_t *len, wchar_t *wc) {
  *len = 1;
  if (MB_CUR_MAX == 1) {
    const unsigned char b = ByteAt(text, i);
    if (std::isprint(b) == 0) return -1;
    const wint_t w = std::btowc(b);
    if (w == WEOF) return -1;
    *wc = static_cast<wchar_t>(w);
    return 1;
  }
  // A fresh state for each call, so a sequence that failed to decode has no effect on the next
  // position.
  std::mbstate_t state{};
  const size_t r = std::mbrtowc(wc, text.data() + i, text.size() - i, &state);
  // A NUL (r is 0), an invalid sequence and a truncated one all leave *len at 1. Decoding then
  // resumes at the very next byte: in "a\xc3z" only 0xc3 becomes a notation and the z stays a
  // character.
  if (r == 0 || r == static_cast<size_t>(-1) || r == static_cast<size_t>(-2)) return -1;
  *len = r;
  // *len is already the full length here, so a decoded but unprintable character stays one piece:
  // 0xc2 0x85 becomes a single "M-B~E" and no cut falls inside it.
  return std::iswprint(static_cast<wint_t>(*wc)) != 0 ? wcwidth(*wc) : -1;
}

// Only for a record that is not a notation: there wide is empty and the subtraction would wrap
// around.
size_t Marks(const ShownChar &c) { return std::wcslen(c.wide) - 1; }

void Append(std::string &out, std::string_view text, const ShownChar &c) {
  if (!c.notation) {
    out.append(text.substr(c.from, c.len));
    return;
  }
  for (size_t i = c.from; i < c.from + c.len; ++i) out += kNotations[ByteAt(text, i)].data();
}

// The shown characters [0, n) of chars as text.
std::string Join(std::string_view text, const std::vector<ShownChar> &chars, size_t first, size_t end) {
  std::string out;
  for (size_t k = first; k < end; ++k) Append(out, text, chars[k]);
  return out;
}

// How many shown characters from the start fit in columns.
size_t FitFromStart(const std::vector<ShownChar> &chars, int columns, int *used) {
  *used = 0;
  // Stops at the first character that does not fit, even if a narrower one follows, so the result
  // is always a start of the text. Zero or negative columns give 0.
  size_t k = 0;
  for (; k < chars.size() && *used + chars[k].width <= columns; ++k) *used += chars[k].width;
  return k;
}

int Total(const std::vector<ShownChar> &chars) {
  int w = 0;
  for (const ShownChar &c : chars) w += c.width;
  return w;
}

}  // namespace

std::vector<ShownChar> ShownChars(std::string_view text) {
  std::vector<ShownChar> out;
  out.reserve(text.size());
  for (size_t i = 0; i < text.size();) {
    size_t len = 1;
    wchar_t wc = 0;
    const int width = CharAt(text, i, &len, &wc);
    // A combining character stands on the character before it; with
    // nothing to stand on (or too many) it is shown as its bytes.
    if (width == 0 && !out.empty() && !out.back().notation && Marks(out.back()) < kShownMaxMarks) {
      ShownChar &base = out.back();
      // wide starts out all zero and has room for the base, kShownMaxMarks marks and a NUL, so
      // writing at its length keeps it terminated.
      base.wide[std::wcslen(base.wide)] = wc;
      base.len += len;
      i += len;
      continue;
    }
    // A mark beyond the limit gets here too and becomes a notation; marks right after it then have
    // no character to stand on and become notations as well.
    ShownChar c;
    c.from = i;
    c.len = len;
    if (width > 0) {
      c.width = width;
      c.wide[0] = wc;
    } else {
      c.notation = true;
      c.width = NotationWidth(text.substr(i, len));
    }
    out.push_back(c);
    i += len;
  }
  return out;
}

const char *ByteNotation(unsigned char byte) { return kNotations[byte].data(); }

std::string Visible(std::string_view text) {
  const std::vector<ShownChar> chars = ShownChars(text);
  return Join(text, chars, 0, chars.size());
}

int ShownWidth(std::string_view text) { return Total(ShownChars(text)); }

std::string ShownCut(std::string_view text, int columns) {
  const std::vector<ShownChar> chars = ShownChars(text);
  int used = 0;
  return Join(text, chars, 0, FitFromStart(chars, columns, &used));
}

std::string ShownFit(std::string_view text, int columns) {
  const std::vector<ShownChar> chars = ShownChars(text);
  int used = 0;
  std::string out = Join(text, chars, 0, FitFromStart(chars, columns, &used));
  // A blank can be needed even for a long text: three characters of two columns in 5 columns use
  // 4, and one blank fills the rest.
  if (columns > used) out.append(static_cast<size_t>(columns - used), ' ');
  return out;
}

std::string ShownPad(std::string_view text, int columns) {
  const std::vector<ShownChar> chars = ShownChars(text);
  std::string out = Join(text, chars, 0, chars.size());
  const int used = Total(chars);
  if (columns > used) out.append(static_cast<size_t>(columns - used), ' ');
  return out;
}

std::string ShownAbbrev(std::string_view text, int columns, int mode) {
  const std::vector<ShownChar> chars = ShownChars(text);
  if (Total(chars) <= columns) return Join(text, chars, 0, chars.size());
  int used = 0;
  if (columns < 3) return Join(text, chars, 0, FitFromStart(chars, columns, &used));
  const int room = columns - 3;
  if (mode != 0) return Join(text, chars, 0, FitFromStart(chars, room, &used)) + "...";
  // Walks back from the end by whole characters. Four "^H" in 6 columns leave room for 3, so one
  // is kept and the result "...^H" takes 5 columns.
  size_t first = chars.size();
  while (first > 0 && used + chars[first - 1].width <= room) used += chars[--first].width;
  return "..." + Join(text, chars, first, chars.size());
}

size_t WholeCharsPrefix(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text.size();
  size_t end = 0;
  for (const ShownChar &c : ShownChars(text)) {
    // With "caf\xc3\xa9!" in UTF-8 and a limit of 4, the fourth character would end at byte 5, so
    // the result stays 3.
    if (c.from + c.len > limit) break;
    end = c.from + c.len;
  }
  return end;
}
