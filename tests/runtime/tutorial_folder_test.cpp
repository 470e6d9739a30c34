/*
 * Checks, on real files in a temporary directory, which folder is accepted as the tutorial's own,
 * what a reset removes, and how the page store id is read or replaced. Each test works under its
 * own base folder and builds the state it needs step by step, so the order of the steps within a
 * test matters.
 */
#include "runtime/tutorial_folder.h"

#include <gtest/gtest.h>

#include <fstream>

#include "support/files.h"

namespace qm::app {
namespace {

namespace fs = std::filesystem;

class TutorialFolderTest : public ::testing::Test {
 protected:
  // Makes the parent folders first because ofstream creates none. The stream is a temporary, so
  // the text is flushed and closed by the end of the statement.
  static void write(const fs::path& p, const std::string& text) {
    fs::create_directories(p.parent_path());
    std::ofstream(p) << text;
  }
  // Must stay above base_: members are initialised in the order declared, and base_ takes its
  // value from tmp_.
  test::TempDir tmp_{"qm-tutorial"};
  fs::path base_ = tmp_.path();
};

TEST_F(TutorialFolderTest, RefusesWhatIsNotTheTutorialsOwn) {
  fs::path t = base_ / "tutorial";
  // The path must be exactly "tutorial" directly under the base: another case of the name or a
  // deeper folder is refused.
  EXPECT_EQ(check_tutorial_folder(base_ / "Tutorial", base_).error(),
            (base_ / "Tutorial").string() + " is not the tutorial folder");
  EXPECT_EQ(check_tutorial_folder(base_ / "x" / "tutorial", base_).error(),
            (base_ / "x" / "tutorial").string() + " is not the tutorial folder");

  fs::create_directories(base_ / "elsewhere");
  // The link leads to a real directory, so a check that followed it would see an ordinary folder.
  fs::create_directory_symlink(base_ / "elsewhere", t);
  EXPECT_EQ(check_tutorial_folder(t, base_).error(),
            t.string() + " is a link, not a folder of the tutorial's own");
  EXPECT_FALSE(reset_tutorial(base_).ok());
  EXPECT_TRUE(fs::exists(base_ / "elsewhere"));
  // Removes the link and not its target, so that the next write makes a real folder at the same
  // path.
  fs::remove(t);

  write(t / "notes.txt", "mine");
  EXPECT_EQ(check_tutorial_folder(t, base_).error(),
            t.string() + " holds files the tutorial did not make; nothing was changed");
  EXPECT_FALSE(ensure_tutorial_folder(base_).ok());
  EXPECT_TRUE(fs::exists(t / "notes.txt"));
}

TEST_F(TutorialFolderTest, SamePathIgnoresDotsAndRepeatedSeparators) {
  EXPECT_TRUE(same_path(base_ / "a" / "." / "b", base_ / "a//b"));
  EXPECT_FALSE(same_path(base_ / "a", base_ / "b"));
}

TEST_F(TutorialFolderTest, MarksAnEmptyFolderAndResetsKeepingTheMarker) {
  fs::path t = base_ / "tutorial";
  ASSERT_TRUE(reset_tutorial(base_).ok());  // nothing there: nothing made
  EXPECT_FALSE(fs::exists(t));

  fs::create_directories(t);
  auto made = ensure_tutorial_folder(base_);
  ASSERT_TRUE(made.ok()) << made.error();
  std::ifstream in(t / kTutorialMarkerName);
  std::string marker((std::istreambuf_iterator<char>(in)), {});
  EXPECT_EQ(marker, kTutorialMarkerText);

  write(t / "vault" / "kestrow.db", "db");
  write(t / "config" / "device.json", "{}");
  write(t / "webview" / "x", "y");
  // The marker outlives the reset, which is why the folder still passes the check at the end.
  ASSERT_TRUE(reset_tutorial(base_).ok());
  EXPECT_FALSE(fs::exists(t / "vault"));
  EXPECT_FALSE(fs::exists(t / "config"));
  EXPECT_FALSE(fs::exists(t / "webview"));
  EXPECT_TRUE(fs::exists(t / kTutorialMarkerName));
  EXPECT_TRUE(check_tutorial_folder(t, base_).ok());
}

TEST_F(TutorialFolderTest, PageStoreIdIsReadTolerantlyOrMadeAnew) {
  fs::path t = base_ / "tutorial";
  // Hex digits are collected and everything else is skipped; exactly 32 are needed. A kept file is
  // left as it was, byte for byte.
  struct Case {
    const char* text;
    bool kept;
  } cases[] = {
      {"0190A3B4-C5D6-7E8F-9A0B-1C2D3E4F5A6B", true},
      {"<< 0190a3b4c5d67e8f9a0b1c2d3e4f5a6b >>\n", true},  // the rest is no hex digit
      {"0190a3b4c5d67e8f9a0b1c2d3e4f5a6", false},          // 31 digits
      {"0190a3b4c5d67e8f9a0b1c2d3e4f5a6bc", false},        // 33 digits
      {"00000000-0000-0000-0000-000000000000", false},
  };
  for (const auto& c : cases) {
    write(t / "config" / "page-store", c.text);
    auto id = tutorial_page_store_id(t);
    ASSERT_TRUE(id.ok()) << id.error();
    std::ifstream in(t / "config" / "page-store");
    std::string now((std::istreambuf_iterator<char>(in)), {});
    if (c.kept) {
      EXPECT_EQ(now, c.text);
      // The digits are read in pairs, so "01…6b" gives 0x01 as the first byte and 0x6b as the
      // last.
      EXPECT_EQ(id.value()[0], 0x01);
      EXPECT_EQ(id.value()[15], 0x6b);
    } else {
      EXPECT_NE(now, c.text);
      EXPECT_EQ(parse_page_store_name(now).size(), 32u) << now;
      auto again = tutorial_page_store_id(t);  // the new one is kept from now on
      EXPECT_EQ(again.value(), id.value());
    }
  }
}

}  // namespace
}  // namespace qm::app
