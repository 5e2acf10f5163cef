// libFuzzer target for the preferences file and the run counter: the input
// is the text of "prefs_v3" in a scratch program directory, loaded, saved,
// loaded and saved again; and the text of "init_v3", read twice by the run
// count. Beyond the sanitizers' checks it aborts when
//  - a saved file does not load back to the values it was saved from, or a
//    second save differs from the first;
//  - the text with every line commented out changes any value;
//  - a one-time message is shown more than once while the list has room;
//  - the run count does not go up by one from one run to the next.
#include <climits>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <string_view>

#include "client/firewall.h"
#include "client/program.h"
#include "client/userinfo.h"
#include "fuzz/fuzz_support.h"
#include "strn/strn.h"
#include "vis/prefs.h"
#include "vis/prefsfile.h"

using kvfuzz::Require;
using kvfuzz::ScratchDir;

namespace {

// Every option's printed value, as a save writes them.
std::string AllValues() {
  std::string all;
  for (int t = 0; t < gNumPrefOpts; ++t) {
    if (gPrefOpts[t].visible == kPrefObsolete || gPrefOpts[t].proc == nullptr) continue;
    char *buf = nullptr;
    size_t len = 0;
    FILE *fp = open_memstream(&buf, &len);
    Require(fp != nullptr);
    gPrefOpts[t].proc(t, "", fp);
    std::fclose(fp);
    all += std::string(gPrefOpts[t].varname) + "=" + std::string(buf, len) + "\n";
    std::free(buf);
  }
  return all;
}

void ResetPrefs() {
  gFwDataPortMode = -1;
  gPrefsDirty = 0;
  gLib.defaultAnonPassword[0] = '\0';
  InitPrefs();
}

std::string Our(const char *name) { return ScratchDir::Path() + "/" + name; }

std::string ReadBack(const std::string &path) {
  std::string text;
  FILE *fp = std::fopen(path.c_str(), "r");
  Require(fp != nullptr);
  char buf[4096];
  for (size_t n; (n = std::fread(buf, 1, sizeof(buf), fp)) > 0;) text.append(buf, n);
  std::fclose(fp);
  return text;
}

// The values after loading text as the preferences file.
std::string Loaded(std::string_view text) {
  ResetPrefs();
  kvfuzz::WriteFile(Our(kPrefsFileName), text);
  LoadPrefs();
  return AllValues();
}

// Saves the current values; the file's text.
std::string Saved() {
  ++gPrefsDirty;
  SavePrefs();
  return ReadBack(Our(kPrefsFileName));
}

void CheckRunCount(std::string_view text) {
  kvfuzz::WriteFile(Our(kFirstRunFileName), text);
  CheckForNewV3User();
  const int first = gNumProgramRuns;
  CheckForNewV3User();
  Require(gNumProgramRuns == (first == INT_MAX ? INT_MAX : first + 1));
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int *, char ***) {
  unsetenv("PAGER");
  Strncpy(gOurDirectoryPath, ScratchDir::Path().c_str(), sizeof(gOurDirectoryPath));
  ResetPrefs();
  return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
  const std::string_view text = kvfuzz::Text(data, size);
  ScratchDir::Clear();

  const std::string values = Loaded(text);
  const std::string saved = Saved();
  Require(Loaded(saved) == values);
  Require(Saved() == saved);

  ResetPrefs();
  const std::string defaults = AllValues();
  Require(Loaded(kvfuzz::Commented(text)) == defaults);

  Loaded(text);
  const bool room = std::strlen(gOneTimeMessagesSeen) + sizeof(",fuzz") < sizeof(gOneTimeMessagesSeen);
  const int first = OneTimeMessage("fuzz");
  Require(first == 0 || first == 1);
  if (room) Require(OneTimeMessage("fuzz") == 0 && HasSeenOneTimeMessage("fuzz") == 1);

  CheckRunCount(text);
  return 0;
}
