/*
 * Checks how a ShroudForge install is found in a game folder, how its configured mods and state
 * folders are turned into host paths, and how its runtime report is read and judged. The tests
 * write real files into a temporary game folder, call the engine and compare the results.
 * Detection and mods_folder fall back quietly on bad input, while the runtime status carries the
 * problem as a status and a message. Several tests change the same folder step by step, so each
 * step relies on what the one before left behind.
 */
#include "manage/engines/shroudforge_install.hpp"

#include <sys/stat.h>

#include <string>

#include <gtest/gtest.h>

#include "host/clock.hpp"
#include "host/fs.hpp"
#include "support/pe_build.hpp"
#include "support/temp_dir.hpp"

namespace quol::shroudforge {
namespace {

namespace stdfs = std::filesystem;

TEST(ShroudForgeInstall, Detection) {
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  stdfs::create_directories(game / "shroudforge/shroudforge-runtime.dll");  // a folder
  EXPECT_EQ(detect_install(game), std::nullopt);

  // The path is an empty folder, so a plain remove frees the name for the real file.
  stdfs::remove(game / "shroudforge/shroudforge-runtime.dll");
  test::write_file(game / "shroudforge/shroudforge-runtime.dll", "");
  // The version is a number here, not a text, so the install is still detected but reports no
  // version.
  test::write_file(game / "shroudforge/version.json", R"({"version": 3})");
  test::PeSpec loader;
  // winmm.dll counts as a proxy because it is a readable DLL with this export; the mere file name
  // is not enough, as dbghelp.dll with plain text shows.
  loader.exports = {"ShroudforgeSetDinput8Provider"};
  test::write_file(game / "winmm.dll", test::build_pe(loader).bytes);
  test::write_file(game / "dbghelp.dll", "not a DLL");
  const auto install = detect_install(game);
  // Stops here when nothing was detected, since the lines below dereference the optional.
  ASSERT_TRUE(install);
  EXPECT_EQ(install->version, std::nullopt);
  EXPECT_EQ(install->mods_folder, game / "mods");
  EXPECT_TRUE(install->winmm_proxy);
  EXPECT_FALSE(install->dbghelp_proxy);
  EXPECT_FALSE(install->kfc_runtime);

  test::write_file(game / "shroudforge/version.json", R"({"version": "0.9.1"})");
  test::write_file(game / "shroudforge/kfc-runtime.dll", "");
  EXPECT_EQ(detect_install(game)->version, "0.9.1");
  EXPECT_TRUE(detect_install(game)->kfc_runtime);
}

TEST(ShroudForgeInstall, ModsFolderFromTheConfiguration) {
  test::TempDir dir;
  // The last two folder names matter: C:\Games\Enshrouded\SFMods contains Games\Enshrouded, so the
  // rest, SFMods, is placed below this folder.
  const stdfs::path game = dir / "Games/Enshrouded";
  // An absolute host path is taken as it stands only in the case where it exists, so the folder is
  // made first.
  stdfs::create_directories(dir / "elsewhere");
  // Values that give no usable folder fall back to game/mods. For the relative case the JSON text
  // holds " sub\mods " once its escape is read; the spaces are trimmed and the backslash becomes a
  // separator, which gives game/sub/mods. The drive path D:\enshrouded\mods shows that the game
  // folder's name is matched without regard to case.
  struct Case {
    const char* what;
    std::string config;  // empty: no file
    stdfs::path folder;
  } cases[] = {
      {"no configuration", "", game / "mods"},
      {"not JSON", "{", game / "mods"},
      {"spaces only", R"({"paths": {"mods": "   "}})", game / "mods"},
      {"a number", R"({"paths": {"mods": 5}})", game / "mods"},
      {"null", R"({"paths": {"mods": null}})", game / "mods"},
      {"relative with backslashes", R"({"paths": {"mods": " sub\\mods "}})", game / "sub/mods"},
      {"an existing host folder", R"({"paths": {"mods": ")" + (dir / "elsewhere").string() + "\"}}",
       dir / "elsewhere"},
      {"a drive path ending in the game folder",
       R"({"paths": {"mods": "C:\\Games\\Enshrouded\\SFMods"}})", game / "SFMods"},
      {"a drive path sharing the last folder name",
       R"({"paths": {"mods": "D:\\enshrouded\\mods"}})", game / "mods"},
      {"a verbatim drive path", R"({"paths": {"mods": "\\\\?\\C:\\Games\\Enshrouded\\x"}})",
       game / "x"},
      {"a drive path elsewhere", R"({"paths": {"mods": "Z:\\home\\user\\mods"}})", game / "mods"},
  };
  for (const Case& c : cases) {
    // Starts each case without the configuration of the one before; otherwise the case with no
    // file would read a stale one.
    stdfs::remove_all(game);
    stdfs::create_directories(game);
    if (!c.config.empty())
      test::write_file(game / "shroudforge/config/modloader-config.json", c.config);
    EXPECT_EQ(mods_folder(game), c.folder) << c.what;
  }
  // mods_folder hides a path that cannot be mapped behind its default, so the resolver is asked
  // directly to show that it gives nothing.
  EXPECT_EQ(resolve_configured_folder(game, "Z:\\home\\user\\mods"), std::nullopt);
  // A network path is not mapped even though it contains the game folder's name.
  EXPECT_EQ(resolve_configured_folder(game, "\\\\?\\UNC\\server\\Enshrouded\\m"), std::nullopt);
}

TEST(ShroudForgeInstall, ReportFiles) {
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  const stdfs::path report = game / "shroudforge/state.json";
  std::string text = R"({"a": 1})";
  // The object takes 8 bytes, so 2,097,144 spaces bring the file to exactly 2,097,152 bytes, the
  // largest size accepted.
  text.append(2 * 1024 * 1024 - text.size(), ' ');
  test::write_file(report, text);
  EXPECT_TRUE(read_report_json(game, report));
  // One byte over the limit is refused because of its size, although the content is still valid
  // JSON.
  test::write_file(report, text + " ");
  EXPECT_EQ(read_report_json(game, report),
            std::unexpected(std::string("ShroudForge report exceeds 2 MiB")));
  // Reports are read strictly: a comment that the lenient package reader takes is an error here.
  test::write_file(report, "// c\n{}");
  EXPECT_EQ(read_report_json(game, report),
            std::unexpected(std::string("ShroudForge report or configuration is not valid JSON")));
  stdfs::remove(report);
  // A missing report is a success that holds no value, so callers can tell it from a report that
  // could not be read.
  const auto missing = read_report_json(game, report);
  ASSERT_TRUE(missing);
  EXPECT_EQ(*missing, std::nullopt);
  stdfs::create_directories(report);
  EXPECT_EQ(read_report_json(game, report),
            std::unexpected(std::string("ShroudForge report must be a regular file")));
  stdfs::remove(report);
  test::write_file(dir / "elsewhere.json", "{}");
  // The link's target holds valid JSON, so the refusal comes from the link itself and not from the
  // content.
  ASSERT_TRUE(host::fs::symlink(dir / "elsewhere.json", report));
  EXPECT_EQ(read_report_json(game, report),
            std::unexpected(report.string() + ": symlinks are not allowed"));
}

TEST(ShroudForgeInstall, RuntimeReportStatus) {
  // Fixes the present at 1,000,000 seconds, so an updatedAt of 999990 is 10 seconds old and counts
  // as current.
  const host::clock::FixedClock clock({1'000'000, 0});
  const auto report = [](std::string runtime) { return R"({"runtime": )" + runtime + "}"; };
  // Builds a report that is valid apart from its time, so that only the age decides the status.
  const auto running_at = [&](std::int64_t at) {
    return report(R"({"running": true, "active": [], "updatedAt": )" + std::to_string(at) + "}");
  };
  const std::string stale = "ShroudForge runtime report is stale; current mod effects are unknown";
  const std::string bad_fields = "ShroudForge runtime report has invalid or missing fields";
  // A running report is current from 30 seconds in the past to 5 seconds in the future. A stopped
  // one is not judged by age: updatedAt 5 still gives stopped. The fields are checked before that,
  // so a stopped report with a broken active effect is invalid.
  struct Case {
    const char* what;
    std::string state;  // empty: no report
    std::string status;
    std::optional<std::string> message;
    // Expected effects are sorted by id, not in the order of active. In the last case b is "on" in
    // effects but has an entry in errors, which wins; z is listed for its error though it is not
    // active; "gone" is not active, so its malformed value of 5 is ignored.
    std::vector<RuntimeEffect> effects = {};
  } cases[] = {
      {"no report", "", "unavailable", "No ShroudForge runtime report yet"},
      {"30 seconds old", running_at(1'000'000 - 30), "current", std::nullopt},
      {"31 seconds old", running_at(1'000'000 - 31), "stale", stale},
      {"5 seconds ahead", running_at(1'000'000 + 5), "current", std::nullopt},
      {"6 seconds ahead", running_at(1'000'000 + 6), "stale", stale},
      {"updated at 0", running_at(0), "stale", stale},
      {"stopped", report(R"({"running": false, "active": [], "updatedAt": 5})"), "stopped",
       "ShroudForge runtime is stopped; previous mod effects are not current"},
      {"stopped with an active effect without state",
       report(R"({"running": false, "active": ["a"], "updatedAt": 5, "effects": {"a": {}}})"),
       "invalid", bad_fields},
      {"a fractional updatedAt", report(R"({"running": true, "active": [], "updatedAt": 5.5})"),
       "invalid", bad_fields},
      {"null effects",
       report(R"({"running": true, "active": [], "updatedAt": 999990, "effects": null})"),
       "invalid", bad_fields},
      {"a null detail",
       report(
           R"({"running": true, "active": ["a"], "updatedAt": 999990, "effects": {"a": {"state": "on", "detail": null}}})"),
       "invalid", bad_fields},
      {"effects and errors",
       report(R"({"running": true, "active": ["b", "a", "c"], "updatedAt": 999990,
                  "effects": {"c": {"state": "on", "detail": "x"}, "a": {"state": "off"},
                              "b": {"state": "on"}, "gone": 5},
                  "errors": {"b": "failed", "z": "not active"}})"),
       "current",
       std::nullopt,
       {{"a", "off", ""},
        {"b", "error", "failed"},
        {"c", "on", "x"},
        {"z", "error", "not active"}}},
  };
  for (const Case& c : cases) {
    test::TempDir dir;
    const stdfs::path game = dir / "game";
    stdfs::create_directories(game);
    if (!c.state.empty())
      test::write_file(game / "shroudforge/state.json", c.state);
    const RuntimeReportStatus status = runtime_report_status(game);
    EXPECT_EQ(status.status, c.status) << c.what;
    EXPECT_EQ(status.message, c.message) << c.what;
    EXPECT_EQ(status.effects, c.effects) << c.what;
    // The path is filled in for every case, even when there is no report to read.
    EXPECT_EQ(status.path, (game / "shroudforge/state.json").string()) << c.what;
  }
}

TEST(ShroudForgeInstall, ConfiguredStateFolder) {
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  // No case writes a state.json, so a folder that is accepted ends in the "no report yet" message.
  // When the configured folder cannot be used, the path shown stays at the default but the message
  // names the configuration problem. The climbing path is shown unnormalised, with its ".." kept,
  // and is refused.
  struct Case {
    const char* what;
    std::string config;
    stdfs::path path;
    std::string message;
  } cases[] = {
      {"a relative state folder", R"({"paths": {"state": "sfstate"}})", game / "sfstate/state.json",
       "No ShroudForge runtime report yet"},
      {"a blank state folder", R"({"paths": {"state": " "}})", game / "shroudforge/state.json",
       "No ShroudForge runtime report yet"},
      {"a state folder elsewhere", R"({"paths": {"state": "Z:\\x\\y"}})",
       game / "shroudforge/state.json",
       "Configured ShroudForge state path is not accessible on this system"},
      {"a state that is no text", R"({"paths": {"state": 1}})", game / "shroudforge/state.json",
       "ShroudForge paths.state must be a folder path"},
      {"a configuration that is not JSON", "{", game / "shroudforge/state.json",
       "ShroudForge report or configuration is not valid JSON"},
      {"a state folder climbing out", R"({"paths": {"state": "..\\up"}})",
       game / "../up/state.json",
       (game / "../up/state.json").string() + ": parent traversal is not allowed"},
  };
  for (const Case& c : cases) {
    // Clears the whole game folder; writing the configuration afterwards brings back the folders
    // it needs.
    stdfs::remove_all(game);
    test::write_file(game / "shroudforge/config/modloader-config.json", c.config);
    const RuntimeReportStatus status = runtime_report_status(game);
    EXPECT_EQ(status.path, c.path.string()) << c.what;
    EXPECT_EQ(status.message, c.message) << c.what;
  }
}

// A FIFO in place of one of ShroudForge's files is refused at once: nothing waits for a writer.
TEST(ShroudForgeInstall, FifosAreNeverWaitedOn) {
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  // An ASSERT returns from the function it stands in, here just the lambda, so a failed mkfifo is
  // reported but does not end the test.
  const auto fifo = [](const stdfs::path& path) {
    stdfs::create_directories(path.parent_path());
    ASSERT_EQ(::mkfifo(path.c_str(), 0644), 0) << path;
  };
  fifo(game / "shroudforge/shroudforge-runtime.dll");
  // The same FIFO meets two policies: mods_folder falls back to its default, while the runtime
  // status reports it as invalid.
  fifo(game / "shroudforge/config/modloader-config.json");
  EXPECT_EQ(detect_install(game), std::nullopt);
  EXPECT_EQ(mods_folder(game), game / "mods");
  RuntimeReportStatus status = runtime_report_status(game);
  EXPECT_EQ(status.status, "invalid");
  EXPECT_EQ(status.message, "ShroudForge report must be a regular file");

  // mkfifo fails on a name that exists, and detection needs a regular runtime DLL before it looks
  // at the version and the proxies. So the first FIFOs are cleared and a real file is put in
  // place.
  stdfs::remove(game / "shroudforge/config/modloader-config.json");
  stdfs::remove(game / "shroudforge/shroudforge-runtime.dll");
  test::write_file(game / "shroudforge/shroudforge-runtime.dll", "");
  fifo(game / "shroudforge/version.json");
  fifo(game / "winmm.dll");
  fifo(game / "shroudforge/state.json");
  const auto install = detect_install(game);
  ASSERT_TRUE(install);
  EXPECT_EQ(install->version, std::nullopt);
  EXPECT_FALSE(install->winmm_proxy);
  // With the configuration gone, the same message now comes from state.json itself.
  status = runtime_report_status(game);
  EXPECT_EQ(status.status, "invalid");
  EXPECT_EQ(status.message, "ShroudForge report must be a regular file");
}

}  // namespace
}  // namespace quol::shroudforge
