#include "ftplib/user.h"

#include <pwd.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <optional>
#include <string>

#include "testutil/skip.h"

namespace {

// Sets LOGNAME and USER for one test and puts the old values back.
class UserTest : public ::testing::Test {
 protected:
  void SetUp() override {
    Save("LOGNAME", &logname_);
    Save("USER", &user_);
    Save("HOME", &home_);
  }
  void TearDown() override {
    Restore("LOGNAME", logname_);
    Restore("USER", user_);
    Restore("HOME", home_);
  }
  static void Save(const char *name, std::optional<std::string> *slot) {
    const char *v = std::getenv(name);
    if (v != nullptr) *slot = v;
  }
  static void Restore(const char *name, const std::optional<std::string> &v) {
    if (v)
      setenv(name, v->c_str(), 1);
    else
      unsetenv(name);
  }
  // A user entry that is not ours, or NULL when the system has none.
  static const passwd *OtherUser() {
    for (const char *name : {"nobody", "daemon", "bin", "root"}) {
      const passwd *pw = getpwnam(name);
      if (pw != nullptr && pw->pw_uid != getuid()) return pw;
    }
    return nullptr;
  }
  std::optional<std::string> logname_, user_, home_;
};

TEST_F(UserTest, AnotherUsersNameIsNotTrusted) {
  const passwd *other = OtherUser();
  if (other == nullptr) KV_SKIP_OR_FAIL("no other user entry");
  const std::string otherName = other->pw_name;
  const passwd *own = getpwuid(getuid());
  ASSERT_NE(own, nullptr);
  const std::string ownName = own->pw_name, ownHome = own->pw_dir;

  setenv("LOGNAME", otherName.c_str(), 1);
  setenv("USER", otherName.c_str(), 1);
  const passwd *pw = GetPwByName();
  if (pw != nullptr) {
    EXPECT_EQ(pw->pw_uid, getuid());  // only from getlogin()
  }

  char name[64], home[256];
  GetUsrName(name, sizeof(name));
  GetHomeDir(home, sizeof(home));
  EXPECT_EQ(name, ownName);
  EXPECT_EQ(home, ownHome);
}

TEST_F(UserTest, OwnNameIsUsed) {
  const passwd *own = getpwuid(getuid());
  ASSERT_NE(own, nullptr);
  const std::string ownName = own->pw_name;
  setenv("LOGNAME", ownName.c_str(), 1);
  const passwd *pw = GetPwByName();
  ASSERT_NE(pw, nullptr);
  EXPECT_EQ(pw->pw_uid, getuid());
}

TEST_F(UserTest, CopiesAreBounded) {
  char name[3], home[2];
  GetUsrName(name, sizeof(name));
  GetHomeDir(home, sizeof(home));
  EXPECT_LE(std::string(name).size(), 2u);
  EXPECT_LE(std::string(home).size(), 1u);
  EXPECT_FALSE(std::string(name).empty());
}

TEST(GetPassTest, NoTerminalGivesAnEmptyPassword) {
  if (isatty(STDOUT_FILENO)) KV_SKIP_OR_FAIL("standard output is a terminal");
  const char *pw = GetPass("Password: ");
  ASSERT_NE(pw, nullptr);
  EXPECT_STREQ(pw, "");
}

}  // namespace
