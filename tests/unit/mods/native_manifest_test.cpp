// native.json: the smallest file's defaults, every problem with its wording in check order,
// nulls refused by the record reading, and reading the file from a mod folder.
#include "manage/mods/native_manifest.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "manage/formats/json_value.hpp"
#include "support/temp_dir.hpp"

namespace quol::native_manifest_test {
namespace {

using manifest::check_native_manifest;
using manifest::IncompatibleSpec;
using manifest::NativeManifest;
using manifest::OneOrMany;

// A manifest with the three required keys and `extra` members after them.
std::string with(std::string_view extra) {
  // The object is left open here so that `extra` can follow. `extra` is pasted in as JSON text:
  // members separated by commas, with no comma at either end.
  std::string text = R"({"id": "abc", "version": "1.0.0", "dlls": ["my-mod.dll"])";
  if (!extra.empty())
    text += ", " + std::string(extra);
  return text + "}";
}

// Uses EXPECT because gtest's ASSERT macros return without a value and so cannot stand in a
// function that returns one. On failure the caller gets a default manifest, and its own
// comparisons go on without touching an empty result.
NativeManifest read_ok(const std::string& text) {
  auto m = check_native_manifest(text);
  EXPECT_TRUE(m) << text << "\n" << (m ? "" : m.error().message);
  return m.value_or(NativeManifest{});
}

TEST(NativeManifest, SmallestFileTakesTheDefaults) {
  NativeManifest m = read_ok(with(""));
  NativeManifest expected;
  expected.id = "abc";
  expected.version = "1.0.0";
  expected.dlls = {"my-mod.dll"};
  // With the key missing, the value equals a spec that holds an empty list of ids, so the expected
  // manifest has to be given that form.
  expected.incompatible.value = std::vector<std::string>{};
  // Compares whole manifests, so a field that gets an unexpected default fails here even if no
  // line below names it.
  EXPECT_EQ(m, expected);
  EXPECT_EQ(m.side, Side::Client);
  EXPECT_EQ(m.phase, NativePhase::Early);
  EXPECT_TRUE(m.enabled);
}

// The text also carries what the reader must put up with: comments, trailing commas, a repeated
// key inside `incompatible` and an unknown key with nested content. The same id x stands in both
// `after` and `before`, which this format accepts.
TEST(NativeManifest, ReadsEveryKey) {
  NativeManifest m = read_ok(R"({
    // comments and trailing commas are fine
    "$schema": "s", "format": 1, "id": "abc", "name": "N", "version": "v1.2",
    "description": "d", "authors": ["A", "B"], "license": "L", "url": "U", "side": "both",
    "clients": "quol", "dlls": ["a.DLL", "./sub//b.dll", "A.dll"], "phase": "world",
    "init": "_Start$1?@", "after": ["x"], "before": ["x"], "requires": ["abc"],
    "incompatible": {"z": "<2", "y": "*", "z": "<3"}, "enabled": false, "quol": ">=0.2",
    "builds": ["0123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"],
    "unknown": {"deep": [1, 2]},
  })");
  EXPECT_EQ(m.schema, "s");
  EXPECT_EQ(m.format, 1u);
  EXPECT_EQ(m.name, "N");
  // The version is checked but kept as written: v1.2 is not turned into 1.2.0.
  EXPECT_EQ(m.version, "v1.2");
  EXPECT_EQ(m.authors, (OneOrMany{std::vector<std::string>{"A", "B"}}));
  EXPECT_EQ(m.side, Side::Both);
  EXPECT_EQ(m.clients, Clients::Quol);
  // Paths are kept as written too, with "./" and the double slash. a.DLL and A.dll differ only in
  // case and do not count as listed twice, while a.dll given two times is refused in
  // ProblemsInCheckOrder.
  EXPECT_EQ(m.dlls, (std::vector<std::string>{"a.DLL", "./sub//b.dll", "A.dll"}));
  EXPECT_EQ(m.phase, NativePhase::World);
  // Digits, `$`, `?` and `@` may follow the first character of an export name. As a first
  // character, the digit of "1st" and the `?` of "?x" are refused further down.
  EXPECT_EQ(m.init, "_Start$1?@");
  // The field has a trailing underscore because `requires` is a C++20 keyword. The manifest's own
  // id is abc, so a mod that names itself here is still read.
  EXPECT_EQ(m.requires_, std::vector<std::string>{"abc"});
  // The map form is held in key order; a repeated key keeps its later range.
  EXPECT_EQ(m.incompatible,
            (IncompatibleSpec{std::map<std::string, std::string>{{"y", "*"}, {"z", "<3"}}}));
  EXPECT_FALSE(m.enabled);
  EXPECT_EQ(m.quol, ">=0.2");
  EXPECT_EQ(m.builds.size(), 1u);
}

// For the optional keys in the first text null means the same as a missing key. That does not hold
// for each key: null for `side`, `phase`, `after`, `builds` or `incompatible` fails, as the end of
// the table in ProblemsInCheckOrder shows.
TEST(NativeManifest, NullsAndOtherShapes) {
  NativeManifest nulls = read_ok(with(
      R"("format": null, "authors": null, "clients": null, "init": null, "quol": null, "name": null)"));
  // One optional that holds a value makes the whole condition true and fails the check.
  EXPECT_FALSE(nulls.format || nulls.authors || nulls.clients || nulls.init || nulls.quol ||
               nulls.name);
  // A lone string may be empty, whereas an empty string inside an array is refused. The two forms
  // also stay apart in the result: "" is held as a string, not as a list of one.
  EXPECT_EQ(read_ok(with(R"("authors": "")")).authors, (OneOrMany{std::string()}));
  // An empty array is fine for `authors` and, below, for `builds`; `dlls` must have at least one
  // entry.
  EXPECT_EQ(read_ok(with(R"("authors": [])")).authors, (OneOrMany{std::vector<std::string>{}}));
  EXPECT_EQ(read_ok(with(R"("incompatible": ["x"])")).incompatible,
            (IncompatibleSpec{std::vector<std::string>{"x"}}));
  EXPECT_EQ(read_ok(with(R"("builds": [])")).builds, std::vector<std::string>{});
  // The dllmain phase allows no init name, so null passes here and "Start" is refused in
  // ProblemsInCheckOrder.
  EXPECT_EQ(read_ok(with(R"("phase": "dllmain", "init": null)")).phase, NativePhase::DllMain);
  EXPECT_EQ(read_ok(with(R"("after": ["a"], "before": ["a"])")).before, std::vector<std::string>{"a"});
  // The later of two equal keys replaces the earlier one; the lists are not joined.
  EXPECT_EQ(read_ok(R"({"id": "abc", "version": "1.0.0", "dlls": ["a.dll"], "dlls": ["b.dll"]})").dlls,
            std::vector<std::string>{"b.dll"});
  // The checks see only the last value of a repeated key, so the invalid "A" before it raises no
  // problem.
  EXPECT_EQ(read_ok(R"({"id": "A", "id": "abc", "version": "1.0.0", "dlls": ["a.dll"]})").id, "abc");
  EXPECT_EQ(read_ok(with("")).id, "abc");
}

// The first problem in check order is the one reported, wherever its key stands in the text.
// {"format": 2} lacks an id too, yet the format is named, and of a wrong `url` and a wrong `name`
// the name is. Adding or moving a check can therefore change the message of texts with more than
// one problem.
TEST(NativeManifest, ProblemsInCheckOrder) {
  // 64 characters is the longest id the pattern allows: one first character and up to 63 more.
  // With another "a" the id is refused; at exactly 64 it passes, and the check moves on to the
  // missing version.
  const std::string id64(64, 'a');
  // Dropping one character of this gives 63 hex digits, which tests the length rule of `builds`
  // apart from its lower-case rule.
  const std::string digest(64, 'a');
  struct Case {
    std::string text;
    // Given without the "native.json: " prefix, which the loop below puts in front.
    std::string message;
  } cases[] = {
      {"[]", "the file must contain one JSON object"},
      {"{}", "'id' is required"},
      {R"({"ID": "abc"})", "'id' is required"},
      {with(R"("format": 2)"), "format 2 is newer than this version understands (1)"},
      {with(R"("format": 18446744073709551615)"),
       "format 18446744073709551615 is newer than this version understands (1)"},
      {with(R"("format": 18446744073709551616)"), "format must be 1"},
      {with(R"("format": 0)"), "format must be 1"},
      {with(R"("format": 1.0)"), "format must be 1"},
      {with(R"("format": -1)"), "format must be 1"},
      {with(R"("format": 1e0)"), "format must be 1"},
      {with(R"("format": "1")"), "format must be 1"},
      {R"({"format": 2})", "format 2 is newer than this version understands (1)"},
      {R"({"id": null})", "'id' is required"},
      {R"({"id": 1})", "'id' must be a string"},
      {R"({"id": "Abc"})", "id 'Abc' must match ^[a-z0-9][a-z0-9._-]{0,63}$"},
      {R"({"id": "abc\n"})", "id 'abc\n' must match ^[a-z0-9][a-z0-9._-]{0,63}$"},
      {"{\"id\": \"" + id64 + "a\"}", "id '" + id64 + "a' must match ^[a-z0-9][a-z0-9._-]{0,63}$"},
      {"{\"id\": \"" + id64 + "\"}", "'version' is required"},
      {R"({"id": "abc", "version": 1})", "'version' must be a string"},
      {R"({"id": "abc", "version": "abc"})", "version 'abc' is not a semantic version (e.g. 1.2.0)"},
      {with(R"("$schema": 1)"), "'$schema' must be a string"},
      {with(R"("url": [], "name": 1)"), "'name' must be a string"},
      {with(R"("authors": [""])"), "'authors' must be a string or an array of non-empty strings"},
      {with(R"("authors": 5)"), "'authors' must be a string or an array of non-empty strings"},
      {with(R"("side": "Server")"), "side \"Server\" must be server, client or both"},
      {with(R"("side": 1)"), "side 1 must be server, client or both"},
      {with(R"("side": "s\u0065rver!")"), "side \"s\\u0065rver!\" must be server, client or both"},
      {with(R"("clients": ["mod"])"), "clients [\"mod\"] must be none, quol or mod"},
      {R"({"id": "abc", "version": "1.0.0"})",
       "'dlls' is required (the DLLs to load, e.g. [\"my-mod.dll\"])"},
      {R"({"id": "abc", "version": "1.0.0", "dlls": null})",
       "'dlls' is required (the DLLs to load, e.g. [\"my-mod.dll\"])"},
      {R"({"id": "abc", "version": "1.0.0", "dlls": []})", "'dlls' must be a non-empty array of DLL paths"},
      {R"({"id": "abc", "version": "1.0.0", "dlls": "a.dll"})", "'dlls' must be a non-empty array of DLL paths"},
      {R"({"id": "abc", "version": "1.0.0", "dlls": ["a.dll", 1]})", "'dlls' must be a non-empty array of DLL paths"},
      {R"({"id": "abc", "version": "1.0.0", "dlls": ["a.dll", "a.dll"]})", "dlls: 'a.dll' is listed twice"},
      {with(R"("phase": "Early")"), "phase \"Early\" must be early, boot, world or dllmain"},
      {with(R"("phase": "dllmain", "init": "Start")"),
       "init must be null for phase dllmain (the proxy only loads the DLL)"},
      {with(R"("init": "1st")"), "init \"1st\" must be the name of an export of dlls[0] (or null)"},
      {with(R"("init": "?x")"), "init \"?x\" must be the name of an export of dlls[0] (or null)"},
      {with(R"("init": "caf\u00e9")"),
       "init \"caf\\u00e9\" must be the name of an export of dlls[0] (or null)"},
      {with(R"("init": false)"), "init false must be the name of an export of dlls[0] (or null)"},
      {with(R"("after": "x")"), "'after' must be an array of mod ids"},
      {with(R"("before": [1])"), "'before' must be an array of mod ids"},
      {with(R"("after": ["x", "x"])"), "after: 'x' is listed twice"},
      {with(R"("requires": ["X"])"), "requires: 'X' is not a valid mod id"},
      {with(R"("incompatible": {"X": "1"})"), "incompatible: 'X' is not a valid mod id"},
      {with(R"("incompatible": {"x": 1})"), "incompatible.x must be a range"},
      {with(R"("incompatible": {"x": "!"})"),
       "incompatible 'x': version range '!': '!' is not a version or comparator"},
      {with(R"("incompatible": ["x", "x"])"), "incompatible: 'x' is listed twice"},
      {with(R"("incompatible": [1])"), "'incompatible' must be an array of mod ids"},
      {with(R"("incompatible": "x")"), "incompatible must be an array of ids or an object (id -> range)"},
      {with(R"("enabled": null)"), "enabled must be true or false"},
      {with(R"("enabled": 1)"), "enabled must be true or false"},
      {with(R"("quol": 2)"), "'quol' must be a version range string"},
      {with(R"("quol": "~")"), "quol: version range '~': '~' is not a version or comparator"},
      {with(R"("builds": ["A123456789abcdef0123456789abcdef0123456789abcdef0123456789abcdef"])"),
       "builds must be an array of lower-case sha256 hex strings"},
      {with("\"builds\": [\"" + digest.substr(1) + "\"]"),
       "builds must be an array of lower-case sha256 hex strings"},
      {with(R"("builds": "x")"), "builds must be an array of lower-case sha256 hex strings"},
      // Nulls that pass the checks and fail the record reading.
      {with(R"("side": null)"), "invalid type: null, expected string or map"},
      {with(R"("phase": null)"), "invalid type: null, expected string or map"},
      {with(R"("after": null)"), "invalid type: null, expected a sequence"},
      {with(R"("builds": null)"), "invalid type: null, expected a sequence"},
      {with(R"("incompatible": null)"), "data did not match any variant of untagged enum IncompatibleSpec"},
  };
  for (const Case& c : cases) {
    auto result = check_native_manifest(c.text);
    // Ends the test at the first text that is wrongly accepted, since the lines below read
    // result.error(), which needs a failed result.
    ASSERT_FALSE(result) << c.text;
    // Nulls that fail only in the record reading carry the same code and prefix as failed checks,
    // so a caller cannot tell the two stages apart by code.
    EXPECT_EQ(result.error().code, ErrorCode::Schema) << c.text;
    EXPECT_EQ(result.error().message, "native.json: " + c.message) << c.text;
  }
}

TEST(NativeManifest, DllPaths) {
  // Only a whole ".." segment is refused: in ..a.dll and a..dll the two dots are part of a file
  // name. The extension may be in any case, as a.DLL shows.
  for (const char* path : {"a.DLL", "./a.dll", "sub/a.dll", "sub//a.dll", "..a.dll", "a..dll"}) {
    // The path is pasted into the JSON text unescaped, so a path in these lists must already be
    // written as the inside of a JSON string.
    std::string text = R"({"id": "abc", "version": "1.0.0", "dlls": [")" + std::string(path) + "\"]}";
    EXPECT_TRUE(check_native_manifest(text)) << path;
  }
  // The four backslashes are two in the C++ string and one after JSON decoding, so the path tested
  // is sub\a.dll. The others are a step upwards, an absolute path, a drive, a bare extension, a
  // wrong extension, characters such as * and ?, and the empty path.
  for (const char* path : {"../a.dll", "sub/../a.dll", "/a.dll", "C:/a.dll", "sub\\\\a.dll", ".dll",
                           "a.dl", "a*.dll", "a?.dll", "a<.dll", "a|.dll", ""}) {
    std::string text = R"({"id": "abc", "version": "1.0.0", "dlls": [")" + std::string(path) + "\"]}";
    auto result = check_native_manifest(text);
    ASSERT_FALSE(result) << path;
    // Only the shared ending is compared; the start of the message is printed on failure but not
    // checked.
    EXPECT_TRUE(result.error().message.ends_with(
        "must be a relative path of a .dll in the mod folder ('/' separators, no '..')"))
        << path << ": " << result.error().message;
  }
}

TEST(NativeManifest, TextThatIsNotJsonAndFiles) {
  auto empty = check_native_manifest("");
  ASSERT_FALSE(empty);
  // Text that is no JSON at all gives Parse, while JSON with wrong content gives Schema.
  EXPECT_EQ(empty.error().code, ErrorCode::Parse);
  EXPECT_TRUE(empty.error().message.starts_with("native.json: not valid JSON (")) << empty.error().message;

  test::TempDir dir;
  // FF FE is the byte-order mark of little-endian UTF-16.
  std::string utf16 = "\xFF\xFE";
  // Putting a zero byte after each character is correct UTF-16 only because the manifest is plain
  // ASCII: `{` becomes 7B 00.
  for (char c : with("")) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  test::write_file(dir / "mod/native.json", utf16);
  // The function takes the mod folder and finds native.json in it by itself.
  auto m = manifest::read_native_manifest(dir / "mod");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->dlls, std::vector<std::string>{"my-mod.dll"});

  auto missing = manifest::read_native_manifest(dir / "none");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
  // The detail names the file that was looked for, not the folder passed in.
  EXPECT_EQ(*missing.error().detail, json::Value((dir / "none/native.json").string()));
}

}  // namespace
}  // namespace quol::native_manifest_test
