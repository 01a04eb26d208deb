// Which file is this program, from what the system reports about the process.
#include <gtest/gtest.h>

#include <fstream>

#include "system/program_file.h"

namespace quillet {
namespace {

namespace fs = std::filesystem;

// A program counts as an AppImage only when APPIMAGE is absolute and APPDIR is a whole-component
// prefix of the executable's path. A trailing slash on APPDIR is allowed. In that case the
// reported path is the image; otherwise it is the executable itself.
TEST(ProgramFile, BelievesAnAppImageOnlyWhenTheProgramRunsFromItsMount) {
  struct Case {
    std::string name;
    ProcessFacts facts;
    std::string path;
    bool appimage;
  };
  const std::string image = "/home/someone/Apps/Quillet.AppImage";
  const Case cases[] = {
      {"installed program", {"/usr/bin/quillet", std::nullopt, std::nullopt}, "/usr/bin/quillet", false},
      {"inside its own mount", {"/tmp/.mount_QuillAbc/usr/bin/quillet", image, "/tmp/.mount_QuillAbc"}, image, true},
      {"mount named with a trailing slash", {"/tmp/.mount_QuillAbc/usr/bin/quillet", image, "/tmp/.mount_QuillAbc/"},
       image, true},
      {"started by another AppImage",
       {"/usr/bin/quillet", "/home/someone/Apps/Other.AppImage", "/tmp/.mount_OtherXyz"}, "/usr/bin/quillet", false},
      {"a mount whose name only begins the same",
       {"/tmp/.mount_QuillAbcd/usr/bin/quillet", image, "/tmp/.mount_QuillAbc"}, "/tmp/.mount_QuillAbcd/usr/bin/quillet",
       false},
      {"APPIMAGE without APPDIR", {"/usr/bin/quillet", image, std::nullopt}, "/usr/bin/quillet", false},
      {"relative APPIMAGE", {"/tmp/.mount_Q/quillet", "Quillet.AppImage", "/tmp/.mount_Q"}, "/tmp/.mount_Q/quillet", false},
  };
  for (const Case& c : cases) {
    auto program = identify_program(c.facts);
    ASSERT_TRUE(program) << c.name << ": " << program.error();
    EXPECT_EQ(program->path, c.path) << c.name;
    EXPECT_EQ(program->appimage, c.appimage) << c.name;
  }
}

TEST(ProgramFile, FindsAnExecutableThatAnUpgradeReplaced) {
  // The process id keeps concurrent runs of this test out of each other's folders.
  const fs::path folder = fs::temp_directory_path() / ("quillet-program-" + std::to_string(::getpid()));
  fs::create_directories(folder);
  std::ofstream(folder / "quillet") << "new build";
  std::ofstream(folder / "odd (deleted)") << "a file really named so";
  struct Case {
    std::string link;
    fs::path path;
  };
  // The link for quillet ends in " (deleted)" and the file exists under the shorter name, so the
  // suffix is dropped. A file that really carries the suffix in its name is kept as named.
  const Case cases[] = {
      {(folder / "quillet").string() + " (deleted)", folder / "quillet"},
      {(folder / "odd (deleted)").string(), folder / "odd (deleted)"},
  };
  for (const Case& c : cases) EXPECT_EQ(identify_program({c.link, std::nullopt, std::nullopt})->path, c.path) << c.link;
  fs::remove_all(folder);
}

TEST(ProgramFile, AnswersForThisProcess) {
  ::unsetenv("APPIMAGE");
  auto program = this_program();
  ASSERT_TRUE(program) << program.error();
  EXPECT_EQ(program->path.filename(), "program_file_test");
  EXPECT_FALSE(program->appimage);
}

}  // namespace
}  // namespace quillet
