/*
 * Checks how a ShroudForge package folder is recognised and validated from its mod.json and
 * extended.mod.json. The tests write the two files as texts, run the engine on the folder and
 * compare the parsed package or the exact error. Validation reads both files strictly and stops at
 * the first failure, so the cases also fix the order of the checks. Recognition is a separate and
 * looser question, and a folder can pass one and fail the other.
 */
#include "manage/engines/shroudforge_package.hpp"

#include <sys/stat.h>

#include <optional>
#include <string>

#include <gtest/gtest.h>

#include "manage/formats/json_write.hpp"
#include "support/temp_dir.hpp"

namespace quol::shroudforge {
namespace {

namespace stdfs = std::filesystem;

const std::string kPackageModJson = R"({"id": "demo", "name": "Demo", "version": "1.0.0"})";

// A package folder with these files (an absent text: no such file).
stdfs::path make_plain_package(const test::TempDir& dir, std::string_view name,
                               std::optional<std::string> mod_json,
                               std::optional<std::string> extended = std::nullopt) {
  const stdfs::path folder = dir / name;
  stdfs::create_directories(folder);
  // An absent text and an empty one differ: an empty text would still create the file.
  if (mod_json)
    test::write_file(folder / "mod.json", *mod_json);
  if (extended)
    test::write_file(folder / "extended.mod.json", *extended);
  return folder;
}

// Puts members after the two required fields, so a case shows just what it adds: the member
// "launcher": "SF" gives {"schemaVersion": 1, "enabled": true, "launcher": "SF"}. With no members
// the comma is left out too, since strict JSON refuses a trailing one.
std::string extended_with(std::string_view members) {
  return std::string(R"({"schemaVersion": 1, "enabled": true)") + (members.empty() ? "" : ", ") +
         std::string(members) + "}";
}

TEST(ShroudForgeVersion, StrictForm) {
  // The third version holds the largest unsigned 64-bit number. A prerelease part may start with a
  // zero when it is not all digits (0a) or is just 0, and a build suffix may have leading zeros
  // (01).
  for (std::string_view version : {"1.2.3", "0.0.0", "18446744073709551615.0.0", "1.2.3-rc.1",
                                   "1.2.3+build.5", "1.0.0-0a", "1.0.0+01", "1.0.0-0", "1.0.0-x-y"})
    EXPECT_TRUE(is_strict_version(version)) << version;
  // The refused forms sit next to accepted ones: 18446744073709551616 is one more than 64 bits
  // hold, 1.0.0-01 is a numeric prerelease with a leading zero, and a prerelease together with a
  // build suffix is refused although each is accepted alone.
  for (std::string_view version :
       {"1.2", "1.2.3.4", "01.2.3", "1.2.3-", "1.2.3-rc..1", "1.2.3-rc+1", "1.2.3-rc.1+build.5",
        "18446744073709551616.0.0", "1.0.0-01", "1..3", "v1.2.3", "1.2.3-r_c", ""})
    EXPECT_FALSE(is_strict_version(version)) << version;
}

TEST(ShroudForgeValidation, RefusesWithTheFirstFailure) {
  const std::string version_message =
      "ShroudForge would refuse mod.json version: expected a strict three-part version with at "
      "most a prerelease or build suffix";
  // Columns count from 1. In the trailing comma case the comma is character 31, and the error
  // points at the closing brace, character 32. In the extended.mod.json with a comment, the text
  // up to true and its space fills 37 characters, so the slash is found at column 38. The case
  // with schemaVersion 2 and no enabled has two faults and must report the schemaVersion.
  struct Case {
    const char* what;
    std::string mod_json;
    std::optional<std::string> extended;
    std::string message;
  } cases[] = {
      {"a comment in mod.json", "// c\n" + kPackageModJson, std::nullopt,
       "ShroudForge would refuse {dir}/mod.json: strict JSON is required: expected value at "
       "line 1 column 1"},
      {"a trailing comma", R"({"id": "a", "version": "1.0.0",})", std::nullopt,
       "ShroudForge would refuse {dir}/mod.json: strict JSON is required: trailing comma at line "
       "1 column 32"},
      {"a byte-order mark", "\xEF\xBB\xBF" + kPackageModJson, std::nullopt,
       "ShroudForge would refuse {dir}/mod.json: strict JSON is required: expected value at "
       "line 1 column 1"},
      {"no id", R"({"name": "x", "version": "1.0.0"})", std::nullopt,
       "{dir}/mod.json has no \"id\""},
      {"an id that is a number", R"({"id": 5, "version": "1.0.0"})", std::nullopt,
       "{dir}/mod.json has no \"id\""},
      {"no version", R"({"id": "a"})", std::nullopt, version_message},
      {"a version given as a number", R"({"id": "a", "version": 1})", std::nullopt,
       version_message},
      {"version 1.0", R"({"id": "a", "version": "1.0"})", std::nullopt, version_message},
      {"extended.mod.json is a list", kPackageModJson, "[]",
       "extended.mod.json is not a JSON object"},
      {"schemaVersion as a text", kPackageModJson, R"({"schemaVersion": "1", "enabled": true})",
       "ShroudForge would refuse extended.mod.json: required schemaVersion must be the number 1"},
      {"schemaVersion before enabled", kPackageModJson, R"({"schemaVersion": 2})",
       "ShroudForge would refuse extended.mod.json: required schemaVersion must be the number 1"},
      {"no enabled", kPackageModJson, R"({"schemaVersion": 1})",
       "ShroudForge would refuse extended.mod.json: required enabled must be a boolean"},
      {"a comment in extended.mod.json", kPackageModJson,
       R"({"schemaVersion": 1, "enabled": true /* c */})",
       "ShroudForge would refuse {dir}/extended.mod.json: strict JSON is required: expected `,` "
       "or `}` at line 1 column 38"},
      {"settings as a list", kPackageModJson, extended_with(R"("settings": [])"),
       "extended.mod.json settings must be an object"},
      {"launcher in lower case", kPackageModJson, extended_with(R"("launcher": "eml")"),
       "ShroudForge would refuse extended.mod.json: launcher must be EML or SF"},
      {"targets client, client", kPackageModJson,
       extended_with(R"("targets": ["client", "client"])"),
       "ShroudForge would refuse extended.mod.json: targets must name client or server without "
       "duplicates"},
      {"empty targets", kPackageModJson, extended_with(R"("targets": [])"),
       "ShroudForge would refuse extended.mod.json: targets must name client or server without "
       "duplicates"},
      {"three targets", kPackageModJson,
       extended_with(R"("targets": ["client", "server", "client"])"),
       "ShroudForge would refuse extended.mod.json: targets must name client or server without "
       "duplicates"},
      {"a setting's metadata", kPackageModJson, extended_with(R"("settings": {"a": null})"),
       "setting a has invalid metadata"},
  };
  for (const Case& c : cases) {
    // The folder's path is part of some messages and is known only now, so the table holds {dir}
    // in its place.
    test::TempDir dir;
    const stdfs::path folder = make_plain_package(dir, "p", c.mod_json, c.extended);
    const auto result = validate_package(folder);
    ASSERT_FALSE(result) << c.what;
    std::string expected = c.message;
    // Replaces the 5 characters of {dir}; messages without it are compared as they are.
    if (const auto at = expected.find("{dir}"); at != std::string::npos)
      expected.replace(at, 5, folder.string());
    EXPECT_EQ(result.error().message, expected) << c.what;
    EXPECT_EQ(result.error().code, ErrorCode::InvalidArgument) << c.what;
  }
}

TEST(ShroudForgeValidation, ReadingErrors) {
  test::TempDir dir;
  // The folder exists but has no mod.json, so the error concerns the file and not the package
  // folder.
  const stdfs::path missing = make_plain_package(dir, "missing", std::nullopt);
  const auto not_found = validate_package(missing);
  ASSERT_FALSE(not_found);
  EXPECT_EQ(not_found.error().code, ErrorCode::NotFound);
  // Compares only the start, so text that follows the system's message does not matter.
  EXPECT_TRUE(not_found.error().message.starts_with("reading " + (missing / "mod.json").string() +
                                                    ": No such file or directory"));

  // Exactly 2 MiB is read (and refused for its content); one byte more is too large.
  std::string text = kPackageModJson;
  // Pads to the limit itself, so that the next write goes over it by a single byte.
  text.append(kMaxPackageFileBytes - text.size(), ' ');
  const stdfs::path big = make_plain_package(dir, "big", text);
  // The padding is JSON whitespace after the object, so the package at the limit still validates.
  EXPECT_TRUE(validate_package(big));
  test::write_file(big / "mod.json", text + " ");
  const auto too_large = validate_package(big);
  ASSERT_FALSE(too_large);
  EXPECT_EQ(too_large.error().message, (big / "mod.json").string() + " is larger than 2 MiB");

  // The comment and the trailing comma are each refused by validate_package above, but accepted by
  // the same reader in lenient mode.
  const auto lenient = read_package_json(
      make_plain_package(dir, "lenient", "// c\n{\"a\": 1,}") / "mod.json", Strictness::Lenient);
  EXPECT_TRUE(lenient);
  // The raw string keeps the backslash, so the file holds the escape itself. Its syntax is valid
  // JSON, but half a surrogate pair is no character, which is why the code is InvalidArgument and
  // not Parse, even in lenient mode.
  const stdfs::path surrogate =
      make_plain_package(dir, "surrogate", R"({"id": "\ud800"})") / "mod.json";
  const auto lone = read_package_json(surrogate, Strictness::Lenient);
  ASSERT_FALSE(lone);
  EXPECT_EQ(lone.error().message, surrogate.string() + ": a text holds a lone surrogate escape");
  EXPECT_EQ(lone.error().code, ErrorCode::InvalidArgument);
  // Lenient mode forgives comments and trailing commas but not an object that is never closed.
  const auto broken =
      read_package_json(make_plain_package(dir, "broken", "{") / "mod.json", Strictness::Lenient);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, ErrorCode::Parse);
  EXPECT_TRUE(broken.error().message.starts_with("not valid JSON (")) << broken.error().message;
}

// A FIFO in place of a package file is never waited on: mod.json is refused as no regular file,
// an extended.mod.json that is none counts as absent.
TEST(ShroudForgeValidation, FifosAreNeverWaitedOn) {
  test::TempDir dir;
  const stdfs::path fifo_mod = make_plain_package(dir, "fifo-mod", std::nullopt);
  ASSERT_EQ(::mkfifo((fifo_mod / "mod.json").c_str(), 0644), 0);
  const auto refused = validate_package(fifo_mod);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "reading " + (fifo_mod / "mod.json").string() + ": not a regular file");
  // Recognition gives a plain no where validation gives an error.
  EXPECT_FALSE(is_package(fifo_mod));

  const stdfs::path fifo_extended = make_plain_package(dir, "fifo-extended", kPackageModJson);
  ASSERT_EQ(::mkfifo((fifo_extended / "extended.mod.json").c_str(), 0644), 0);
  const auto package = validate_package(fifo_extended);
  ASSERT_TRUE(package) << package.error().message;
  EXPECT_FALSE(package->has_extended_mod_json);
  // The FIFO counts as no extended.mod.json, and this mod.json has no $schema either, so nothing
  // ties the package to ShroudForge.
  EXPECT_FALSE(package_runs_on_shroudforge(fifo_extended));
}

TEST(ShroudForgeValidation, PackageWithoutExtendedModJson) {
  test::TempDir dir;
  // Optional fields of the wrong type do not fail the package. Without a name the id is used, a
  // numeric description becomes empty, and the author 3 is dropped from the list. Dependencies are
  // kept as they come, so the odd entry 2 still counts.
  const auto package = validate_package(make_plain_package(
      dir, "p",
      R"({"id": "demo", "version": "1.0.0", "authors": ["A", 3, "B"], "description": 7,
          "capabilities": ["runtime"], "dependencies": [{"id": "x"}, 2]})"));
  ASSERT_TRUE(package) << package.error().message;
  EXPECT_EQ(package->name, "demo");
  EXPECT_EQ(package->description, "");
  EXPECT_EQ(package->authors, (std::vector<std::string>{"A", "B"}));
  EXPECT_EQ(package->dependencies.size(), 2u);
  // Without extended.mod.json the package is not enabled, its launcher is EML and it targets both
  // client and server.
  EXPECT_FALSE(package->enabled);
  EXPECT_EQ(package->launcher, "EML");
  EXPECT_EQ(package->targets, (std::vector<std::string>{"client", "server"}));
  EXPECT_TRUE(package->settings.empty());
  EXPECT_FALSE(package->has_extended_mod_json);
  EXPECT_TRUE(package->all_settings_live);
}

TEST(ShroudForgeValidation, LauncherAndTargets) {
  // The default targets depend on the launcher: EML gives client and server, while SF or no
  // launcher gives client alone. Targets that are written out win over that default and keep their
  // order. A schemaVersion of 1.0 is accepted as the number 1.
  struct Case {
    const char* what;
    std::string extended;
    // Stays empty when extended.mod.json names no launcher, unlike a package without that file,
    // which gets EML.
    std::optional<std::string> launcher;
    std::vector<std::string> targets;
  } cases[] = {
      {"neither launcher nor targets", extended_with(""), std::nullopt, {"client"}},
      {"schemaVersion 1.0",
       R"({"schemaVersion": 1.0, "enabled": false})",
       std::nullopt,
       {"client"}},
      {"launcher EML", extended_with(R"("launcher": "EML")"), "EML", {"client", "server"}},
      {"launcher SF", extended_with(R"("launcher": "SF")"), "SF", {"client"}},
      {"server alone", extended_with(R"("targets": ["server"])"), std::nullopt, {"server"}},
      {"server and client",
       extended_with(R"("launcher": "EML", "targets": ["server", "client"])"),
       "EML",
       {"server", "client"}},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const auto package =
        validate_package(make_plain_package(dir, "p", kPackageModJson, c.extended));
    ASSERT_TRUE(package) << c.what << ": " << package.error().message;
    EXPECT_EQ(package->launcher, c.launcher) << c.what;
    EXPECT_EQ(package->targets, c.targets) << c.what;
    EXPECT_TRUE(package->has_extended_mod_json) << c.what;
  }
}

TEST(ShroudForgeRecognition, IsPackageAndRunsOnShroudForge) {
  // The version "1" would fail strict validation, yet the folder is recognised: the $schema is
  // enough to mark it for ShroudForge.
  const std::string schema =
      R"({"id": "a", "name": "A", "version": "1", "$schema": "https://x/ShroudForge/s.json"})";
  // The two answers are independent. A missing name or an emf key, even a null one, stops
  // is_package but not package_runs_on_shroudforge. Lua files alone make a package but do not tie
  // it to ShroudForge. They count as mod.lua at the top or as a file directly in src with a
  // lower-case extension. An extended.mod.json that cannot be parsed still counts for both.
  struct Case {
    const char* what;
    std::optional<std::string> mod_json;
    std::optional<std::string> extended;
    std::vector<std::string> files;
    bool package;
    bool runs_on_shroudforge;
  } cases[] = {
      {"extended.mod.json beside a lenient mod.json",
       "// c\n" + kPackageModJson + "\n",
       extended_with(""),
       {},
       true,
       true},
      {"a ShroudForge $schema", schema, std::nullopt, {}, true, true},
      {"mod.lua", kPackageModJson, std::nullopt, {"mod.lua"}, true, false},
      {"a Lua file in src", kPackageModJson, std::nullopt, {"src/init.lua"}, true, false},
      {"a Lua file in src with an upper-case extension",
       kPackageModJson,
       std::nullopt,
       {"src/init.LUA"},
       false,
       false},
      {"a Lua file deeper in src", kPackageModJson, std::nullopt, {"src/x/init.lua"}, false, false},
      {"no name", R"({"id": "a", "version": "1.0.0"})", extended_with(""), {}, false, true},
      {"an EMF key",
       R"({"id": "a", "name": "A", "version": "1.0.0", "emf": null})",
       extended_with(""),
       {},
       false,
       true},
      {"launcher eml in lower case",
       kPackageModJson,
       extended_with(R"("launcher": "eml")"),
       {},
       true,
       false},
      {"launcher SF", kPackageModJson, extended_with(R"("launcher": "SF")"), {}, true, true},
      {"an unreadable extended.mod.json", kPackageModJson, "{", {}, true, true},
      {"no mod.json", std::nullopt, std::nullopt, {"mod.lua"}, false, false},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const stdfs::path folder = make_plain_package(dir, "p", c.mod_json, c.extended);
    // The files are empty, so their names and places alone decide.
    for (const std::string& file : c.files)
      test::write_file(folder / file, "");
    EXPECT_EQ(is_package(folder), c.package) << c.what;
    EXPECT_EQ(package_runs_on_shroudforge(folder), c.runs_on_shroudforge) << c.what;
  }
}

}  // namespace
}  // namespace quol::shroudforge
