// libFuzzer target for the bookmarks file: the input is the text of a
// bookmarks file. Each of its lines goes through ParseHostLine; the whole
// text is read as bookmark lines from a stream; and it is the bookmarks file
// of a scratch program directory, opened with its header, counted and
// searched. Beyond the sanitizers' checks it aborts when a result breaks the
// readers' contracts:
//  - ParseHostLine's result is one of its six, fields are terminated;
//  - a default name made of its host name fits and is a start of one of
//    that name's labels; its URL cut to a small buffer is a start of the
//    whole URL;
//  - a bookmark holds only a type and a mode letter its field knows and a
//    port of 0 to 65535 (anything else in the line keeps the default);
//  - a bookmark written with WriteBmLine reads back the same, and writing
//    it again gives the same line;
//  - the stream reader gives exactly the lines ParseHostLine accepts, the
//    counting open counts what is read after it, and a look-up by the name
//    of a bookmark of the file finds one of that name.
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include <strings.h>

#include "client/userinfo.h"
#include "fuzz/fuzz_support.h"
#include "strn/strn.h"
#include "vis/bmfile.h"
#include "vis/bookmark.h"
#include "vis/internal/bookmarks.h"
#include "testutil/vis/samebookmark.h"

using kvfuzz::Require;
using kvfuzz::Terminated;
using vistest::SameBookmark;

namespace {

bool LetterOf(std::string_view letters, int c) {
  return c > 0 && c < 0x80 && letters.find(static_cast<char>(c)) != std::string_view::npos;
}

void CheckFields(const Bookmark &bm) {
  Require(Terminated(bm.bookmarkName) && Terminated(bm.name) && Terminated(bm.user) && Terminated(bm.pass) &&
          Terminated(bm.acct) && Terminated(bm.dir) && Terminated(bm.ldir) && Terminated(bm.lastIP) &&
          Terminated(bm.comment));
  Require(bm.deleted == 0);
  Require(LetterOf("AITEB", bm.xferType) && LetterOf("SBC", bm.xferMode) && bm.port <= 65535);
}

std::string LineOf(Bookmark bm) {
  char *buf = nullptr;
  size_t len = 0;
  FILE *fp = open_memstream(&buf, &len);
  Require(fp != nullptr);
  Require(WriteBmLine(&bm, fp, 1) == 0);
  std::fclose(fp);
  std::string line(buf, len);
  std::free(buf);
  return line;
}

void CheckRoundTrip(const Bookmark &bm) {
  const std::string line = LineOf(bm);
  Require(!line.empty() && line.back() == '\n' && line.find('\n') == line.size() - 1);
  Bookmark back;
  const int rc = ParseHostLine(line.substr(0, line.size() - 1).c_str(), &back);
  Require(rc == (bm.ldir[0] == '\0' ? 7 : 8));
  Require(SameBookmark(back, bm));
  Require(LineOf(back) == line);
}

void CheckNames(Bookmark bm) {
  char name[sizeof(bm.bookmarkName)];
  std::memset(name, 'J', sizeof(name));
  DefaultBookmarkName(name, sizeof(name), bm.name);
  Require(Terminated(name));
  const std::string_view host(bm.name);
  bool label = name[0] == '\0';
  for (size_t at = 0; !label && at <= host.size(); at = host.find('.', at) + 1) {
    label = host.compare(at, std::strlen(name), name) == 0;
    if (host.find('.', at) == std::string_view::npos) break;
  }
  Require(label);

  char whole[1024], cut[24];
  BookmarkToURL(&bm, whole, sizeof(whole));
  BookmarkToURL(&bm, cut, sizeof(cut));
  Require(Terminated(whole) && Terminated(cut) && std::strncmp(whole, cut, std::strlen(cut)) == 0);
  Require(std::strncmp(whole, "ftp://", 6) == 0);
}

// The lines ParseHostLine accepts, parsed.
std::vector<Bookmark> ParseEach(const std::vector<std::string_view> &lines) {
  std::vector<Bookmark> accepted;
  for (const std::string_view line : lines) {
    const std::string text(line);
    Bookmark bm;
    const int rc = ParseHostLine(text.c_str(), &bm);
    Require(rc == -1 || rc == 0 || rc == 3 || rc == 7 || rc == 8 || rc == 99);
    CheckFields(bm);
    if (rc < 0) continue;
    CheckRoundTrip(bm);
    CheckNames(bm);
    accepted.push_back(bm);
  }
  return accepted;
}

void CheckStream(std::string_view text, const std::vector<Bookmark> &accepted) {
  const kvfuzz::ReadStream in(text);
  size_t n = 0;
  Bookmark bm;
  while (GetNextBookmark(in.get(), &bm) == 0) {
    Require(n < accepted.size() && SameBookmark(bm, accepted[n]));
    ++n;
  }
  Require(n == accepted.size());
}

// The text as the bookmarks file of the program directory.
void CheckFile(std::string_view text, const std::vector<Bookmark> &accepted) {
  kvfuzz::ScratchDir::Clear();
  kvfuzz::WriteFile(kvfuzz::ScratchDir::Path() + "/" + kBookmarkFileName, text);
  int counted = -1;
  FILE *fp = OpenBookmarkFile(&counted);
  if (fp == nullptr) return;
  Require(counted >= 0 && static_cast<size_t>(counted) == accepted.size());
  int n = 0;
  Bookmark bm, first;
  while (GetNextBookmark(fp, &bm) == 0) {
    if (n == 0) first = bm;
    ++n;
  }
  CloseBookmarkFile(fp);
  Require(n == counted);
  if (n == 0) return;
  for (const int mode : {0, 1}) {
    gBookmarkMatchMode = mode;
    Bookmark found;
    // An empty name abbreviates everything, which finds nothing outside mode 0.
    if (mode != 0 && first.bookmarkName[0] == '\0') continue;
    Require(GetBookmark(first.bookmarkName, &found) == 0);
    Require(strcasecmp(found.bookmarkName, first.bookmarkName) == 0);
  }
  gBookmarkMatchMode = 0;
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  gBookmarkQuiet = 1;
  Strncpy(gOurDirectoryPath, kvfuzz::ScratchDir::Path().c_str(), sizeof(gOurDirectoryPath));
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text = kvfuzz::Text(data, size);
  const std::vector<std::string_view> lines = kvfuzz::Lines(text);
  const std::vector<Bookmark> accepted = ParseEach(lines);
  CheckStream(text, accepted);
  // The file's bookmarks are the lines after its two header lines.
  std::string_view body = text;
  for (int i = 0; i < 2 && !body.empty(); ++i) {
    const size_t end = body.find('\n');
    body.remove_prefix(end == std::string_view::npos ? body.size() : end + 1);
  }
  CheckFile(text, ParseEach(kvfuzz::Lines(body)));
  return 0;
}
