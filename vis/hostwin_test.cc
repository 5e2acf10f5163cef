// The host list window's curses side without tmux: curses' key codes
// mapped to the list's, and the hooks it shows the list through, its own
// while it runs.
#include "vis/hostwin.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "vis/cursesutil.h"
#include "vis/hostlist_model.h"
#include "vis/hostwin_hooks.h"
#include "testutil/vis/cursespty.h"
#include "testutil/vis/vistest.h"

namespace {

TEST(HostKeyOf, CursesKeysToTheListsKeys) {
  struct {
    int key;
    HostKeyAction action;
  } const cases[] = {
      {KEY_UP, kHostActionUp},          {KEY_DOWN, kHostActionDown},       {KEY_LEFT, kHostActionPageUp},
      {KEY_PPAGE, kHostActionPageUp},   {KEY_RIGHT, kHostActionPageDown},  {KEY_NPAGE, kHostActionPageDown},
      {KEY_RESIZE, kHostActionRedraw},  {KEY_ENTER, kHostActionOpen},      {KEY_END, kHostActionQuit},
      {KEY_HOME, kHostActionInvalid},   {KEY_F(1), kHostActionInvalid},    {KEY_DC, kHostActionInvalid},
  };
  for (const auto &c : cases) EXPECT_EQ(HostKeyActionOf(HostKeyOf(c.key)), c.action) << c.key;
  EXPECT_EQ(HostKeyOf(KEY_HOME), kHostKeyOther);
  for (int b = 0; b <= 255; ++b) EXPECT_EQ(HostKeyOf(b), b);
}

// What the hooks were given.
struct Shown {
  std::vector<std::string> msgs;
  int draws = 0;      // DrawHostList
  int redraws = 0;    // UpdateHostWindows(1)
  int refreshes = 0;  // UpdateHostWindows(0)
};
Shown gShown;

void RecordDraw() { ++gShown.draws; }
void RecordUpdate(int uptAll) { ++(uptAll != 0 ? gShown.redraws : gShown.refreshes); }
void RecordMsg(const char *msg) { gShown.msgs.emplace_back(msg); }
constexpr HostWinHooks kRecorder{RecordDraw, RecordUpdate, RecordMsg};

// The hooks installed are the ones called, as they were when installed;
// with none, or a NULL member, the call does nothing.
TEST(HostWinHooks, TheInstalledOnesAreCalled) {
  gShown = {};
  SetHostWinHooks(nullptr);
  DrawHostList();
  UpdateHostWindows(1);
  HostWinMsg("nowhere");
  EXPECT_EQ(gShown.draws + gShown.redraws + gShown.refreshes, 0);
  EXPECT_TRUE(gShown.msgs.empty());

  HostWinHooks hooks = kRecorder;
  SetHostWinHooks(&hooks);
  hooks.hostWinMsg = nullptr;  // after the install: not seen
  DrawHostList();
  UpdateHostWindows(1);
  UpdateHostWindows(0);
  HostWinMsg("shown");
  EXPECT_EQ(gShown.draws, 1);
  EXPECT_EQ(gShown.redraws, 1);
  EXPECT_EQ(gShown.refreshes, 1);
  EXPECT_EQ(gShown.msgs, std::vector<std::string>{"shown"});

  const HostWinHooks drawOnly{RecordDraw, nullptr, nullptr};
  SetHostWinHooks(&drawOnly);
  DrawHostList();
  UpdateHostWindows(1);
  HostWinMsg("dropped");
  EXPECT_EQ(gShown.draws, 2);
  EXPECT_EQ(gShown.redraws, 1);
  EXPECT_EQ(gShown.msgs, std::vector<std::string>{"shown"});
  SetHostWinHooks(nullptr);
}

class HostWindowInProcess : public vistest::VisTest {
 protected:
  void SetUp() override {
    vistest::VisTest::SetUp();
    ASSERT_TRUE(screen_.ok());
    gShown = {};
  }
  void TearDown() override { SetHostWinHooks(nullptr); }
  vistest::CursesScreen screen_{24, 80};
};

// While it runs the window shows its messages itself, in place of the hooks
// installed before; once it has ended a message goes nowhere.
TEST_F(HostWindowInProcess, ItsOwnHooksWhileItRuns) {
  SetHostWinHooks(&kRecorder);
  screen_.Keys("a");  // "Invalid key.", then the end of the input leaves
  screen_.CloseInput();
  gWinInit = 1;  // the screen is the test's; the window runs as under InitWindows
  EXPECT_EQ(HostWindow(), 0);
  gWinInit = 0;
  EXPECT_EQ(gNeedToClearMsg, 1);  // shown on the window's message row
  EXPECT_EQ(gHostWin, nullptr);
  HostWinMsg("after the window");
  EXPECT_TRUE(gShown.msgs.empty());
  EXPECT_EQ(gShown.draws + gShown.redraws + gShown.refreshes, 0);
}

}  // namespace
