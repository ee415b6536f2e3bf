/*
 * Checks the sentences that explain why a folder cannot be imported, and the search for an
 * installed package with the same id. The first test builds a small folder for each case and
 * compares the whole sentence, so a change of wording in the engine has to be made here too. The
 * second keeps one tree of packages and repeats the search while it takes packages away, so its
 * order of steps matters.
 */
#include "manage/engines/shroudforge_explain.hpp"

#include <map>
#include <string>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quol::shroudforge {
namespace {

namespace stdfs = std::filesystem;

TEST(ShroudForgeExplain, ReasonForAFolder) {
  const std::string strict = R"({"id": "lua", "name": "Lua Mod", "version": "1.2.3"})";
  // Case and depth of the names decide the result: MAIN.LUA at the top counts as a Lua file, while
  // sub/main.lua and a bare .lua do not.
  struct Case {
    const char* what;
    std::map<std::string, std::string> files;
    std::string reason;
  } cases[] = {
      {"a mod.json that does not parse, beside Lua files",
       {{"mod.json", "{"}, {"main.lua", ""}},
       "unreadable mod.json: not valid JSON (Expected depth to be zero at the end of the JSON "
       "payload. There is an open JSON object or array that should be closed. LineNumber: 0 | "
       "BytePositionInLine: 1.)"},
      {"a valid Lua mod",
       {{"mod.json", strict}, {"src/mod.lua", ""}},
       "Lua Mod 1.2.3 is a ShroudForge Lua mod: it runs through ShroudForge, which Quol hosts "
       "when ShroudForge is installed in the game folder"},
      {"version 1.0",
       {{"mod.json", R"({"id": "lua", "name": "Lua Mod", "version": "1.0"})"}, {"src/mod.lua", ""}},
       "a ShroudForge mod with an unreadable mod.json or extended.mod.json: ShroudForge would "
       "refuse mod.json version: expected a strict three-part version with at most a prerelease "
       "or build suffix"},
      {"a mod.json naming a DLL",
       {{"mod.json", R"({"id": "a", "name": "A", "version": "1.0.0", "dll": "a.dll"})"},
        {"src/mod.lua", ""}},
       "mod.json does not describe a recognised mod package (EML needs id, name, version and "
       "src/mod.lua); helper DLLs are not imported separately"},
      {"MAIN.LUA without mod.json",
       {{"MAIN.LUA", ""}},
       "has Lua files but no mod.json: not a mod package (ShroudForge mods need mod.json with id, "
       "name and version)"},
      {"a Lua file only in a subfolder",
       {{"sub/main.lua", ""}},
       "no supported mod manifest or identifiable mod entry point"},
      {"game data", {{"data.pak", ""}}, "game data files (.pak/.kfc): not a mod Quol can load"},
      {"a hidden name is no extension",
       {{".lua", ""}},
       "no supported mod manifest or identifiable mod entry point"},
      {"an empty folder", {}, "no supported mod manifest or identifiable mod entry point"},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    // The case without files writes nothing, so the folder has to be made here.
    stdfs::create_directories(dir / "f");
    for (const auto& [name, content] : c.files)
      test::write_file(dir / "f" / name, content);
    EXPECT_EQ(explain_not_importable(dir / "f"), c.reason) << c.what;
  }
}

TEST(ShroudForgeExplain, PackagesWithTheSameId) {
  test::TempDir dir;
  test::write_file(dir / "new/mod.json", R"({"id": "MyMod"})");
  test::write_file(dir / "mods/b-copy/mod.json", R"({"id": "MyMod"})");
  // The comment and the trailing comma must not hide this id. a-copy is written after b-copy and
  // is still the expected match, so creation order must not decide.
  test::write_file(dir / "mods/a-copy/mod.json", "// lenient\n{\"id\": \"MyMod\",}");
  // Passed as the destination below, so it is no match although its id is equal.
  test::write_file(dir / "mods/dest/mod.json", R"({"id": "MyMod"})");
  // Ids are compared with their case, so this one differs from MyMod.
  test::write_file(dir / "mods/other/mod.json", R"({"id": "mymod"})");
  test::write_file(dir / "mods/file", "");

  EXPECT_EQ(find_packages_with_same_id(dir / "mods", dir / "new", dir / "mods/dest"),
            dir / "mods/a-copy");
  stdfs::remove_all(dir / "mods/a-copy");
  stdfs::remove_all(dir / "mods/b-copy");
  // What is left is the excluded destination, the id in another case and a plain file, none of
  // which may match.
  EXPECT_EQ(find_packages_with_same_id(dir / "mods", dir / "new", dir / "mods/dest"), std::nullopt);
  // A new package that cannot be read has no id to compare, which gives no match rather than an
  // error.
  EXPECT_EQ(find_packages_with_same_id(dir / "mods", dir / "missing", dir / "mods/dest"),
            std::nullopt);
  EXPECT_EQ(find_packages_with_same_id(dir / "none", dir / "new", dir / "mods/dest"), std::nullopt);
}

}  // namespace
}  // namespace quol::shroudforge
