// The `profile` commands as a user meets them: profiles created from names, library mods added by
// reference with one save, runs of both at once, and a profile shown with what would load on each
// side.
#include <gtest/gtest.h>

#include <fmt/format.h>

#include <algorithm>
#include <limits>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "manage/foundation/hash.hpp"
#include "support/cli_run.hpp"
#include "support/pe_build.hpp"
#include "support/shown_text.hpp"

namespace quol::profile_cli_test {
namespace {

namespace stdfs = std::filesystem;
using test::CliEnv;
using test::CliResult;

// The SHA-256 of no bytes: the fingerprint of a profile without enabled mods.
constexpr std::string_view kEmptySetFingerprint =
    "qms1:e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";

// Imports a generated Quol mod into the library; `extra` adds manifest members (the side is
// both unless it names one). Returns its content digest.
std::string import_quol_mod(const CliEnv& env, std::string_view id, std::string_view version,
                            std::string_view extra = R"(, "side": "both")") {
  // The folder carries id and version, so two versions of one mod can lie side by side, as those
  // of b do below.
  const stdfs::path folder = env.sandbox.path() / "mods" / fmt::format("{}-{}", id, version);
  // `extra` goes in right before the closing brace, so it has to start with a comma. It replaces
  // the default text as a whole, so a caller that wants the side in the manifest repeats it.
  test::write_file(folder / "quol.mod.json",
                   fmt::format(R"({{"id": "{}", "version": "{}", "apiVersion": "0.2", "name": "{}"{}}})",
                               id, version, id, extra));
  test::write_file(folder / "bin" / "Mod.dll", fmt::format("code of {} {}", id, version));
  CliResult imported = env.run({"library", "import", folder.string()});
  EXPECT_EQ(imported.exit_code, 0) << imported.err;
  // The digest is computed here from the source folder and not read from the import's output, so
  // comparing it with meta.json also checks the hash that quolctl stored.
  return hash::folder_content_digest(folder).value();
}

// The profile's meta.json.
std::string meta(const CliEnv& env, std::string_view id) {
  return test::read_file(env.data_dir / "profiles" / id / "meta.json");
}

// Starts one quolctl run per argument list, all before any is waited for, checks that every one
// succeeded and gives each run's standard output in `outs`.
void run_at_once(const CliEnv& env, const std::vector<std::vector<std::string>>& runs,
                 std::vector<std::string>& outs) {
  // The logs are named by the run's index and the next call uses the same names, so their texts
  // are copied into `outs` before the function returns.
  const stdfs::path logs = env.sandbox.path() / "runs";
  stdfs::create_directories(logs);
  const auto log = [&](std::size_t i, std::string_view stream) {
    return logs / fmt::format("{}.{}", i, stream);
  };
  std::vector<host::process::Child> children;
  for (std::size_t i = 0; i < runs.size(); ++i) {
    // ASSERT_TRUE returns from this function alone. That is why it fills `outs` instead of
    // returning a value, and why callers wrap it in ASSERT_NO_FATAL_FAILURE; without that they
    // would go on with missing outputs.
    auto child = env.start(runs[i], log(i, "out"), log(i, "err"));
    ASSERT_TRUE(child) << child.error().message;
    children.push_back(std::move(*child));
  }
  outs.clear();
  // Waiting goes by index and not by which run ends first, so outs[i] belongs to runs[i]. The
  // create test relies on that to tell which source a profile was copied from.
  for (std::size_t i = 0; i < children.size(); ++i) {
    auto status = children[i].wait();
    EXPECT_TRUE(status && status->success()) << runs[i].back() << ": " << test::read_file(log(i, "err"));
    outs.push_back(test::read_file(log(i, "out")));
  }
}

TEST(ProfileCreate, NewProfilesAndTheirIds) {
  CliEnv env;
  CliResult first = env.run({"profile", "create", "My Mods"});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  EXPECT_EQ(first.out, fmt::format("profile my-mods (My Mods) in {}\n",
                                   (env.data_dir / "profiles/my-mods").string()));
  EXPECT_EQ(first.err, "");
  const std::string written = meta(env, "my-mods");
  EXPECT_NE(written.find(R"("generation": 1,
  "notes": "",
  "mods": {
    "quol": [],
    "native": [],
    "plugin": [],
    "emf": [],
    "eml": [],
    "xhl": [],
    "shroudforge": [],
    "set": [],
    "greeneye": [],
    "flame": [],
    "shroudtopia": [],
    "enshwick": [],
    "shroudlink": [],
    "ember": []
  },
  "dropins": [],
  "dataDir": "shared",
  "server": null
}
)"),
            std::string::npos)
      << written;
  EXPECT_EQ(written.find("dropinsEngines"), std::string::npos);
  EXPECT_EQ(written.find("late"), std::string::npos);

  // The outer spaces are cut before the name is stored and made into an id, so both names give
  // my-mods. As that is taken, the second profile gets the suffix -2 and keeps the same shown
  // name.
  CliResult second = env.run({"profile", "create", "  My Mods  "});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(second.out, fmt::format("profile my-mods-2 (My Mods) in {}\n",
                                    (env.data_dir / "profiles/my-mods-2").string()));

  // Spaces alone are cut to an empty name. Nope fails on its capital letter before any lookup,
  // while nope is a well-formed id that no profile has; the two errors must stay apart.
  struct Case {
    std::vector<std::string> args;
    std::string err;
  } cases[] = {
      {{"profile", "create", "   "},
       "quolctl: error: a profile needs a name of at most 128 characters\n"},
      {{"profile", "create", "X", "--copy-from", "Nope"},
       "quolctl: error: not a profile id: \"Nope\" (a-z, 0-9, -; at most 48)\n"},
      {{"profile", "create", "X", "--copy-from", "nope"}, "quolctl: error: no profile nope\n"},
  };
  for (const Case& c : cases) {
    CliResult refused = env.run(c.args);
    EXPECT_EQ(refused.exit_code, 1) << c.args.back();
    EXPECT_EQ(refused.out, "") << c.args.back();
    EXPECT_EQ(refused.err, c.err) << c.args.back();
  }
  // The last two refused creates used the name X, so a folder made before the source was checked
  // would be left behind as x.
  EXPECT_FALSE(stdfs::exists(env.data_dir / "profiles/x"));
}

// Six creates of one name at once each get an id of their own, with the configuration of the
// profile each one copied.
TEST(ProfileCreate, RunsAtOnceEachGetTheirOwnId) {
  CliEnv env;
  constexpr int kRuns = 6;
  for (int i = 1; i <= kRuns; ++i) {
    ASSERT_EQ(env.run({"profile", "create", fmt::format("Source {}", i)}).exit_code, 0);
    test::write_file(env.data_dir / fmt::format("profiles/source-{}/config/from-{}.ini", i, i),
                     "x");
  }
  // Ten rounds give a race more chances to show, and a new name per round makes the six runs
  // compete again for the first free id.
  for (int round = 1; round <= 10; ++round) {
    SCOPED_TRACE(round);
    const std::string name = fmt::format("Race {}", round);
    std::vector<std::vector<std::string>> runs;
    for (int i = 1; i <= kRuns; ++i)
      runs.push_back({"profile", "create", name, "--copy-from", fmt::format("source-{}", i)});
    std::vector<std::string> outs;
    ASSERT_NO_FATAL_FAILURE(run_at_once(env, runs, outs));
    std::set<std::string> ids;
    for (std::size_t i = 0; i < outs.size(); ++i) {
      const std::string& out = outs[i];
      ASSERT_TRUE(out.starts_with("profile ")) << out;
      // "profile " is 8 characters long and the id ends at the next space: in "profile race-1
      // (Race 1) in" that space is at 14, which leaves the 6 characters race-1.
      const std::string id = out.substr(8, out.find(' ', 8) - 8);
      ids.insert(id);
      EXPECT_EQ(out, fmt::format("profile {} ({}) in {}\n", id, name,
                                 (env.data_dir / "profiles" / id).string()));
      std::set<std::string> config;
      for (const auto& entry : stdfs::directory_iterator(env.data_dir / "profiles" / id / "config"))
        config.insert(entry.path().filename().string());
      // Two runs that took the same folder would leave two files here, and a mixed-up copy would
      // show another number. The index counts from 0 and the sources from 1, hence i + 1.
      EXPECT_EQ(config, std::set<std::string>{fmt::format("from-{}.ini", i + 1)}) << id;
      const std::string stored = meta(env, id);
      EXPECT_NE(stored.find(fmt::format(R"("id": "{}",)", id)), std::string::npos) << stored;
    }
    EXPECT_EQ(ids.size(), std::size_t{kRuns});
  }
}

TEST(ProfileAdd, ReferencesResolvedBeforeTheOneSave) {
  CliEnv env;
  const std::string a = import_quol_mod(env, "a", "1.0.0");
  const std::string b1 = import_quol_mod(env, "b", "1.0.0");
  const std::string b2 = import_quol_mod(env, "b", "2.0.0");
  ASSERT_EQ(env.run({"profile", "create", "My Mods"}).exit_code, 0);
  ASSERT_EQ(env.run({"profile", "create", "My Mods"}).exit_code, 0);

  // Two references raise the generation by one, from 1 to 2, since both go into the same save. b
  // is held at 1.0.0 although 2.0.0 is in the library.
  CliResult added = env.run({"profile", "add", "my-mods", "quol:a", "quol:b@1.0.0"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  ASSERT_TRUE(added.out.starts_with("profile my-mods saved (generation 2, fingerprint qms1:"))
      << added.out;
  // The fingerprint's digits are not predicted, so its length is checked: 64 hex digits, then the
  // closing parenthesis and the line feed, which are the 2.
  EXPECT_EQ(added.out.size(), std::string("profile my-mods saved (generation 2, fingerprint qms1:")
                                      .size() + 64 + 2);
  std::string stored = meta(env, "my-mods");
  EXPECT_NE(stored.find(fmt::format(R"("quol": [
      {{
        "id": "a",
        "version": "1.0.0",
        "hash": "{}",
        "enabled": true
      }},
      {{
        "id": "b",
        "version": "1.0.0",
        "hash": "{}",
        "enabled": true
      }}
    ],)",
                                    a, b1)),
            std::string::npos)
      << stored;

  // One bad reference, the last one, leaves meta.json byte for byte as it was.
  struct Case {
    // The kind ends at the first colon, so quol:a:b asks for a mod with the id a:b. An @ with
    // nothing after it is a version that does not exist, not a request for the newest. native:a
    // fails although there is a quol mod a, as an id is looked up within its kind, and the kind
    // must be in small letters.
    std::vector<std::string> refs;
    std::string err;
  } cases[] = {
      {{"quol:b", "quol:zzz"}, "quol zzz is not in the library (quolctl library import)"},
      {{"quol:a:b"}, "quol a:b is not in the library (quolctl library import)"},
      {{"quol:b@"}, "b: no version "},
      {{"quol:b@3.0.0"}, "b: no version 3.0.0"},
      {{"native:a"}, "native a is not in the library (quolctl library import)"},
      {{"quol-a"}, "\"quol-a\": use kind:id[@version]"},
      {{"QUOL:a"},
       "kind \"QUOL\": quol, native, plugin, emf, eml, xhl, shroudforge, set, greeneye, flame, "
       "shroudtopia, enshwick, shroudlink, ember"},
  };
  for (const Case& c : cases) {
    std::vector<std::string> args = {"profile", "add", "my-mods"};
    args.insert(args.end(), c.refs.begin(), c.refs.end());
    CliResult refused = env.run(args);
    EXPECT_EQ(refused.exit_code, 1) << c.err;
    EXPECT_EQ(refused.out, "") << c.err;
    EXPECT_EQ(refused.err, "quolctl: error: " + c.err + "\n");
    EXPECT_EQ(meta(env, "my-mods"), stored) << c.err;
  }

  // Without a version the newest is taken; the replaced entry moves to the end of its list.
  CliResult newest = env.run({"profile", "add", "my-mods", "quol:b", "quol:a"});
  ASSERT_EQ(newest.exit_code, 0) << newest.err;
  EXPECT_TRUE(newest.out.starts_with("profile my-mods saved (generation 3, ")) << newest.out;
  stored = meta(env, "my-mods");
  // The list was a, b. Adding b takes it out and puts 2.0.0 at the end, then a moves behind it,
  // which gives b, a. The hashes stand for the entries here, as the ids would not tell the two
  // versions of b apart.
  const std::size_t b_at = stored.find(b2);
  ASSERT_NE(b_at, std::string::npos) << stored;
  EXPECT_LT(b_at, stored.find(a));
  EXPECT_EQ(stored.find(b1), std::string::npos);

  // Disabled mods leave the fingerprint out while the generation still rises.
  CliResult disabled = env.run({"profile", "add", "my-mods-2", "quol:a", "--disabled"});
  ASSERT_EQ(disabled.exit_code, 0) << disabled.err;
  EXPECT_EQ(disabled.out, fmt::format("profile my-mods-2 saved (generation 2, fingerprint {})\n",
                                      kEmptySetFingerprint));
  EXPECT_NE(meta(env, "my-mods-2").find(R"("enabled": false)"), std::string::npos);

  CliResult no_profile = env.run({"profile", "add", "other", "quol:a"});
  EXPECT_EQ(no_profile.exit_code, 1);
  EXPECT_EQ(no_profile.err, "quolctl: error: no profile other\n");
}

// Imports one DLL file written with these bytes under `name` in a folder of its own; checks that
// the import stored it as "<kind> <id> <version>" and gives its content digest.
std::string import_dll(const CliEnv& env, std::string_view folder, std::string_view name,
                       const std::string& bytes, std::string_view stored) {
  const stdfs::path dll = env.sandbox.path() / "dlls" / folder / name;
  test::write_file(dll, bytes);
  CliResult imported = env.run({"library", "import", dll.string()});
  EXPECT_EQ(imported.exit_code, 0) << imported.out << imported.err;
  const std::string prefix = fmt::format("imported {} (", stored);
  const std::size_t at = imported.out.find(prefix);
  // ASSERT macros need a void function, so the failure is recorded by hand and an empty text
  // returned. Going on would add to npos, wrap round and cut a wrong piece from the output.
  if (at == std::string::npos) {
    ADD_FAILURE() << "no " << prefix << " in " << imported.out;
    return "";
  }
  const std::size_t hash_at = at + prefix.size();
  return imported.out.substr(hash_at, imported.out.find(')', hash_at) - hash_at);
}

// The entry of one mod in the profile's meta.json.
std::string profile_entry(std::string_view id, std::string_view version, std::string_view hash) {
  // The indentation is that of meta.json, so the text can be searched for as it stands. No comma
  // follows the closing brace, which lets it match at any place in the list.
  return fmt::format(R"({{
        "id": "{}",
        "version": "{}",
        "hash": "{}",
        "enabled": true
      }})",
                     id, version, hash);
}

// Lone DLLs named in scripts without ASCII letters are mods of their own: each is listed under
// its own id and is the one its reference adds to a profile.
TEST(ProfileAdd, LoneDllsNamedInAnyScriptAreEachTheirOwnMod) {
  CliEnv env;
  const struct {
    std::string file;
    std::string id;
  } dlls[] = {
      {"Оружие.dll", "mod-0736fbba"},
      {"Броня.dll", "mod-b1ff29da"},
      {"武器.dll", "mod-4fe13117"},
  };
  std::vector<std::string> hashes;
  for (const auto& dll : dlls) {
    // The file name goes into the image as its payload, so the three DLLs have different bytes and
    // with them different hashes; otherwise the entries below could not show which DLL was added.
    hashes.push_back(import_dll(env, dll.id, dll.file, test::dll_image({}, dll.file),
                                fmt::format("native {} 0.0.0", dll.id)));
  }
  CliResult listed = env.run({"library", "list", "native"});
  ASSERT_EQ(listed.exit_code, 0) << listed.err;
  std::vector<std::string> ids;
  std::istringstream rows(listed.out);
  for (std::string kind, id; rows >> kind >> id;) {
    ids.push_back(id);
    rows.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
  }
  EXPECT_EQ(ids, (std::vector<std::string>{"mod-0736fbba", "mod-4fe13117", "mod-b1ff29da"}))
      << listed.out;

  ASSERT_EQ(env.run({"profile", "create", "P"}).exit_code, 0);
  for (std::size_t i = 0; i < std::size(dlls); ++i) {
    SCOPED_TRACE(dlls[i].file);
    CliResult added = env.run({"profile", "add", "p", "native:" + dlls[i].id});
    ASSERT_EQ(added.exit_code, 0) << added.err;
    EXPECT_NE(meta(env, "p").find(profile_entry(dlls[i].id, "0.0.0", hashes[i])),
              std::string::npos)
        << meta(env, "p");
  }
}

// A lone Greeneye DLL takes the version of its version resource, so that `profile add` takes an
// update; one without a version resource stays 0.0.0 and sorts below both.
TEST(ProfileAdd, AnUpdatedLoneGreeneyeDllIsTheOneTaken) {
  CliEnv env;
  // The name GreeneyeModStart in the image is what makes the import take the DLL as greeneye: the
  // DLLs of the test above are built with an empty list and become native.
  const auto greeneye = [](std::string payload) {
    return test::dll_image({"GreeneyeModStart"}, std::move(payload));
  };
  const std::string old_hash = import_dll(env, "old", "glowmod.dll",
                                          greeneye(test::version_resource(1, 1, 0)),
                                          "greeneye glowmod 1.1.0");
  const std::string new_hash = import_dll(env, "new", "glowmod.dll",
                                          greeneye(test::version_resource(1, 2, 0)),
                                          "greeneye glowmod 1.2.0");
  // Imported last, so that a choice by import order would take 0.0.0 and fail below.
  import_dll(env, "bare", "glowmod.dll", greeneye("no version"), "greeneye glowmod 0.0.0");
  ASSERT_NE(old_hash, new_hash);

  ASSERT_EQ(env.run({"profile", "create", "Px"}).exit_code, 0);
  CliResult added = env.run({"profile", "add", "px", "greeneye:glowmod"});
  ASSERT_EQ(added.exit_code, 0) << added.err;
  EXPECT_NE(meta(env, "px").find(profile_entry("glowmod", "1.2.0", new_hash)), std::string::npos)
      << meta(env, "px");
  CliResult older = env.run({"profile", "add", "px", "greeneye:glowmod@1.1.0"});
  ASSERT_EQ(older.exit_code, 0) << older.err;
  EXPECT_NE(meta(env, "px").find(profile_entry("glowmod", "1.1.0", old_hash)), std::string::npos)
      << meta(env, "px");
}

// Three adds of different mods to one profile at once: each run's save is kept, one after the
// other, so the profile ends with all three mods and three more generations.
TEST(ProfileAdd, RunsAtOnceAllKeepTheirMods) {
  CliEnv env;
  const std::vector<std::string> ids = {"a", "b", "c"};
  for (const std::string& id : ids)
    import_quol_mod(env, id, "1.0.0");
  for (int round = 1; round <= 10; ++round) {
    SCOPED_TRACE(round);
    const std::string profile = fmt::format("race-{}", round);
    ASSERT_EQ(env.run({"profile", "create", profile}).exit_code, 0);
    std::vector<std::vector<std::string>> runs;
    for (const std::string& id : ids)
      runs.push_back({"profile", "add", profile, "quol:" + id});
    std::vector<std::string> outs;
    ASSERT_NO_FATAL_FAILURE(run_at_once(env, runs, outs));
    std::set<std::string> generations;
    for (const std::string& out : outs) {
      ASSERT_TRUE(out.starts_with(fmt::format("profile {} saved (generation ", profile))) << out;
      // Keeps the text up to the comma, such as "profile race-1 saved (generation 2". Two runs
      // that had started from the same stored state would print the same number, and the set would
      // have fewer than three members.
      generations.insert(out.substr(0, out.find(',')));
    }
    EXPECT_EQ(generations.size(), ids.size());
    const std::string stored = meta(env, profile);
    // Create gives generation 1 and three saves add one each, hence 4. A save that overwrote
    // another run's would lose a mod, which the loop below finds.
    EXPECT_NE(stored.find(R"("generation": 4,)"), std::string::npos) << stored;
    for (const std::string& id : ids)
      EXPECT_NE(stored.find(fmt::format(R"("id": "{}",)", id)), std::string::npos) << stored;
  }
}

TEST(ProfileShow, TheModsAndWhatWouldLoad) {
  CliEnv env;
  const std::string a = import_quol_mod(env, "a", "1.0.0");
  // b needs a, which is why a comes first in the load order although b is added to the profile
  // first.
  const std::string b = import_quol_mod(env, "b", "1.0.0", R"(, "side": "both", "dependencies": {"a": "*"})");
  const std::string host = import_quol_mod(env, "host-only", "0.1.0", R"(, "side": "server")");
  // The id of 30 letters and the version 1.0.0-beta.1 are wider than their columns; they are
  // printed whole and push the rest of the row to the right.
  const std::string long_id(30, 'l');
  const std::string l = import_quol_mod(env, long_id, "1.0.0-beta.1");
  ASSERT_EQ(env.run({"profile", "create", "My Mods"}).exit_code, 0);
  ASSERT_EQ(env.run({"profile", "create", "Empty"}).exit_code, 0);

  CliResult empty = env.run({"profile", "show", "empty"});
  ASSERT_EQ(empty.exit_code, 0) << empty.err;
  const std::string meta_text = meta(env, "empty");
  // The 12 is the length of the searched text with its quote marks, so `at` is the first character
  // of the time. It is read back from the file because it differs from run to run.
  const std::size_t at = meta_text.find("\"updated\": \"") + 12;
  const std::string updated = meta_text.substr(at, meta_text.find('"', at) - at);
  EXPECT_EQ(empty.out, fmt::format("profile empty (Empty), generation 1, updated {}\n"
                                   "load order (client): \n",
                                   updated));

  ASSERT_EQ(env.run({"profile", "add", "my-mods", "quol:b", "quol:a", "quol:host-only",
                     "quol:" + long_id})
                .exit_code,
            0);
  // Adding the mod again replaces its entry with a disabled one. It was the last in the list and
  // stays there, and the generation becomes 3.
  ASSERT_EQ(env.run({"profile", "add", "my-mods", "quol:" + long_id, "--disabled"}).exit_code, 0);
  const std::string mod_lines = fmt::format(
      "  quol    b                        1.0.0      {}\n"
      "  quol    a                        1.0.0      {}\n"
      "  quol    host-only                0.1.0      {}\n"
      "  quol    {} 1.0.0-beta.1 {}  (disabled)\n",
      b, a, host, long_id, l);
  CliResult client = env.run({"profile", "show", "my-mods"});
  ASSERT_EQ(client.exit_code, 0) << client.err;
  EXPECT_TRUE(client.out.starts_with("profile my-mods (My Mods), generation 3, updated "))
      << client.out;
  const std::string body = client.out.substr(client.out.find('\n') + 1);
  EXPECT_EQ(body, mod_lines + "load order (client): a, b\n"
                              "  not loaded host-only (Skipped): Starts with your own world, when "
                              "you play alone or friends join you. It does not run in someone "
                              "else's world.\n"
                              "  not loaded " + long_id + " (Disabled): disabled in the profile\n");

  // The side is matched exactly: Server with a capital letter and an unknown word are not refused
  // but shown as the client side.
  for (std::string side : {"server", "Server", "anything"}) {
    CliResult shown = env.run({"profile", "show", "my-mods", "--side", side});
    ASSERT_EQ(shown.exit_code, 0) << shown.err;
    const std::string shown_body = shown.out.substr(shown.out.find('\n') + 1);
    if (side == "server") {
      EXPECT_EQ(shown_body, mod_lines + "load order (server): a, b, host-only\n"
                                        "  not loaded " + long_id +
                                        " (Disabled): disabled in the profile\n");
    } else {
      EXPECT_EQ(shown_body, body) << side;
    }
  }

  CliResult missing = env.run({"profile", "show", "nope"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.out, "");
  EXPECT_EQ(missing.err, "quolctl: error: no profile nope\n");
}

// The profile's name is read from its file: `profile show` keeps it on its line, with no control
// character that would act on the terminal.
TEST(ProfileShow, ValuesFromFilesStayOnTheirLines) {
  CliEnv env;
  ASSERT_EQ(env.run({"profile", "create", "Evil"}).exit_code, 0);
  const stdfs::path file = env.data_dir / "profiles/evil/meta.json";
  std::string text = test::read_file(file);
  const std::size_t at = text.find(R"("name": "Evil")");
  ASSERT_NE(at, std::string::npos) << text;
  // 14 is the length of the replaced text. The escapes are JSON's and become real control
  // characters when the file is read. The delimiter j is needed because the text holds a
  // parenthesis followed by a quote mark, which would end a plain raw string.
  text.replace(at, 14, R"j("name": "Evil\u001b]0;T\u0007\nprofile forged (x)")j");
  test::write_file(file, text);
  CliResult shown = env.run({"profile", "show", "evil"});
  ASSERT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(test::control_character_in(shown.out), 0u) << shown.out;
  // The escape character, the bell and the line feed become one underscore each, while the
  // printable ]0;T between them stays.
  EXPECT_TRUE(shown.out.starts_with("profile evil (Evil_]0;T__profile forged (x)), generation 1"))
      << shown.out;
  EXPECT_EQ(shown.out.find("\nprofile forged"), std::string::npos) << shown.out;
}

// A stored profile whose mod entry was edited: the rule messages name the mod by its id as the
// file holds it, and the error line shows it with no control character that would act on the
// terminal and no line break that would start a line of its own.
TEST(ProfileShow, RuleMessagesNameTheModWithoutControlCharacters) {
  CliEnv env;
  const std::string hash = import_quol_mod(env, "a", "1.0.0");
  ASSERT_EQ(env.run({"profile", "create", "Edited"}).exit_code, 0);
  ASSERT_EQ(env.run({"profile", "add", "edited", "quol:a"}).exit_code, 0);
  const stdfs::path file = env.data_dir / "profiles/edited/meta.json";
  std::string text = test::read_file(file);
  // The bad hash makes the rule check fail, and the edited id is what its message has to show. The
  // first text searched for meets the mod's entry, as the profile's own id is "edited" and not
  // "a".
  for (const auto& [from, to] :
       {std::pair<std::string, std::string>{
            R"("id": "a")", R"("id": "mx\u001b[31m\u0007\nquolctl: error: forged")"},
        {fmt::format(R"("hash": "{}")", hash), R"("hash": "bad")"}}) {
    const std::size_t at = text.find(from);
    ASSERT_NE(at, std::string::npos) << from << " in\n" << text;
    text.replace(at, from.size(), to);
  }
  test::write_file(file, text);
  CliResult shown = env.run({"profile", "show", "edited"});
  EXPECT_EQ(shown.exit_code, 1);
  EXPECT_EQ(shown.out, "");
  EXPECT_EQ(test::control_character_in(shown.err), 0u) << shown.err;
  // The semicolons on both sides show that the rule messages are joined into one line, with this
  // mod's message among others.
  EXPECT_NE(shown.err.find("; quol mx_[31m__quolctl: error: forged: bad hash \"bad\"; "),
            std::string::npos)
      << shown.err;
  EXPECT_EQ(std::ranges::count(shown.err, '\n'), 1) << shown.err;
}

// A stored profile whose enumerated value was edited: the reader's error names the value on the
// one error line, a line feed in it escaped.
TEST(ProfileShow, ReaderMessagesNameTheValueOnTheirLine) {
  CliEnv env;
  ASSERT_EQ(env.run({"profile", "create", "Edited"}).exit_code, 0);
  const stdfs::path file = env.data_dir / "profiles/edited/meta.json";
  // Kept as it was read: each case edits a copy, so the second does not start from the file broken
  // by the first.
  const std::string text = test::read_file(file);
  const struct {
    std::string from;
    std::string to;
    std::string err;  // after "quolctl: error: <meta.json>: "
  } cases[] = {
      {R"("dataDir": "shared")", R"("dataDir": "x\nquolctl: error: forged")",
       "unknown variant `x\\nquolctl: error: forged`, expected `shared` or `profile` at line 26 "
       "column 40"},
      {R"("dropins": [])", R"("dropins": [{"quol\nquolctl: error: forged": null}])",
       "unknown variant `quol\\nquolctl: error: forged`, expected one of `quol`, `native`, "
       "`plugin`, `emf`, `eml`, `xhl`, `shroudforge`, `set`, `greeneye`, `flame`, "
       "`shroudtopia`, `enshwick`, `shroudlink`, `ember` at line 25 column 45"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.to);
    std::string edited = text;
    const std::size_t at = edited.find(c.from);
    ASSERT_NE(at, std::string::npos) << c.from << " in\n" << text;
    test::write_file(file, edited.replace(at, c.from.size(), c.to));
    CliResult shown = env.run({"profile", "show", "edited"});
    EXPECT_EQ(shown.exit_code, 1);
    EXPECT_EQ(shown.out, "");
    // The line feed is shown here as a backslash and an n, not as an underscore as in the profile
    // and mod names above.
    EXPECT_EQ(shown.err, fmt::format("quolctl: error: {}: {}\n", file.string(), c.err));
  }
}

}  // namespace
}  // namespace quol::profile_cli_test
