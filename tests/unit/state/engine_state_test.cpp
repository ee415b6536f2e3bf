/*
 * Checks how the state files under quol/state are found, read and turned into what is shown. The
 * mapping from kind to file, the mod rows and the runtime override are tested on values in memory.
 * The ReadEngineState tests go through a temporary game folder, where a file may be valid, cut
 * short, absent, a directory or a symlink. A record brings together the parsed value or an error,
 * the note on the engine's own loader and, for certain kinds, a runtime report or a host note.
 */
#include "manage/state/engine_state.hpp"

#include <gtest/gtest.h>

#include "host/clock.hpp"
#include "host/fs.hpp"
#include "manage/formats/json_read.hpp"
#include "manage/foundation/error.hpp"
#include "support/pe_build.hpp"
#include "support/temp_dir.hpp"

namespace quol::state {
namespace {

// A text that doesn't parse marks the test as failed, but the helper still returns a default value
// instead of reading an empty result.
json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

TEST(EngineStateFile, OnePerPluginKind) {
  const std::pair<ModKind, EngineStateFile> files[] = {
      {ModKind::Emf, {"emf.json", "quol-emf"}},
      {ModKind::Eml, {"eml.json", "quol-eml"}},
      {ModKind::ShroudForge, {"shroudforge.json", "quol-shroudforge"}},
      {ModKind::Set, {"set.json", "quol-set"}},
      {ModKind::GreenEye, {"greeneye.json", "quol-greeneye"}},
      {ModKind::Flame, {"flame.json", "quol-flame"}},
      {ModKind::Shroudtopia, {"shroudtopia.json", "quol-shroudtopia"}},
      {ModKind::Enshwick, {"enshwick.json", "quol-enshwick"}},
      {ModKind::ShroudLink, {"shroudlink.json", "quol-shroudlink"}},
      {ModKind::Ember, {"ember.json", "quol-ember"}},
  };
  for (const auto& [kind, file] : files)
    EXPECT_EQ(engine_state_file(kind), file);
  // These kinds have no state file. Xhl still gets a record from read_engine_state, built from the
  // host DLL; the other three get none.
  for (ModKind kind : {ModKind::Quol, ModKind::Native, ModKind::Plugin, ModKind::Xhl})
    EXPECT_EQ(engine_state_file(kind), std::nullopt);
}

TEST(EngineModRows, KeysInTheirOrder) {
  // A row takes the first usable value for each of its columns. In the fifth object the empty
  // "state" is passed over for "status", whose 1.5 becomes text, and "detail" comes before
  // "error". In the last one neither true nor an object can serve as a name, which gives "?", and
  // "active" counts only as a boolean, so "action" supplies the state. Entries that are not
  // objects give no row: ten entries, six rows.
  const json::Value mods = parsed(R"([
      {"name": "Big Map", "active": false, "note": "needs 1.2"},
      {"id": 7},
      {"id": "", "name": "", "folder": "mods/x", "status": "loaded", "active": true},
      {"id": "", "name": "", "folder": ""},
      3, "text", null, [1],
      {"id": "a", "state": "", "status": 1.5, "reason": "", "detail": "d", "error": "e"},
      {"id": true, "name": {"x": 1}, "active": "yes", "action": "skipped", "error": "boom"}
  ])");
  const std::vector<EngineModRow> expected = {
      {"Big Map", "off", "needs 1.2"},
      {"7", std::nullopt, std::nullopt},
      {"mods/x", "loaded", std::nullopt},
      {"?", std::nullopt, std::nullopt},
      {"a", "1.5", "d"},
      {"?", "skipped", "boom"},
  };
  std::vector<EngineModRow> rows;
  // The caller keeps the position between calls. It indexes the array and not the rows, since one
  // call may step over several entries that are not objects.
  std::size_t position = 0;
  while (auto row = next_engine_mod_row(*mods.as_array(), position))
    rows.push_back(std::move(*row));
  EXPECT_EQ(rows, expected);
  // Asking again after the end is allowed and gives no row again.
  EXPECT_EQ(next_engine_mod_row(*mods.as_array(), position), std::nullopt);
  std::size_t start = 0;
  EXPECT_EQ(next_engine_mod_row({}, start), std::nullopt);
}

TEST(ShroudForgeRuntime, AdapterOverride) {
  shroudforge::RuntimeReportStatus current;
  current.status = "current";
  current.path = "shroudforge/runtime.json";
  current.effects = {{"mod-a", "active", ""}};
  // Copied from the current report because the override keeps the path; it changes the status and
  // the message and drops the effects.
  shroudforge::RuntimeReportStatus stopped = current;
  stopped.status = "stopped";
  stopped.message = std::string(kAdapterNotRunning);
  stopped.effects.clear();
  shroudforge::RuntimeReportStatus stale = current;
  stale.status = "stale";
  stale.message = "updated 40 s ago";
  shroudforge::RuntimeReportStatus unavailable;
  unavailable.status = "unavailable";
  unavailable.message = "missing";

  struct Case {
    const shroudforge::RuntimeReportStatus* report;
    std::optional<std::string> state_file;  // none: no state file
    const shroudforge::RuntimeReportStatus* expected;
  };
  // Only a current report is overridden; a stale or unavailable one stays as it is, whatever the
  // adapter says. Either key is enough: mode "not-installed" wins even next to runtime "running".
  // The words are matched with their case, and a value of another type or a file that isn't an
  // object changes nothing.
  const Case cases[] = {
      {&current, R"({"runtime": "stopped"})", &stopped},
      {&current, R"({"mode": "failed"})", &stopped},
      {&current, R"({"mode": "off"})", &stopped},
      {&current, R"({"mode": "not-installed", "runtime": "running"})", &stopped},
      {&current, R"({"mode": "hosted"})", &current},
      {&current, R"({"runtime": "running"})", &current},
      {&current, R"({"runtime": "Stopped"})", &current},
      {&current, R"({"runtime": ["stopped"], "mode": 0})", &current},
      {&current, R"(["stopped"])", &current},
      {&current, std::nullopt, &current},
      {&stale, R"({"runtime": "stopped"})", &stale},
      {&unavailable, R"({"mode": "off"})", &unavailable},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.state_file.value_or("no state file"));
    std::optional<json::Value> file;
    if (c.state_file)
      file = parsed(*c.state_file);
    // No state file is passed as a null pointer, which differs from a file without the expected
    // keys, though both leave the report alone.
    EXPECT_EQ(runtime_for_report(*c.report, file ? &*file : nullptr), *c.expected);
  }
}

// An XHL-Core host: a 64-bit DLL posing as dinput8.dll with the host's own texts.
const std::string kXhlHost =
    test::dll_image({"DirectInput8Create"}, "..XHL-Native-Plugin-Host.log..native-plugin.ini..");

OwnLoaderNote note_of(ModKind kind, std::string text) {
  OwnLoaderNote note;
  note.loader.kind = kind;
  note.text = std::move(text);
  return note;
}

TEST(ReadEngineState, RecordsByKind) {
  test::TempDir dir;
  const std::filesystem::path game = dir / "game";
  std::filesystem::create_directories(game / "quol/state");
  // Two byte order marks and both styles of comment have to be tolerated: the value is compared
  // below with the plain JSON.
  test::write_file(game / "quol/state/emf.json",
                   "\xEF\xBB\xBF\xEF\xBB\xBF// plugin state\n{\"status\": \"ok\", /* x */ \"mods\": []}");
  test::write_file(game / "quol/state/eml.json", "{\"status\": ");
  // A directory where the file should be: it exists but can't be read, which must give an error
  // and not look like a missing file.
  std::filesystem::create_directories(game / "quol/state/set.json");
  test::write_file(dir / "elsewhere.json", "{}");
  // The target is valid JSON, so only the link itself can be the reason for the refusal.
  ASSERT_TRUE(host::fs::symlink(dir / "elsewhere.json", game / "quol/state/flame.json"));
  // Two notes for Eml: the record must take the first one that matches its kind.
  const std::vector<OwnLoaderNote> notes = {note_of(ModKind::Eml, "first"),
                                            note_of(ModKind::Emf, "emf"),
                                            note_of(ModKind::Eml, "second")};

  for (ModKind kind : {ModKind::Quol, ModKind::Native, ModKind::Plugin})
    EXPECT_EQ(read_engine_state(game, notes, kind), std::nullopt);

  // Without a host DLL the record holds just its kind and the note; comparing the whole struct
  // also shows that no plugin, file or error is set.
  EngineState expected_xhl;
  expected_xhl.kind = ModKind::Xhl;
  expected_xhl.xhl_note =
      engine_mods::XhlCoreHostNote{std::string(engine_mods::kXhlCoreNoHostNote), false};
  EXPECT_EQ(read_engine_state(game, notes, ModKind::Xhl), expected_xhl);
  test::write_file(game / "dinput8.dll", kXhlHost);
  expected_xhl.xhl_note =
      engine_mods::XhlCoreHostNote{std::string(engine_mods::kXhlCoreHostFoundNote), true};
  EXPECT_EQ(read_engine_state(game, notes, ModKind::Xhl), expected_xhl);

  // The record is compared field by field, so the fields that belong to other kinds are checked as
  // absent too.
  const auto emf = read_engine_state(game, notes, ModKind::Emf);
  ASSERT_TRUE(emf);
  EXPECT_EQ(emf->plugin, "quol-emf");
  EXPECT_EQ(emf->file, util::path_display(game / "quol/state/emf.json"));
  EXPECT_EQ(emf->value, parsed(R"({"status": "ok", "mods": []})"));
  EXPECT_EQ(emf->error, std::nullopt);
  EXPECT_EQ(emf->own_loader, notes[1]);
  EXPECT_EQ(emf->runtime, std::nullopt);
  EXPECT_EQ(emf->xhl_note, std::nullopt);

  const auto eml = read_engine_state(game, notes, ModKind::Eml);
  ASSERT_TRUE(eml);
  EXPECT_EQ(eml->value, std::nullopt);
  EXPECT_TRUE(eml->error && !eml->error->empty());
  EXPECT_EQ(eml->own_loader, notes[0]);

  // No file was written for this kind. Absence is a normal state with neither value nor error,
  // unlike the broken files around it.
  const auto greeneye = read_engine_state(game, notes, ModKind::GreenEye);
  ASSERT_TRUE(greeneye);
  EXPECT_EQ(greeneye->value, std::nullopt);
  EXPECT_EQ(greeneye->error, std::nullopt);
  EXPECT_EQ(greeneye->own_loader, std::nullopt);

  const auto set = read_engine_state(game, notes, ModKind::Set);
  ASSERT_TRUE(set);
  EXPECT_EQ(set->value, std::nullopt);
  EXPECT_TRUE(set->error && set->error->starts_with("reading ")) << set->error.value_or("");

  const auto flame = read_engine_state(game, notes, ModKind::Flame);
  ASSERT_TRUE(flame);
  EXPECT_EQ(flame->value, std::nullopt);
  EXPECT_EQ(flame->error, (game / "quol/state/flame.json").string() + ": symlinks are not allowed");
}

// The file is named by its display text: a byte that is not UTF-8 becomes U+FFFD.
TEST(ReadEngineState, FileDisplayText) {
  test::TempDir dir;
  // The folder doesn't exist; the record still names the file it looked for.
  const auto state = read_engine_state(dir / "g\xFF", {}, ModKind::Emf);
  ASSERT_TRUE(state);
  EXPECT_EQ(state->file, util::path_display(dir.path()) + "/g\xEF\xBF\xBD/quol/state/emf.json");
}

TEST(ReadEngineState, EveryKindInOrder) {
  test::TempDir dir;
  // The game folder is never created. Each kind still gets its record, in the order listed below,
  // and ShroudForge alone carries a runtime report, even with nothing on disk to read.
  const std::vector<EngineState> states = read_engine_states(dir / "game", {});
  std::vector<ModKind> kinds;
  for (const EngineState& state : states)
    kinds.push_back(state.kind);
  EXPECT_EQ(kinds, (std::vector<ModKind>{ModKind::Emf, ModKind::Eml, ModKind::Xhl,
                                         ModKind::ShroudForge, ModKind::Set, ModKind::GreenEye,
                                         ModKind::Flame, ModKind::Shroudtopia, ModKind::Enshwick,
                                         ModKind::ShroudLink, ModKind::Ember}));
  for (const EngineState& state : states) {
    EXPECT_EQ(state.value, std::nullopt);
    EXPECT_EQ(state.error, std::nullopt);
    EXPECT_EQ(state.runtime.has_value(), state.kind == ModKind::ShroudForge);
  }
}

// The adapter's file decides over a current runtime report read from disk.
TEST(ReadEngineState, ShroudForgeRuntimeFromDisk) {
  // The report below was updated at 999990, ten seconds before this time, and so counts as
  // current. With the real clock it would be long out of date, and the override applies only to a
  // current report.
  const host::clock::FixedClock clock({1'000'000, 0});
  test::TempDir dir;
  const std::filesystem::path game = dir / "game";
  test::write_file(game / "shroudforge/state.json",
                   R"({"runtime": {"running": true, "active": ["a"], "updatedAt": 999990,
                       "effects": {"a": {"state": "on"}}}})");
  // Reads everything from disk again on each call, so each result reflects the files as they are
  // at that moment.
  const auto read = [&] {
    auto state = read_engine_state(game, {}, ModKind::ShroudForge);
    EXPECT_TRUE(state && state->runtime);
    return state && state->runtime ? *state->runtime : shroudforge::RuntimeReportStatus{};
  };
  shroudforge::RuntimeReportStatus as_read = read();
  EXPECT_EQ(as_read.status, "current");
  EXPECT_EQ(as_read.effects.size(), 1u);

  test::write_file(game / "quol/state/shroudforge.json",
                   "\xEF\xBB\xBF// adapter\n{\"runtime\": \"stopped\"}");
  const shroudforge::RuntimeReportStatus overridden = read();
  EXPECT_EQ(overridden.status, "stopped");
  EXPECT_EQ(overridden.message, std::string(kAdapterNotRunning));
  EXPECT_TRUE(overridden.effects.empty());

  // "hosted" is not one of the stopping modes. The first result comes back with its effects, which
  // shows that the override was applied to the result and never written to the runtime file.
  test::write_file(game / "quol/state/shroudforge.json", R"({"mode": "hosted"})");
  EXPECT_EQ(read(), as_read);
}

}  // namespace
}  // namespace quol::state
