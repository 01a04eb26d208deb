// Whole-file reads, atomic replacement and the copy that replaces a program's file.
#include "system/files.h"

#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <iterator>

#include <gtest/gtest.h>

#include "tests/fixtures/full_disk.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

// Each test gets a fresh folder from mkdtemp, with file_ a path inside it; TearDown removes the
// folder and everything in it.
class Files : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (fs::temp_directory_path() / "quillet-write-XXXXXX").string();
    // mkdtemp replaces the XXXXXX in place in pattern's buffer, so pattern then names the created
    // folder.
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    file_ = folder_ / ".window-state.json";
  }
  void TearDown() override { fs::remove_all(folder_); }

  static std::string content(const fs::path& file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), {}};
  }
  std::string content() const { return content(file_); }
  // Counting the folder's entries shows whether any temporary file stayed next to the target.
  std::size_t entries() const { return static_cast<std::size_t>(std::distance(fs::directory_iterator(folder_), {})); }

  fs::path folder_;
  fs::path file_;
};

TEST_F(Files, CreatesThenReplacesTheFile) {
  // Writing a longer text first checks that the later, shorter write leaves none of the old bytes
  // behind.
  ASSERT_TRUE(write_file_atomically(file_, "first, and longer").has_value());
  ASSERT_TRUE(write_file_atomically(file_, "second").has_value());
  EXPECT_EQ(content(), "second");
  EXPECT_EQ(entries(), 1u);
}

TEST_F(Files, AFailedWriteLeavesThePreviousFileWhole) {
  const std::string before = R"({"main": {"width": 350, "height": 275, "x": 900, "y": 600}})";
  ASSERT_TRUE(write_file_atomically(file_, before).has_value());
  // The expected error text is the system message for error 27, EFBIG, followed by " (os error
  // 27)".
  auto written = test_fixtures::with_full_disk_after(16, [&] {
    return write_file_atomically(file_, R"({"main": {}, "other": {}, "and": "a third record"})");
  });

  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "File too large (os error 27)");
  EXPECT_EQ(content(), before);
  // One entry means only the target file exists; no temporary file is left beside it.
  EXPECT_EQ(entries(), 1u) << "the temporary file is left behind";
}

TEST_F(Files, ReportsAMissingFolderAsTheSystemSaysIt) {
  auto written = write_file_atomically(folder_ / "gone" / "file", "x");
  ASSERT_FALSE(written.has_value());
  EXPECT_EQ(written.error(), "No such file or directory (os error 2)");
  auto read = read_file(folder_ / "absent");
  ASSERT_FALSE(read.has_value());
  EXPECT_EQ(read.error(), "No such file or directory (os error 2)");
}

TEST_F(Files, ReadsAFileLargerThanOneChunkWhole) {
  std::string text;
  // About 200 KiB of numbered lines, so the read has to gather more than one chunk.
  for (int line = 0; text.size() < 200 * 1024; ++line) text += "line " + std::to_string(line) + "\n";
  ASSERT_TRUE(write_file_atomically(file_, text).has_value());
  EXPECT_EQ(read_file(file_), text);
}

TEST_F(Files, ACopyReplacesTheTargetAndKeepsItsPermissions) {
  const fs::path source = folder_ / "new";
  const fs::path target = folder_ / "Quillet.AppImage";
  const std::string image(300 * 1024, 'n');
  std::ofstream(source, std::ios::binary) << image;
  std::ofstream(target) << "old image";
  fs::permissions(target, fs::perms(0750));

  ASSERT_TRUE(replace_file_with_copy(source, target).has_value());
  EXPECT_EQ(content(target), image);
  // Masking with perms::all compares only the permission bits, here 0750.
  EXPECT_EQ(fs::status(target).permissions() & fs::perms::all, fs::perms(0750));
  // The two entries are the source and the target; no temporary file remains.
  EXPECT_EQ(entries(), 2u);

  // A missing source fails with the system's message and leaves the target's content unchanged.
  auto missing = replace_file_with_copy(folder_ / "absent", target);
  ASSERT_FALSE(missing.has_value());
  EXPECT_EQ(missing.error(), "No such file or directory (os error 2)");
  EXPECT_EQ(content(target), image);
}

}  // namespace
}  // namespace quillet
