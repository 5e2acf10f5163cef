// The tmux helper: a program's screen, keys, exit status and signals.
#include "testutil/tmux.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <unistd.h>

#include <csignal>
#include <string>

#include "testutil/files.h"

#include "testutil/skip.h"
#include "testutil/tempdir.h"

namespace {

class TmuxTest : public ::testing::Test {
 protected:
  void SetUp() override {
    if (!kvtest::HaveTmux()) {
      KV_SKIP_OR_FAIL("tmux is not installed");
    }
  }
  // The apostrophe in GREETING makes the command line pass through the helper's quoting: the
  // assignment reaches the pane's shell as 'GREETING=it'\''s here'.
  kvtest::Tmux::Options Opts(int columns = 80, int lines = 25) {
    kvtest::Tmux::Options o;
    o.columns = columns;
    o.lines = lines;
    o.home = home_.path();
    o.env = {{"GREETING", "it's here"}};
    return o;
  }
  kvtest::TempDir home_{"kv-tmuxtest-"};
};

TEST_F(TmuxTest, ScreenKeysAndStatus) {
  kvtest::Tmux t({"sh", "-c",
                  "stty size; echo \"$HOME $KAVEXDIR $GREETING\"; pwd; read line; echo \"got $line\"; exit 3"},
                 Opts(100, 30));
  ASSERT_TRUE(t.ok()) << t.error();
  // stty size prints rows before columns, the reverse of the order Opts takes them in, so
  // Opts(100, 30) shows as "30 100".
  EXPECT_TRUE(t.WaitFor("30 100\n")) << t.lastScreen();
  // The folder shows up three times: HOME and KAVEXDIR are both set from home, and pwd prints it
  // too because cwd was left empty.
  EXPECT_TRUE(t.WaitFor(home_.path() + " " + home_.path() + " it's here\n" + home_.path() + "\n")) << t.lastScreen();
  t.Type("a b");
  t.Keys({"Enter"});
  EXPECT_TRUE(t.WaitFor("got a b")) << t.lastScreen();
  EXPECT_EQ(t.WaitExit(), 3);
  EXPECT_NE(t.Screen().find("got a b"), std::string::npos);  // the last screen stays
}

TEST_F(TmuxTest, SignalAndStandardInput) {
  kvtest::Tmux sleeper({"sleep", "60"}, Opts());
  ASSERT_TRUE(sleeper.ok());
  ASSERT_GT(sleeper.Pid(), 0);
  // Nothing is in the status file while sleep runs, so this short wait runs out and yields no
  // value.
  EXPECT_EQ(sleeper.WaitExit(50), std::nullopt);
  ASSERT_EQ(kill(sleeper.Pid(), SIGTERM), 0);
  // The pane's shell outlives the killed program and writes its $?, which for SIGTERM (15) is 143.
  EXPECT_EQ(sleeper.WaitExit(), 128 + SIGTERM);

  kvtest::Tmux::Options o = Opts();
  o.stdinNull = true;
  kvtest::Tmux reader({"sh", "-c", "read line; exit $?"}, o);
  EXPECT_EQ(reader.WaitExit(), 1);  // read found the end of its input
}

TEST_F(TmuxTest, ResizeGivesTheTerminalANewSize) {
  kvtest::Tmux t({"sh", "-c", "stty size; read x; stty size; read y"}, Opts());
  ASSERT_TRUE(t.WaitFor("25 80\n")) << t.lastScreen();
  // The program is still blocked in its first read here, so the second stty size cannot run before
  // the new size is in place.
  ASSERT_TRUE(t.Resize(132, 40));
  t.Keys({"Enter"});
  EXPECT_TRUE(t.WaitFor("40 132\n")) << t.lastScreen();
}

TEST_F(TmuxTest, AttributesOnRequest) {
  kvtest::Tmux t({"sh", "-c", "printf '\\033[7mrev\\033[0m plain\\n'; read x"}, Opts());
  EXPECT_TRUE(t.WaitFor("rev plain"));
  EXPECT_TRUE(t.WaitFor("\x1b[7mrev", 10000, true)) << t.lastScreen();
}

TEST_F(TmuxTest, ServerAndSocketGone) {
  {
    // The inner scope ends the object before the folder is listed, since its destructor is what
    // kills the server and unlinks the socket.
    kvtest::Tmux t({"sleep", "60"}, Opts());
    ASSERT_TRUE(t.ok());
  }
  // Nothing of ours stays in tmux's socket folder.
  const std::string dir = "/tmp/tmux-" + std::to_string(geteuid());
  // The process id keeps sockets of other test processes running at the same time out of the
  // check.
  const std::string ours = "kvtest-" + std::to_string(getpid()) + "-";
  for (const std::string &name : kvtest::Names(dir)) EXPECT_FALSE(name.starts_with(ours)) << name;
}

}  // namespace
