// The own-loader notes: one per kind that another loader runs, from the kind's first run folder,
// with the profile's enabled mods split by whether Quol's copy is there, and what ShroudForge
// makes of the EML copies it runs.
#include "manage/placement/own_loader_notes.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "manage/formats/json_file.hpp"
#include "manage/placement/receipts.hpp"
#include "support/temp_dir.hpp"

namespace quol::own_loader_notes_test {
namespace {

namespace stdfs = std::filesystem;
using namespace engine_mods;
using records::Marker;
using Ids = std::vector<std::string>;

// Writes just the marker, which is what the copy lookup goes by; the mod's own files are not
// needed for it. ASSERT_TRUE needs a function returning void and leaves this helper alone when it
// fails, so the calling test still runs on.
void mark(const stdfs::path& folder, ModKind kind, const std::string& id) {
  stdfs::create_directories(folder);
  ASSERT_TRUE(util::write_json(folder / std::string(kMarkerFileName),
                               Marker{1, kind, id, "1.0.0", "qdh1:x"}));
}

// A ShroudForge package placed by Quol as an EML mod: mod.json, an extended.mod.json, its marker.
void eml_package(const stdfs::path& folder, const std::string& id, const std::string& extended) {
  // The id is spliced into the JSON as it is, so test ids must hold nothing that needs escaping,
  // such as a quote.
  test::write_file(folder / "mod.json",
                   R"({"id": ")" + id + R"(", "name": "N", "version": "1.0.0"})");
  test::write_file(folder / "extended.mod.json", extended);
  mark(folder, ModKind::Eml, id);
}

// Names no targets. A dedicated server then reports the mod as one for the client, so leaving
// targets out means client only; kOnBothSides has to name both sides.
const std::string kOn = R"({"schemaVersion": 1, "enabled": true})";
const std::string kOnBothSides = R"({"schemaVersion": 1, "enabled": true, "targets": ["client", "server"]})";
const std::string kOff = R"({"schemaVersion": 1, "enabled": false})";
const std::string kServerOnly =
    R"({"schemaVersion": 1, "enabled": true, "targets": ["server"]})";
// The JSON itself is valid. It is the lower-case "eml" that gets refused, as the launcher's name
// is compared with its case.
const std::string kRefused = R"({"schemaVersion": 1, "enabled": true, "launcher": "eml"})";
// Spliced into the expected texts below, so it must match the refusal message word for word.
const std::string kRefusal =
    "ShroudForge would refuse extended.mod.json: launcher must be EML or SF";

// Fills the loader by position: via stands before folder in the struct, but comes last here so
// that it can default to Proxy. A change in the struct's field order has to be followed in the
// return line.
OwnLoader run_folder(ModKind kind, Engine engine, std::string file, std::string folder,
                     Delivery delivery, Via via = Via::Proxy) {
  return {kind, engine, std::move(file), via, std::move(folder), delivery};
}

// Keeps the order of the ids, and the notes list their mods in that order. The last field of an
// entry is its enabled switch.
ProfileModList enabled_mods(ModKind kind, const Ids& ids) {
  ProfileModList list;
  for (const std::string& id : ids)
    list.entries.push_back({id, kind, true});
  return list;
}

// Builds an expected note for comparison as a whole. The off, other_side and unreadable lists stay
// empty, so a note that fills one of them does not match. The loader is part of the comparison
// too.
OwnLoaderNote note(OwnLoader loader, Ids copied, Ids not_copied, std::string text) {
  OwnLoaderNote n;
  n.loader = std::move(loader);
  // Every enabled mod is either copied or not, so the count is the sum of the two lists: {"g1"}
  // and {"g2", "g3"} give 3.
  n.enabled = static_cast<std::uint32_t>(copied.size() + not_copied.size());
  n.copied = std::move(copied);
  n.not_copied = std::move(not_copied);
  n.text = std::move(text);
  return n;
}

// Each case lays out a game folder, asks for the notes of a plan and compares the whole list,
// texts included. Together the cases cover how each delivery words the note when copies are
// missing, and what it says when none are or when no mod is enabled.
TEST(OwnLoaderNotes, Table) {
  const OwnLoader eml = run_folder(ModKind::Eml, Engine::Eml, "dinput8.dll", "mods", Delivery::Placed);
  // Same kind as eml but another folder. It follows eml in the plan, so it must neither get a note
  // of its own nor have its folder searched.
  const OwnLoader eml_late =
      run_folder(ModKind::Eml, Engine::Eml, "dbghelp.dll", "late", Delivery::Placed);
  // The doubled slash is on purpose: the texts must show "greeneye/" while the note's loader keeps
  // the folder as it was given.
  const OwnLoader greeneye = run_folder(ModKind::GreenEye, Engine::GreenEye, "umpdc.dll",
                                        "greeneye//", Delivery::Placed, Via::Chain);
  const OwnLoader emf = run_folder(ModKind::Emf, Engine::Emf, "quol/emf.dll", "emf/mods",
                                   Delivery::Placed, Via::Chain);
  const OwnLoader enshwick =
      run_folder(ModKind::Enshwick, Engine::Enshwick, "powrprof.dll", "mods", Delivery::Plugin);
  const OwnLoader shroudlink = run_folder(ModKind::ShroudLink, Engine::ShroudLink, "dinput8.dll",
                                          "shroudlink_mods", Delivery::None);
  const OwnLoader ember =
      run_folder(ModKind::Ember, Engine::Ember, "iphlpapi.dll", "ember/mods", Delivery::None);
  const std::string eml_head = "EML's own loader (dinput8.dll) is installed: it runs the EML mods in mods/";
  const std::string ember_head =
      "Ember's own loader (iphlpapi.dll) is installed: it runs the Ember mods in ember/mods/";

  const struct {
    const char* what;
    std::vector<OwnLoader> plan;
    // Empty stands for no profile and reaches the call as a null pointer, which must read like a
    // profile with nothing enabled.
    std::optional<ProfileModList> mods;
    std::function<void(const stdfs::path& game)> lay_out;
    // In the order expected back, which follows the kinds and not the plan: greeneye, eml, emf in
    // the plan come back as emf, eml, greeneye. Up to three missing ids are named in a text; with
    // four it reads "a, b, c and 1 more".
    std::vector<OwnLoaderNote> notes;
  } cases[] = {
      {"the first run folder of a kind counts; kinds in their order",
       {greeneye, eml, eml_late, emf},
       enabled_mods(ModKind::Eml, {"a", "b"}),
       [](const stdfs::path& g) {
         mark(g / "mods/a", ModKind::Eml, "a");
         // A true copy of b, but in the second EML folder. Since the first folder alone counts, b
         // is still reported as missing from mods/.
         mark(g / "late/b", ModKind::Eml, "b");
       },
       {note(emf, {}, {},
             "EMF's own loader (quol/emf.dll) is installed: it runs the EMF mods in emf/mods/; "
             "this profile has no enabled EMF mods"),
        note(eml, {"a"}, {"b"},
             eml_head + "; 1 of this profile's 2 EML mod(s) are not in mods/ and do not load "
                        "while it runs (b). Activate the profile again to copy them"),
        note(greeneye, {}, {},
             "Greeneye's own loader (umpdc.dll) is installed: it runs the Greeneye mods in "
             "greeneye/; this profile has no enabled Greeneye mods")}},
      {"no profile: nothing enabled, whatever the delivery",
       {ember},
       std::nullopt,
       [](const stdfs::path&) {},
       {note(ember, {}, {}, ember_head + "; this profile has no enabled Ember mods")}},
      {"a copy under another folder name counts by its marker; a wrong marker does not",
       {greeneye},
       enabled_mods(ModKind::GreenEye, {"g1", "g2", "g3"}),
       [](const stdfs::path& g) {
         // The folder's name does not match the id, so this copy can be found only by reading the
         // markers of the folders there.
         mark(g / "greeneye/renamed", ModKind::GreenEye, "g1");
         // The right folder name does not help when the marker is of another kind.
         mark(g / "greeneye/g2", ModKind::Flame, "g2");
         // Ids compare with their case, so a marker for G3 does not stand for g3.
         mark(g / "greeneye/g3", ModKind::GreenEye, "G3");
       },
       {note(greeneye, {"g1"}, {"g2", "g3"},
             "Greeneye's own loader (umpdc.dll) is installed: it runs the Greeneye mods in "
             "greeneye/; 2 of this profile's 3 Greeneye mod(s) are not in greeneye/ and do not "
             "load while it runs (g2, g3). Activate the profile again to copy them")}},
      {"Enshwick's plugin delivery, none of them in the folder",
       {enshwick},
       enabled_mods(ModKind::Enshwick, {"e1", "e2"}),
       [](const stdfs::path&) {},
       {note(enshwick, {}, {"e1", "e2"},
             "Enshwick's own loader (powrprof.dll) is installed: it runs the Enshwick mods in "
             "mods/; Quol's plugin copies this profile's 2 Enshwick mod(s) there before it "
             "starts")}},
      {"delivery none with every copy in place",
       {shroudlink},
       enabled_mods(ModKind::ShroudLink, {"s1"}),
       [](const stdfs::path& g) { mark(g / "shroudlink_mods/s1", ModKind::ShroudLink, "s1"); },
       {note(shroudlink, {"s1"}, {},
             "shroudlink's own loader (dinput8.dll) is installed: it runs the shroudlink mods in "
             "shroudlink_mods/; Quol copied this profile's 1 shroudlink mod(s) into "
             "shroudlink_mods/ for it")}},
      {"delivery none with four missing",
       {ember},
       enabled_mods(ModKind::Ember, {"a", "b", "c", "d"}),
       [](const stdfs::path&) {},
       {note(ember, {}, {"a", "b", "c", "d"},
             ember_head + "; it cannot read Quol's Library, so this profile's 4 Ember mod(s) do "
                          "not load while it runs (a, b, c and 1 more). Remove iphlpapi.dll to "
                          "let Quol run them")}},
      {"three missing are listed in full",
       {eml},
       enabled_mods(ModKind::Eml, {"a", "b", "c"}),
       [](const stdfs::path&) {},
       {note(eml, {}, {"a", "b", "c"},
             eml_head + "; 3 of this profile's 3 EML mod(s) are not in mods/ and do not load "
                        "while it runs (a, b, c). Activate the profile again to copy them")}},
      {"no ShroudForge checks for EML's own loader, even in ShroudForge's mods folder",
       {eml},
       enabled_mods(ModKind::Eml, {"a"}),
       [](const stdfs::path& g) { eml_package(g / "mods/a", "a", kOff); },
       {note(eml, {"a"}, {},
             eml_head + "; Quol copied this profile's 1 EML mod(s) into mods/ for it")}},
  };
  for (const auto& c : cases) {
    // A new folder for each case, so that no copy from an earlier case is found in a later one.
    test::TempDir game;
    c.lay_out(game.path());
    EXPECT_EQ(own_loader_notes(game.path(), c.plan, c.mods ? &*c.mods : nullptr), c.notes)
        << c.what;
  }
}

// Of six enabled mods one has no copy, one is switched off, one targets the other side and two are
// refused, which leaves "on" as the one that runs. The same packages are checked for a client and
// for a dedicated server, and for both ways ShroudForge gets loaded.
TEST(OwnLoaderNotes, WhatShroudForgeMakesOfEmlCopies) {
  const OwnLoader carried =
      run_folder(ModKind::Eml, Engine::ShroudForge, "winmm.dll", "mods", Delivery::Placed);
  // Being hosted changes only the opening of the text: it speaks of Quol hosting ShroudForge
  // instead of naming an installed loader file. The counts and lists follow the same rules.
  const OwnLoader hosted =
      run_folder(ModKind::Eml, Engine::ShroudForge, "quol/plugins/quol-shroudforge.dll", "mods",
                 Delivery::Placed, Via::HostedShroudForge);
  const struct {
    const char* what;
    OwnLoader loader;
    bool server;
    Ids off, other_side, unreadable;
    std::string text;
  } cases[] = {
      {"a client", carried, false, {"off"}, {"srv"}, {"bad1", "bad2"},
       "ShroudForge's loader (winmm.dll) is installed: it carries EML and runs the EML mods in "
       "mods/; 1 of this profile's 6 EML mod(s) are not in mods/ and do not load while it runs "
       "(gone). Activate the profile again to copy them. ShroudForge has 1 of them switched off in ShroudForge's settings and does not run them (off): activate the "
       "profile again to switch them on. 1 of them target the server only, so ShroudForge does "
       "not run them in this game (srv); nothing needs doing. ShroudForge cannot read 2 of them, "
       "so it does not run them and no switch changes that (bad1, bad2; bad1: " +
           kRefusal +
           "): a version of the mod whose files ShroudForge reads does, or a profile without "
           "ShroudForge mods (Quol then runs them itself)"},
      {"a dedicated server, hosted", hosted, true, {"off"}, {"client"}, {"bad1", "bad2"},
       "Quol hosts ShroudForge for this profile's ShroudForge mods: ShroudForge then runs the EML "
       "mods in mods/; 1 of this profile's 6 EML mod(s) are not in mods/ and do not load while it "
       "runs (gone). Activate the profile again to copy them. ShroudForge has 1 of them switched off in ShroudForge's settings and does not run them (off): activate "
       "the profile again to switch them on. 1 of them target the client only, so ShroudForge "
       "does not run them on this server (client); nothing needs doing. ShroudForge cannot read 2 "
       "of them, so it does not run them and no switch changes that (bad1, bad2; bad1: " +
           kRefusal +
           "): a version of the mod whose files ShroudForge reads does, or a profile without "
           "ShroudForge mods (Quol then runs them itself)"},
  };
  for (const auto& c : cases) {
    test::TempDir game;
    // The presence of this file is what makes the game folder a server's; its content plays no
    // part here.
    if (c.server)
      test::write_file(game / "enshrouded_server.exe", "exe");
    eml_package(game / "mods/on", "on", kOnBothSides);
    eml_package(game / "mods/off", "off", kOff);
    eml_package(game / "mods/srv", "srv", kServerOnly);
    // Both one-sided packages are placed in each run, but the profile enables just the one for the
    // wrong side. The other lies in mods/ unlisted and must not show up in the note.
    eml_package(game / "mods/client", "client", kOn);
    eml_package(game / "mods/bad1", "bad1", kRefused);
    eml_package(game / "mods/bad2", "bad2", kRefused);
    // No folder is made for "gone", so it is the single missing copy: 6 enabled, 5 copied.
    const Ids ids = {"on", "off", c.server ? "client" : "srv", "bad1", "bad2", "gone"};
    ProfileModList mods = enabled_mods(ModKind::Eml, ids);
    // Has no copy either, yet must not raise the count above 6 or join the missing mods, because
    // it is not enabled.
    mods.entries.push_back({"disabled", ModKind::Eml, false});
    const auto notes = own_loader_notes(game.path(), std::vector{c.loader}, &mods);
    // Stops the test here on a wrong count, as the lines below read notes[0].
    ASSERT_EQ(notes.size(), 1u) << c.what;
    EXPECT_EQ(notes[0].enabled, 6u) << c.what;
    EXPECT_EQ(notes[0].not_copied, Ids{"gone"}) << c.what;
    EXPECT_EQ(notes[0].off, c.off) << c.what;
    EXPECT_EQ(notes[0].other_side, c.other_side) << c.what;
    EXPECT_EQ(notes[0].unreadable, c.unreadable) << c.what;
    // With several unreadable packages the text lists all their ids but gives the reason of the
    // first alone, hence "bad1, bad2; bad1: " before the refusal.
    EXPECT_EQ(notes[0].text, c.text) << c.what;
  }
}

// A single unreadable package is not named twice: the text reads "(bad: reason)", not "(bad; bad:
// reason)".
TEST(OwnLoaderNotes, OneRefusedPackageNamesItsRefusalAlone) {
  test::TempDir game;
  eml_package(game / "mods/bad", "bad", kRefused);
  const ProfileModList mods = enabled_mods(ModKind::Eml, {"bad"});
  const auto notes = own_loader_notes(
      game.path(),
      std::vector{run_folder(ModKind::Eml, Engine::ShroudForge, "winmm.dll", "mods",
                             Delivery::Placed)},
      &mods);
  ASSERT_EQ(notes.size(), 1u);
  // Looks for this one passage, since the test above compares the full text.
  EXPECT_NE(notes[0].text.find("no switch changes that (bad: " + kRefusal + "): a version"),
            std::string::npos)
      << notes[0].text;
}

// The folder named after the id is the direct hit; otherwise the listing is searched for a marker
// with the right kind and id.
TEST(FindPlacedCopy, NamedFolderThenListing) {
  test::TempDir folder;
  mark(folder / "x", ModKind::Eml, "x");
  mark(folder / "other", ModKind::Eml, "y");
  // A plain file between the mod folders must be passed over and not end the search.
  test::write_file(folder / "file", "not a folder");
  EXPECT_EQ(find_placed_copy(folder.path(), ModKind::Eml, "x"), folder / "x");
  EXPECT_EQ(find_placed_copy(folder.path(), ModKind::Eml, "y"), folder / "other");
  EXPECT_EQ(find_placed_copy(folder.path(), ModKind::Flame, "y"), std::nullopt);
  // A folder that does not exist holds no copy; that is an empty result, not an error.
  EXPECT_EQ(find_placed_copy(folder / "missing", ModKind::Eml, "x"), std::nullopt);
  // Both halves keep the order of the input, not that of the listing: y, z, x splits into y, x and
  // z.
  const auto [with, without] = partition_items(Ids{"y", "z", "x"}, folder.path(), ModKind::Eml);
  EXPECT_EQ(with, (Ids{"y", "x"}));
  EXPECT_EQ(without, Ids{"z"});
}

}  // namespace
}  // namespace quol::own_loader_notes_test
