#include "manage/state/inventory.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <string>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/engines/dropins.hpp"
#include "manage/formats/json_file.hpp"
#include "manage/install/receipt.hpp"
#include "support/library_items.hpp"
#include "support/pe_build.hpp"
#include "support/temp_dir.hpp"

namespace quol::inventory {
namespace {

namespace stdfs = std::filesystem;
using test::dll_image;

const std::string kPlain = dll_image({});
const std::string kShroudForgeLoader = dll_image({"ShroudforgeSetDinput8Provider"});
const std::string kShroudlinkProxy = dll_image({"DirectInput8Create"}, "shroudlink");

std::string quol_manifest(std::string_view id, std::string_view extra = "") {
  return fmt::format(R"({{"id": "{}", "version": "1.2.0", "apiVersion": "0.2"{}}})", id, extra);
}

const std::optional<engine_mods::XhlCoreHostNote> no_host =
    engine_mods::XhlCoreHostNote{"No host.", false};
const std::optional<engine_mods::XhlCoreHostNote> host_found =
    engine_mods::XhlCoreHostNote{"Host found.", true};

GameInstall install_at(const stdfs::path& game, Platform platform = Platform::Proton) {
  GameInstall install;
  install.id = "game-1";
  install.path = game;
  install.platform = platform;
  return install;
}

void write_receipt(const stdfs::path& game, std::vector<std::string> files) {
  InstallReceipt receipt;
  receipt.format = 1;
  receipt.install_id = "abc";
  receipt.installed = "2024-05-01T10:00:00Z";
  receipt.runtime.version = "1.2.0";
  for (std::string& file : files)
    receipt.files.push_back({std::move(file), std::string(64, 'b'), 10, std::nullopt, false});
  ASSERT_TRUE(install::write_receipt(game, receipt));
}

std::vector<std::string> paths_of(const ModInventory& inventory) {
  std::vector<std::string> paths;
  for (const InventoryEntry& entry : inventory.entries)
    paths.push_back(entry.path);
  return paths;
}

const InventoryEntry* entry_at(const ModInventory& inventory, std::string_view path) {
  for (const InventoryEntry& entry : inventory.entries) {
    if (entry.path == path)
      return &entry;
  }
  return nullptr;
}

TEST(Inventory, EmptyGameFolder) {
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  stdfs::create_directories(game);
  Profile profile;
  profile.id = "p";
  ModInventory inventory = list_game_folder_mods(install_at(game), dir / "data", profile);
  EXPECT_EQ(inventory.install, "game-1");
  EXPECT_EQ(inventory.profile, "p");
  EXPECT_TRUE(inventory.entries.empty());
  EXPECT_TRUE(inventory.unreadable.empty());
  EXPECT_TRUE(inventory.loaders.empty());
  EXPECT_FALSE(inventory.installed);
  EXPECT_FALSE(inventory.truncated);

  write_receipt(game, {"dinput8.dll"});
  inventory = list_game_folder_mods(install_at(game), dir / "data", profile);
  EXPECT_TRUE(inventory.installed);
  EXPECT_TRUE(inventory.entries.empty());
}

// Which items of the folders count, and the entries of those that cannot be inspected.
TEST(Inventory, ChoosingItems) {
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  write_receipt(game, {"quol/plugins/Listed.dll"});
  test::write_file(game / "quol/plugins/QUOL-helper.dll", kPlain);
  test::write_file(game / "quol/plugins/listed.dll", kPlain);
  test::write_file(game / "quol/plugins/extra.dll", kPlain);
  stdfs::create_directories(game / "quol/plugins/folder");
  test::write_file(game / "quol/mods/off/quol.mod.json", quol_manifest("off"));
  test::write_file(game / "quol/mods/off/.disabled", "");
  test::write_file(game / "quol/mods/placed/.quol-managed", "");
  stdfs::create_directories(dir / "outside");
  ASSERT_TRUE(host::fs::symlink(dir / "outside", game / "quol/mods/junction"));
  stdfs::create_directories(game / "quol/eml/mods");
  ASSERT_TRUE(host::fs::symlink(dir / "outside", game / "quol/eml/mods/Linked.DLL"));
  // Every link of a folder that takes folders is an entry; elsewhere only a link named as a DLL.
  ASSERT_TRUE(host::fs::symlink(dir / "outside", game / "quol/eml/mods/linked.zip"));
  ASSERT_TRUE(host::fs::symlink(dir / "outside", game / "quol/plugins/linked.zip"));
  ASSERT_TRUE(host::fs::symlink(dir / "outside", game / "quol/plugins/Linked.Dll"));
  test::write_file(game / "mods/.hidden.dll", kPlain);
  stdfs::create_directories(game / "mods/__MacOSX");
  test::write_file(game / "mods/readme.txt", "");
  stdfs::create_directories(game / "emf/mods");
  {
    // Sparse: a read of it would find no PE image.
    const int fd = ::open((game / "emf/mods/huge.dll").c_str(), O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, 70 * 1024 * 1024), 0);
    ::close(fd);
  }
  stdfs::create_directories(game / "shroudlink_mods/big");
  {
    const int fd = ::open((game / "shroudlink_mods/big/inner.Dll").c_str(), O_CREAT | O_WRONLY,
                          0644);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::ftruncate(fd, kMaxInspectedDllBytes + 1), 0);
    ::close(fd);
  }
  test::write_file(game / "shroudlink_mods/small/inner.dll", kPlain);
  ::truncate((game / "shroudlink_mods/small/inner.dll").c_str(),
             static_cast<off_t>(kMaxInspectedDllBytes));
  Profile profile;
  const ModInventory inventory =
      list_game_folder_mods(install_at(game), dir / "data", profile);
  EXPECT_TRUE(inventory.installed);
  EXPECT_EQ(paths_of(inventory),
            (std::vector<std::string>{"quol/mods/junction", "quol/plugins/extra.dll",
                                      "quol/plugins/Linked.Dll", "emf/mods/huge.dll",
                                      "quol/eml/mods/Linked.DLL", "quol/eml/mods/linked.zip",
                                      "shroudlink_mods/big", "shroudlink_mods/small"}));
  const std::string link = "A link. The loaders do not follow links in the game folder.";
  const std::string large = "A DLL here is larger than 64 MiB, too large to inspect.";
  for (const auto& [path, explanation] :
       {std::pair{"quol/mods/junction", link}, {"quol/eml/mods/Linked.DLL", link},
        {"quol/eml/mods/linked.zip", link}, {"quol/plugins/Linked.Dll", link},
        {"emf/mods/huge.dll", large}, {"shroudlink_mods/big", large}}) {
    const InventoryEntry* entry = entry_at(inventory, path);
    ASSERT_TRUE(entry) << path;
    EXPECT_EQ(entry->explanation, explanation) << path;
    EXPECT_EQ(entry->name, stdfs::path(path).filename().string());
    EXPECT_EQ(entry->attention, EntryAttention::Unsupported);
    EXPECT_EQ(entry->loads, EntryLoad::None);
    EXPECT_EQ(entry->remedy, EntryRemedy::None);
    EXPECT_EQ(entry->kind, std::nullopt);
  }
  const InventoryEntry* small = entry_at(inventory, "shroudlink_mods/small");
  ASSERT_TRUE(small);
  EXPECT_NE(small->explanation, large);
}

// The cut comes before the sort: the first 512 items the listing gives, sorted by lower-cased name.
TEST(Inventory, FolderCutBeforeSort) {
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  const stdfs::path folder = game / "quol/eml/mods";
  stdfs::create_directories(folder);
  for (int n = 0; n < 600; ++n)
    test::write_file(folder / fmt::format("{}Mod{:03}.zip", n % 2 ? "b" : "A", n), "");
  auto listed = host::fs::list_dir(folder);
  ASSERT_TRUE(listed);
  std::vector<std::string> expected;
  for (std::size_t i = 0; i < kMaxFolderItems; ++i)
    expected.push_back("quol/eml/mods/" + (*listed)[i].name);
  std::ranges::sort(expected, {}, [](const std::string& s) { return host::unicode::to_lower(s); });

  Profile profile;
  const ModInventory inventory =
      list_game_folder_mods(install_at(game), dir / "data", profile);
  EXPECT_TRUE(inventory.truncated);
  EXPECT_EQ(paths_of(inventory), expected);
  const InventoryEntry& first = inventory.entries.front();
  EXPECT_EQ(first.kind, ModKind::Eml);
  EXPECT_EQ(first.name + ".zip", stdfs::path(first.path).filename().string());
  EXPECT_EQ(first.id, std::nullopt);
  EXPECT_EQ(first.explanation, "Quol is not installed in this game.");
  EXPECT_EQ(first.attention, EntryAttention::Unlisted);
}

TEST(Inventory, UnreadableFolderIsALine) {
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  test::write_file(game / "greeneye", "a file, not a folder");
  stdfs::create_directories(game / "quol");
  ASSERT_TRUE(host::fs::symlink("mods", game / "quol/mods"));  // a loop of links: ELOOP
  ASSERT_TRUE(host::fs::symlink(game / "quol/mods", game / "quol/mods2"));
  stdfs::remove(game / "quol/mods");
  ASSERT_TRUE(host::fs::symlink(game / "quol/mods2", game / "quol/mods"));
  Profile profile;
  const ModInventory inventory =
      list_game_folder_mods(install_at(game), dir / "data", profile);
  ASSERT_EQ(inventory.unreadable.size(), 1u);
  EXPECT_EQ(inventory.unreadable[0].folder, "quol/mods");
  EXPECT_NE(inventory.unreadable[0].message.find("(os error 40)"), std::string::npos)
      << inventory.unreadable[0].message;
  EXPECT_TRUE(inventory.entries.empty());
}

// Recognised mods in generated game folders: the wrong folder, a folder of mods, a description
// as a sentence, the profile's copy by id and by import record, another loader, drop-ins.
TEST(Inventory, RecognisedItems) {
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  const stdfs::path data = dir / "data";
  write_receipt(game, {"dinput8.dll"});
  test::write_file(game / "mods/emfy/mod.json",
                   R"({"emf": 2, "id": "emfy", "version": "1.0", "name": "Emfy"})");
  test::write_file(game / "mods/emfy/emfy.dll", kPlain);
  test::write_file(game / "quol/mods/pack/one/quol.mod.json", quol_manifest("one"));
  test::write_file(game / "quol/mods/pack/two/quol.mod.json", quol_manifest("two"));
  test::write_file(game / "quol/mods/runtime/quol-runtime.json", "{}");
  test::write_file(game / "quol/mods/My.Mod/quol.mod.json",
                   quol_manifest("my.mod", R"(, "name": "  ")"));
  test::write_file(game / "quol/mods/byrecord/quol.mod.json", quol_manifest("elsewhere.id"));
  test::write_file(game / "quol/mods/free/quol.mod.json", quol_manifest("free"));
  test::write_file(game / "emf/mods/other/mod.json",
                   R"({"emf": 2, "id": "other", "version": "0.0.0"})");
  test::write_file(game / "emf/mods/other/other.dll", kPlain);

  Profile profile;
  profile.id = "p";
  profile.mods.quol.push_back({"MY.MOD", "1.0.0", "qdh1:" + std::string(64, 'a'), false});
  test::StoredItem stored =
      test::put_library_item(data, ModKind::Quol, "stored", "1.0.0", {{"quol.mod.json", "{}"}});
  {
    // The item was imported from the game folder's copy.
    const stdfs::path record_file =
        stored.folder.string() + ".json";
    auto record = util::read_json<records::ImportRecord>(record_file);
    ASSERT_TRUE(record && *record);
    (*record)->source = records::ImportSource{"folder", (game / "quol/mods/byrecord").string()};
    ASSERT_TRUE(util::write_json(record_file, **record));
  }
  profile.mods.quol.push_back({"missing", "1.0.0", "qdh1:" + std::string(64, 'c'), true});
  profile.mods.quol.push_back(stored.mod());

  const ModInventory inventory =
      list_game_folder_mods(install_at(game), data, profile);
  struct Expected {
    const char* path;
    const char* name;
    std::optional<ModKind> kind;
    std::string explanation;
    EntryLoad loads;
    EntryRemedy remedy;
    EntryAttention attention;
    std::optional<std::string> profile_copy;
  };
  const Expected expected[] = {
      {"quol/mods/byrecord", "elsewhere.id", ModKind::Quol,
       "This profile has this mod too. The profile's copy loads.", EntryLoad::None,
       EntryRemedy::None, EntryAttention::Duplicate, "stored"},
      {"quol/mods/free", "free", ModKind::Quol, "Quol drop-ins are off in this profile.",
       EntryLoad::None, EntryRemedy::Dropins, EntryAttention::Unlisted, std::nullopt},
      {"quol/mods/My.Mod", "my.mod", ModKind::Quol,
       "This profile has this mod too, switched off. The profile's copy wins.", EntryLoad::None,
       EntryRemedy::None, EntryAttention::Duplicate, "MY.MOD"},
      {"quol/mods/pack", "pack", std::nullopt, "A folder holding 2 mods. No loader looks inside it.",
       EntryLoad::None, EntryRemedy::Elsewhere, EntryAttention::Unlisted, std::nullopt},
      {"quol/mods/runtime", "runtime", std::nullopt,
       "A staged Quol runtime (quol-runtime.json).", EntryLoad::None, EntryRemedy::None,
       EntryAttention::Unsupported, std::nullopt},
      {"emf/mods/other", "other", ModKind::Emf, "EMF drop-ins are off in this profile.",
       EntryLoad::None, EntryRemedy::Dropins, EntryAttention::Unlisted, std::nullopt},
      {"mods/emfy", "Emfy", ModKind::Emf,
       "Nothing loads EMF mods from mods: Quol looks for them in emf/mods.", EntryLoad::None,
       EntryRemedy::Elsewhere, EntryAttention::Unlisted, std::nullopt},
  };
  ASSERT_EQ(inventory.entries.size(), std::size(expected)) << fmt::format(
      "{}", fmt::join(paths_of(inventory), ", "));
  for (std::size_t i = 0; i < std::size(expected); ++i) {
    const Expected& e = expected[i];
    const InventoryEntry& entry = inventory.entries[i];
    SCOPED_TRACE(e.path);
    EXPECT_EQ(entry.path, e.path);
    EXPECT_EQ(entry.name, e.name);
    EXPECT_EQ(entry.kind, e.kind);
    EXPECT_EQ(entry.explanation, e.explanation);
    EXPECT_EQ(entry.loads, e.loads);
    EXPECT_EQ(entry.remedy, e.remedy);
    EXPECT_EQ(entry.attention, e.attention);
    EXPECT_EQ(entry.profile_copy, e.profile_copy);
  }
  EXPECT_EQ(inventory.entries[5].version, std::nullopt);  // "0.0.0"
  EXPECT_EQ(inventory.entries[6].version, "1.0");
  EXPECT_EQ(inventory.entries[6].id, "emfy");
}

// Loaders next to the executable and in the chain list, and the sentences that name them.
TEST(Inventory, LoadersAndTheirSentences) {
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  test::write_file(game / "dinput8.dll", kShroudForgeLoader);
  test::write_file(game / "quol/chain/sf.dll", kShroudForgeLoader);
  test::write_file(game / "quol/chain/link/dinput8.dll", kShroudlinkProxy);
  test::write_file(game / "quol/chain.ini",
                   "[chain]\nchain\\sf.dll\nC:\\x\\sf.dll\nchain\\..\\chain\\sf.dll\n"
                   "chain/link/dinput8.dll\n");
  test::write_file(game / "mods/emly/mod.zip", "");
  test::write_file(game / "mods/one.zip", "");
  Profile profile;

  Profile eml_on;
  eml_on.dropins = {ModKind::Eml};
  eml_on.dropins_engines = true;
  const ModInventory windows =
      list_game_folder_mods(install_at(game, Platform::Windows), dir / "data", profile);
  ASSERT_EQ(windows.loaders.size(), 2u);
  EXPECT_EQ(windows.loaders[0],
            (EngineLoader{"ShroudForge", {ModKind::ShroudForge, ModKind::Eml}, "dinput8.dll",
                          Engine::ShroudForge}));
  EXPECT_EQ(windows.loaders[1].file, "quol/chain/sf.dll");

  const struct {
    const char* what;
    Platform platform;
    bool installed;
    const Profile* profile;
    std::string explanation;
    EntryLoad loads;
    EntryRemedy remedy;
    EntryAttention attention;
  } cases[] = {
      {"on Windows", Platform::Windows, false, &profile,
       "ShroudForge's own loader (dinput8.dll) is in the game folder and loads it itself.",
       EntryLoad::Other, EntryRemedy::None, EntryAttention::None},
      {"under Proton without Quol", Platform::Proton, false, &profile,
       "Quol is not installed in this game. ShroudForge's own loader (dinput8.dll) loads it only "
       "when the game starts with a DLL override for that file.",
       EntryLoad::None, EntryRemedy::None, EntryAttention::Unlisted},
      {"under Proton, drop-ins off", Platform::Proton, true, &profile,
       "EML drop-ins are off in this profile. ShroudForge's own loader (dinput8.dll) is in the "
       "game folder, but on Linux it runs only when the game starts with a DLL override for that "
       "file.",
       EntryLoad::None, EntryRemedy::Dropins, EntryAttention::Unlisted},
      {"under Wine, drop-ins on", Platform::Wine, true, &eml_on,
       "EML drop-ins are on in this profile. ShroudForge's own loader (dinput8.dll) loads it "
       "instead when the game starts with a DLL override for that file.",
       EntryLoad::Quol, EntryRemedy::None, EntryAttention::None},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    stdfs::remove(game / "quol/.install.json");
    if (c.installed)
      write_receipt(game, {"quol/quol-core.dll"});
    const ModInventory inventory =
        list_game_folder_mods(install_at(game, c.platform), dir / "data", *c.profile);
    EXPECT_EQ(inventory.loaders, windows.loaders);
    const InventoryEntry* zip = entry_at(inventory, "mods/one.zip");
    ASSERT_TRUE(zip);
    EXPECT_EQ(zip->explanation, c.explanation);
    EXPECT_EQ(zip->loads, c.loads);
    EXPECT_EQ(zip->remedy, c.remedy);
    EXPECT_EQ(zip->attention, c.attention);
  }
}

TEST(Inventory, ShroudlinkProxyNeedsItsCore) {
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  test::write_file(game / "dinput8.dll", kShroudlinkProxy);
  test::write_file(game / "quol/chain/link/dinput8.dll", kShroudlinkProxy);
  test::write_file(game / "quol/chain.ini", "[chain]\nchain\\link\\dinput8.dll\n");
  Profile profile;
  EXPECT_TRUE(
      list_game_folder_mods(install_at(game), dir / "data", profile).loaders.empty());
  test::write_file(game / "shroudlink_core.dll", kPlain);
  const auto loaders = list_game_folder_mods(install_at(game), dir / "data", profile).loaders;
  ASSERT_EQ(loaders.size(), 2u);
  EXPECT_EQ(loaders[0].file, "dinput8.dll");
  EXPECT_EQ(loaders[1].file, "quol/chain/link/dinput8.dll");
  EXPECT_EQ(loaders[1].kinds, std::vector<ModKind>{ModKind::ShroudLink});
}

TEST(Inventory, ShroudForgeFolder) {
  test::TempDir dir;
  const stdfs::path game = dir / "game";
  const stdfs::path elsewhere = dir / "sf-mods";
  test::write_file(elsewhere / "pkg/quol.mod.json", quol_manifest("pkg"));
  test::write_file(game / "shroudforge/config/modloader-config.json",
                   R"({"paths": {"mods": ")" + elsewhere.string() + R"("}})");
  Profile profile;
  const ModInventory inventory =
      list_game_folder_mods(install_at(game), dir / "data", profile);
  ASSERT_EQ(inventory.entries.size(), 1u);
  EXPECT_EQ(inventory.entries[0].path, (elsewhere / "pkg").string());
  EXPECT_EQ(inventory.entries[0].explanation,
            "Nothing loads Quol mods from " + elsewhere.string() +
                ": Quol looks for them in quol/mods.");
}

TEST(Inventory, AddEngineLoader) {
  std::vector<EngineLoader> loaders;
  add_engine_loader(loaders, Engine::ReShade, "dxgi.dll");
  add_engine_loader(loaders, Engine::Quol, "dinput8.dll");
  EXPECT_TRUE(loaders.empty());
  add_engine_loader(loaders, Engine::Eml, "dbghelp.dll");
  add_engine_loader(loaders, Engine::Eml, "DBGHELP.dll");
  add_engine_loader(loaders, Engine::Flame, "dbghelp.dll");
  add_engine_loader(loaders, Engine::Eml, "quol/dbghelp.dll");
  ASSERT_EQ(loaders.size(), 3u);
  EXPECT_EQ(loaders[0],
            (EngineLoader{"EML (Enshrouded Mod Loader)", {ModKind::Eml}, "dbghelp.dll", Engine::Eml}));
  EXPECT_EQ(loaders[1], (EngineLoader{"Flame", {ModKind::Flame}, "dbghelp.dll", Engine::Flame}));
  EXPECT_EQ(loaders[2].file, "quol/dbghelp.dll");
}

TEST(Inventory, DisplayRelativePath) {
  const struct {
    stdfs::path game, path;
    std::string expected;
  } cases[] = {
      {"/g/game", "/g/game/mods/a", "mods/a"},
      {"/g/game/", "/g/game/mods/a\\b", "mods/a/b"},
      {"/g/game", "/g/game", ""},
      {"/g/game", "/g/gamex/mods", "/g/gamex/mods"},
      {"/g/game", "/elsewhere/mods\\x", "/elsewhere/mods\\x"},
      {"/g/game", "/g/game/m\xff", "m\xef\xbf\xbd"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(display_relative_path(c.game, c.path), c.expected) << c.path;
}

TEST(Inventory, IsLargeDllEntry) {
  test::TempDir dir;
  const auto sized = [&](const char* name, std::uint64_t size) {
    test::write_file(dir / name, "");
    EXPECT_EQ(::truncate((dir / name).c_str(), static_cast<off_t>(size)), 0);
    return dir / name;
  };
  EXPECT_EQ(is_large_dll_entry(sized("a.DLL", kMaxInspectedDllBytes + 1)), true);
  EXPECT_EQ(is_large_dll_entry(sized("b.dll", kMaxInspectedDllBytes)), false);
  EXPECT_EQ(is_large_dll_entry(sized("c.dat", kMaxInspectedDllBytes + 1)), false);
  EXPECT_EQ(is_large_dll_entry(sized(".dll", kMaxInspectedDllBytes + 1)), false);
  ASSERT_TRUE(host::fs::symlink(dir / "a.DLL", dir / "link.dll"));
  EXPECT_EQ(is_large_dll_entry(dir / "link.dll"), true);
  EXPECT_EQ(is_large_dll_entry(dir / "missing.dll"), std::nullopt);
}

// The ladder on items made by hand, where no folder of the game is needed.
TEST(ExplainItem, Ladder) {
  test::TempDir dir;
  Profile profile;
  profile.dropins_engines = true;  // no drop-ins at all
  std::vector<EngineLoader> loaders;
  add_engine_loader(loaders, Engine::Set, "powrprof.dll");
  const InventoryFolder mods{"mods", dir / "mods",
                             {ModKind::Eml, ModKind::Xhl, ModKind::Flame, ModKind::Shroudtopia,
                              ModKind::Enshwick},
                             true, true, true};
  const InventoryFolder set_folder{"shrouded_engine_tweaks/mods", dir / "set", {ModKind::Set},
                                   false, false, true};
  const auto item = [&](std::optional<ModKind> kind, engines::DetectedClass category,
                        std::string description = "") {
    InventoryItem made;
    made.file_name = "x";
    made.full_path = dir / "mods/x";
    made.path = "mods/x";
    made.kind = kind;
    made.category = category;
    made.description = std::move(description);
    return made;
  };
  using engines::DetectedClass;
  struct Case {
    const char* what;
    InventoryItem item;
    const InventoryFolder* folder;
    Platform platform;
    bool installed;
    std::optional<engine_mods::XhlCoreHostNote> note;
    std::string explanation;
    EntryLoad loads;
    EntryRemedy remedy;
    EntryAttention attention;
  };
  const Case cases[] = {
      {"a description made a sentence", item(std::nullopt, DetectedClass::Save, " élan vital "),
       &mods, Platform::Wine, true, no_host, "Élan vital.", EntryLoad::None, EntryRemedy::None,
       EntryAttention::Unsupported},
      {"a description with its full stop",
       item(std::nullopt, DetectedClass::Save, "ß is here."), &mods, Platform::Wine, true,
       no_host, "SS is here.", EntryLoad::None, EntryRemedy::None, EntryAttention::Unsupported},
      {"no description", item(std::nullopt, DetectedClass::Refused, " "), &mods, Platform::Wine,
       true, no_host, "Not a mod Quol knows.", EntryLoad::None, EntryRemedy::None,
       EntryAttention::Unsupported},
      {"ember anywhere", item(ModKind::Ember, DetectedClass::Ember), &mods, Platform::Wine, true,
       no_host,
       "Quol finds Ember mods but cannot run them yet: Ember has not published its mod ABI.",
       EntryLoad::None, EntryRemedy::None, EntryAttention::Unsupported},
      {"xhl with a host", item(ModKind::Xhl, DetectedClass::Xhl), &mods, Platform::Wine, false,
       host_found,
       "Host found. This is a manually installed companion: XHL-Core may run it independently "
       "of profile and drop-in switches; Quol does not execute it.",
       EntryLoad::Other, EntryRemedy::None, EntryAttention::None},
      {"xhl without a host", item(ModKind::Xhl, DetectedClass::Xhl), &mods, Platform::Wine,
       true, no_host,
       "No host. This is a manually installed companion: XHL-Core may run it independently of "
       "profile and drop-in switches; Quol does not execute it.",
       EntryLoad::None, EntryRemedy::None, EntryAttention::Unlisted},
      {"xhl in the wrong folder", item(ModKind::Xhl, DetectedClass::Xhl), &set_folder,
       Platform::Wine, true, no_host,
       "Nothing loads XHL (requires XHL-Core) mods from shrouded_engine_tweaks/mods: Quol looks "
       "for them in mods (only the separately installed XHL-Core reads these companions).",
       EntryLoad::None, EntryRemedy::Elsewhere, EntryAttention::Unlisted},
      {"SET with its loader under Wine and Quol", item(ModKind::Set, DetectedClass::Set),
       &set_folder, Platform::Wine, true, no_host,
       "quol-set always reads shrouded_engine_tweaks/mods. Shrouded Engine Tweaks's own loader "
       "(powrprof.dll) loads it instead when the game starts with a DLL override for that file.",
       EntryLoad::Quol, EntryRemedy::None, EntryAttention::None},
      {"flame, no loader, drop-ins off", item(ModKind::Flame, DetectedClass::Flame), &mods,
       Platform::Proton, true, no_host, "Flame drop-ins are off in this profile.",
       EntryLoad::None, EntryRemedy::Dropins, EntryAttention::Unlisted},
      {"flame on Windows without Quol", item(ModKind::Flame, DetectedClass::Flame), &mods,
       Platform::Windows, false, no_host, "Quol is not installed in this game.", EntryLoad::None,
       EntryRemedy::None, EntryAttention::Unlisted},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ExplainContext context{dir.path(), loaders,  c.installed, c.platform,
                           dir / "data", &profile, c.note};
    const InventoryEntry entry = explain_item(c.item, *c.folder, context);
    EXPECT_EQ(entry.explanation, c.explanation);
    EXPECT_EQ(entry.loads, c.loads);
    EXPECT_EQ(entry.remedy, c.remedy);
    EXPECT_EQ(entry.attention, c.attention);
    EXPECT_EQ(entry.kind, c.item.kind);
  }
}

// Without a note worked out yet, the first XHL companion works out the game folder's own; later
// ones keep it.
TEST(ExplainItem, XhlNoteWorkedOutOnce) {
  test::TempDir dir;
  Profile profile;
  const InventoryFolder mods{"mods", dir / "mods", {ModKind::Xhl}, true, true, true};
  ExplainContext context{dir.path(), {}, true, Platform::Wine, dir / "data", &profile};
  InventoryItem item;
  item.kind = ModKind::Xhl;
  item.category = engines::DetectedClass::Xhl;
  const InventoryEntry first = explain_item(item, mods, context);
  EXPECT_TRUE(first.explanation.starts_with(engine_mods::kXhlCoreNoHostNote)) << first.explanation;
  ASSERT_TRUE(context.xhl_note_seen);
  EXPECT_FALSE(context.xhl_note_seen->host_found);
  context.xhl_note_seen->text = "Kept.";
  EXPECT_TRUE(explain_item(item, mods, context).explanation.starts_with("Kept. "));
}

TEST(DropinSentence, Rules) {
  const Profile defaults;  // the engines' drop-ins without mods of their own stay on
  Profile none;
  none.dropins_engines = true;
  Profile all = none;
  all.dropins = {ModKind::Quol, ModKind::Native, ModKind::Plugin, ModKind::Emf, ModKind::Eml,
                 ModKind::ShroudForge, ModKind::GreenEye, ModKind::Flame, ModKind::Shroudtopia,
                 ModKind::Enshwick, ModKind::ShroudLink};
  Profile with_mods = none;
  with_mods.mods.shroudforge.push_back({"sf", "1", "h", false});
  with_mods.mods.shroudforge.push_back({"sf2", "1", "h", true});
  with_mods.mods.enshwick.push_back({"en", "1", "h", true});
  Profile switched_off = none;
  switched_off.mods.enshwick.push_back({"en", "1", "h", false});
  const struct {
    ModKind kind;
    const Profile* profile;
    DropinSentence expected;
  } cases[] = {
      {ModKind::Set, &none, {true, "quol-set always reads shrouded_engine_tweaks/mods."}},
      {ModKind::Quol, &none, {false, "Quol drop-ins are off in this profile."}},
      {ModKind::Flame, &defaults, {true, "Flame drop-ins are on in this profile."}},
      {ModKind::Quol, &defaults, {false, "Quol drop-ins are off in this profile."}},
      {ModKind::Ember, &all, {true, "Ember drop-ins are on in this profile."}},
      {ModKind::Plugin, &all, {true, "Plugin drop-ins are on in this profile."}},
      {ModKind::Ember, &none, {false, "Ember drop-ins are off in this profile."}},
      {ModKind::ShroudForge,
       &with_mods,
       {true, "This profile has a ShroudForge mod, so ShroudForge runs its whole mods folder."}},
      {ModKind::Enshwick,
       &with_mods,
       {true, "This profile has an Enshwick mod, so Enshwick's loader runs every folder in mods."}},
      {ModKind::Enshwick, &switched_off, {false, "Enshwick drop-ins are off in this profile."}},
      {ModKind::Eml, &with_mods, {false, "EML drop-ins are off in this profile."}},
  };
  for (const auto& c : cases)
    EXPECT_EQ(dropin_sentence(c.kind, *c.profile), c.expected) << c.expected.text;
  for (ModKind kind : {ModKind::Eml, ModKind::Xhl, ModKind::Ember}) {
    const Profile on = profile_with_dropins_on(none, kind);
    EXPECT_TRUE(on.dropins_engines);
    EXPECT_EQ(on.dropins, std::vector<ModKind>{kind});
    EXPECT_EQ(on.mods, none.mods);
  }
}

TEST(DropinSentence, ProfileWithDropinsOnKeepsTheEffectiveKinds) {
  Profile profile;
  profile.id = "p";
  profile.notes = "kept";
  profile.dropins = {ModKind::Flame, ModKind::Quol};
  profile.dropins_engines = true;
  const std::vector<ModKind> before = engines::dropin_kinds(profile);
  const Profile on = profile_with_dropins_on(profile, ModKind::Emf);
  std::vector<ModKind> expected = before;
  expected.push_back(ModKind::Emf);
  std::ranges::sort(expected);
  EXPECT_EQ(on.dropins, expected);
  EXPECT_TRUE(on.dropins_engines);
  EXPECT_EQ(on.notes, "kept");
  EXPECT_EQ(on.id, "p");
  EXPECT_TRUE(dropin_sentence(ModKind::Emf, on).on);
}

}  // namespace
}  // namespace quol::inventory
