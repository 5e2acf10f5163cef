// The bookmark edit window without a screen: its fields as a table, the
// text each field shows, the row a field is drawn as, the key that selects
// a field, the transfer-type toggle and the reading of a port number.
//
// Conventions:
//  1. Fields are numbered 0 to 9 for the letters A to J.
//  2. columns is the terminal's width; values are shown in columns - 32
//     columns (none on a terminal narrower than that).
//  3. Values and rows are shown texts (screentext.h): a bookmark's bytes in
//     their notation or as characters of the locale, shortened and padded
//     by the columns they take.
#ifndef KAVEX_VIS_EDITWIN_MODEL_H
#define KAVEX_VIS_EDITWIN_MODEL_H

#include <cstddef>
#include <string>

#include "vis/bookmark.h"

// How a field is edited.
enum EditFieldKind {
  kEditText,    // a line of text
  kEditToggle,  // the transfer type, by the space key
  kEditNumber,  // the port
};

// One field of the window.
struct EditField {
  char letter;
  int row;
  const char *label;
  const char *prompt;   // on the message row while the field is edited
  EditFieldKind kind;
  size_t offset;        // kEditText: the Bookmark member edited
  size_t size;          // and its size in bytes
  int canBeEmpty;       // 1: Enter alone empties the field
  int canEcho;          // 0: typed characters are shown as dots
};

constexpr int kEditNumFields = 10;
extern const EditField kEditFields[kEditNumFields];
// The fields that the window treats apart: the host (its edit forgets the
// last address) and the transfer type (the toggle redraws it).
constexpr int kEditHostField = 1;
constexpr int kEditTypeField = 7;

// The item that ends the window, after the fields.
constexpr int kEditDoneItem = kEditNumFields;
constexpr int kEditDoneRow = 16;
inline constexpr char kEditDoneLabel[] = "(Done editing)";

// The draw flag of field f (0 to 9), and of the X item.
constexpr int EditFieldBit(int f) { return 2 << f; }
constexpr int kEditDoneBit = 0x800;

// The smallest terminal the window fits: the X item, then the message and
// input rows below it; as wide as the host list's smallest.
constexpr int kEditWinMinLines = kEditDoneRow + 3;
constexpr int kEditWinMinColumns = 42;
// The host list's message when /ed finds fewer lines than that.
inline constexpr char kEditMsgTooFewLines[] = "Editing needs at least 19 lines.";
static_assert(kEditWinMinLines == 19, "the message names the lines");

// The item a key selects: 0 to 9 for A to J, kEditDoneItem for X, letters
// of either case; -1 for every other key (the letters K to W, Y and Z too).
int EditKeyToItem(int key);

// The text member of field f of bm (a kEditText field), else NULL.
char *EditTextField(BookmarkPtr bm, int f);

// "ASCII Text" for 'A', "Binary" for 'I' and 'B', "Tenex" for any other.
const char *XferTypeName(int xferType);

// The toggle's next type: 'A' to 'I', 'I' and 'B' to 'T', any other to 'A'.
int NextXferType(int xferType);

// The general toggle's next value: val + 1, past max back to min.
int NextToggleValue(int val, int min, int max);

// The value field f shows for bm: defaults for empty fields, the password
// masked unless user and password are empty (then anonPassword), the
// directories and the comment shortened to columns - 32 with "..." first.
std::string EditFieldValue(const Bookmark &bm, int f, const char *anonPassword, int columns);

// The row text drawn from column 3: a blank, the label in 26 columns, the
// value padded to columns - 32.
std::string EditRowText(const char *label, const std::string &value, int columns);

// When str holds a decimal digit anywhere: *dst = str read as atoi reads it
// (blanks and a sign first; 0 when it does not begin with a number) and 1,
// or -1 with *dst unchanged when that number does not fit an int. 0 (and
// *dst unchanged) when str has no digit.
int AtoIMaybe(int *dst, const char *str);

// The port typed as line: AtoIMaybe's rule, then 0 to 65535 only. 1 when
// *port was set; 0 (no digit) or -1 (out of range) with *port unchanged.
int PortFromLine(unsigned int *port, const char *line);

#endif
