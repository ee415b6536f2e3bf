/*
 * Checks how a displaced loader gets its name in the chain folder and how that path is written as
 * a chain entry. Names are compared without case even on a case-sensitive file system, so two
 * spellings of one name count as the same file.
 */
#include "manage/install/chain_slot.hpp"

#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "support/temp_dir.hpp"

namespace quol::install {
namespace {

using test::TempDir;
using test::write_file;

TEST(ChainEntryText, IsRelativeToTheQuolFolderWithBackslashes) {
  // A leading "quol/" is dropped; any other path gets "..\" in front, and each slash becomes a
  // backslash.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"quol/chain/emf-dinput8.dll", "chain\\emf-dinput8.dll"},
      {"quol/chain/unknown-dinput8-2.dll", "chain\\unknown-dinput8-2.dll"},
      {"xinput9_1_0.dll", "..\\xinput9_1_0.dll"},
      {"plugins/x/y.dll", "..\\plugins\\x\\y.dll"},
      {"Quol/chain/a.dll", "..\\Quol\\chain\\a.dll"},  // the prefix is matched exactly
  };
  for (const auto& [path, entry] : cases)
    EXPECT_EQ(chain_entry_text(path), entry) << path;
}

TEST(FileExistsNocase, ComparesNamesWithoutAsciiCase) {
  TempDir dir;
  write_file(dir / "XInput9_1_0.DLL", "");
  write_file(dir / "file", "");
  EXPECT_TRUE(file_exists_nocase(dir / "xinput9_1_0.dll").value());
  // A name absent from its folder and a folder that is absent both give false, not an error.
  EXPECT_FALSE(file_exists_nocase(dir / "xinput1_4.dll").value());
  EXPECT_FALSE(file_exists_nocase(dir / "missing/xinput9_1_0.dll").value());

  // A path ending in a slash has an empty file name, and a bare name has an empty parent.
  const std::pair<std::filesystem::path, std::string> failures[] = {
      {dir / "file/x.dll",
       fmt::format("reading {}: Not a directory (os error 20)", (dir / "file").string())},
      {"x.dll", "path has no parent"},
      {dir.path() / "", "path has no name"},
  };
  for (const auto& [path, message] : failures) {
    auto failed = file_exists_nocase(path);
    ASSERT_FALSE(failed) << message;
    EXPECT_EQ(failed.error().message, message);
  }
}

TEST(FreeChainName, TakesTheFirstNameNotTakenInAnyCase) {
  TempDir dir;
  EXPECT_EQ(free_chain_name(dir.path(), "emf").value(), "quol/chain/emf-dinput8.dll");
  write_file(dir / "quol/chain/EMF-dinput8.DLL", "");
  EXPECT_EQ(free_chain_name(dir.path(), "emf").value(), "quol/chain/emf-dinput8-2.dll");
  write_file(dir / "quol/chain/emf-dinput8-2.dll", "");
  // With the plain name, 2 and 4 taken, the gap at 3 is used rather than the number after the
  // highest.
  write_file(dir / "quol/chain/emf-dinput8-4.dll", "");
  EXPECT_EQ(free_chain_name(dir.path(), "emf").value(), "quol/chain/emf-dinput8-3.dll");
  EXPECT_EQ(free_chain_name(dir.path(), "modloader-proxy").value(),
            "quol/chain/modloader-proxy-dinput8.dll");
}

}  // namespace
}  // namespace quol::install
