/*
 * Keeps two heap blocks per line, the element and its text, and releases them together. AddLine
 * obtains both before it links anything, and CopyLineList is built on AddLine, so a partial copy
 * is undone by an ordinary dispose. The list's count goes to the link helpers by pointer, along
 * with the links.
 */
#include "ftplib/linelist.h"

#include <cstdlib>
#include <cstring>

#include "ftplib/internal/dlist.h"

using ftplib_internal::LinkLast;
using ftplib_internal::Unlink;

namespace {

// Texts may hold reply lines with passwords echoed back; clear before freeing.
void FreeText(char *text) {
  if (text == nullptr) return;
  text[0] = '\0';
  std::free(text);
}

}  // namespace

char *StrDup(const char *text) {
  if (text == nullptr) return nullptr;
  const size_t len = std::strlen(text);
  // One extra byte for the NUL: "abc" takes 4 bytes, and all 4 are copied.
  char *copy = static_cast<char *>(std::malloc(len + 1));
  if (copy != nullptr) std::memcpy(copy, text, len + 1);
  return copy;
}

void InitLineList(LineListPtr list) {
  list->first = nullptr;
  list->last = nullptr;
  list->nLines = 0;
}

LinePtr AddLine(LineListPtr list, const char *text) {
  if (text == nullptr) return nullptr;
  LinePtr lp = static_cast<LinePtr>(std::malloc(sizeof(Line)));
  if (lp == nullptr) return nullptr;
  lp->line = StrDup(text);
  if (lp->line == nullptr) {
    std::free(lp);
    return nullptr;
  }
  LinkLast(list, lp, &list->nLines);
  return lp;
}

LinePtr RemoveLine(LineListPtr list, LinePtr lp) {
  const LinePtr next = Unlink(list, lp, &list->nLines);
  FreeText(lp->line);
  std::free(lp);
  return next;
}

int CopyLineList(LineListPtr dst, const LineList *src) {
  // Nothing is freed here, so `dst` must come in empty, and it must not be `src`.
  InitLineList(dst);
  for (LinePtr lp = src->first; lp != nullptr; lp = lp->next) {
    if (lp->line == nullptr) continue;
    if (AddLine(dst, lp->line) == nullptr) {
      DisposeLineListContents(dst);
      return -1;
    }
  }
  return 0;
}

void DisposeLineListContents(LineListPtr list) {
  LinePtr lp = list->first;
  while (lp != nullptr) {
    // Read before the free, after which lp->next is gone.
    LinePtr next = lp->next;
    FreeText(lp->line);
    std::free(lp);
    lp = next;
  }
  InitLineList(list);
}
