// Doubly linked lists of text lines: reply lines, listings read into memory,
// URL path components, glob results, input history.
//
// Conventions:
//  1. Results: a pointer (NULL when memory runs out), or 0 / -1.
//  2. The list owns every `line` text; a text is cleared (first byte NUL) and
//     freed when its element is removed or the list is disposed of.
//  3. The LineList record itself belongs to the caller (often a local or a
//     member); an all-zero LineList is a valid empty list.
//  4. Nothing here writes a log line.
#ifndef KAVEX_FTPLIB_LINELIST_H
#define KAVEX_FTPLIB_LINELIST_H

#include <type_traits>

struct Line;
typedef Line *LinePtr;

struct Line {
  LinePtr prev;  // NULL at the head
  LinePtr next;  // NULL at the tail
  char *line;    // heap copy owned by the list; NULL only in hand-built elements
};

struct LineList {
  LinePtr first;  // NULL when empty
  LinePtr last;   // NULL when empty
  int nLines;
};
typedef LineList *LineListPtr;

static_assert(std::is_standard_layout_v<LineList> && std::is_trivially_copyable_v<LineList>);
static_assert(std::is_standard_layout_v<Line> && std::is_trivially_copyable_v<Line>);

// Heap copy of `text`; NULL for a NULL text or when memory runs out. Free with free().
char *StrDup(const char *text);

// Sets the list to empty without freeing anything.
void InitLineList(LineListPtr list);

// Appends a copy of `text`; returns the new element, or NULL (list unchanged)
// when `text` is NULL or memory runs out.
LinePtr AddLine(LineListPtr list, const char *text);

// Unlinks and frees `lp` (which must belong to `list`); returns its successor.
LinePtr RemoveLine(LineListPtr list, LinePtr lp);

// Makes `dst` a copy of `src`, skipping NULL texts. 0, or -1 with `dst` empty.
int CopyLineList(LineListPtr dst, const LineList *src);

// Frees every element and text and leaves the list empty.
void DisposeLineListContents(LineListPtr list);

#endif
