// quol.mod.json: defaults, every problem with its wording in check order, notes, and reading
// the file from a mod folder.
#include "manage/mods/quol_manifest.hpp"

#include <gtest/gtest.h>

#include <string>

#include "manage/formats/json_value.hpp"
#include "support/temp_dir.hpp"

namespace quol::quol_manifest_test {
namespace {

using manifest::check_mod_manifest;
using manifest::ModDependency;
using manifest::ModIncompatibility;
using manifest::ModManifest;
using manifest::ModTests;

// A manifest with the three required keys and `extra` members after them.
std::string with(std::string_view extra, std::string_view id = "abc") {
  // `id` is pasted in unescaped, so a caller can pass a JSON escape: the C++ string "abc\\n"
  // reaches the parser as abc\n and is read as abc with a line feed.
  std::string text = "{\"id\": \"" + std::string(id) + "\", \"version\": \"1.0.0\", \"apiVersion\": \"0.2\"";
  if (!extra.empty())
    text += ", " + std::string(extra);
  return text + "}";
}

// Reports a refused text but does not stop the test; the caller then compares against a default
// manifest instead of reading an empty result.
ModManifest read_ok(const std::string& text) {
  auto m = check_mod_manifest(text);
  EXPECT_TRUE(m) << text << "\n" << (m ? "" : m.error().message);
  return m.value_or(ModManifest{});
}

TEST(QuolManifest, SmallestFileTakesTheDefaults) {
  ModManifest m = read_ok(with(""));
  EXPECT_EQ(m.id, "abc");
  // Without a `name` key the id serves as the name.
  EXPECT_EQ(m.name, "abc");
  EXPECT_EQ(m.version, "1.0.0");
  EXPECT_EQ(m.normalized_version, "1.0.0");
  EXPECT_EQ(m.api_version, "0.2");
  // Here the default side is server, not client as in native.json, and a server mod asks nothing
  // of clients.
  EXPECT_EQ(m.side, Side::Server);
  EXPECT_EQ(m.clients, Clients::None);
  // A missing entryAssembly stays empty; no file name is made up from the id.
  EXPECT_EQ(m.entry_assembly, "");
  EXPECT_EQ(m.description, "");
  // Missing lists are empty, and the notes are empty as well: leaving out an optional key is not
  // worth a note.
  EXPECT_TRUE(m.authors.empty() && m.dependencies.empty() && m.load_before.empty() &&
              m.load_after.empty() && m.incompatible.empty() && m.features.empty() &&
              m.exports.empty() && m.notes.empty());
  EXPECT_FALSE(m.advanced || m.tests || m.quol_build || m.license || m.url || m.entry_type);
}

// The text mixes ordinary values with ones the reader tolerates: comments, trailing commas, a
// number as `$schema`, repeated ids in two lists, a version of the wrong type and a repeated
// autoRun.
TEST(QuolManifest, ReadsEveryKey) {
  ModManifest m = read_ok(R"({
    // comments and trailing commas are fine
    "$schema": 5, "id": "my.mod_1-x", "name": "My Mod", "version": "v1.2",
    "apiVersion": ">=0.2 <0.3", "description": "d", "authors": "Ann", "license": "MIT",
    "url": "https://x", "side": "both", "entryAssembly": "My.Mod.DLL", "entryType": "My.Mod",
    "exports": ["a.dll"], "loadBefore": ["zz"], "loadAfter": ["aa", "aa"],
    "dependencies": {"dep": " ^1.0 ", "opt": {"version": 3, "optional": true}},
    "incompatible": ["bad", "bad"], "features": ["f"],
    "tests": {"filter": "F", "timeoutSeconds": 30, "autoRun": true, "autoRun": 1},
    "advanced": true, "quolBuild": {"version": "0.2.0+ci.7"},
  })");
  EXPECT_EQ(m.name, "My Mod");
  EXPECT_EQ(m.version, "v1.2");
  // Both forms of the version are kept: `version` as written, and this one without the "v" and
  // filled up to three parts, so v1.2 gives 1.2.0.
  EXPECT_EQ(m.normalized_version, "1.2.0");
  EXPECT_EQ(m.api_version, ">=0.2 <0.3");
  // A single string for `authors` is turned into a list of one.
  EXPECT_EQ(m.authors, std::vector<std::string>{"Ann"});
  EXPECT_EQ(m.side, Side::Both);
  // The text has no `clients`, so the value follows from the side: "both" gives Mod.
  EXPECT_EQ(m.clients, Clients::Mod);
  EXPECT_EQ(m.entry_assembly, "My.Mod.DLL");
  EXPECT_EQ(m.entry_type, "My.Mod");
  EXPECT_EQ(m.license, "MIT");
  EXPECT_EQ(m.url, "https://x");
  // Repeats in the load order lists are kept. In `dependencies` an id listed twice is a problem.
  EXPECT_EQ(m.load_after, (std::vector<std::string>{"aa", "aa"}));
  // Dependency ranges are trimmed, so " ^1.0 " becomes "^1.0". In the object form a version that
  // is not a string, here 3, counts as not given and becomes "*", any version.
  EXPECT_EQ(m.dependencies, (std::vector<ModDependency>{{"dep", "^1.0", false}, {"opt", "*", true}}));
  // The array form carries no ranges, so each id gets "*"; the repeated id stays twice.
  EXPECT_EQ(m.incompatible,
            (std::vector<ModIncompatibility>{{"bad", "*"}, {"bad", "*"}}));
  // The last autoRun counts; a non-boolean one gives false.
  EXPECT_EQ(m.tests, (ModTests{"F", 30, false}));
  EXPECT_TRUE(m.advanced);
  ASSERT_TRUE(m.quol_build);
  EXPECT_EQ(m.quol_build->version, "0.2.0+ci.7");
  // A build needs only its version; `created` may be missing.
  EXPECT_FALSE(m.quol_build->created);
  // `$schema` is a known key whose type is not checked: the 5 gives neither a note nor a problem.
  EXPECT_TRUE(m.notes.empty());
}

TEST(QuolManifest, DefaultsAndFallbacks) {
  // A client mod asks for Mod on clients by default; the next line shows that a given value wins
  // over this.
  EXPECT_EQ(read_ok(with(R"("side": "client")")).clients, Clients::Mod);
  EXPECT_EQ(read_ok(with(R"("side": "client", "clients": "quol")")).clients, Clients::Quol);
  // Null counts as a missing key, so the defaults Server and None apply.
  EXPECT_EQ(read_ok(with(R"("side": null, "clients": null)")).clients, Clients::None);
  // `author` is looked at only when `authors` gives no names. That is why the 5 on the next line
  // goes unnoticed, while a number beside an empty `authors` is a problem in ProblemsInCheckOrder.
  EXPECT_EQ(read_ok(with(R"("authors": [], "author": "X")")).authors, std::vector<std::string>{"X"});
  EXPECT_EQ(read_ok(with(R"("authors": ["A"], "author": 5)")).authors, std::vector<std::string>{"A"});
  // A lone empty string is taken as it is; blank strings are refused only inside an array.
  EXPECT_EQ(read_ok(with(R"("authors": "")")).authors, std::vector<std::string>{""});
  // The array form holds an object for each dependency. Only `id` is needed; the version defaults
  // to "*" and optional to false.
  EXPECT_EQ(read_ok(with(R"("dependencies": [{"id": "x"}])")).dependencies,
            (std::vector<ModDependency>{{"x", "*", false}}));
  // Two ways to end up with "*": a version that is not a string, and a range that is empty once
  // trimmed.
  EXPECT_EQ(read_ok(with(R"("dependencies": {"x": {"version": 2}, "y": "  "})")).dependencies,
            (std::vector<ModDependency>{{"x", "*", false}, {"y", "*", false}}));
  // Inside an entry, too, the last of a repeated key counts, so the numeric id before "x" does no
  // harm.
  EXPECT_EQ(read_ok(with(R"("dependencies": [{"id": 1, "id": "x", "version": "1 || 2"}])"))
                .dependencies,
            (std::vector<ModDependency>{{"x", "1 || 2", false}}));
  // Unlike dependency ranges, these are kept with their outer spaces.
  EXPECT_EQ(read_ok(with(R"("incompatible": {"x": " <2 "})")).incompatible,
            (std::vector<ModIncompatibility>{{"x", " <2 "}}));
  // The short form sets only autoRun: there is no filter, and the timeout is 0.
  EXPECT_EQ(read_ok(with(R"("tests": true)")).tests, (ModTests{std::nullopt, 0, true}));
  // A timeout that is not a number is ignored and gives 0, whereas a number that is negative,
  // fractional or too large is a problem.
  EXPECT_EQ(read_ok(with(R"("tests": {"timeoutSeconds": "5"})")).tests,
            (ModTests{std::nullopt, 0, false}));
  // The largest signed 32-bit value still passes; 3000000000 is refused in ProblemsInCheckOrder.
  EXPECT_EQ(read_ok(with(R"("tests": {"timeoutSeconds": 2147483647})")).tests->timeout_seconds,
            2147483647);
  EXPECT_EQ(read_ok(with(R"("tests": null, "quolBuild": null)")).tests, std::nullopt);
  // The last of a repeated key counts; an invalid earlier one goes unnoticed.
  EXPECT_EQ(read_ok(R"({"id": "X", "id": "abc", "version": "1.0.0", "apiVersion": "0.2"})").id,
            "abc");
  // One final line feed after the id passes and stays; the reserved test sees it too.
  EXPECT_EQ(read_ok(with("", "abc\\n")).id, "abc\n");
  EXPECT_EQ(read_ok(with("", "quol\\n")).id, "quol\n");
  // 64 characters is the upper limit of the id; id65 below is one too long.
  EXPECT_EQ(read_ok(with("", std::string(64, 'a'))).id, std::string(64, 'a'));
  EXPECT_EQ(read_ok(with(R"("apiVersion": "0.2.1")")).api_version, "0.2.1");
}

TEST(QuolManifest, NotesForUnknownKeysAndABadBuild) {
  ModManifest m = read_ok(
      R"({"Id": 1, "id": "abc", "quolBuild": "0.2.0", "version": "1.0.0", "apiVersion": "0.2", "Id": 2})");
  // Keys are matched by exact case, so "Id" is unknown although "id" is valid. Each occurrence
  // gets its own note, and the notes on unknown keys come before the one on quolBuild, even though
  // the second "Id" stands last in the text.
  EXPECT_EQ(m.notes, (std::vector<std::string>{
                         "unknown key 'Id' (ignored)", "unknown key 'Id' (ignored)",
                         "quolBuild must be {\"version\": \"<semver>+<build>\", \"created\": "
                         "\"<UTC time>\"} (ignored)"}));
  // A version of the wrong type, one that is no semantic version, no version at all, and a value
  // that is not an object. None of them refuses the manifest: the build is dropped and one note
  // says so.
  for (const char* build : {R"({"version": 1})", R"({"version": "1.x"})", R"({"created": "x"})",
                            R"(["0.2.0"])"}) {
    ModManifest bad = read_ok(with(std::string("\"quolBuild\": ") + build));
    EXPECT_EQ(bad.notes.size(), 1u) << build;
    EXPECT_FALSE(bad.quol_build) << build;
  }
  ModManifest good = read_ok(
      with(R"("quolBuild": {"version": "0.2.0+b", "created": "2025-01-31T10:20:30Z"})"));
  EXPECT_EQ(good.quol_build, (manifest::QuolBuild{"0.2.0+b", "2025-01-31T10:20:30Z"}));
}

// A row passes the checks before the one it names, so its text has to be valid up to there. The
// rows on side and loadAfter at the end pin the order, with later keys wrong at the same time. The
// order also counts inside one key: in {"x": "1", "Y": 2} the bad id is reported, not the number
// given as its range. Ids such as game and quol.api match the pattern and are refused only because
// they are reserved.
TEST(QuolManifest, ProblemsInCheckOrder) {
  // One character over the limit of 64.
  const std::string id65(65, 'a');
  struct Case {
    std::string text;
    // Written without the "quol.mod.json: " prefix, which the loop adds.
    std::string message;
  } cases[] = {
      {"[]", "the file must contain one JSON object"},
      {"{}", "'id' is required"},
      {R"({"Id": "abc"})", "'id' is required"},
      {R"({"id": 5})", "'id' must be a string"},
      {R"({"id": "Abc"})", "id 'Abc' must match ^[a-z0-9][a-z0-9._-]{0,63}$"},
      {R"({"id": "-abc"})", "id '-abc' must match ^[a-z0-9][a-z0-9._-]{0,63}$"},
      {"{\"id\": \"" + id65 + "\"}", "id '" + id65 + "' must match ^[a-z0-9][a-z0-9._-]{0,63}$"},
      {R"({"id": "abc\n\n"})", "id 'abc\n\n' must match ^[a-z0-9][a-z0-9._-]{0,63}$"},
      {R"({"id": "game"})", "id 'game' is reserved"},
      {R"({"id": "quol.api"})", "id 'quol.api' is reserved"},
      {R"({"id": "abc"})", "'version' is required"},
      {R"({"id": "abc", "version": 1})", "'version' must be a string"},
      {R"({"id": "abc", "version": "one"})",
       "version 'one' is not a semantic version (e.g. 1.2.0)"},
      {R"({"id": "abc", "version": "1.0"})",
       "'apiVersion' is required (the Quol API version the mod was built for, e.g. \"0.2\")"},
      {R"({"id": "abc", "version": "1.0", "apiVersion": null})",
       "'apiVersion' is required (the Quol API version the mod was built for, e.g. \"0.2\")"},
      {R"({"id": "abc", "version": "1.0", "apiVersion": "abc"})",
       "apiVersion: version range 'abc': 'abc' is not a version or comparator"},
      {with(R"("entryAssembly": "a.exe")"),
       "entryAssembly 'a.exe' must be a .dll file name in the mod folder"},
      {with(R"("entryAssembly": "sub/a.dll")"),
       "entryAssembly 'sub/a.dll' must be a .dll file name in the mod folder"},
      {with(R"("entryAssembly": ".dll")"),
       "entryAssembly '.dll' must be a .dll file name in the mod folder"},
      {with(R"("side": "Server")"), "side 'Server' must be server, client or both"},
      {with(R"("side": 1)"), "'side' must be a string"},
      {with(R"("clients": "all")"), "clients 'all' must be none, quol or mod"},
      {with(R"("authors": 5)"), "'authors' must be an array of strings"},
      {with(R"("authors": ["  "])"), "'authors' must be an array of non-empty strings"},
      {with(R"("authors": [1])"), "'authors' must be an array of non-empty strings"},
      {with(R"("authors": [], "author": 1)"), "'author' must be a string"},
      {with(R"("dependencies": "x")"), "dependencies must be an object (id -> range) or an array"},
      {with(R"("dependencies": [{"version": "1"}])"), "dependencies: each entry needs a string 'id'"},
      {with(R"("dependencies": ["x"])"), "dependencies: each entry needs a string 'id'"},
      {with(R"("dependencies": {"X": "1"})"), "dependencies: 'X' is not a valid mod id"},
      {with(R"("dependencies": {"abc": "1"})"), "a mod cannot depend on itself"},
      {with(R"("dependencies": {"x": "1", "x": "2"})"), "dependencies: 'x' is listed twice"},
      {with(R"("dependencies": {"x": 1})"), "dependencies.x must be a version range string or an object"},
      {with(R"("dependencies": {"x": {"optional": "yes"}})"),
       "dependencies.x.optional must be true or false"},
      {with(R"("dependencies": {"x": "nope"})"),
       "dependency 'x': version range 'nope': 'nope' is not a version or comparator"},
      {with(R"("dependencies": {"x": "1", "Y": 2})"), "dependencies: 'Y' is not a valid mod id"},
      {with(R"("exports": ["a.exe"])"), "exports: 'a.exe' must be a .dll file name in the mod folder"},
      {with(R"("exports": "a.dll")"), "'exports' must be an array of strings"},
      {with(R"("loadBefore": ["B"])"), "loadBefore: 'B' is not a valid mod id"},
      {with(R"("loadAfter": ["x", "B"])"), "loadAfter: 'B' is not a valid mod id"},
      {with(R"("loadAfter": ["abc"])"), "loadBefore/loadAfter must not name the mod itself"},
      {with(R"("loadBefore": ["x", "y"], "loadAfter": ["y", "x"])"),
       "'x' is in both loadBefore and loadAfter"},
      {with(R"("advanced": null)"), "advanced must be true or false"},
      {with(R"("advanced": "true")"), "advanced must be true or false"},
      {with(R"("name": 5)"), "'name' must be a string"},
      {with(R"("entryType": 5)"), "'entryType' must be a string"},
      {with(R"("description": [])"), "'description' must be a string"},
      {with(R"("url": {})"), "'url' must be a string"},
      {with(R"("incompatible": 5)"), "incompatible must be an array of ids or an object (id -> range)"},
      {with(R"("incompatible": {"x": 1})"), "incompatible.x must be a range"},
      {with(R"("incompatible": [1])"), "incompatible: entries must be mod ids"},
      {with(R"("incompatible": ["X"])"), "incompatible: 'X' is not a valid mod id"},
      {with(R"("incompatible": ["abc"])"), "a mod cannot be incompatible with itself"},
      {with(R"("incompatible": {"x": "?"})"),
       "incompatible 'x': version range '?': '?' is not a version or comparator"},
      {with(R"("features": [""])"), "'features' must be an array of non-empty strings"},
      {with(R"("tests": 1)"), "tests must be true/false or an object"},
      {with(R"("tests": {"timeoutSeconds": -1})"), "tests.timeoutSeconds must be >= 0"},
      {with(R"("tests": {"timeoutSeconds": 1.5})"), "tests.timeoutSeconds must be a whole number (32-bit)"},
      {with(R"("tests": {"timeoutSeconds": 1e3})"), "tests.timeoutSeconds must be a whole number (32-bit)"},
      {with(R"("tests": {"timeoutSeconds": 3000000000})"),
       "tests.timeoutSeconds must be a whole number (32-bit)"},
      // The first problem in check order wins over a later key's.
      {with(R"("tests": 1, "side": "up", "advanced": 2)"), "side 'up' must be server, client or both"},
      {with(R"("features": 1, "loadAfter": ["Q"])"), "loadAfter: 'Q' is not a valid mod id"},
  };
  for (const Case& c : cases) {
    auto result = check_mod_manifest(c.text);
    // Must stop here when a text is wrongly accepted, because result.error() may only be read on a
    // failure.
    ASSERT_FALSE(result) << c.text;
    EXPECT_EQ(result.error().code, ErrorCode::Schema) << c.text;
    EXPECT_EQ(result.error().message, "quol.mod.json: " + c.message) << c.text;
    // A schema problem has its whole explanation in the message. The detail is used for a missing
    // file, where it holds the path.
    EXPECT_EQ(result.error().detail, nullptr);
  }
}

TEST(QuolManifest, TextThatIsNotJson) {
  // Empty text, an object that is cut off, and a member without a value.
  for (const char* text : {"", "{", "{\"id\": }"}) {
    auto result = check_mod_manifest(text);
    ASSERT_FALSE(result);
    EXPECT_EQ(result.error().code, ErrorCode::Parse);
    EXPECT_TRUE(result.error().message.starts_with("quol.mod.json: not valid JSON ("))
        << result.error().message;
    // The parser's own sentence, full stop included, is set inside the parentheses, so the message
    // ends with ".)".
    EXPECT_TRUE(result.error().message.ends_with(".)")) << result.error().message;
  }
}

TEST(QuolManifest, ModIdRule) {
  // One line feed at the very end is accepted, as in the manifest's own id.
  for (std::string_view id : {"a", "0", "a.b_c-d", "abc\n"})
    EXPECT_TRUE(manifest::is_valid_mod_id(id)) << id;
  // The line feed is allowed only once, only at the end and only after a real id: "\n" alone, two
  // of them, or one in front or in the middle all fail. The last entry is UTF-8 with a letter
  // outside ASCII.
  for (std::string_view id : {"", "\n", "A", ".a", "a b", "abc\n\n", "\nabc", "ab\ncd", "caf\xC3\xA9"})
    EXPECT_FALSE(manifest::is_valid_mod_id(id)) << id;
  // The final line feed does not count towards the length, so these 65 bytes pass while 65 letters
  // do not.
  EXPECT_TRUE(manifest::is_valid_mod_id(std::string(64, 'z') + "\n"));
  EXPECT_FALSE(manifest::is_valid_mod_id(std::string(65, 'z')));
  // The strict rule has no exception for the line feed. Code that needs an id without one has to
  // call this function, as is_valid_mod_id lets it through.
  EXPECT_FALSE(manifest::is_strict_mod_id("abc\n"));
}

TEST(QuolManifest, ReadsFromAModFolder) {
  test::TempDir dir;
  // Saved as UTF-16 with a byte-order mark.
  std::string utf16 = "\xFF\xFE";
  // The string_view leaves out the literal's ending zero; looping over the literal itself would
  // add one more character to the file. Each ASCII character becomes its byte followed by a zero,
  // which is little-endian UTF-16.
  for (char c : std::string_view(R"({"id": "x", "version": "1", "apiVersion": "0"})")) {
    utf16.push_back(c);
    utf16.push_back('\0');
  }
  test::write_file(dir / "mod/quol.mod.json", utf16);
  // Takes the mod folder and looks for quol.mod.json in it.
  auto m = manifest::read_mod_manifest(dir / "mod");
  ASSERT_TRUE(m) << m.error().message;
  EXPECT_EQ(m->id, "x");
  // Missing parts are filled with zeros, so "1" gives 1.0.0. The short "0" is likewise enough as
  // an apiVersion.
  EXPECT_EQ(m->normalized_version, "1.0.0");

  auto missing = manifest::read_mod_manifest(dir / "none");
  ASSERT_FALSE(missing);
  // A missing file has its own code, so a caller can tell a folder without a manifest from one
  // with a bad manifest.
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
  // The detail is the full path of the manifest file, not the folder that was passed in.
  EXPECT_EQ(*missing.error().detail, json::Value((dir / "none/quol.mod.json").string()));
}

}  // namespace
}  // namespace quol::quol_manifest_test
