// The links of the library's two doubly linked lists (a LineList of Line
// records, a FileInfoList of FileInfo records): appending and unlinking a
// record, written once for both.
//
// Conventions:
//  1. A list has `first` and `last`, a record `next` and `prev`; the list's
//     count is passed in, as the two lists name theirs differently.
//  2. The records are the caller's to allocate and free.
#ifndef KAVEX_FTPLIB_INTERNAL_DLIST_H
#define KAVEX_FTPLIB_INTERNAL_DLIST_H

namespace ftplib_internal {

// Appends `node` to `list` and counts it.
template <typename List, typename Node, typename Count>
void LinkLast(List *list, Node *node, Count *count) {
  node->next = nullptr;
  node->prev = list->last;
  if (list->last == nullptr)
    list->first = node;
  else
    list->last->next = node;
  list->last = node;
  ++*count;
}

// Takes `node` out of `list` and uncounts it; returns the record after it.
template <typename List, typename Node, typename Count>
Node *Unlink(List *list, Node *node, Count *count) {
  Node *const next = node->next;
  if (node->prev == nullptr)
    list->first = next;
  else
    node->prev->next = next;
  if (next == nullptr)
    list->last = node->prev;
  else
    next->prev = node->prev;
  --*count;
  return next;
}

}  // namespace ftplib_internal

#endif
