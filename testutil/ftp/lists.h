// The library's line lists as the tests compare them.
//
// Conventions:
//  1. The list is only read; the caller still disposes of it.
#ifndef KAVEX_TESTUTIL_FTP_LISTS_H
#define KAVEX_TESTUTIL_FTP_LISTS_H

#include "ftplib/linelist.h"
#include "testutil/lines.h"

namespace kvtest {

// The lines of ll, first to last; a line without text as "<null>".
inline Lines LinesOf(const LineList &ll) {
  Lines out;
  for (LinePtr lp = ll.first; lp != nullptr; lp = lp->next) out.emplace_back(lp->line != nullptr ? lp->line : "<null>");
  return out;
}

}  // namespace kvtest

#endif
