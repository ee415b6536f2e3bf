/*
 * Runs place_proxy_and_chain on game folders built in temporary directories, and rollback_install
 * on the journals of placements that failed. A test fills a Placement with what the game folder
 * holds beforehand, stages the bundle's files and calls the placement. It then compares the files
 * on disk with the replaced list, journal, notes and progress reports left in the context. That
 * context is the shared state: inputs such as the selected and previous files must be in it before
 * the call, and the results are read from it afterwards. The fault tests at the end build a new
 * Placement for each run and fail one later file operation each time, until a run succeeds.
 */
#include "manage/install/placement.hpp"

#include <sys/stat.h>

#include <cerrno>
#include <map>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "manage/chain/list.hpp"
#include "manage/formats/json_record.hpp"
#include "manage/formats/json_write.hpp"
#include "support/digest.hpp"
#include "support/pe_build.hpp"
#include "support/temp_dir.hpp"

namespace quol::install {
namespace {

using test::build_pe;
using test::PeSpec;
using test::read_file;
using test::sha256_of;
using test::TempDir;
using test::write_file;
namespace stdfs = std::filesystem;

// Relative to the game folder and written with forward slashes, since tests append "/dinput8.dll"
// to it and expect the result word for word in the replaced entries. Its last component also names
// the mirror folder.
const std::string kBackupFolder = "quol/backups/install-20260102T030405Z-a1b2c3d4e5f6";
// Used as a folder name below the data folder's backups/install, so it has to be a single valid
// path component.
const std::string kInstallId = "0f1e2d3c-4b5a-8978-8695-a4b3c2d1e0f9";

// The tests write, hash and compare these DLLs as plain bytes, so a spec needs only the exports or
// payload text that the placement is to recognize.
std::string dll(const PeSpec& spec) {
  return build_pe(spec).bytes;
}
// The new and old proxy differ in their payload alone. Both are expected to count as Quol's, while
// their different hashes let a test tell which of them a receipt lists.
const std::string kNewProxy = dll({.exports = {"QuolProxyInfo"}, .payload = "QuolProxy/3 2.0.0"});
const std::string kOldProxy = dll({.exports = {"QuolProxyInfo"}, .payload = "QuolProxy/2 1.0.0"});
const std::string kEmf = dll({.exports = {"emf_loader_identity"}});
const std::string kShroudForge = dll({.exports = {"ShroudforgeSetDinput8Provider"}});
// Shares DirectInput8Create with the system DLL below, so the extra export is what has to set it
// apart: this one may be chained only as xinput9_1_0.dll, the other under quol/chain.
const std::string kAsi = dll({.exports = {"IsUltimateASILoader", "DirectInput8Create"}});
const std::string kSystemDinput8 = dll({.exports = {"DirectInput8Create"}});
// Expected to be treated as an ordinary file: it is backed up when the proxy takes its place, and
// never chained.
const std::string kWineStub = dll({.wine_builtin = true});

// A game folder with a staging folder, and the context of a placement into it.
struct Placement {
  // Members are initialized in the order they are declared, so this must stay first: game is built
  // from dir, and staging from game.
  TempDir dir;
  stdfs::path game = dir / "game";
  // Lies inside the game folder, so the helper that lists game files has to skip it by its
  // "quol/.staging-" prefix. It also means that staging a file brings the quol folder into being.
  stdfs::path staging = game / "quol/.staging-00112233aabb";
  // The filename() call drops "quol/backups/", so the mirror ends in <install
  // id>/install-20260102T030405Z-a1b2c3d4e5f6.
  stdfs::path mirror =
      dir / "data/backups/install" / kInstallId / stdfs::path(kBackupFolder).filename();
  PlacementContext context;
  std::vector<std::string> reports;  // "<fraction or ->|<text>"

  Placement() {
    write_file(game / "enshrouded.exe", "exe");
    context.game_folder = game;
    context.data_folder = dir / "data";
    context.install_id = kInstallId;
    context.backup_folder = kBackupFolder;
    context.backup_mirror = mirror;
    // Files leaving the game folder wait in "previous" and files coming in start from "new".
    // Keeping the two apart lets both hold the same relative path, such as dinput8.dll.
    context.set_aside_folder = staging / "previous";
    context.staged_folder = staging / "new";
    // The callback captures this, so a Placement must not be copied or moved: the copy's callback
    // would still write to the first object's reports.
    context.progress.report = [this](std::optional<float> fraction, std::string_view text) {
      reports.push_back(
          fmt::format("{}|{}", fraction ? fmt::format("{:.2f}", *fraction) : "-", text));
    };
    // By default nothing cancels; the cancellation test replaces this callback before it calls the
    // placement.
    context.progress.canceled = [] { return false; };
  }

  // The journal's entries without the folders the placement made (its backup folders): the
  // changes to files.
  std::vector<JournalEntry> changes() const {
    std::vector<JournalEntry> out;
    // The copy keeps the journal's order, which tests rely on when they look at front() or at(1).
    std::ranges::copy_if(context.journal.entries, std::back_inserter(out), [](const auto& entry) {
      return !std::holds_alternative<CreatedFolder>(entry);
    });
    return out;
  }

  // Stages a bundle file and selects it.
  void stage(const std::string& path, std::string_view bytes, bool config = false) {
    // Goes to the folder that context.staged_folder names. Size and hash are taken from the same
    // bytes, so the staged file matches its record. Selection order is call order, which lets a
    // test stage the proxy first and check that it is still placed last.
    write_file(staging / "new" / path, bytes);
    context.selected_files.push_back(
        RuntimeFile{path, bytes.size(), sha256_of(bytes), "core", config});
  }
  // Records only what the receipt says and writes nothing to the game folder. A test writes the
  // current content itself, so the two can differ, as they do for a file edited since the last
  // install.
  void previous_file(const std::string& path, std::string_view bytes, bool config = false) {
    context.previous_files[path] =
        ReceiptFile{path, sha256_of(bytes), bytes.size(), "core", config};
  }
  std::string in_game(std::string_view path) const { return read_file(game / path); }
  bool exists(std::string_view path) const { return host::fs::exists_nofollow(game / path); }
  // Returns the entries in list order and in the spelling of chain.ini, with backslashes, so tests
  // can check both that a new loader comes last and how its path is written.
  std::vector<std::string> chain_entries() const {
    std::vector<std::string> out;
    const chain::ChainList list = chain::read_chain_list(game).value();
    for (const chain::ChainEntry& entry : list.chain)
      out.push_back(entry.path);
    return out;
  }
  // Gives one line of compact JSON per entry, each ending in a newline, and an empty string when
  // nothing was replaced. Comparing the text also fixes the order of the keys and the absence of
  // optional ones such as "engine".
  std::string replaced_json() const {
    std::string out;
    for (const ReplacedFile& entry : context.replaced) {
      json::Writer writer(json::Layout::Compact);
      json::Codec<ReplacedFile>::write(writer, entry);
      out += writer.text() + "\n";
    }
    return out;
  }
};

// Every regular file below a folder with its content, except the install's backups and staging
// folders, which stay after an undone install.
std::map<std::string, std::string> game_files(const stdfs::path& game) {
  std::map<std::string, std::string> files;
  for (auto it = stdfs::recursive_directory_iterator(game); it != stdfs::end(it); ++it) {
    // Keys are relative with forward slashes, so the prefix test below works and maps taken before
    // and after a placement compare directly.
    const std::string relative = it->path().lexically_relative(game).generic_string();
    if (relative == "quol/backups" || relative.starts_with("quol/.staging-")) {
      // Skipping the entry alone would still let the iterator descend into the folder; this call
      // keeps its contents out as well.
      it.disable_recursion_pending();
      continue;
    }
    // Folders are not recorded, so an empty folder left behind does not make two maps differ.
    // FIFOs are left out too, which also avoids reading from one.
    if (it->is_regular_file())
      files[relative] = read_file(it->path());
  }
  return files;
}

// A foreign loader in the proxy slot ends up in three places: at its chained path, where it keeps
// running, in the game folder's backup and in the data folder's mirror. The proxy then takes the
// slot, and the chain list gains one entry.
TEST(PlaceProxyAndChain, ChainsEveryOtherLoaderUnderItsEngineId) {
  // The chain_file path is relative to the game folder, while entry is the same place seen from
  // the quol folder with backslashes: quol/chain/emf-dinput8.dll becomes chain\emf-dinput8.dll,
  // and xinput9_1_0.dll in the game folder becomes ..\xinput9_1_0.dll. The class_and_engine text
  // holds class, action and chainPath, but not the engine.
  struct Case {
    std::string_view what;
    std::string bytes;
    std::string chain_file;
    std::string entry;
    std::string class_and_engine;
  } cases[] = {
      {"EMF's loader", kEmf, "quol/chain/emf-dinput8.dll", "chain\\emf-dinput8.dll",
       R"("class":"emf","action":"chained","chainPath":"quol/chain/emf-dinput8.dll")"},
      {"a system dinput8", kSystemDinput8, "quol/chain/unknown-dinput8.dll",
       "chain\\unknown-dinput8.dll",
       R"("class":"unknown","action":"chained","chainPath":"quol/chain/unknown-dinput8.dll")"},
      {"Greeneye", dll({.payload = "GreenEye"}), "quol/chain/greeneye-dinput8.dll",
       "chain\\greeneye-dinput8.dll",
       R"("class":"unknown","action":"chained","chainPath":"quol/chain/greeneye-dinput8.dll")"},
      {"ModLoader Proxy", dll({.payload = "chainloader.ini"}),
       "quol/chain/modloader-proxy-dinput8.dll", "chain\\modloader-proxy-dinput8.dll",
       R"("class":"unknown","action":"chained","chainPath":"quol/chain/modloader-proxy-dinput8.dll")"},
      {"Ultimate ASI Loader", kAsi, "xinput9_1_0.dll", "..\\xinput9_1_0.dll",
       R"("class":"unknown","action":"chained","chainPath":"xinput9_1_0.dll")"},
  };
  // Kept apart from the cases because "engine" comes after "backup" in the JSON, while the other
  // fields come before it. The system DLL belongs to no known engine, so its entry must lack the
  // key altogether.
  const std::map<std::string_view, std::string_view> engines = {
      {"EMF's loader", R"(,"engine":"emf")"},
      {"a system dinput8", ""},
      {"Greeneye", R"(,"engine":"greeneye")"},
      {"ModLoader Proxy", R"(,"engine":"modloaderproxy")"},
      {"Ultimate ASI Loader", R"(,"engine":"ultimateasiloader")"},
  };
  for (const Case& c : cases) {
    Placement p;
    write_file(p.game / "dinput8.dll", c.bytes);
    p.stage("dinput8.dll", kNewProxy);
    auto placed = place_proxy_and_chain(p.context);
    ASSERT_TRUE(placed) << c.what << ": " << placed.error().message;

    EXPECT_EQ(p.in_game("dinput8.dll"), kNewProxy) << c.what;
    EXPECT_EQ(p.in_game(c.chain_file), c.bytes) << c.what;
    EXPECT_EQ(p.in_game(kBackupFolder + "/dinput8.dll"), c.bytes) << c.what;
    EXPECT_EQ(read_file(p.mirror / "dinput8.dll"), c.bytes) << c.what;
    EXPECT_EQ(p.chain_entries(), std::vector<std::string>{c.entry}) << c.what;
    // Doubled braces are fmt's way to write literal ones. The five placeholders take the hash, the
    // size, the class fields, the backup folder and the engine part, in that order.
    EXPECT_EQ(
        p.replaced_json(),
        fmt::format(
            R"({{"path":"dinput8.dll","sha256":"{}","size":{},{},"backup":"{}/dinput8.dll"{}}})"
            "\n",
            sha256_of(c.bytes), c.bytes.size(), c.class_and_engine, kBackupFolder,
            engines.at(c.what)))
        << c.what;
    // Device and inode are known only once the file exists, so the expected snapshot is built from
    // the chain.ini that the placement has just made.
    const auto chain_ini = host::fs::lstat(p.game / "quol/chain.ini");
    ASSERT_TRUE(chain_ini) << c.what;
    // The order matters for the undo: the loader leaves the slot, the list gains its entry, and
    // only then does the proxy move in. The proxy's entry names no set-aside file because the
    // first move had already emptied the slot.
    EXPECT_EQ(p.changes(),
              (std::vector<JournalEntry>{
                  MovedFile{p.game / "dinput8.dll", p.game / c.chain_file},
                  // chain.ini was created: its snapshot names the file the install made, and
                  // what it holds.
                  FileSnapshot{p.game / "quol/chain.ini", std::nullopt, std::nullopt,
                               FileId{chain_ini->device, chain_ini->inode, chain_ini->size,
                                      sha256_of(p.in_game("quol/chain.ini"))}},
                  PlacedFile{p.game / "dinput8.dll", std::nullopt},
              }))
        << c.what;
  }
}

// The receipt decides between overwriting and backing up. An old proxy with the hash the receipt
// lists is the install's own file and gets no entry; the same proxy with another hash listed, or
// none, is recorded and backed up. None of these cases may create a chain.ini.
TEST(PlaceProxyAndChain, DecidesWhatBecomesOfTheProxySlot) {
  struct Case {
    std::string_view what;
    std::optional<std::string> slot;
    std::optional<std::string> previous;  // the proxy the previous receipt lists
    // The replaced entry after "dinput8.dll","sha256":..,"size":.., or none.
    std::optional<std::string> entry;
  } cases[] = {
      {"an empty slot", std::nullopt, std::nullopt, std::nullopt},
      {"the previous install's proxy", kOldProxy, kOldProxy, std::nullopt},
      {"an older Quol proxy", kOldProxy, std::nullopt,
       R"("class":"quol","action":"replaced","backup":"{}/dinput8.dll","engine":"quol")"},
      {"a Quol proxy copied over the listed one", kOldProxy, kNewProxy,
       R"("class":"quol","action":"replaced","backup":"{}/dinput8.dll","engine":"quol")"},
      {"a Wine builtin stub", kWineStub, std::nullopt,
       R"("class":"file","action":"backed-up","backup":"{}/dinput8.dll")"},
  };
  for (const Case& c : cases) {
    Placement p;
    if (c.slot)
      write_file(p.game / "dinput8.dll", *c.slot);
    if (c.previous)
      p.previous_file("dinput8.dll", *c.previous);
    p.stage("dinput8.dll", kNewProxy);
    ASSERT_TRUE(place_proxy_and_chain(p.context)) << c.what;

    EXPECT_EQ(p.in_game("dinput8.dll"), kNewProxy) << c.what;
    EXPECT_FALSE(p.exists("quol/chain.ini")) << c.what;
    // No entry also means no backup folder, even for the previous install's proxy, whose content
    // is overwritten.
    if (!c.entry) {
      EXPECT_EQ(p.replaced_json(), "") << c.what;
      EXPECT_FALSE(p.exists("quol/backups")) << c.what;
      continue;
    }
    // The first format call fills in the hash and size, the second puts the backup folder into the
    // case's own text, and the closing brace is added plainly. The case text is not a compile-time
    // constant, so fmt needs runtime() to accept it.
    EXPECT_EQ(p.replaced_json(), fmt::format(R"({{"path":"dinput8.dll","sha256":"{}","size":{},)",
                                             sha256_of(*c.slot), c.slot->size()) +
                                     fmt::format(fmt::runtime(*c.entry), kBackupFolder) + "}\n")
        << c.what;
    EXPECT_EQ(p.in_game(kBackupFolder + "/dinput8.dll"), *c.slot) << c.what;
    // The old file was set aside, so that an undo can put it back.
    EXPECT_EQ(read_file(p.staging / "previous/dinput8.dll"), *c.slot) << c.what;
  }
}

// Both calls use the same context, so the test also shows that a refusal leaves nothing behind
// that would hinder a second try once consent is given.
TEST(PlaceProxyAndChain, MovesShroudForgeAsideOnlyWithConsent) {
  Placement p;
  write_file(p.game / "dinput8.dll", kShroudForge);
  p.stage("dinput8.dll", kNewProxy);
  auto refused = place_proxy_and_chain(p.context);
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().code, ErrorCode::Refused);
  EXPECT_EQ(refused.error().message,
            "ShroudForge's mod loader is installed (dinput8.dll); choose \"switch from "
            "ShroudForge\" to move it to a backup (it is never chained with Quol)");
  // Checked with ASSERT because the next line dereferences the pointer.
  ASSERT_NE(refused.error().detail, nullptr);
  EXPECT_EQ(json::to_compact_text(*refused.error().detail),
            R"({"detail":"export ShroudforgeSetDinput8Provider"})");
  EXPECT_EQ(p.in_game("dinput8.dll"), kShroudForge);
  EXPECT_FALSE(p.exists("quol/backups"));
  // The later look at the journal's first change depends on this: had the refused call left an
  // entry, front() would show that one instead of the move made after consent.
  EXPECT_TRUE(p.context.journal.entries.empty());

  p.context.switch_from_shroudforge = ShroudForgeSwitch::Switch;
  ASSERT_TRUE(place_proxy_and_chain(p.context));
  EXPECT_EQ(p.in_game("dinput8.dll"), kNewProxy);
  EXPECT_EQ(read_file(p.staging / "previous/dinput8.dll"), kShroudForge);
  EXPECT_EQ(p.in_game(kBackupFolder + "/dinput8.dll"), kShroudForge);
  EXPECT_EQ(p.replaced_json(),
            fmt::format(R"({{"path":"dinput8.dll","sha256":"{}","size":{},"class":"shroudforge",)"
                        R"("action":"backed-up","backup":"{}/dinput8.dll","engine":"shroudforge"}})"
                        "\n",
                        sha256_of(kShroudForge), kShroudForge.size(), kBackupFolder));
  // The loader's departure is a journal entry of its own, and it comes before the proxy's. Its
  // target is the set-aside folder rather than a chain path, since this loader is not to run next
  // to Quol.
  EXPECT_EQ(p.changes().front(),
            JournalEntry(MovedFile{p.game / "dinput8.dll", p.staging / "previous/dinput8.dll"}));
}

// Refusals come before anything in the game folder changes.
TEST(PlaceProxyAndChain, RefusesBeforeTheSlotChanges) {
  // A well-formed DLL of the wrong bitness, so that this case reaches the 64-bit check, whereas
  // plain text already fails at the missing MZ header.
  const std::string x86 = dll({.bits = test::PeBits::x86});
  // Fills the list with 256 entries, so the slot's loader would be the 257th. The test after this
  // one shows that starting from 255 still works.
  std::string full_section = "[chain]\n";
  for (int i = 0; i < 256; ++i)
    full_section += fmt::format("chain\\old-{}.dll\n", i);
  // The oversized list holds no entry, so only its size can cause the refusal: "[chain]" with its
  // newline and the semicolon make 9 bytes, and 262,144 more follow, for 262,153 in all. In the
  // last case the taken name differs from xinput9_1_0.dll in case alone and must still count as
  // taken.
  struct Case {
    std::string_view what;
    std::string slot;
    std::map<std::string, std::string> files;
    std::string message;  // {} is the game folder
  } cases[] = {
      {"no 64-bit DLL",
       x86,
       {},
       "{}/dinput8.dll is not a 64-bit DLL (not a 64-bit DLL (machine 0x014c, magic 0x10b, "
       "characteristics 0x2022)); move it away first"},
      {"not a PE file",
       "text",
       {},
       "{}/dinput8.dll is not a 64-bit DLL (not a PE file: no MZ header); move it away first"},
      {"256 chained entries",
       kEmf,
       {{"quol/chain.ini", full_section}},
       "chain.ini is at the proxy's size or entry limit; no loader was moved"},
      {"a list over 256 KiB",
       kEmf,
       {{"quol/chain.ini", "[chain]\n;" + std::string(262'144, 'x')}},
       "chain.ini is at the proxy's size or entry limit; no loader was moved"},
      {"Ultimate ASI Loader's name taken",
       kAsi,
       {{"XINPUT9_1_0.DLL", "other"}},
       "Ultimate ASI Loader (dinput8.dll) can only be chained as xinput9_1_0.dll, and another "
       "file has that name; move one of them away first"},
  };
  for (const Case& c : cases) {
    Placement p;
    write_file(p.game / "dinput8.dll", c.slot);
    for (const auto& [path, bytes] : c.files)
      write_file(p.game / path, bytes);
    p.stage("dinput8.dll", kNewProxy);
    const auto before = game_files(p.game);
    auto failed = place_proxy_and_chain(p.context);
    ASSERT_FALSE(failed) << c.what;
    EXPECT_EQ(failed.error().code, ErrorCode::Refused) << c.what;
    // The same call serves every case: fmt ignores the unused argument when a message has no
    // placeholder for the game folder.
    EXPECT_EQ(failed.error().message, fmt::format(fmt::runtime(c.message), p.game.string()))
        << c.what;
    EXPECT_EQ(game_files(p.game), before) << c.what;
    // Needs its own check, because game_files leaves the backups folder out of the comparison
    // above.
    EXPECT_FALSE(p.exists("quol/backups")) << c.what;
    EXPECT_TRUE(p.context.journal.entries.empty()) << c.what;
  }
}

// Pins the limit from the permitted side: 255 existing entries plus the new loader make exactly
// 256.
TEST(PlaceProxyAndChain, A255EntryChainSectionTakesOneMoreLoader) {
  Placement p;
  std::string section = "[chain]\n";
  for (int i = 0; i < 255; ++i)
    section += fmt::format("chain\\old-{}.dll\n", i);
  write_file(p.game / "quol/chain.ini", section);
  write_file(p.game / "dinput8.dll", kEmf);
  p.stage("dinput8.dll", kNewProxy);
  ASSERT_TRUE(place_proxy_and_chain(p.context));
  const auto entries = p.chain_entries();
  ASSERT_EQ(entries.size(), 256u);
  EXPECT_EQ(entries.back(), "chain\\emf-dinput8.dll");
  // Entry 0 is the loader's move and entry 1 the snapshot. As chain.ini existed before, the
  // snapshot holds its old text for the undo, not the identity of a newly created file.
  EXPECT_EQ(p.changes().at(1),
            JournalEntry(FileSnapshot{p.game / "quol/chain.ini", section}));
}

// The existing file's name differs from the wanted one in case only, yet it counts as taken, so
// the new loader gets "-2" before the extension. The earlier file and its entry stay as they are,
// and the new entry goes after it.
TEST(PlaceProxyAndChain, ASecondLoaderOfOneEngineGetsTheNextName) {
  Placement p;
  write_file(p.game / "quol/chain/EMF-DINPUT8.dll", "an earlier emf");
  write_file(p.game / "quol/chain.ini", "[chain]\nchain\\emf-dinput8.dll\n");
  write_file(p.game / "dinput8.dll", kEmf);
  p.stage("dinput8.dll", kNewProxy);
  ASSERT_TRUE(place_proxy_and_chain(p.context));
  EXPECT_EQ(p.in_game("quol/chain/emf-dinput8-2.dll"), kEmf);
  EXPECT_EQ(p.in_game("quol/chain/EMF-DINPUT8.dll"), "an earlier emf");
  EXPECT_EQ(p.chain_entries(),
            (std::vector<std::string>{"chain\\emf-dinput8.dll", "chain\\emf-dinput8-2.dll"}));
}

TEST(PlaceProxyAndChain, ReportsTheLoadersThatStay) {
  Placement p;
  write_file(p.game / "dxgi.dll", dll({.payload = "ReShade"}));
  write_file(p.game / "winmm.dll", dll({.payload = "shroudtopia"}));
  write_file(p.game / "version.dll", dll({}));                     // a plain DLL: passed over
  write_file(p.game / "notes.dll", dll({.payload = "greeneye"}));  // no loader slot
  p.stage("dinput8.dll", kNewProxy);
  ASSERT_TRUE(place_proxy_and_chain(p.context));
  EXPECT_EQ(p.reports,
            (std::vector<std::string>{
                "-|winmm.dll (Shroudtopia) stays in place and keeps running next to Quol",
                "-|dxgi.dll (ReShade) stays in place and keeps running next to Quol",
                "0.90|installed dinput8.dll",
            }));
}

// How a bundle file treats the file it finds in its place, by what the previous install placed,
// what the replaced list holds and whether the file is a configuration file.
TEST(PlaceProxyAndChain, BundleFilesFollowTheUpgradeRules) {
  // Example: current "edited" against a receipt with "old" means the player changed the install's
  // file. A normal file then becomes "new", with a backup and a changed mark; a config file stays
  // "edited" with no entry at all. The staged content is "new" in every case.
  struct Case {
    std::string_view what;
    std::optional<std::string> current;
    std::optional<std::string> previous;  // the previous receipt's content of the file
    bool listed = false;                  // an adopted entry of the current content
    bool config = false;
    std::string after;    // the file's content afterwards
    std::string entries;  // the file's replaced entries: action and backup
    bool changed = false;
  } cases[] = {
      {"missing", std::nullopt, std::nullopt, false, false, "new", ""},
      {"a game file like the bundle's", "new", std::nullopt, false, false, "new", "adopted -"},
      {"a game file unlike the bundle's", "game", std::nullopt, false, false, "new",
       "replaced backup"},
      {"a game config file", "game", std::nullopt, false, true, "game", "adopted -"},
      {"a listed game file", "game", std::nullopt, true, false, "new", "replaced backup"},
      {"a listed game config file", "game", std::nullopt, true, true, "game", "adopted -"},
      {"an adopted file unchanged since", "game", "game", true, false, "new", "replaced backup"},
      {"our file unchanged since", "old", "old", false, false, "new", ""},
      {"our config file unchanged since", "old", "old", false, true, "old", ""},
      {"our file changed since", "edited", "old", false, false, "new", "replaced backup", true},
      {"our config file changed since", "edited", "old", false, true, "edited", ""},
      {"our changed file like the bundle's", "new", "old", false, false, "new", ""},
  };
  for (const Case& c : cases) {
    Placement p;
    const std::string path = "quol/plugins/a.cfg";
    if (c.current)
      write_file(p.game / path, *c.current);
    if (c.previous)
      p.previous_file(path, *c.previous, c.config);
    // Stands for an entry carried over from an earlier install. The placement must update it
    // rather than add a second one: the listed game file ends with the single entry "replaced
    // backup", not "adopted - replaced backup".
    if (c.listed) {
      p.context.replaced.push_back(ReplacedFile{.path = path,
                                                .sha256 = sha256_of(*c.current),
                                                .size = c.current->size(),
                                                .class_ = ReplacedClass::File,
                                                .action = ReplaceAction::Adopted});
    }
    p.stage(path, "new", c.config);
    p.stage("dinput8.dll", kNewProxy);
    auto placed = place_proxy_and_chain(p.context);
    ASSERT_TRUE(placed) << c.what << ": " << placed.error().message;

    EXPECT_EQ(p.in_game(path), c.after) << c.what;
    std::vector<std::string> entries;
    // Every entry must be about this one file, since the proxy goes into an empty slot and adds
    // none. The hash must be that of the content found before the placement, not of the bundle's
    // file.
    for (const ReplacedFile& entry : p.context.replaced) {
      EXPECT_EQ(entry.path, path) << c.what;
      EXPECT_EQ(entry.sha256, sha256_of(c.current.value_or(""))) << c.what;
      entries.push_back(
          fmt::format("{} {}", json::enum_name(entry.action), entry.backup ? "backup" : "-"));
      if (entry.backup) {
        EXPECT_EQ(*entry.backup, kBackupFolder + "/" + path) << c.what;
      }
    }
    EXPECT_EQ(fmt::format("{}", fmt::join(entries, " ")), c.entries) << c.what;
    // Setting aside is not the same as backing up: an unchanged file of the install goes from
    // "old" to "new" with no backup and no entry, yet its old content must still be here for the
    // undo.
    if (c.current && c.after != *c.current) {
      // The overwritten file waits in the set-aside folder for a possible undo.
      EXPECT_EQ(read_file(p.staging / "previous" / path), *c.current) << c.what;
    }
    const bool backed_up = host::fs::exists_nofollow(p.game / kBackupFolder / path);
    EXPECT_EQ(backed_up, c.entries.ends_with("backup") || c.changed) << c.what;
    EXPECT_EQ(p.context.changed,
              c.changed ? std::vector<std::string>{path} : std::vector<std::string>{})
        << c.what;
    // The warning comes before any "installed" line, so it has to be the first report.
    if (c.changed) {
      EXPECT_EQ(p.reports.front(),
                fmt::format("-|{} was changed since the last install; the changed file is in {}/{}",
                            path, kBackupFolder, path));
    }
  }
}

// The proxy is staged first on purpose, to show that the placement and not the selection order
// puts it last. With four files selected the fractions are 0.10 apart; same.dll needs no move and
// no report, which leaves the gap at 0.80.
TEST(PlaceProxyAndChain, PlacesTheProxyLastAndLeavesEqualFilesAlone) {
  Placement p;
  p.stage("dinput8.dll", kNewProxy);
  p.stage("quol/a.dll", "a");
  p.stage("quol/b.dll", "b");
  p.stage("quol/same.dll", "same");
  write_file(p.game / "quol/same.dll", "same");
  p.previous_file("quol/same.dll", "same");
  ASSERT_TRUE(place_proxy_and_chain(p.context));
  EXPECT_EQ(p.reports,
            (std::vector<std::string>{"0.60|installed quol/a.dll", "0.70|installed quol/b.dll",
                                      "0.90|installed dinput8.dll"}));
  EXPECT_EQ(p.context.journal.entries.back(),
            JournalEntry(PlacedFile{p.game / "dinput8.dll", std::nullopt}));
  // Counts the whole journal, folders included: one entry each for a.dll, b.dll and the proxy. The
  // quol folder already exists because staging lies in it, so no folder entry is added.
  EXPECT_EQ(p.context.journal.entries.size(), 3u);

  // The same bundle again: nothing moves, nothing is reported.
  Placement again;
  again.stage("dinput8.dll", kNewProxy);
  // Slot, receipt and staged file all hold the same bytes, which is what makes the placement a
  // no-op.
  write_file(again.game / "dinput8.dll", kNewProxy);
  again.previous_file("dinput8.dll", kNewProxy);
  ASSERT_TRUE(place_proxy_and_chain(again.context));
  EXPECT_TRUE(again.reports.empty());
  EXPECT_TRUE(again.context.journal.entries.empty());
  EXPECT_TRUE(again.context.replaced.empty());
}

// A file that cannot be hashed counts as absent, yet is set aside rather than lost, so that an
// undo puts it back.
TEST(PlaceProxyAndChain, SetsAsideAnUnreadableFileInTheWay) {
  Placement p;
  // Made by hand because mkfifo does not create parent folders, and the stage call that would
  // bring quol into being comes later.
  ASSERT_TRUE(host::fs::create_dirs(p.game / "quol"));
  ASSERT_EQ(::mkfifo((p.game / "quol/a.dll").c_str(), 0600), 0);
  p.stage("quol/a.dll", "a");
  p.stage("dinput8.dll", kNewProxy);
  ASSERT_TRUE(place_proxy_and_chain(p.context));
  EXPECT_EQ(p.in_game("quol/a.dll"), "a");
  EXPECT_TRUE(p.context.replaced.empty());
  // Uses lstat to look at the node itself; opening a FIFO for reading could block until a writer
  // appears.
  EXPECT_EQ(host::fs::lstat(p.staging / "previous/quol/a.dll").value().type,
            host::fs::FileType::Fifo);

  // The error passed in stands for a step after the placement. rollback_install returns the error
  // to report, so an unchanged message shows that the undo had nothing to add.
  const Error failure = util::error_new(ErrorCode::Io, "later step failed");
  EXPECT_EQ(rollback_install(p.context.journal, failure, p.staging).message, failure.message);
  EXPECT_EQ(host::fs::lstat(p.game / "quol/a.dll").value().type, host::fs::FileType::Fifo);
  EXPECT_FALSE(p.exists("dinput8.dll"));
}

// A folder where a bundle file goes is not moved into the staging folder, which a successful
// install removes with everything in it: the move in fails on it and the folder stays.
TEST(PlaceProxyAndChain, LeavesAFolderInAFilesWayWhereItIs) {
  Placement p;
  write_file(p.game / "quol/a.dll/mine.txt", "the user's");
  p.stage("quol/a.dll", "a");
  p.stage("dinput8.dll", kNewProxy);
  auto failed = place_proxy_and_chain(p.context);
  ASSERT_FALSE(failed);
  // Error 21 is Linux's EISDIR, which rename gives when a file is to replace a folder. The
  // system's refusal thus protects the folder, and the message names the place that was being
  // filled.
  EXPECT_EQ(failed.error().message,
            fmt::format("installing {}/quol/a.dll: Is a directory (os error 21)", p.game.string()));
  EXPECT_EQ(p.in_game("quol/a.dll/mine.txt"), "the user's");
  EXPECT_FALSE(host::fs::exists_nofollow(p.staging / "previous/quol/a.dll"));
  // Nothing was moved in: undoing what the journal holds (the places cleared before the first
  // move in) changes nothing.
  const Error failure = util::error_new(ErrorCode::Io, "later step failed");
  EXPECT_EQ(rollback_install(p.context.journal, failure, p.staging).message, failure.message);
  EXPECT_EQ(p.in_game("quol/a.dll/mine.txt"), "the user's");
  EXPECT_FALSE(p.exists("dinput8.dll"));
}

TEST(PlaceProxyAndChain, StopsBetweenFilesWhenCanceled) {
  Placement p;
  p.stage("quol/a.dll", "a");
  p.stage("dinput8.dll", kNewProxy);
  int asked = 0;
  // Answers yes to the second question only. The placement asks before each file, so a.dll goes in
  // and the proxy does not.
  p.context.progress.canceled = [&] { return ++asked == 2; };
  auto failed = place_proxy_and_chain(p.context);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ErrorCode::Canceled);
  EXPECT_EQ(failed.error().message, "canceled");
  // The file placed before the cancellation stays in the game folder, and its journal entry is
  // what lets rollback_install take it out again.
  EXPECT_EQ(p.context.journal.entries,
            (std::vector<JournalEntry>{PlacedFile{p.game / "quol/a.dll", std::nullopt}}));
  EXPECT_FALSE(p.exists("dinput8.dll"));
}

TEST(PlaceProxyAndChain, PutsBackShroudForgeHelpersSetAsideEarlier) {
  const std::string helper = dll({.exports = {"ShroudforgeSetDinput8Provider"}, .payload = "h"});
  // Belongs to an earlier install, so it must differ from kBackupFolder, which the current
  // placement uses.
  const std::string old_backup = "quol/backups/install-20250101T000000Z-000000000000";
  // A restore needs ShroudForge's runtime in the game folder, nothing at winmm.dll, and a copy
  // with the recorded hash. The game folder's backup is one source and the data folder's mirror
  // the other. If no copy fits or another file is in the way, a note tells the player; if the same
  // file is there already, or ShroudForge is gone, nothing is said.
  struct Case {
    std::string_view what;
    bool installed = true;
    bool in_game_backup = false;
    bool in_mirror = false;
    std::optional<std::string> current;
    std::string note;  // {} is the backup
    bool restored = false;
    std::string install_id = kInstallId;
  } cases[] = {
      {"from the game folder's backup", true, true, false, std::nullopt, "", true},
      {"from the data folder's mirror", true, false, true, std::nullopt, "", true},
      {"no copy left", true, false, false, std::nullopt,
       "Did not restore ShroudForge's winmm.dll: its backup {}/winmm.dll is missing or changed, "
       "and the launcher's backups hold no copy either. Reinstall ShroudForge if you need it."},
      {"a different file in its place", true, true, false, "mine",
       "Kept current winmm.dll; it differs from the previous ShroudForge helper. The original "
       "remains in {}/winmm.dll."},
      {"the same file in its place", true, true, false, helper, ""},
      {"ShroudForge not installed", false, true, true, std::nullopt, ""},
      // An id that is no folder name never leads into the data folder.
      {"a mirror reached through an id of \"..\"", true, false, true, std::nullopt,
       "Did not restore ShroudForge's winmm.dll: its backup {}/winmm.dll is missing or changed, "
       "and the launcher's backups hold no copy either. Reinstall ShroudForge if you need it.",
       false, ".."},
  };
  for (const Case& c : cases) {
    Placement p;
    if (c.installed)
      write_file(p.game / "shroudforge/shroudforge-runtime.dll", "runtime");
    // Without a good backup a damaged one is written, so the file is there but its hash does not
    // match. The mirror case thus proves that the content is checked, not just the file's
    // presence.
    if (c.in_game_backup)
      write_file(p.game / old_backup / "winmm.dll", helper);
    else
      write_file(p.game / old_backup / "winmm.dll", "damaged");
    p.context.install_id = c.install_id;
    // With the id ".." this path resolves to data/backups/install-20250101T000000Z-000000000000. A
    // helper with the right hash really is there, so only turning down the id itself can keep it
    // from being restored.
    if (c.in_mirror) {
      write_file(p.dir / "data/backups/install" / c.install_id /
                     stdfs::path(old_backup).filename() / "winmm.dll",
                 helper);
    }
    if (c.current)
      write_file(p.game / "winmm.dll", *c.current);
    p.context.replaced.push_back(ReplacedFile{.path = "winmm.dll",
                                              .sha256 = sha256_of(helper),
                                              .class_ = ReplacedClass::ShroudForge,
                                              .action = ReplaceAction::BackedUp,
                                              .backup = old_backup + "/winmm.dll"});
    p.stage("dinput8.dll", kNewProxy);
    ASSERT_TRUE(place_proxy_and_chain(p.context)) << c.what;

    EXPECT_EQ(p.context.notes, c.note.empty() ? std::vector<std::string>{}
                                              : std::vector<std::string>{fmt::format(
                                                    fmt::runtime(c.note), old_backup)})
        << c.what;
    EXPECT_EQ(p.context.restored,
              c.restored ? std::vector<std::string>{"winmm.dll"} : std::vector<std::string>{})
        << c.what;
    // The entry stays in the list in every case, even after its file was restored.
    EXPECT_EQ(p.context.replaced.size(), 1u) << c.what;
    if (c.restored) {
      EXPECT_EQ(p.in_game("winmm.dll"), helper) << c.what;
      // The helper comes back before any bundle file is placed. Its entry names no set-aside file,
      // because a restore happens only where nothing was in the way.
      EXPECT_EQ(p.context.journal.entries.front(),
                JournalEntry(PlacedFile{p.game / "winmm.dll", std::nullopt}))
          << c.what;
      EXPECT_EQ(p.reports.front(),
                "-|restored winmm.dll from the earlier switch-from-ShroudForge backup")
          << c.what;
    } else {
      // Without a restore, winmm.dll is there exactly when the case put one there.
      EXPECT_EQ(p.exists("winmm.dll"), c.current.has_value()) << c.what;
    }
  }
}

// A file that is not the install's leaving its place is journalled before it moves, and a move
// that fails keeps its entry (the undo finds nothing to do): the player's file set aside, the
// loader chained, ShroudForge's loader set aside. The folder is as before once it is undone.
TEST(PlaceProxyAndChain, AMoveThatFailsKeepsItsEntry) {
  struct Case {
    const char* name;
    std::string slot;               // the proxy slot's file
    std::string_view failure;       // the start of the failed move's message
    std::string from;               // the move that fails, game-relative
    std::string to;                 // its destination: "previous/..." in the staging folder
  };
  const Case cases[] = {
      {"the player's file set aside", "", "moving aside ", "readme.txt", "previous/readme.txt"},
      {"the loader chained", kEmf, "moving the proxy from ", "dinput8.dll",
       "quol/chain/emf-dinput8.dll"},
      {"ShroudForge's loader set aside", kShroudForge, "moving ", "dinput8.dll",
       "previous/dinput8.dll"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    int failed_moves = 0;
    // Each round fails the next rename: the first, then the second, and so on, until the fault
    // lies beyond the last one and the placement succeeds. The limit of 50 ends the test should
    // that never happen.
    for (int nth = 1;; ++nth) {
      ASSERT_LT(nth, 50);
      Placement p;
      if (!c.slot.empty())
        write_file(p.game / "dinput8.dll", c.slot);
      write_file(p.game / "readme.txt", "the player's readme");
      p.stage("readme.txt", "the runtime's readme");
      p.stage("dinput8.dll", kNewProxy);
      p.context.switch_from_shroudforge = ShroudForgeSwitch::Switch;
      const auto before = game_files(p.game);
      // Armed only after the setup, so that just the placement's renames count, and cleared before
      // the rollback, whose own moves must work.
      host::fs::inject_fault(host::fs::FaultOp::Rename, nth, EIO);
      auto placed = place_proxy_and_chain(p.context);
      host::fs::clear_faults();
      if (placed)
        break;
      const stdfs::path from = p.game / c.from;
      // Rounds in which a different rename fails are passed over; the message's start and path
      // pick out the move this case is about.
      if (placed.error().message !=
          fmt::format("{}{}: Input/output error (os error 5)", c.failure, from.string()))
        continue;
      ++failed_moves;
      const stdfs::path to = c.to.starts_with("previous/") ? p.staging / c.to : p.game / c.to;
      // A file cleared away for a bundle file is journalled as part of that placement, with its
      // set-aside path; a loader leaving the slot gets a move entry.
      const JournalEntry entry = c.from == "readme.txt"
                                     ? JournalEntry(PlacedFile{from, to})
                                     : JournalEntry(MovedFile{from, to});
      EXPECT_NE(std::ranges::find(p.context.journal.entries, entry),
                p.context.journal.entries.end());
      // The entry is there although the file never left, so the undo must cope with a source still
      // in place and no file at the destination.
      EXPECT_EQ(p.in_game(c.from), c.from == "readme.txt" ? "the player's readme" : c.slot);
      const Error undone = rollback_install(p.context.journal, placed.error(), p.staging);
      EXPECT_EQ(undone.message, placed.error().message);
      EXPECT_EQ(game_files(p.game), before);
    }
    // Shows that the loop did meet the move: had the message text changed, every round would be
    // passed over and the checks above would never run.
    EXPECT_EQ(failed_moves, 1);
  }
}

// A placement that fails at any step, its journal undone, leaves every game file as it was;
// backups and the staging folder stay.
TEST(PlaceProxyAndChain, AnUndoneFailureLeavesTheGameFolderAsBefore) {
  const std::string helper = dll({.exports = {"ShroudforgeSetDinput8Provider"}, .payload = "h"});
  const std::string old_backup = "quol/backups/install-20250101T000000Z-000000000000";
  // Gives the placement one of each kind of work: a helper to restore, a loader to chain, an own
  // file to upgrade, a game file to replace with a backup, and a new file. It runs again for every
  // fault, because a failed run changes both the folder and the context.
  auto prepare = [&](Placement& p) {
    write_file(p.game / "shroudforge/shroudforge-runtime.dll", "runtime");
    write_file(p.game / old_backup / "winmm.dll", helper);
    p.context.replaced.push_back(ReplacedFile{.path = "winmm.dll",
                                              .sha256 = sha256_of(helper),
                                              .class_ = ReplacedClass::ShroudForge,
                                              .action = ReplaceAction::BackedUp,
                                              .backup = old_backup + "/winmm.dll"});
    write_file(p.game / "dinput8.dll", kEmf);
    // The comment line and the CRLF endings make sure that the undo brings back the exact bytes
    // and not a rewritten list.
    write_file(p.game / "quol/chain.ini", "; mine\r\n[chain]\r\nchain\\x.dll\r\n");
    write_file(p.game / "quol/host/core.dll", "old core");
    p.previous_file("quol/host/core.dll", "old core");
    write_file(p.game / "quol/mods/game.dll", "game's");
    p.stage("quol/host/core.dll", "new core");
    // Neither deep nor er exists yet, so folders have to be made on the way, which gives the
    // CreateDir faults something to hit.
    p.stage("quol/host/deep/er/x.dll", "x");
    p.stage("quol/mods/game.dll", "bundle's");
    p.stage("dinput8.dll", kNewProxy);
  };
  // Each operation with the number of its calls in the placement that can fail: no removal (the
  // chained loader leaves the proxy slot by one rename).
  const struct {
    host::fs::FaultOp op;
    int fallible;
  } ops[] = {{host::fs::FaultOp::Rename, 3},
             {host::fs::FaultOp::Write, 3},
             {host::fs::FaultOp::CreateDir, 3},
             {host::fs::FaultOp::Remove, 0}};
  for (const auto [op, fallible] : ops) {
    int failures = 0;
    for (int nth = 1;; ++nth) {
      ASSERT_LT(nth, 100);
      Placement p;
      prepare(p);
      const auto before = game_files(p.game);
      // Comes after the snapshot and the setup, so their file operations do not use up the count;
      // for nth = 3, the placement's own third call of this kind fails.
      host::fs::inject_fault(op, nth, EIO);
      auto placed = place_proxy_and_chain(p.context);
      host::fs::clear_faults();
      if (placed)
        break;  // the fault came after the last step
      ++failures;
      const Error undone = rollback_install(p.context.journal, placed.error(), p.staging);
      EXPECT_EQ(undone.message, placed.error().message)
          << "fault " << static_cast<int>(op) << " at " << nth;
      EXPECT_EQ(game_files(p.game), before)
          << "fault " << static_cast<int>(op) << " at " << nth << ": " << placed.error().message;
    }
    // A lower bound, so that a loop whose faults never hit cannot pass unnoticed. For Remove the
    // bound is 0, and that row may end at its first round.
    EXPECT_GE(failures, fallible) << static_cast<int>(op);
  }
}

}  // namespace
}  // namespace quol::install
