// The files around a native DLL mod: the DLL survey of a folder and its single-DLL mod, the chain
// list of a native package with the skips and notes it reports, and the settings-folder tests.
#include "manage/library/companions.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "host/fs.hpp"
#include "support/pe_build.hpp"
#include "support/temp_dir.hpp"
#include "support/waiting_fifo.hpp"

namespace quol::companions_test {
namespace {

namespace stdfs = std::filesystem;
using namespace library;
using Entries = std::vector<std::pair<std::string, std::string>>;

using test::dll_image;

// Writes each (relative path, content) below the folder; a path ending in "/" is a folder.
stdfs::path lay_out(const stdfs::path& folder, const Entries& entries) {
  // Creating the folder first means an empty entry list still yields an existing folder, which the
  // "empty" row and the device and odd-DLL packages rely on.
  EXPECT_TRUE(host::fs::create_dirs(folder));
  for (const auto& [name, content] : entries) {
    if (name.ends_with('/'))
      EXPECT_TRUE(host::fs::create_dirs(folder / name));
    else
      test::write_file(folder / name, content);
  }
  return folder;
}

struct ChainRun {
  std::vector<std::string> list;
  ImportReport report;
};

// Each call starts from a fresh report, so notes of one package cannot reach the next comparison.
// "/in/Pkg" is a fixed label, not the place of the package; it comes back as the first half of
// each skipped or noted pair, which keeps temporary paths out of the expected values.
ChainRun chain_of(const stdfs::path& package, const std::string& own = "dinput8.dll") {
  ChainRun run;
  run.list = chain_loader_dlls(package, own, run.report, "/in/Pkg");
  return run;
}


// The reference goes in as the chain file spells it, not as resolved: "sub\missing.dll" keeps its
// backslash. The tests compare the full text, so rewording the library's note means changing this
// line too.
std::string missing_note(std::string_view reference) {
  return "dinput8-chain.ini: " + std::string(reference) +
         " is not in the native package (a bundled loader or a missing file); not chained";
}

TEST(ChainLoaderDlls, SectionsResolutionAndReports) {
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  // Every row runs against the same package contents, so only the chain file decides the outcome.
  // In the section row top.dll stands before any header and counts, late.dll is passed over
  // because of [late], and "[ Emf ]" counts despite its inner spaces and mixed case. The own DLL
  // comes first, then the references in file order.
  const struct {
    std::string what;
    std::string ini;  // absent file when empty
    std::vector<std::string> list;
    // References refused for their form, even if the file is there: "sub/./c.dll" is refused,
    // while the plain "sub\c.dll" on the next line is listed.
    Pairs skipped;
    // Acceptable references that lead to no file in the package. ".dll" lands here too, while
    // readme.txt gives no note at all.
    Pairs notes;
  } cases[] = {
      {"no chain file", "", {"dinput8.dll"}, {}, {}},
      {"lines before any header, [CHAIN] and [Emf] count; [late] and others do not",
       "top.dll\n[late]\nlate.dll\n[CHAIN]\nload = a.dll\n[other]\nb.dll\n[ Emf ]\nsub\\c.dll\n",
       {"dinput8.dll", "top.dll", "a.dll", "sub/c.dll"},
       {},
       {}},
      {"names resolve in any case to the stored name",
       "load = Sub\\Extra.DLL\nTOP.DLL\n",
       {"dinput8.dll", "sub/extra.dll", "top.dll"},
       {},
       {}},
      {"the own DLL and repeats in other case are listed once",
       "DINPUT8.DLL\na.dll\nA.DLL\n",
       {"dinput8.dll", "a.dll"},
       {},
       {}},
      {"comments, empty values and other files are ignored",
       "# x.dll\n; y.dll\n// z.dll\nkey =\nreadme.txt\n.dll\n",
       {"dinput8.dll"},
       {},
       {{"/in/Pkg", missing_note(".dll")}}},
      {"unsafe references are skipped and the rest still read",
       "C:\\x.dll\n/abs.dll\n..\\x.dll\nsub/./c.dll\nsub\\c.dll\n",
       {"dinput8.dll", "sub/c.dll"},
       {{"/in/Pkg", R"(dinput8-chain.ini: unsafe DLL path "C:\\x.dll" was not imported)"},
        {"/in/Pkg", R"(dinput8-chain.ini: unsafe DLL path "/abs.dll" was not imported)"},
        {"/in/Pkg", R"(dinput8-chain.ini: unsafe DLL path "..\\x.dll" was not imported)"},
        {"/in/Pkg", R"(dinput8-chain.ini: unsafe DLL path "sub/./c.dll" was not imported)"}},
       {}},
      {"a folder named like a DLL and a missing DLL, each noted once",
       "dir.dll\nmissing.dll\nload=missing.dll\nsub\\missing.dll\n",
       {"dinput8.dll"},
       {},
       {{"/in/Pkg", missing_note("dir.dll")},
        {"/in/Pkg", missing_note("missing.dll")},
        {"/in/Pkg", missing_note("sub\\missing.dll")}}},
      {"UTF-16LE with its byte-order mark",
       std::string("\xFF\xFE", 2) + test::utf16("[chain]\r\na.dll\r\n"),
       {"dinput8.dll", "a.dll"},
       {},
       {}},
  };
  test::TempDir tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // The address difference is the row's index, so each row gets its own folder 0, 1, 2 and so
    // on. late.dll and b.dll do exist here, so their absence from a list comes from their section
    // and not from a missing file.
    const stdfs::path package =
        lay_out(tmp / std::to_string(&c - cases), {{"dinput8.dll", "x"},
                                                   {"top.dll", "x"},
                                                   {"a.dll", "x"},
                                                   {"late.dll", "x"},
                                                   {"b.dll", "x"},
                                                   {"sub/c.dll", "x"},
                                                   {"sub/extra.dll", "x"},
                                                   {"dir.dll/", ""}});
    if (!c.ini.empty())
      test::write_file(package / "dinput8-chain.ini", c.ini);
    const ChainRun run = chain_of(package);
    EXPECT_EQ(run.list, c.list);
    EXPECT_EQ(run.report.skipped, c.skipped);
    // Vectors compare by order and length, so a repeated note fails the row: missing.dll is named
    // twice in one chain file but may be noted only once.
    EXPECT_EQ(run.report.notes, c.notes);
    EXPECT_TRUE(run.report.imported.empty() && run.report.already.empty());
  }
}

TEST(ChainLoaderDlls, SizeLimit) {
  test::TempDir tmp;
  const stdfs::path package = lay_out(tmp / "pkg", {{"a.dll", "x"}});
  // The head is 7 bytes, so a filler of kChainFileLimit - 7 makes the file exactly as long as the
  // limit. The "#" turns the filler into a comment line, which leaves a.dll as the only reference.
  const std::string head = "a.dll\n#";
  test::write_file(package / "dinput8-chain.ini",
                   head + std::string(kChainFileLimit - head.size(), 'x'));
  const ChainRun at_limit = chain_of(package, "own.dll");
  EXPECT_EQ(at_limit.list, (std::vector<std::string>{"own.dll", "a.dll"}));
  EXPECT_TRUE(at_limit.report.skipped.empty());

  // One byte more and the whole file is dropped: a.dll stands in its first line, yet the list
  // keeps only the own DLL.
  test::write_file(package / "dinput8-chain.ini",
                   head + std::string(kChainFileLimit + 1 - head.size(), 'x'));
  const ChainRun over = chain_of(package, "own.dll");
  EXPECT_EQ(over.list, std::vector<std::string>{"own.dll"});
  const std::vector<std::pair<std::string, std::string>> skip = {
      {"/in/Pkg", "dinput8-chain.ini exceeds the chain size limit"}};
  EXPECT_EQ(over.report.skipped, skip);

  // A chain file that is a folder cannot be read and adds nothing.
  const stdfs::path odd = lay_out(tmp / "odd", {{"dinput8-chain.ini/", ""}});
  const ChainRun folder = chain_of(odd, "own.dll");
  EXPECT_EQ(folder.list, std::vector<std::string>{"own.dll"});
  EXPECT_TRUE(folder.report.skipped.empty() && folder.report.notes.empty());
}

// Odd files in a package: a chain file that is a FIFO or a device is never opened, a huge one never
// read; references to them, or to dangling links, are not in the package. A component written
// exactly as stored wins over another entry that differs only in case.
TEST(ChainLoaderDlls, OddFilesAndExactNames) {
  test::TempDir tmp;
  const stdfs::path fifo_package = lay_out(tmp / "fifo", {{"a.dll", "x"}});
  // The FIFO has to be in place before the call and stay alive until released() is checked at the
  // end of the test.
  test::WaitingFifo fifo(fifo_package / "dinput8-chain.ini");
  const ChainRun from_fifo = chain_of(fifo_package, "own.dll");
  EXPECT_EQ(from_fifo.list, std::vector<std::string>{"own.dll"});
  EXPECT_TRUE(from_fifo.report.skipped.empty() && from_fifo.report.notes.empty());

  const stdfs::path device_package = lay_out(tmp / "device", {});
  // /dev/zero never reaches an end, so a reader that followed this link and read until end of file
  // would not finish. The expected result is the same as with no chain file.
  ASSERT_TRUE(host::fs::symlink("/dev/zero", device_package / "dinput8-chain.ini"));
  const ChainRun from_device = chain_of(device_package, "own.dll");
  EXPECT_EQ(from_device.list, std::vector<std::string>{"own.dll"});
  EXPECT_TRUE(from_device.report.skipped.empty() && from_device.report.notes.empty());

  const stdfs::path huge_package = lay_out(tmp / "huge", {{"dinput8-chain.ini", "a.dll\n"}});
  // This is 8 GiB. The std::uintmax_t operand is needed because 8 << 30 is 2^33, which does not
  // fit a 32-bit int.
  stdfs::resize_file(huge_package / "dinput8-chain.ini", std::uintmax_t{8} << 30);
  const ChainRun from_huge = chain_of(huge_package, "own.dll");
  EXPECT_EQ(from_huge.list, std::vector<std::string>{"own.dll"});
  EXPECT_EQ(from_huge.report.skipped.size(), 1u);

  // Sub and sub are two folders here, which needs a file system that tells case apart. Each holds
  // one of the DLLs, so a lookup that settled on one of them for both references would miss x.dll
  // or y.dll.
  const stdfs::path refs = lay_out(tmp / "refs", {{"Sub/x.dll", "x"},
                                                  {"sub/y.dll", "x"},
                                                  {"dinput8-chain.ini",
                                                   "pipe.dll\nlost.dll\nSub\\x.dll\nsub\\y.dll\n"}});
  test::WaitingFifo pipe(refs / "pipe.dll");
  ASSERT_TRUE(host::fs::symlink(refs / "nowhere.dll", refs / "lost.dll"));
  const ChainRun from_refs = chain_of(refs, "own.dll");
  EXPECT_EQ(from_refs.list, (std::vector<std::string>{"own.dll", "Sub/x.dll", "sub/y.dll"}));
  const std::vector<std::pair<std::string, std::string>> notes = {
      {"/in/Pkg", missing_note("pipe.dll")}, {"/in/Pkg", missing_note("lost.dll")}};
  EXPECT_EQ(from_refs.report.notes, notes);
  EXPECT_FALSE(fifo.released());
  EXPECT_FALSE(pipe.released());
}

TEST(FolderDlls, SurveyAndSingleDllMod) {
  const std::string plain = dll_image({});
  const std::string proxy = dll_image({"DirectInput8Create"});
  const std::string plugin = dll_image({"quol_plugin_main"});
  const std::string reshade = dll_image({}, "reshade");
  const std::string livemap = dll_image({}, "livemap.ini");
  const std::string greeneye = dll_image({"GreeneyeModStart"});
  // The rows pin when a lone native DLL makes a single-DLL mod: mymod.dll needs something beside
  // it, such as settings.json or a data folder, while Version.DLL qualifies alone. README.md,
  // LICENSE, screenshots and hidden entries do not count. A second native DLL, a plugin or a
  // sub-folder with quol.mod.json rules it out.
  const struct {
    std::string what;
    Entries entries;
    std::vector<std::string> native;
    // Tools count here too: the tools row expects all 3 of its DLLs, although first_tool keeps
    // only dxgi.dll, which sorts before g.dll and iphlpapi.dll.
    std::uint64_t others;
    std::optional<std::pair<Engine, std::string>> tool;
    std::optional<std::string> single;
  } cases[] = {
      {"nothing but mymod.dll", {{"mymod.dll", plain}}, {"mymod.dll"}, 0, {}, std::nullopt},
      {"nothing but Version.DLL", {{"Version.DLL", plain}}, {"Version.DLL"}, 0, {}, "Version.DLL"},
      {"a settings file beside it", {{"mymod.dll", plain}, {"settings.json", "{}"}},
       {"mymod.dll"}, 0, {}, "mymod.dll"},
      {"a companion folder beside it", {{"mymod.dll", plain}, {"data/", ""}}, {"mymod.dll"}, 0,
       {}, "mymod.dll"},
      {"only extras beside it",
       {{"mymod.dll", plain}, {"README.md", ""}, {"LICENSE", ""}, {"screenshots/", ""},
        {".hidden", ""}},
       {"mymod.dll"}, 0, {}, std::nullopt},
      {"a sub-folder with a manifest",
       {{"dinput8.dll", proxy}, {"inner/quol.mod.json", "{}"}}, {"dinput8.dll"}, 0, {},
       std::nullopt},
      {"two native DLLs", {{"a.dll", plain}, {"dinput8.dll", proxy}}, {"a.dll", "dinput8.dll"},
       0, {}, std::nullopt},
      {"a native DLL and a plugin", {{"dinput8.dll", proxy}, {"plugin.dll", plugin}},
       {"dinput8.dll"}, 1, {}, std::nullopt},
      {"tools: the first in path order is kept",
       {{"dxgi.dll", reshade}, {"iphlpapi.dll", livemap}, {"g.dll", greeneye}}, {}, 3,
       std::pair{Engine::ReShade, std::string("dxgi.dll")}, std::nullopt},
      {"an engine mod is no tool", {{"g.dll", greeneye}, {"other.txt", ""}}, {}, 1, {},
       std::nullopt},
      {"another engine's loader is no tool",
       {{"loader.dll", dll_image({"emf_loader_identity"})}}, {}, 1, {}, std::nullopt},
  };
  test::TempDir tmp;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const stdfs::path folder = lay_out(tmp / std::to_string(&c - cases), c.entries);
    const FolderDllSurvey survey = survey_folder_dlls(folder);
    std::vector<stdfs::path> native;
    for (const std::string& name : c.native)
      native.push_back(folder / name);
    EXPECT_EQ(survey.native_dlls, native);
    EXPECT_EQ(survey.other_dll_count, c.others);
    EXPECT_EQ(survey.first_tool, c.tool);
    // The folder is needed as well as the survey: mymod.dll alone and mymod.dll beside
    // settings.json have the same expected survey values, yet only the second is a single-DLL mod.
    const auto single = single_dll_mod(folder, survey);
    if (c.single) {
      EXPECT_EQ(single, folder / *c.single);
    } else {
      EXPECT_EQ(single, std::nullopt);
    }
  }
  // A folder that does not exist gives an empty survey, not an exception.
  const FolderDllSurvey none = survey_folder_dlls(tmp / "missing");
  EXPECT_TRUE(none.native_dlls.empty());
  EXPECT_EQ(none.other_dll_count, 0u);
}

TEST(SettingsFolders, SettingsFolderTest) {
  // The rows ask for at least one visible entry, each of them a file with a settings extension in
  // any case. One other entry spoils the folder: "config" has no extension, and extended.mod.json
  // and native-plugin.ini are refused although .json and .ini pass elsewhere. Hidden entries
  // neither help nor harm: .git beside Settings.JSON is accepted, .settings.json alone is not
  // enough.
  const struct {
    std::string what;
    Entries entries;
    bool settings;
  } cases[] = {
      {"a settings file and a hidden folder", {{"Settings.JSON", "{}"}, {".git/", ""}}, true},
      {"every settings extension",
       {{"a.json", ""}, {"b.TOML", ""}, {"c.yaml", ""}, {"d.txt", ""}, {"e.ini", ""},
        {"f.cfg", ""}, {"g.yml", ""}},
       true},
      {"with extended.mod.json", {{"Settings.JSON", "{}"}, {"Extended.Mod.json", "{}"}}, false},
      {"with native-plugin.ini", {{"a.ini", ""}, {"native-plugin.ini", ""}}, false},
      {"with a sub-folder", {{"Settings.JSON", "{}"}, {"more/", ""}}, false},
      {"with a name without extension", {{"Settings.JSON", "{}"}, {"config", ""}}, false},
      {"with a DLL", {{"Settings.JSON", "{}"}, {"x.dll", ""}}, false},
      {"only hidden entries", {{".settings.json", ""}}, false},
      {"empty", {}, false},
  };
  test::TempDir tmp;
  for (const auto& c : cases) {
    const stdfs::path folder = lay_out(tmp / std::to_string(&c - cases), c.entries);
    EXPECT_EQ(is_settings_folder(folder), c.settings) << c.what;
  }
  EXPECT_FALSE(is_settings_folder(tmp / "missing"));

  // A FIFO or a dangling link among settings files is no regular file; the survey skips both.
  const stdfs::path with_fifo = lay_out(tmp / "with-fifo", {{"a.json", "{}"}});
  test::WaitingFifo fifo(with_fifo / "b.json");
  const stdfs::path with_link = lay_out(tmp / "with-link", {{"a.json", "{}"}});
  ASSERT_TRUE(host::fs::symlink(with_link / "nowhere.json", with_link / "b.json"));
  EXPECT_FALSE(is_settings_folder(with_fifo));
  EXPECT_FALSE(is_settings_folder(with_link));
  const stdfs::path odd_dlls = lay_out(tmp / "odd-dlls", {});
  test::WaitingFifo fifo_dll(odd_dlls / "fifo.dll");
  ASSERT_TRUE(host::fs::symlink(odd_dlls / "nowhere.dll", odd_dlls / "lost.dll"));
  const FolderDllSurvey odd = survey_folder_dlls(odd_dlls);
  EXPECT_TRUE(odd.native_dlls.empty());
  // Zero shows that the two are not counted as other DLLs either, although both names end in .dll.
  EXPECT_EQ(odd.other_dll_count, 0u);
  EXPECT_FALSE(fifo.released() || fifo_dll.released());
}

TEST(SettingsFolders, FolderEntryTests) {
  test::TempDir tmp;
  const stdfs::path settings = lay_out(tmp / "Settings", {{"a.json", "{}"}});
  // "con" is a reserved device name on Windows. The folder holds the same a.json as Settings, so
  // only its name can make both tests say no.
  const stdfs::path reserved = lay_out(tmp / "con", {{"a.json", "{}"}});
  const stdfs::path plain = lay_out(tmp / "Plain", {{"mod.dll", ""}});
  const stdfs::path file = test::write_file(tmp / "file.json", "{}");
  ASSERT_TRUE(host::fs::symlink(settings, tmp / "Linked"));
  // The named-folder test does not ask for settings files: Plain holds just a DLL and still passes
  // it. file.json fails both tests, because a settings file is not a folder.
  const struct {
    stdfs::path entry;
    bool settings_entry;
    bool named_entry;
  } cases[] = {
      {settings, true, true},
      {reserved, false, false},
      {plain, false, true},
      {file, false, false},
      {tmp / "Linked", true, false},  // a link counts as its folder only for settings
      {tmp / "missing", false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(is_settings_folder_entry(c.entry), c.settings_entry) << c.entry;
    EXPECT_EQ(is_named_folder_entry(c.entry), c.named_entry) << c.entry;
  }
}

}  // namespace
}  // namespace quol::companions_test
