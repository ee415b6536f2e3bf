#include "manage/state/engine_state.hpp"

#include <gtest/gtest.h>

#include "manage/formats/json_read.hpp"

namespace quol::state {
namespace {

json::Value parsed(std::string_view text) {
  auto value = json::parse(text);
  EXPECT_TRUE(value) << text;
  return value ? *value : json::Value();
}

TEST(EngineStateFile, OnePerPluginKind) {
  EXPECT_EQ(engine_state_file(ModKind::Emf), (EngineStateFile{"emf.json", "quol-emf"}));
  EXPECT_EQ(engine_state_file(ModKind::ShroudForge),
            (EngineStateFile{"shroudforge.json", "quol-shroudforge"}));
  EXPECT_EQ(engine_state_file(ModKind::Ember), (EngineStateFile{"ember.json", "quol-ember"}));
  for (ModKind kind : {ModKind::Quol, ModKind::Native, ModKind::Plugin, ModKind::Xhl})
    EXPECT_EQ(engine_state_file(kind), std::nullopt);
  for (ModKind kind : {ModKind::Eml, ModKind::Set, ModKind::GreenEye, ModKind::Flame,
                       ModKind::Shroudtopia, ModKind::Enshwick, ModKind::ShroudLink}) {
    auto file = engine_state_file(kind);
    ASSERT_TRUE(file);
    EXPECT_EQ("quol-" + std::string(file->file.substr(0, file->file.size() - 5)), file->plugin);
  }
}

TEST(EngineModRows, KeysInTheirOrder) {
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
  std::size_t position = 0;
  while (auto row = next_engine_mod_row(*mods.as_array(), position))
    rows.push_back(std::move(*row));
  EXPECT_EQ(rows, expected);
  EXPECT_EQ(next_engine_mod_row(*mods.as_array(), position), std::nullopt);
  std::size_t start = 0;
  EXPECT_EQ(next_engine_mod_row({}, start), std::nullopt);
}

TEST(ShroudForgeRuntime, AdapterOverride) {
  shroudforge::RuntimeReportStatus current;
  current.status = "current";
  current.path = "shroudforge/runtime.json";
  current.effects = {{"mod-a", "active", ""}};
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
    EXPECT_EQ(runtime_for_report(*c.report, file ? &*file : nullptr), *c.expected);
  }
}

}  // namespace
}  // namespace quol::state
