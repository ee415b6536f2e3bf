/*
 * Checks how the profile active in a game folder is reported, and which of a profile's mods ask
 * for a newer Quol build than the installed runtime. Tests work on real files under a temporary
 * folder: the fixture writes library items and a stored runtime bundle, and the functions under
 * test read them back. The first three tests take ownership, the runtime's build and the mod
 * comparison separately; the last runs the summary from a saved profile and an install receipt.
 */
#include "manage/profiles/active_status.hpp"

#include <gtest/gtest.h>

#include <fmt/format.h>

#include "manage/bundle/store.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/profiles/activation_record.hpp"
#include "manage/profiles/store.hpp"
#include "support/runtime_bundle.hpp"
#include "support/temp_dir.hpp"

namespace quol::profile::active_status_test {
namespace {

namespace stdfs = std::filesystem;
using manifest::QuolBuild;

// `root` must stay declared before `data`, whose initializer uses it.
struct Fixture {
  test::TempDir root;
  stdfs::path data = root / "data";
  int made = 0;

  // A Quol mod item written straight into the library, its manifest with `members` added.
  ProfileMod quol_item(const std::string& id, std::string_view members, bool enabled = true) {
    // The counter gives each item its own 64-digit hash: the first ends its prefix with 00000001,
    // followed by 56 zeros.
    const std::string hash = "qdh1:" + fmt::format("{:08x}", ++made) + std::string(56, '0');
    const stdfs::path folder = hash::library_item_dir(data, "quol", id, "1.0.0", hash).value();
    // `members` lands right after the apiVersion value, so it must be empty or start with a comma.
    test::write_file(folder / "quol.mod.json",
                     fmt::format(R"({{"id": "{}", "version": "1.0.0", "apiVersion": "0.2"{}}})",
                                 id, members));
    return ProfileMod{id, "1.0.0", hash, enabled};
  }

  // A bundle stored in the runtime store; its version and manifest time.
  std::pair<std::string, std::string> stored_runtime() {
    test::BundleSpec spec;
    spec.files = {{"core", "quol/quol-core.dll", "core"}};
    test::build_runtime_bundle(root.path(), spec, data / "runtime");
    const StoredRuntime stored = bundle::list_stored_runtimes(data).value().at(0);
    return {stored.version, bundle::load_bundle_manifest(stored.path).value().created.value()};
  }
};

std::string build(std::string_view version, std::string_view created = "") {
  // Without a time the "created" key is left out altogether, not written as an empty string.
  return created.empty() ? fmt::format(R"(, "quolBuild": {{"version": "{}"}})", version)
                         : fmt::format(R"(, "quolBuild": {{"version": "{}", "created": "{}"}})",
                                       version, created);
}

TEST(ActiveStatus, ProfileFileOfTheFolder) {
  Fixture f;
  GameInstall install;
  install.id = "game-1";
  install.path = f.root / "game";
  install.prefix = f.root / "pfx";
  stdfs::create_directories(f.root / "pfx/dosdevices");
  // In a Wine prefix this link maps drive Z: to the Unix root.
  stdfs::create_directory_symlink("/", f.root / "pfx/dosdevices/z:");
  create_profile(f.data, "P", std::nullopt).value();

  // The game folder does not exist yet: that is a successful answer, not an error.
  EXPECT_EQ(active_profile_status(f.data, install).value(), ActiveProfileStatus(NoProfileFile{}));

  // A file naming no data folder, without an activation record: this data folder's.
  ProfileFile file;
  file.id = "p";
  file.fingerprint = "qms1:f";
  ASSERT_TRUE(util::write_profile_file_json(install.path / "quol/profile.json", file));
  EXPECT_EQ(active_profile_status(f.data, install).value(), ActiveProfileStatus(ActiveHere{"p"}));

  // A record of another generation disowns it; so does a file naming another data folder.
  const Activation record{"game-1", "p", 9, PathMode::Z, "/g/quol/profile.json", 0, "qms1:f", "t"};
  // The id and fingerprint equal the file's, so neither can be what disowns it.
  ASSERT_TRUE(util::write_activation_json(activation_record_path(f.data, install).value(), record));
  EXPECT_EQ(active_profile_status(f.data, install).value(),
            ActiveProfileStatus(ActiveElsewhere{"p", std::nullopt}));
  // The expected data folder is this path without its trailing profiles/p/config.
  file.config_dir = (f.root / "other/profiles/p/config").string();
  ASSERT_TRUE(util::write_profile_file_json(install.path / "quol/profile.json", file));
  EXPECT_EQ(active_profile_status(f.data, install).value(),
            ActiveProfileStatus(ActiveElsewhere{"p", f.root / "other"}));

  // A damaged file is the reader's error.
  test::write_file(install.path / "quol/profile.json", "{");
  EXPECT_FALSE(active_profile_status(f.data, install));
}

TEST(ActiveStatus, RuntimeBuildTimedByTheStoredManifest) {
  Fixture f;
  InstallReceipt receipt;
  receipt.runtime.version = "0.9.0+20240101.abc";
  // Not in the store: the version alone.
  EXPECT_EQ(runtime_quol_version(f.data, receipt), (QuolBuild{"0.9.0+20240101.abc", std::nullopt}));
  const auto [version, created] = f.stored_runtime();
  // Twenty characters is the length of a UTC time to the second, such as 2024-03-01T10:00:00Z.
  EXPECT_EQ(created.size(), 20u);
  receipt.runtime.version = version;
  EXPECT_EQ(runtime_quol_version(f.data, receipt), (QuolBuild{version, created}));
  receipt.runtime.version = "not a version";
  EXPECT_EQ(runtime_quol_version(f.data, receipt), std::nullopt);
}

TEST(ActiveStatus, ModsNeedingANewerRuntime) {
  Fixture f;
  const QuolBuild runtime{"0.5.0+20240301.abc", "2024-03-01T10:00:00Z"};
  Profile profile;
  ProfileMod missing{"gone", "1.0.0", "qdh1:" + std::string(64, 'f'), true};
  // The version decides first: 0.6.0 is listed despite its earlier date suffix, 0.4.0 is not
  // despite its later one. At equal versions the created time decides, here by one second either
  // way. Items that are disabled, absent from the library, without a build or with a broken
  // manifest are passed over, and "last" shows that the walk goes on after them.
  profile.mods.quol = {
      f.quol_item("newer", build("0.6.0+20240101.x")),
      f.quol_item("older", build("0.4.0+20240901.x")),
      f.quol_item("same-later", build("0.5.0+20240301.abc", "2024-03-01T10:00:01Z")),
      f.quol_item("same-earlier", build("0.5.0+20240301.abc", "2024-03-01T09:59:59Z")),
      f.quol_item("no-build", ""),
      f.quol_item("newer-off", build("0.7.0"), false),
      missing,
      f.quol_item("broken", R"(, "side": 7)" + build("0.8.0")),
      f.quol_item("last", build("1.0.0")),
  };
  EXPECT_EQ(mods_needing_newer_quol(f.data, profile, runtime),
            (std::vector<std::string>{"newer", "same-later", "last"}));
}

TEST(ActiveStatus, SummaryOfTheActiveProfile) {
  Fixture f;
  Profile profile = create_profile(f.data, "P", std::nullopt).value();
  profile.mods.quol = {f.quol_item("needs-more", build("99.0.0")), f.quol_item("fine", build("0.0.1"))};
  // The summary gets only an id, so mods set on the in-memory profile count only once saved.
  save_profile(f.data, profile).value();
  InstallReceipt receipt;
  receipt.runtime.version = f.stored_runtime().first;

  const std::vector<std::string> needing{"needs-more"};
  EXPECT_EQ(active_profile_summary(f.data, receipt, "p"), needing);
  struct Case {
    std::optional<InstallReceipt> receipt;
    std::optional<std::string> id;
  };
  InstallReceipt unversioned = receipt;
  unversioned.runtime.version = "x";
  // In turn: no receipt, no active id, an id with no profile, an id that is a path, and a runtime
  // version that cannot be parsed. Each yields an empty list.
  for (const Case& c : {Case{std::nullopt, "p"}, Case{receipt, std::nullopt},
                        Case{receipt, "absent"}, Case{receipt, "../p"}, Case{unversioned, "p"}})
    EXPECT_TRUE(active_profile_summary(f.data, c.receipt, c.id).empty()) << c.id.value_or("-");
}

}  // namespace
}  // namespace quol::profile::active_status_test
