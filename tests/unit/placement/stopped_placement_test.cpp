// Placements and removals stopped half-way: each command is stopped at each of its mutating
// calls in turn (a rename, folder creation, removal, sync, link, copy, write, file creation or
// mode change), then run once more without a stop. The loader folders, quol/chain, quol/state and
// quol/kept-mod-files must then be what two undisturbed runs of the command leave: the player's
// files where those runs put them, no work folder or temporary of the stopped run left, and the
// receipts file listing exactly the copies in place. The activation's own files
// (quol/profile.json, quol/profiles, quol/backups) are left out of the comparison.
//
// A kill (SIGKILL) right before a call leaves the folders as they are at that moment, and the
// next run finds them so. The walk makes one run of the command with the host's stop seam
// raising SIGUSR1 before every mutating call, whose handler saves the data and game folders as
// they are then: one picture per call, each what a kill there leaves. The follow-up runs start
// from each picture in turn. Equal pictures (a sync changes nothing a later run sees) are run
// once. One run with pictures instead of a killed process per call keeps the walks to seconds:
// a process of the sanitizer build spends longer starting and looking for a running game than
// the rest of its run.
//
// These walks run as their own test entries (PlacementKillWalk.*), so that they run beside the
// rest.
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <functional>
#include <map>
#include <ostream>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/clock.hpp"
#include "host/fs.hpp"
#include "manage/formats/json_record.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/mods/kinds.hpp"
#include "manage/install/transaction.hpp"
#include "manage/install/uninstall.hpp"
#include "manage/placement/receipts.hpp"
#include "manage/placement/removal.hpp"
#include "manage/profiles/activation.hpp"
#include "manage/profiles/reapply.hpp"
#include "manage/profiles/store.hpp"
#include "support/install_folder.hpp"
#include "support/library_items.hpp"
#include "support/pe_build.hpp"
#include "support/runtime_bundle.hpp"
#include "support/temp_dir.hpp"

namespace quol::stopped_placement_test {
namespace {

namespace stdfs = std::filesystem;
using Files = std::map<std::string, std::string>;

constexpr host::clock::Instant kNow{1767225600, 0};  // 2026-01-01T00:00:00Z

const std::string kHost1 =
    test::dll_image({"DirectInput8Create"}, "..XHL-Native-Plugin-Host.log..native-plugin.ini..1");
const std::string kHost2 =
    test::dll_image({"DirectInput8Create"}, "..XHL-Native-Plugin-Host.log..native-plugin.ini..2");

// The Library item of a mod of each kind the walks place, its code naming the version.
Files item_files(ModKind kind, const std::string& id, const std::string& version) {
  const std::string code = fmt::format("code of {} {}", id, version);
  switch (kind) {
    case ModKind::Flame:
      return {{"flame.json", fmt::format(R"({{"id": "{}"}})", id)}, {"mod.dll", code}};
    case ModKind::Set:
      return {{"plugin.lua", code}, {"settings.json", R"({"speed": 1})"}};
    case ModKind::ShroudForge:
      return {{"mod.json", fmt::format(R"({{"id": "{}", "name": "S", "version": "{}"}})", id,
                                       version)},
              {"extended.mod.json",
               "{\n  \"schemaVersion\": 1,\n  \"enabled\": true,\n  \"settings\": "
               "{\"n\": {\"label\": \"N\", \"value\": 3}}\n}\n"},
              {"mod.lua", code}};
    case ModKind::Native:
      return {{"native.json",
               fmt::format(R"({{"id": "{}", "version": "{}", "dlls": ["bin/dinput8.dll"], )"
                           R"("phase": "dllmain", "init": null}})",
                           id, version)},
              {"bin/dinput8.dll", version == "1.0.0" ? kHost1 : kHost2}};
    default:  // Greeneye, EMF
      return {{"mod.json", fmt::format(R"({{"id": "{}"}})", id)}, {"mod.dll", code}};
  }
}

// The mods of the walks: one of each kind, in two versions.
struct Mod {
  ModKind kind;
  const char* id;
  const char* folder;  // its copy, relative to the game folder
};
constexpr Mod kMods[] = {
    {ModKind::Flame, "fl", "mods/fl"},
    {ModKind::Set, "st", "shrouded_engine_tweaks/mods/st"},
    {ModKind::GreenEye, "ge", "greeneye/ge"},
    {ModKind::ShroudForge, "sf", "mods/sf"},
    {ModKind::Emf, "em", "emf/mods/em"},
    {ModKind::Native, "xhl", "quol/chain/xhl"},
};

// The files each mod writes into its copy while the game runs: a Flame save, SET's settings as
// the player changed them, Greeneye's log, an EMF configuration file, a ShroudForge setting
// changed in the game. Quol's XHL-Core copy gets none.
const Files kPlayerFiles = {
    {"mods/fl/saves/slot1.sav", "flame save one"},
    {"shrouded_engine_tweaks/mods/st/settings.json", R"({"speed": 7})"},
    {"greeneye/ge/ge.log", "what greeneye logged"},
    {"emf/mods/em/em.cfg", "emf settings"},
    {"mods/sf/extended.mod.json",
     "{\n  \"schemaVersion\": 1,\n  \"enabled\": true,\n  \"settings\": "
     "{\"n\": {\"label\": \"N\", \"value\": 5}}\n}\n"},
};

// A client game folder (native paths: no copies in quol/profiles) with EMF's loader in the proxy slot and Quol installed
// over it, and a data folder whose profile "p" holds the mods of `kMods`. The clock stands still.
// The folders stay where they are made: receipts name their copies by full path, so the saved
// states go back to the same place.
struct World {
  test::InstallFolder f;
  host::clock::FixedClock clock{kNow};
  std::map<std::string, test::StoredItem> one;  // by id, version 1.0.0
  std::map<std::string, test::StoredItem> two;  // by id, version 2.0.0

  World() {
    f.game.id = "g";
    f.game.platform = Platform::Windows;
    test::write_file(f.game_folder / "dinput8.dll", test::emf_loader_dll());
    test::BundleSpec runtime{.config = {"quol/quol.json"},
                             .files = {{"core", "dinput8.dll", test::quol_proxy_dll("1.0.0")},
                                       {"core", "quol/core.dll", "core"},
                                       {"core", "quol/quol.json", "{}"}}};
    const stdfs::path bundle = test::build_runtime_bundle(f.dir / "bundle", runtime);
    auto installed = install::install_bundle_core(f.data, f.game, bundle, {}, f.progress);
    EXPECT_TRUE(installed) << installed.error().message;
    for (const Mod& mod : kMods) {
      for (auto [items, version] : {std::pair{&one, "1.0.0"}, std::pair{&two, "2.0.0"}}) {
        items->emplace(mod.id, test::put_library_item(f.data, mod.kind, mod.id, version,
                                                      item_files(mod.kind, mod.id, version)));
      }
    }
    EXPECT_TRUE(profile::create_profile(f.data, "P", std::nullopt));
    profile_of({kMods[0], kMods[1], kMods[2], kMods[3], kMods[4], kMods[5]}, one);
  }

  // Makes the profile hold `mods` in the versions of `items`, and nothing else.
  void profile_of(std::initializer_list<Mod> mods,
                  const std::map<std::string, test::StoredItem>& items, bool enabled = true) {
    Profile p = profile::load_profile(f.data, "p").value();
    p.mods = {};
    for (const Mod& mod : mods)
      p.mods.of(mod.kind).push_back(items.at(mod.id).mod(enabled));
    ASSERT_TRUE(profile::save_profile(f.data, p));
  }

  // Writes the player files of the copies under `under` (all: "") and returns them.
  Files write_player_files(std::string_view under = "") const {
    Files written;
    for (const auto& [path, bytes] : kPlayerFiles) {
      if (path.starts_with(under)) {
        test::write_file(f.game_folder / path, bytes);
        written.emplace(path, bytes);
      }
    }
    return written;
  }

  // The data and game folders copied to `to`, and put back in place from there.
  void save(const stdfs::path& to) const { test::save_folders({f.data, f.game_folder}, to); }
  void restore(const stdfs::path& from) const {
    test::restore_folders({f.data, f.game_folder}, from);
  }
};

// What a run reported that the walk compares: the folders it left in place with their reasons,
// and its notes on folders it took for the player's own.
struct Report {
  std::vector<std::string> retained;
  std::set<std::string> retained_folders;  // relative to the game folder
  std::vector<std::string> own_folders;
  bool operator==(const Report&) const = default;
};

std::string to_text(const Report& report) {
  return fmt::format("retained: [{}]; own folders: [{}]", fmt::join(report.retained, " | "),
                     fmt::join(report.own_folders, " | "));
}

Report report_of(const World& w, const std::vector<RetainedPlacement>& retained) {
  Report report;
  for (const RetainedPlacement& r : retained) {
    report.retained.push_back(fmt::format("{}: {}", r.path.string(), r.reason));
    report.retained_folders.insert(r.path.lexically_relative(w.f.game_folder).generic_string());
  }
  return report;
}

Result<Report> activate(World& w) {
  auto activation = profile::activate_profile(w.f.data, "p", w.f.game);
  if (!activation)
    return std::unexpected(activation.error());
  Report report = report_of(w, activation->retained);
  for (const std::string& note : activation->warnings) {
    if (note.find("your own folder") != std::string::npos)
      report.own_folders.push_back(note);
  }
  return report;
}

Result<Report> deactivate(World& w) {
  auto outcome = profile::deactivate_profile(w.f.data, w.f.game);
  if (!outcome)
    return std::unexpected(outcome.error());
  return report_of(w, outcome->retained);
}

// An uninstall that finds Quol gone (a run before it got to the end) reports nothing.
Result<Report> uninstall(World& w) {
  auto outcome =
      install::uninstall(w.f.data, w.f.game, w.f.progress, engine_mods::remove_engine_placements);
  if (!outcome && outcome.error().code == ErrorCode::NotFound)
    return Report{};
  if (!outcome)
    return std::unexpected(outcome.error());
  return report_of(w, outcome->placements.retained);
}

// The commands the walks stop and run, by name.
struct Command {
  const char* name;
  Result<Report> (*run)(World&);
};
constexpr Command kActivate{"activate", activate};
constexpr Command kDeactivate{"deactivate", deactivate};
constexpr Command kUninstall{"uninstall", uninstall};

// The game folder as the walks compare it: every file with its bytes and every folder, by path
// relative to the game folder, leaving out quol/ except quol/chain, quol/state and
// quol/kept-mod-files. The receipts are taken in path order, as a run after a stopped one may
// write them in another order.
using Tree = test::FilesAndFolders;

bool compared(const std::string& path) {
  if (!path.starts_with("quol/") && path != "quol")
    return true;
  for (std::string_view kept : {"quol/chain", "quol/state", "quol/kept-mod-files"}) {
    if (path == "quol" || path == kept || path.starts_with(std::string(kept) + "/"))
      return true;
  }
  return false;
}

Tree tree_of(const World& w) {
  Tree tree;
  const stdfs::path& game = w.f.game_folder;
  for (auto& [path, bytes] : test::tree_of(game)) {
    if (compared(path))
      tree.files[path] = std::move(bytes);
  }
  for (auto it = stdfs::recursive_directory_iterator(game);
       it != stdfs::recursive_directory_iterator(); ++it) {
    const std::string path = it->path().lexically_relative(game).generic_string();
    if (!compared(path)) {
      it.disable_recursion_pending();
      continue;
    }
    if (it->is_directory() && !it->is_symlink())
      tree.folders.insert(path);
  }
  // The receipts one line each, in path order (a run after a stopped one may write them in
  // another order): the copy, its marker, and a digest of the whole receipt.
  const std::string receipts =
      engine_mods::placements_file(game).lexically_relative(game).generic_string();
  auto list = engine_mods::read_placements(game);
  if (tree.files.contains(receipts) && list) {
    std::ranges::sort(*list, {}, [](const records::Placement& p) { return p.path; });
    std::string lines;
    for (const records::Placement& receipt : *list) {
      hash::Sha256 digest;
      digest.update(json::to_text(receipt).value());
      lines += fmt::format("    {} {} {} {} #{}\n",
                           receipt.path.lexically_relative(game).generic_string(),
                           manifest::mod_kind_name(receipt.marker.kind), receipt.marker.id,
                           receipt.marker.version, digest.hex().substr(0, 8));
    }
    tree.files[receipts] = lines;
  }
  return tree;
}

// The copies in place: the folders holding Quol's marker, and Quol's XHL-Core copies.
std::set<std::string> copies_in(const Tree& tree) {
  std::set<std::string> copies;
  for (const auto& [path, bytes] : tree.files) {
    if (path.ends_with("/.quol-library.json"))
      copies.insert(path.substr(0, path.rfind('/')));
  }
  for (const std::string& folder : tree.folders) {
    if (folder.starts_with("quol/chain/") && folder.find('/', 11) == std::string::npos &&
        folder[11] != '.')
      copies.insert(folder);
  }
  return copies;
}

// The player files that `tree` holds at their place or among their mod's kept files.
Files kept_player_files(const Tree& tree, const Files& player_files) {
  Files kept;
  for (const auto& [path, bytes] : player_files) {
    auto holds = [&](const std::string& at) {
      auto it = tree.files.find(at);
      return it != tree.files.end() && it->second == bytes;
    };
    bool found = holds(path);
    for (const Mod& mod : kMods) {
      const std::string copy = std::string(mod.folder) + "/";
      if (!found && path.starts_with(copy)) {
        found = holds(fmt::format("quol/kept-mod-files/{}/{}/{}", manifest::mod_kind_name(mod.kind),
                                  mod.id, path.substr(copy.size())));
      }
    }
    if (found)
      kept.emplace(path, bytes);
  }
  return kept;
}

// What a follow-up other than the stopped command must leave, whose end state may differ from
// two undisturbed runs' (a copy parked by the stopped update goes back as it was): no work folder
// or temporary (no hidden entry but Quol's markers), every player file at its place or among the
// kept files (`player_files`: those two undisturbed runs keep), the receipts naming exactly the
// copies in place, no copy in place but those two undisturbed runs leave (`may_stay`), and each
// copy left reported as retained. One line per broken promise.
std::string broken_promises(const World& w, const Tree& tree, const Report& report,
                            const Files& player_files, const std::set<std::string>& may_stay) {
  std::string out;
  std::set<std::string> hidden;
  auto look_for_hidden = [&](const std::string& path) {
    for (std::size_t at = 0; at != std::string::npos; at = path.find('/', at + 1)) {
      const std::size_t start = at == 0 && path[0] != '/' ? 0 : at + 1;
      if (path.compare(start, 1, ".") == 0 &&
          path.compare(start, std::string::npos, ".quol-library.json") != 0) {
        hidden.insert(path.substr(0, path.find('/', start)));
        return;
      }
    }
  };
  for (const auto& [path, bytes] : tree.files)
    look_for_hidden(path);
  for (const std::string& folder : tree.folders)
    look_for_hidden(folder);
  for (const std::string& path : hidden)
    out += "  left behind: " + path + "\n";

  for (const auto& [path, bytes] : player_files) {
    if (!kept_player_files(tree, {{path, bytes}}).contains(path))
      out += "  lost player file " + path + "\n";
  }

  const std::set<std::string> copies = copies_in(tree);
  std::set<std::string> receipts;
  if (auto list = engine_mods::read_placements(w.f.game_folder)) {
    for (const records::Placement& receipt : *list)
      receipts.insert(receipt.path.lexically_relative(w.f.game_folder).generic_string());
  }
  if (receipts != copies) {
    out += fmt::format("  receipts for [{}], copies in place [{}]\n", fmt::join(receipts, ", "),
                       fmt::join(copies, ", "));
  }
  for (const std::string& copy : copies) {
    if (!may_stay.contains(copy))
      out += "  not taken away: " + copy + "\n";
  }
  if (report.retained_folders != copies) {
    out += fmt::format("  reported retained [{}], copies in place [{}]\n",
                       fmt::join(report.retained_folders, ", "), fmt::join(copies, ", "));
  }
  return out;
}

// Whether a stopped run left a copy with Quol's marker while no receipts file exists yet.
bool marked_copy_without_receipts(const World& w, const Tree& tree) {
  if (stdfs::exists(engine_mods::placements_file(w.f.game_folder)))
    return false;
  for (const auto& [path, bytes] : tree.files) {
    if (path.ends_with("/.quol-library.json"))
      return true;
  }
  return false;
}

// The pictures of one run stopped at every mutating call (see the top of the file): the folder
// of each distinct picture, and for each the calls before which it was taken.
struct Pictures {
  const World* w = nullptr;
  stdfs::path root;
  std::map<std::string, std::size_t> by_digest;  // index into `taken`
  std::vector<std::pair<stdfs::path, std::vector<int>>> taken;
  int calls = 0;
  std::string failure;  // a picture that could not be saved, or the failure of the run
};
Pictures* g_pictures = nullptr;

// A digest of everything below `folder`: each entry's path, type, permission bits and bytes (a
// link's target).
void digest_folder(hash::Sha256& digest, const stdfs::path& folder) {
  std::vector<stdfs::path> entries;
  for (const auto& entry : stdfs::recursive_directory_iterator(folder))
    entries.push_back(entry.path());
  std::ranges::sort(entries);
  for (const stdfs::path& path : entries) {
    const stdfs::file_status status = stdfs::symlink_status(path);
    digest.update(fmt::format("{}\n{} {}\n", path.lexically_relative(folder).generic_string(),
                              static_cast<int>(status.type()),
                              static_cast<unsigned>(status.permissions())));
    if (status.type() == stdfs::file_type::symlink)
      digest.update(stdfs::read_symlink(path).string());
    else if (status.type() == stdfs::file_type::regular)
      digest.update(test::read_file(path));
    digest.update("\n");
  }
}

// The stop's handler: runs right before a mutating call, saves the picture and stops again
// before the next call.
void take_picture(int) {
  Pictures& p = *g_pictures;
  ++p.calls;
  try {
    hash::Sha256 digest;
    for (const stdfs::path& folder : {p.w->f.data, p.w->f.game_folder})
      digest_folder(digest, folder);
    auto [at, fresh] = p.by_digest.try_emplace(digest.hex(), p.taken.size());
    if (fresh) {
      p.taken.push_back({p.root / std::to_string(p.taken.size()), {}});
      p.w->save(p.taken.back().first);
    }
    p.taken[at->second].second.push_back(p.calls);
  } catch (const std::exception& e) {
    if (p.failure.empty())
      p.failure = fmt::format("picture before call {}: {}", p.calls, e.what());
  }
  host::fs::stop_at_call(1, SIGUSR1);
}

// Runs `command` with a picture taken right before each of its mutating calls, into
// `pictures.root`, in a child process: the locks the run takes name a process that has ended
// when the follow-ups come, as after a kill. Fills `pictures` from the child's index; gives
// the child's complaint, or nothing when its run succeeded.
std::string run_with_pictures(World& w, const Command& command, Pictures& pictures) {
  const stdfs::path index = pictures.root / "index";
  stdfs::create_directories(pictures.root);
  const pid_t child = ::fork();
  if (child == 0) {
    struct sigaction take {};
    take.sa_handler = take_picture;
    ::sigaction(SIGUSR1, &take, nullptr);
    pictures.w = &w;
    g_pictures = &pictures;
    host::fs::stop_at_call(1, SIGUSR1);
    auto ran = command.run(w);
    host::fs::clear_faults();
    std::string lines;
    for (std::size_t at = 0; at < pictures.taken.size(); ++at) {
      for (int call : pictures.taken[at].second)
        lines += fmt::format("{} {}\n", call, at);
    }
    test::write_file(index, lines);
    if (!ran)
      pictures.failure += ran.error().message;
    test::write_file(pictures.root / "failure", pictures.failure);
    ::_exit(0);
  }
  int status = 0;
  if (child < 0 || ::waitpid(child, &status, 0) != child || !WIFEXITED(status) ||
      WEXITSTATUS(status) != 0)
    return "the run taking pictures did not end";
  std::istringstream lines(test::read_file(index));
  int call = 0;
  std::size_t at = 0;
  while (lines >> call >> at) {
    if (pictures.taken.size() <= at)
      pictures.taken.resize(at + 1);
    pictures.taken[at].first = pictures.root / std::to_string(at);
    pictures.taken[at].second.push_back(call);
    pictures.calls = std::max(pictures.calls, call);
  }
  return test::read_file(pictures.root / "failure");
}

// The states the walks start from, each made once and saved beside the world.
enum class State {
  Fresh,      // nothing active; the profile holds version 1.0.0 of every mod
  Activated,  // that profile activated; the Flame and Greeneye mods wrote files into their copies
  Update,     // activated, every copy holds player files, and the profile now wants 2.0.0
  TakeOver,   // nothing active; the profile holds the Flame mod alone, whose folder holds a save
  XhlUpdate,  // the XHL-Core mod alone activated, and the profile now wants its 2.0.0
  SwitchOff,  // the ShroudForge mod alone activated, and the profile now has it off
  Moved,      // as Activated, but activated while the game folder lay elsewhere: it moved since
  MovedUpdate,  // as Update, activated while the game folder lay elsewhere
};

// One walk: a command stopped at each of its mutating calls in turn, from a saved state; after
// each stop every follow-up runs once, undisturbed, each from the state the stop left. The
// deactivation after a stopped activation must take away what the stopped run placed, also a
// copy whose receipt it did not get to write.
struct Walk {
  const char* name;
  State from;
  Command killed;
  std::vector<Command> then;
};

const Walk kWalks[] = {
    {"FirstActivation", State::Fresh, kActivate, {kActivate, kDeactivate}},
    {"UpdateToVersionTwo", State::Update, kActivate, {kActivate, kDeactivate}},
    {"FlameTakeOver", State::TakeOver, kActivate, {kActivate}},
    {"XhlCoreUpdate", State::XhlUpdate, kActivate, {kActivate}},
    {"Deactivation", State::Activated, kDeactivate, {kDeactivate}},
    {"ClientUninstall", State::Activated, kUninstall, {kUninstall}},
    {"ShroudForgeSwitch", State::SwitchOff, kActivate, {kActivate, kDeactivate}},
    {"UpdateAfterAMove", State::MovedUpdate, kActivate, {kActivate, kDeactivate}},
    {"DeactivationAfterAMove", State::Moved, kDeactivate, {kDeactivate}},
};

void PrintTo(const Walk& walk, std::ostream* out) {
  *out << walk.name;
}

struct States {
  World w;
  std::map<State, stdfs::path> saved;
  Files player_files;  // those in the game folder of the wanted state

  explicit States(State wanted) { make(wanted); }

  void make(State wanted) {
    const stdfs::path root = w.f.dir / "saved";
    auto save = [&](State state, const char* name) {
      saved[state] = root / name;
      w.save(saved[state]);
    };
    save(State::Fresh, "fresh");
    const bool moved = wanted == State::Moved || wanted == State::MovedUpdate;
    if (wanted == State::Activated || wanted == State::Update || moved) {
      // A moved game folder was activated at another place, and every receipt names that place.
      const stdfs::path there = w.f.dir / "before-the-move";
      if (moved) {
        stdfs::rename(w.f.game_folder, there);
        w.f.game.path = there;
      }
      auto activated = activate(w);
      if (moved) {
        stdfs::rename(there, w.f.game_folder);
        w.f.game.path = w.f.game_folder;
      }
      ASSERT_TRUE(activated) << activated.error().message;
      // Every mod has its copy: the walks stop the work on each of them.
      for (const Mod& mod : kMods) {
        EXPECT_TRUE(stdfs::exists(w.f.game_folder / mod.folder /
                                  (mod.kind == ModKind::Native ? "native.json" : ".quol-library.json")))
            << mod.folder;
      }
      player_files = w.write_player_files("mods/fl/");
      player_files.merge(w.write_player_files("greeneye/"));
      save(wanted == State::Moved ? State::Moved : State::Activated,
           wanted == State::Moved ? "moved" : "activated");
      if (wanted == State::Update || wanted == State::MovedUpdate) {
        player_files = w.write_player_files();
        w.profile_of({kMods[0], kMods[1], kMods[2], kMods[3], kMods[4], kMods[5]}, w.two);
        save(wanted, wanted == State::Update ? "update" : "moved-update");
      }
    }
    if (wanted == State::TakeOver) {
      w.profile_of({kMods[0]}, w.one);
      player_files = w.write_player_files("mods/fl/");
      save(State::TakeOver, "take-over");
    }
    if (wanted == State::XhlUpdate) {
      w.profile_of({kMods[5]}, w.one);
      auto activated = activate(w);
      ASSERT_TRUE(activated) << activated.error().message;
      w.profile_of({kMods[5]}, w.two);
      save(State::XhlUpdate, "xhl-update");
    }
    if (wanted == State::SwitchOff) {
      w.profile_of({kMods[3]}, w.one);
      auto activated = activate(w);
      ASSERT_TRUE(activated) << activated.error().message;
      w.profile_of({kMods[3]}, w.one, false);
      save(State::SwitchOff, "switch-off");
    }
  }
};

class PlacementKillWalk : public ::testing::TestWithParam<Walk> {};

// What one follow-up must leave, and the stops after which it did not: by what they left instead,
// with the random part of work folder names masked, so that each fault shows once.
struct Expected {
  const Command& command;
  bool exact;  // the same command as the stopped one: its end state is two undisturbed runs'
  Tree tree;
  Files player_files;  // those the undisturbed runs keep
  Report report;
  // The copies a follow-up other than the stopped command may leave: those it leaves after the
  // undisturbed command, or run in its place.
  std::set<std::string> may_stay;
  std::map<std::string, std::vector<int>> failed;
  int failures = 0;
};

std::string masked(const std::string& problem) {
  static const std::regex random_name("-[0-9a-f]{12}");
  return std::regex_replace(problem, random_name, "-<hex>");
}

// Stopped at every mutating call, then run once more: the compared folders are as two
// undisturbed runs leave them, and the run reports the same retained folders and own folders.
TEST_P(PlacementKillWalk, TheNextRunLeavesWhatTwoUndisturbedRunsLeave) {
  const Walk& walk = GetParam();
  States s(walk.from);
  ASSERT_FALSE(HasFatalFailure());
  World& w = s.w;
  const stdfs::path& before = s.saved.at(walk.from);

  std::vector<Expected> expected;
  for (const Command& then : walk.then) {
    w.restore(before);
    auto first = walk.killed.run(w);
    ASSERT_TRUE(first) << "undisturbed " << walk.killed.name << ": " << first.error().message;
    auto second = then.run(w);
    ASSERT_TRUE(second) << "undisturbed " << then.name << " after it: " << second.error().message;
    Tree tree = tree_of(w);
    Files kept = kept_player_files(tree, s.player_files);
    Expected want{then, std::string_view(then.name) == walk.killed.name, std::move(tree),
                  std::move(kept), *second, copies_in(tree_of(w)), {}};
    if (!want.exact) {
      ASSERT_EQ(broken_promises(w, want.tree, want.report, want.player_files, want.may_stay), "")
          << "undisturbed " << walk.killed.name << ", then " << then.name;
      w.restore(before);
      auto instead = then.run(w);
      ASSERT_TRUE(instead) << "undisturbed " << then.name << ": " << instead.error().message;
      want.may_stay.merge(copies_in(tree_of(w)));
    }
    expected.push_back(std::move(want));
  }

  Pictures pictures;
  pictures.root = w.f.dir / "saved/pictures";
  w.restore(before);
  ASSERT_EQ(run_with_pictures(w, walk.killed, pictures), "")
      << walk.killed.name << " taking pictures";
  int bare = 0;
  for (const auto& [picture, calls] : pictures.taken) {
    w.restore(picture);
    bare += marked_copy_without_receipts(w, tree_of(w)) ? 1 : 0;
    for (Expected& want : expected) {
      if (&want != &expected.front())
        w.restore(picture);
      auto again = want.command.run(w);
      std::string problem;
      if (!again) {
        problem = "  it failed: " + again.error().message + "\n";
      } else if (!want.exact) {
        problem = broken_promises(w, tree_of(w), *again, want.player_files, want.may_stay);
      } else {
        problem = test::differences_between(tree_of(w), want.tree,
                                            "where two undisturbed runs leave");
        if (*again != want.report) {
          problem += fmt::format("  it reported {}\n  expected {}\n", to_text(*again),
                                 to_text(want.report));
        }
      }
      if (problem.empty())
        continue;
      want.failures += static_cast<int>(calls.size());
      auto& failed = want.failed[masked(problem)];
      failed.insert(failed.end(), calls.begin(), calls.end());
    }
  }
  const int n = pictures.calls + 1;
  EXPECT_GT(n, 1) << "no mutating call was stopped";
  for (const Expected& want : expected) {
    EXPECT_EQ(want.failures, 0) << walk.name << ": " << want.failures << " of " << n - 1
                                << " stops of " << walk.killed.name << " leave, after "
                                << want.command.name << ", another state than two undisturbed runs";
    for (const auto& [problem, calls] : want.failed) {
      ADD_FAILURE() << walk.name << ": " << walk.killed.name << " killed at call "
                    << fmt::format("{}", fmt::join(calls, ", ")) << ", then "
                    << want.command.name << ":\n"
                    << problem;
    }
  }
  // Some stop fell between a first copy and the first receipts file: the deactivation after it
  // had no receipt to go by.
  if (walk.from == State::Fresh) {
    EXPECT_GT(bare, 0) << "no stop left a placed copy without a receipts file";
  }
}

INSTANTIATE_TEST_SUITE_P(Commands, PlacementKillWalk, ::testing::ValuesIn(kWalks),
                         [](const ::testing::TestParamInfo<Walk>& info) {
                           return std::string(info.param.name);
                         });

}  // namespace
}  // namespace quol::stopped_placement_test
