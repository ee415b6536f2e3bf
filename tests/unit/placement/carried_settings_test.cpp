// Setting values that an update carries from the player's older ShroudForge or EML copy into the
// new one stay the player's: a later deactivation or uninstall keeps the copy that holds them
// (with the reason a copy whose values the player changed gets), switches keep its receipt in step,
// an EML copy switched off in the profile stays switched off with them, and a copy whose values
// are the new version's own goes as before. Run as a player does: activations of a profile in a
// game folder with Quol installed and ShroudForge hosted by Quol.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "host/clock.hpp"
#include "manage/formats/json_compare.hpp"
#include "manage/install/transaction.hpp"
#include "manage/install/uninstall.hpp"
#include "manage/placement/placed_switch.hpp"
#include "manage/placement/receipts.hpp"
#include "manage/placement/removal.hpp"
#include "manage/profiles/activation.hpp"
#include "manage/profiles/reapply.hpp"
#include "manage/profiles/store.hpp"
#include "support/install_folder.hpp"
#include "support/library_items.hpp"
#include "support/runtime_bundle.hpp"
#include "support/temp_dir.hpp"

namespace quol::carried_settings_test {
namespace {

namespace stdfs = std::filesystem;
using Files = std::map<std::string, std::string>;

constexpr host::clock::Instant kNow{1767225600, 0};  // 2026-01-01T00:00:00Z

constexpr std::string_view kShroudForgeReason =
    "ShroudForge settings changed, or an older receipt cannot prove they are unchanged";
constexpr std::string_view kEmlReason =
    "its ShroudForge settings (extended.mod.json) were changed since Quol placed it (values set "
    "in the game, or an edit)";

// A package of `kind` (ShroudForge, or EML run by ShroudForge) whose one setting `key` starts
// at 3 in every version.
Files package(ModKind kind, const std::string& id, const std::string& key,
              const std::string& version) {
  const std::string launcher = kind == ModKind::Eml ? "\"launcher\": \"EML\",\n  " : "";
  return {{"mod.json",
           fmt::format(R"({{"id": "{}", "name": "N", "version": "{}"}})", id, version)},
          {"extended.mod.json",
           fmt::format("{{\n  \"schemaVersion\": 1,\n  {}\"enabled\": true,\n  \"settings\": "
                       "{{\"{}\": {{\"label\": \"L\", \"value\": 3}}}}\n}}\n",
                       launcher, key)},
          {"mod.lua", fmt::format("code of {} {}", id, version)}};
}

// A client folder with Quol installed, ShroudForge hosted by it, and the data folder's profile
// "p"; the clock stands still.
struct World {
  test::InstallFolder f;
  host::clock::FixedClock clock{kNow};

  World() {
    f.game.id = "g";
    f.game.platform = Platform::Windows;
    test::BundleSpec runtime{
        .config = {"quol/quol.json"},
        .files = {{"core", "dinput8.dll", test::quol_proxy_dll("1.0.0")},
                  {"core", "quol/core.dll", "core"},
                  {"core", "quol/quol.json", "{}"},
                  {"core", "quol/plugins/quol-shroudforge.dll", "hosts ShroudForge"},
                  {"core", "quol/plugins/shroudforge/shroudforge-runtime.dll", "ShroudForge"}}};
    const stdfs::path bundle = test::build_runtime_bundle(f.dir / "bundle", runtime);
    auto installed = install::install_bundle_core(f.data, f.game, bundle, {}, f.progress);
    EXPECT_TRUE(installed) << installed.error().message;
    EXPECT_TRUE(profile::create_profile(f.data, "P", std::nullopt));
  }

  test::StoredItem item(ModKind kind, const std::string& id, const std::string& key,
                        const std::string& version) {
    return test::put_library_item(f.data, kind, id, version, package(kind, id, key, version));
  }

  // The profile holds `mods`, and nothing else.
  void profile_of(std::initializer_list<std::pair<ModKind, ProfileMod>> mods) {
    Profile p = profile::load_profile(f.data, "p").value();
    p.mods = {};
    for (const auto& [kind, mod] : mods)
      p.mods.of(kind).push_back(mod);
    ASSERT_TRUE(profile::save_profile(f.data, p));
  }

  std::vector<RetainedPlacement> activate() {
    auto activation = profile::activate_profile(f.data, "p", f.game);
    EXPECT_TRUE(activation) << activation.error().message;
    return activation ? activation->retained : std::vector<RetainedPlacement>{};
  }

  records::Placement receipt_of(const stdfs::path& copy) const {
    const records::PlacementList receipts = engine_mods::read_placements(f.game_folder).value();
    for (const records::Placement& receipt : receipts) {
      if (receipt.path == copy)
        return receipt;
    }
    ADD_FAILURE() << "no receipt for " << copy;
    return {};
  }
};

// The value of the setting `key` in the copy's extended.mod.json.
std::optional<json::Value> setting_value(const stdfs::path& copy, const std::string& key) {
  const auto view = engine_mods::settings_view(test::read_file(copy / "extended.mod.json"),
                                               engine_mods::SettingValues::With);
  if (!view || !view->contains(key))
    return std::nullopt;
  const json::Value* value = view->at(key).find("value");
  return value ? std::optional(*value) : std::nullopt;
}

bool holds_value(const stdfs::path& copy, const std::string& key, int value) {
  const std::optional<json::Value> now = setting_value(copy, key);
  return now && json::same_data(*now, json::Value(value));
}

// Sets the setting `key` of a placed copy to 5, as the game does.
void change_setting(const stdfs::path& copy, const std::string& key) {
  std::string text = test::read_file(copy / "extended.mod.json");
  const std::string from = fmt::format("\"{}\": {{\"label\": \"L\", \"value\": 3}}", key);
  const std::size_t at = text.find(from);
  ASSERT_NE(at, std::string::npos) << text;
  text.replace(at, from.size(), fmt::format("\"{}\": {{\"label\": \"L\", \"value\": 5}}", key));
  test::write_file(copy / "extended.mod.json", text);
}

enum class End { Deactivation, Uninstall };

TEST(CarriedSettings, AnUpdatedCopyKeepsThePlayersValuesUntilTheyGoWithIt) {
  const struct Row {
    const char* what;
    ModKind kind;
    bool changed;     // the game changed the setting in the 1.0.0 copy
    bool off_and_on;  // after the update the profile switches the mod off, then on again
    End end;
  } rows[] = {
      {"ShroudForge, deactivated", ModKind::ShroudForge, true, false, End::Deactivation},
      {"ShroudForge, uninstalled", ModKind::ShroudForge, true, false, End::Uninstall},
      {"EML, deactivated", ModKind::Eml, true, false, End::Deactivation},
      {"EML, uninstalled", ModKind::Eml, true, false, End::Uninstall},
      {"ShroudForge switched off and on", ModKind::ShroudForge, true, true, End::Deactivation},
      {"EML switched off and on", ModKind::Eml, true, true, End::Deactivation},
      {"ShroudForge with the version's own value", ModKind::ShroudForge, false, false,
       End::Deactivation},
      {"EML with the version's own value", ModKind::Eml, false, false, End::Uninstall},
  };
  for (const Row& row : rows) {
    SCOPED_TRACE(row.what);
    World w;
    const bool eml = row.kind == ModKind::Eml;
    const std::string id = eml ? "ee" : "sf";
    const std::string key = eml ? "k" : "n";
    const stdfs::path copy = w.f.game_folder / "mods" / id;
    // An EML mod runs in ShroudForge hosted by Quol, which a profile's enabled ShroudForge mod
    // asks for.
    const test::StoredItem host = w.item(ModKind::ShroudForge, "host", "h", "1.0.0");
    const test::StoredItem one = w.item(row.kind, id, key, "1.0.0");
    const test::StoredItem two = w.item(row.kind, id, key, "2.0.0");
    auto want = [&](const test::StoredItem& item, bool enabled) {
      if (eml)
        w.profile_of({{ModKind::ShroudForge, host.mod()}, {row.kind, item.mod(enabled)}});
      else
        w.profile_of({{row.kind, item.mod(enabled)}});
    };
    want(one, true);
    w.activate();
    ASSERT_TRUE(holds_value(copy, key, 3));
    if (row.changed)
      change_setting(copy, key);

    want(two, true);
    EXPECT_EQ(w.activate(), std::vector<RetainedPlacement>{});
    ASSERT_EQ(engine_mods::read_marker(copy).value_or(records::Marker{}).version, "2.0.0");
    ASSERT_TRUE(holds_value(copy, key, row.changed ? 5 : 3));
    // The receipt is in step with the copy: it holds the text the update wrote.
    EXPECT_EQ(w.receipt_of(copy).extension, test::read_file(copy / "extended.mod.json"));

    if (row.off_and_on) {
      want(two, false);
      const std::vector<RetainedPlacement> off = w.activate();
      // A ShroudForge mod is switched off in place; an EML copy the profile no longer runs is
      // kept, switched off, for the player's values it holds.
      ASSERT_TRUE(stdfs::exists(copy));
      EXPECT_NE(test::read_file(copy / "extended.mod.json").find("\"enabled\": false"),
                std::string::npos);
      EXPECT_TRUE(holds_value(copy, key, 5));
      if (eml) {
        ASSERT_EQ(off.size(), 1u);
        EXPECT_EQ(off[0].path, copy);
        EXPECT_TRUE(off[0].reason.starts_with(kEmlReason)) << off[0].reason;
      }
      EXPECT_EQ(w.receipt_of(copy).extension, test::read_file(copy / "extended.mod.json"));
      want(two, true);
      w.activate();
      EXPECT_NE(test::read_file(copy / "extended.mod.json").find("\"enabled\": true"),
                std::string::npos);
      EXPECT_EQ(w.receipt_of(copy).extension, test::read_file(copy / "extended.mod.json"));
    }

    std::vector<RetainedPlacement> retained;
    if (row.end == End::Deactivation) {
      auto outcome = profile::deactivate_profile(w.f.data, w.f.game);
      ASSERT_TRUE(outcome) << outcome.error().message;
      retained = outcome->retained;
    } else {
      auto outcome = install::uninstall(w.f.data, w.f.game, w.f.progress,
                                        engine_mods::remove_engine_placements);
      ASSERT_TRUE(outcome) << outcome.error().message;
      retained = outcome->placements.retained;
    }
    if (!row.changed) {
      EXPECT_FALSE(stdfs::exists(copy));
      EXPECT_EQ(retained, std::vector<RetainedPlacement>{});
      continue;
    }
    EXPECT_TRUE(holds_value(copy, key, 5));
    ASSERT_EQ(retained.size(), 1u);
    EXPECT_EQ(retained[0].path, copy);
    EXPECT_EQ(retained[0].reason, eml ? kEmlReason : kShroudForgeReason);
  }
}

}  // namespace
}  // namespace quol::carried_settings_test
