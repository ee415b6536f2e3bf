/*
 * Checks where activation records are stored for a game and how a game folder's profile file is
 * traced back to the data folder that owns it. Each test builds its own temporary tree with one
 * stored profile, then changes the in-memory profile file and the records on disk before asking
 * the question again. Ownership is settled from three sources: the config folder the file names,
 * the finished activation record and the pending one. The tables pair each combination with its
 * expected answer.
 */
#include "manage/profiles/activation_record.hpp"

#include <gtest/gtest.h>

#include "manage/profiles/store.hpp"
#include "support/temp_dir.hpp"

namespace quol::profile::activation_record_test {
namespace {

namespace stdfs = std::filesystem;

// Member order matters: data and other are built from root, so root has to be declared before
// them.
struct Fixture {
  test::TempDir root;
  stdfs::path data = root / "data";
  stdfs::path other = root / "other";
  GameInstall install;
  ProfileFile file;

  Fixture() {
    install.id = "game-1";
    install.path = root / "game";
    install.prefix = root / "pfx";
    stdfs::create_directories(root / "pfx/dosdevices");
    // Wine-style drive link: with z: pointing at /, a path such as Z:/tmp/x resolves to /tmp/x. No
    // other drive is linked, which is why the C: case finds no folder.
    stdfs::create_directory_symlink("/", root / "pfx/dosdevices/z:");
    create_profile(data, "P", std::nullopt).value();
    // The ownership rows are written against these values: a record matches with p, 4 and qms1:f,
    // and a pending activation must also carry the same written time.
    file.id = "p";
    file.generation = 4;
    file.fingerprint = "qms1:f";
    file.written = "2026-01-01T00:00:00Z";
  }

  // Only the three compared values vary. A failed ASSERT here leaves just this helper, so the
  // calling test would carry on without the record.
  void write_record(std::string_view profile_id, std::uint64_t generation,
                    std::string_view fingerprint) {
    Activation record{"game-1", std::string(profile_id), generation, PathMode::Z,
                      "/g/quol/profile.json", 0, std::string(fingerprint), "t"};
    ASSERT_TRUE(util::write_activation_json(activation_record_path(data, install).value(), record));
  }
  void write_pending(const PendingActivation& pending) {
    ASSERT_TRUE(util::write_pending_activation_json(pending_activation_path(data, install).value(),
                                                    pending));
  }
};

TEST(ActivationRecord, PathRefusesOutsideIds) {
  Fixture f;
  EXPECT_EQ(activation_record_path(f.data, f.install).value(), f.data / "installs/game-1.active.json");
  EXPECT_EQ(pending_activation_path(f.data, f.install).value(),
            f.data / "installs/game-1.active.pending.json");
  // Covers an empty id, a parent step, a separator and a plain dot; the last is refused although
  // it could not leave the folder.
  for (std::string id : {"", "../x", "a/b", "a.b"}) {
    f.install.id = id;
    EXPECT_FALSE(activation_record_path(f.data, f.install)) << id;
    EXPECT_FALSE(pending_activation_path(f.data, f.install)) << id;
  }
}

TEST(ActivationRecord, DataFolderNamedByAProfileFile) {
  Fixture f;
  // Absolute, so substr(1) below drops the leading slash: /tmp/x/data becomes
  // z:\tmp/x/data\profiles\p\config, a path with mixed separators.
  const std::string data = f.data.string();
  struct Case {
    std::optional<std::string> config_dir;
    std::optional<stdfs::path> folder;
  } cases[] = {
      {std::nullopt, std::nullopt},
      {"", std::nullopt},
      {"profiles/p/config", std::nullopt},  // relative: copy mode names no folder
      {data + "/profiles/p/config", f.data},
      {data + "/profiles/p/config/", f.data},
      {"Z:" + data + "/profiles/p/config", f.data},
      {"z:\\" + data.substr(1) + "\\profiles\\p\\config", f.data},
      {data + "/profiles/p/Config", std::nullopt},
      {data + "/profiles/q/config", std::nullopt},
      {data + "/Profiles/p/config", std::nullopt},
      {"/p/config", std::nullopt},
      {"//server/share/profiles/p/config", std::nullopt},
      {"C:/data/profiles/p/config", std::nullopt},  // no c: drive in the prefix
  };
  for (const Case& c : cases) {
    f.file.config_dir = c.config_dir;
    EXPECT_EQ(profile_file_data_folder(f.file, f.install), c.folder) << c.config_dir.value_or("-");
  }
}

TEST(ActivationRecord, OwnershipOfAProfileFile) {
  Fixture f;
  const std::string here = f.data.string() + "/profiles/p/config";
  const std::string elsewhere = f.other.string() + "/profiles/p/config";
  const std::string upper_case = f.root.path().string() + "/DATA/profiles/p/config";
  // The pending activation of a run stopped after (or before) it replaced the profile file.
  const PendingActivation matching{"p", 4, "qms1:f", "2026-01-01T00:00:00Z"};
  // Generation 5 against the file's 4: this pending activation names a file that was never put in
  // place, so it must not change the answer the record gives.
  const PendingActivation next{"p", 5, "qms1:f", "2026-01-01T00:00:01Z"};
  // Differs from the matching one only by a second in the written time, enough for the stale
  // record to decide.
  const PendingActivation other_time{"p", 4, "qms1:f", "2026-01-01T00:00:01Z"};
  struct Case {
    std::string what;
    std::optional<std::string> config_dir;
    std::optional<std::tuple<std::string, std::uint64_t, std::string>> record;
    bool belongs;
    std::optional<PendingActivation> pending = std::nullopt;
  } cases[] = {
      {"relative, no record", "profiles/p/config", std::nullopt, true},
      {"relative, matching record", "profiles/p/config", {{"p", 4, "qms1:f"}}, true},
      {"relative, other generation", "profiles/p/config", {{"p", 3, "qms1:f"}}, false},
      {"relative, other fingerprint", "profiles/p/config", {{"p", 4, ""}}, false},
      {"relative, other profile", "profiles/p/config", {{"q", 4, "qms1:f"}}, false},
      {"this data folder", here, {{"q", 1, ""}}, true},
      {"another data folder, no record", elsewhere, std::nullopt, false},
      {"another data folder, matching record", elsewhere, {{"p", 4, "qms1:f"}}, true},
      {"a data folder differing in case", upper_case, std::nullopt, false},
      {"relative, stale record, matching pending", "profiles/p/config", {{"p", 3, "qms1:f"}}, true,
       matching},
      {"relative, matching record, next pending", "profiles/p/config", {{"p", 4, "qms1:f"}}, true,
       next},
      {"relative, no record, matching pending", "profiles/p/config", std::nullopt, true, matching},
      {"relative, no record, pending of a file never written", "profiles/p/config", std::nullopt,
       true, next},
      {"relative, stale record, pending of another time", "profiles/p/config",
       {{"p", 3, "qms1:f"}}, false, other_time},
      {"another data folder, matching pending", elsewhere, std::nullopt, true, matching},
  };
  for (const Case& c : cases) {
    // Records and pending activations both live here, so clearing it keeps one row's files from
    // deciding the next.
    stdfs::remove_all(f.data / "installs");
    if (c.record)
      f.write_record(std::get<0>(*c.record), std::get<1>(*c.record), std::get<2>(*c.record));
    if (c.pending)
      f.write_pending(*c.pending);
    f.file.config_dir = c.config_dir;
    EXPECT_EQ(profile_file_belongs_here(f.data, f.install, f.file), c.belongs) << c.what;
  }
  stdfs::remove_all(f.data / "installs");

  // A record that cannot be read counts as none.
  f.file.config_dir = "profiles/p/config";
  // Generation 3 against 4 gives the refusal that the unreadable record then turns around.
  f.write_record("p", 3, "qms1:f");
  EXPECT_FALSE(profile_file_belongs_here(f.data, f.install, f.file));
  test::write_file(f.data / "installs/game-1.active.json", R"({"gameId": "game-1"})");
  EXPECT_TRUE(profile_file_belongs_here(f.data, f.install, f.file));

  // A profile that does not load here is never this data folder's.
  f.file.id = "q";
  // The path lies inside this data folder and the record is still unreadable, so only the absence
  // of a stored profile q can cause the refusal.
  f.file.config_dir = f.data.string() + "/profiles/q/config";
  EXPECT_FALSE(profile_file_belongs_here(f.data, f.install, f.file));
}

}  // namespace
}  // namespace quol::profile::activation_record_test
