/*
 * Turns a bookmark into the text of the edit window's rows, and typed keys and lines back into
 * items and numbers, without drawing or reading anything itself. A constant table ties each field
 * number to its letter, row, prompt and, for text fields, its place inside Bookmark, from which
 * EditTextField makes a pointer the caller can write through. EditFieldValue's result is meant for
 * EditRowText; give both the same columns, since both derive the value's width from it. Nothing is
 * kept between calls, and a refused number leaves the caller's variable alone.
 */
#include "vis/editwin_model.h"

#include <cctype>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "vis/screentext.h"

#define KV_TEXT_FIELD(member) offsetof(Bookmark, member), sizeof(Bookmark::member)

// An entry's index must equal its letter minus 'A': EditKeyToItem computes the index from the key
// without searching here, and the field constants are plain indexes too.
const EditField kEditFields[kEditNumFields] = {
    {'A', 5, "Bookmark name:", "Type a new bookmark name, or hit <RETURN> to continue.", kEditText,
     KV_TEXT_FIELD(bookmarkName), 0, 1},
    {'B', 6, "Hostname:", "Type a new hostname, or hit <RETURN> to continue.", kEditText, KV_TEXT_FIELD(name), 0, 1},
    {'C', 7, "User:", "Type a username, or hit <RETURN> to signify anonymous.", kEditText, KV_TEXT_FIELD(user), 1,
     1},
    {'D', 8, "Password:", "Type a password, or hit <RETURN> if no password is required.", kEditText,
     KV_TEXT_FIELD(pass), 1, 0},
    {'E', 9, "Account:", "Type an account name, or hit <RETURN> if no account is required.", kEditText,
     KV_TEXT_FIELD(acct), 1, 1},
    {'F', 10, "Remote Directory:", "Type a remote directory path to start in after a connection is established.",
     kEditText, KV_TEXT_FIELD(dir), 1, 1},
    {'G', 11, "Local Directory:", "Type a local directory path to start in after a connection is established.",
     kEditText, KV_TEXT_FIELD(ldir), 1, 1},
    {'H', 12, "Transfer type:", "Space toggles;  Hit <RETURN> when done.", kEditToggle, 0, 0, 0, 1},
    {'I', 13, "Port:", "Type a port number to use for FTP.", kEditNumber, 0, 0, 0, 1},
    {'J', 14, "Comment:", "Enter a line of information to store about this site.", kEditText,
     KV_TEXT_FIELD(comment), 1, 1},
};

#undef KV_TEXT_FIELD

namespace {

constexpr int kNameField = 0, kUserField = 2, kPassField = 3, kAcctField = 4, kDirField = 5, kLdirField = 6,
              kPortField = 8, kCommentField = 9;

// The width of the value column.
int ValueWidth(int columns) { return columns > 32 ? columns - 32 : 0; }

// text, or "..." and its end when longer than width.
std::string Shortened(const char *text, int width) { return ShownAbbrev(text, width, 0); }

}  // namespace

int EditKeyToItem(int key) {
  if (key >= 'a' && key <= 'z') key = key - 'a' + 'A';
  if (key >= 'A' && key < 'A' + kEditNumFields) return key - 'A';
  return key == 'X' ? kEditDoneItem : -1;
}

char *EditTextField(BookmarkPtr bm, int f) {
  // The kind matters as well as the range: the toggle and number entries hold offset 0, which
  // would otherwise yield a pointer to the start of the Bookmark.
  if (f < 0 || f >= kEditNumFields || kEditFields[f].kind != kEditText) return nullptr;
  return reinterpret_cast<char *>(bm) + kEditFields[f].offset;
}

const char *XferTypeName(int xferType) {
  if (xferType == 'A') return "ASCII Text";
  if (xferType == 'I' || xferType == 'B') return "Binary";
  return "Tenex";
}

int NextXferType(int xferType) {
  if (xferType == 'A') return 'I';
  if (xferType == 'I' || xferType == 'B') return kTypeTenex;
  return 'A';
}

// Comparing before adding keeps val + 1 from overflowing when max is INT_MAX.
int NextToggleValue(int val, int min, int max) { return val >= max ? min : val + 1; }

std::string EditFieldValue(const Bookmark &bm, int f, const char *anonPassword, int columns) {
  const int width = ValueWidth(columns);
  auto orDefault = [](const char *text, const char *dflt) { return text[0] != '\0' ? text : dflt; };
  switch (f) {
    case kNameField: return bm.bookmarkName;
    case kEditHostField: return bm.name;
    case kUserField: return orDefault(bm.user, "anonymous");
    case kPassField: return bm.user[0] == '\0' && bm.pass[0] == '\0' ? anonPassword : "********";
    case kAcctField: return orDefault(bm.acct, "none");
    case kDirField: return Shortened(orDefault(bm.dir, "/"), width);
    case kLdirField: return Shortened(orDefault(bm.ldir, "(current)"), width);
    case kEditTypeField: return XferTypeName(bm.xferType);
    // A stored port of 0 is shown as 21, but the bookmark keeps its 0.
    case kPortField: return std::to_string(bm.port == 0 ? 21U : bm.port);
    case kCommentField: return Shortened(orDefault(bm.comment, "(none)"), width);
    default: return "";
  }
}

std::string EditRowText(const char *label, const std::string &value, int columns) {
  return " " + ShownPad(label, 26) + ShownPad(value, ValueWidth(columns));
}

int AtoIMaybe(int *dst, const char *str) {
  if (std::strpbrk(str, "0123456789") == nullptr) return 0;
  // strtol sets errno on overflow but does not clear it on success, so an old ERANGE would make a
  // good number look too large.
  errno = 0;
  const long v = std::strtol(str, nullptr, 10);
  // Where long has 64 bits, 99999999999 converts without ERANGE and the int bounds refuse it;
  // where long has 32 bits, ERANGE does.
  if (errno == ERANGE || v < INT_MIN || v > INT_MAX) return -1;
  *dst = static_cast<int>(v);
  return 1;
}

int PortFromLine(unsigned int *port, const char *line) {
  int v = 0;
  const int got = AtoIMaybe(&v, line);
  if (got <= 0) return got;
  if (v < 0 || v > 65535) return -1;
  *port = static_cast<unsigned int>(v);
  return 1;
}
