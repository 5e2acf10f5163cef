/*
 * Checks the line list through its public calls, comparing texts with LinesOf and the links and
 * count with ExpectConsistent. The fixture owns one list that starts empty and is disposed of
 * after each test, so a test cleans up only what it makes outside that list.
 */
#include "ftplib/linelist.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "testutil/ftp/lists.h"

namespace {

using kvtest::LinesOf;

// Walks the list both ways and checks the links and the count agree.
void ExpectConsistent(const LineList &list) {
  int n = 0;
  LinePtr prev = nullptr;
  for (LinePtr lp = list.first; lp != nullptr; lp = lp->next) {
    EXPECT_EQ(lp->prev, prev);
    prev = lp;
    ++n;
  }
  // Here `prev` is the last element reached, or null when the list is empty, so one comparison
  // covers both cases.
  EXPECT_EQ(list.last, prev);
  EXPECT_EQ(list.nLines, n);
}

class LineListTest : public ::testing::Test {
 protected:
  void TearDown() override { DisposeLineListContents(&list_); }
  void Fill(std::initializer_list<const char *> texts) {
    // A failed assertion leaves only Fill, not the calling test, which then goes on with a shorter
    // list.
    for (const char *t : texts) ASSERT_NE(AddLine(&list_, t), nullptr);
  }
  LineList list_{};  // all zero: a valid empty list
};

TEST(StrDupTest, CopiesTextAndRefusesNull) {
  EXPECT_EQ(StrDup(nullptr), nullptr);
  char *copy = StrDup("abc");
  ASSERT_NE(copy, nullptr);
  EXPECT_STREQ(copy, "abc");
  std::free(copy);
}

TEST_F(LineListTest, AddLineAppendsCopiesInOrder) {
  char text[] = "two";
  Fill({"one"});
  LinePtr lp = AddLine(&list_, text);
  ASSERT_NE(lp, nullptr);
  EXPECT_NE(lp->line, text);  // a copy, not the caller's text
  Fill({"three"});
  EXPECT_EQ(LinesOf(list_), (std::vector<std::string>{"one", "two", "three"}));
  ExpectConsistent(list_);
}

TEST_F(LineListTest, AddLineWithNullTextAddsNothing) {
  Fill({"one"});
  EXPECT_EQ(AddLine(&list_, nullptr), nullptr);
  EXPECT_EQ(list_.nLines, 1);
  ExpectConsistent(list_);
}

TEST_F(LineListTest, RemoveLineFixesEndsAndReturnsSuccessor) {
  struct Case {
    int index;  // element to remove from {a, b, c}
    const char *successor;
    std::vector<std::string> left;
  };
  const Case cases[] = {
      {0, "b", {"b", "c"}},
      {1, "c", {"a", "c"}},
      {2, nullptr, {"a", "b"}},
  };
  for (const Case &c : cases) {
    SCOPED_TRACE(c.index);
    // The cases share the fixture's list, so what the previous one left has to go before
    // refilling.
    DisposeLineListContents(&list_);
    Fill({"a", "b", "c"});
    LinePtr lp = list_.first;
    for (int i = 0; i < c.index; ++i) lp = lp->next;
    // For index 1, `lp` is "b": the call returns "c", and "a" and "c" remain linked to each other.
    LinePtr next = RemoveLine(&list_, lp);
    // Removing the tail gives no successor, so there is no next->line to compare.
    if (c.successor == nullptr)
      EXPECT_EQ(next, nullptr);
    else
      EXPECT_STREQ(next->line, c.successor);
    EXPECT_EQ(LinesOf(list_), c.left);
    ExpectConsistent(list_);
  }
}

TEST_F(LineListTest, RemovingTheOnlyLineEmptiesTheList) {
  Fill({"only"});
  // The one element is both head and tail, so its removal has to reset both ends.
  EXPECT_EQ(RemoveLine(&list_, list_.first), nullptr);
  EXPECT_EQ(list_.first, nullptr);
  EXPECT_EQ(list_.last, nullptr);
  EXPECT_EQ(list_.nLines, 0);
}

TEST_F(LineListTest, CopySkipsElementsWithoutText) {
  Fill({"a", "b", "c"});
  // A hand-built element without text, as callers may make.
  char *saved = list_.first->next->line;
  list_.first->next->line = nullptr;
  LineList copy{};
  ASSERT_EQ(CopyLineList(&copy, &list_), 0);
  EXPECT_EQ(LinesOf(copy), (std::vector<std::string>{"a", "c"}));
  ExpectConsistent(copy);
  // This list is a local that TearDown does not know about.
  DisposeLineListContents(&copy);
  // Puts the text back so that TearDown frees it; left null, the "b" copy would leak.
  list_.first->next->line = saved;
}

TEST_F(LineListTest, DisposeEmptiesAndListStaysUsable) {
  Fill({"a", "b"});
  DisposeLineListContents(&list_);
  EXPECT_EQ(list_.first, nullptr);
  EXPECT_EQ(list_.last, nullptr);
  EXPECT_EQ(list_.nLines, 0);
  Fill({"c"});
  EXPECT_EQ(LinesOf(list_), (std::vector<std::string>{"c"}));
  DisposeLineListContents(&list_);
  DisposeLineListContents(&list_);  // disposing an empty list is harmless
}

}  // namespace
