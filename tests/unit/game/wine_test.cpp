/*
 * Pins how a wine setting becomes a pair of programs to run. Text is parsed into a WineSpec, which
 * resolve_wine turns into a WineInstall: the wine and wineserver paths and a label for messages.
 * The tests build small trees of stub scripts in a temporary folder and pass that folder's home
 * in, so the user's own builds stay out of the results. Error messages are compared in full, so a
 * change of wording must be made here too. The last test runs a stub to check how the version is
 * read.
 */
#include "manage/game/wine.hpp"

#include <gtest/gtest.h>

#include "support/fake_tool.hpp"
#include "support/temp_dir.hpp"

namespace quol::wine {
namespace {

using test::TempDir;
using test::write_file;
using test::write_script;

WineSpec ge() {
  return {WineSpec::Ge{}};
}
WineSpec ge_folder(std::string text) {
  return {WineSpec::GeFolder{std::move(text)}};
}
WineSpec system_wine() {
  return {WineSpec::System{}};
}
WineSpec wine_path(stdfs::path path) {
  return {WineSpec::Path{std::move(path)}};
}

// A Wine folder holding the two programs.
void make_wine_folder(const stdfs::path& folder) {
  // Both programs are needed: a wine with no wineserver beside it is refused when a folder or file
  // is resolved.
  write_script(folder / "wine", "exit 0\n");
  write_script(folder / "wineserver", "exit 0\n");
}

// A Proton-style build: its programs in files/bin.
void make_tool(const stdfs::path& folder) {
  // The same two programs one level down, which is where a build named with "ge:" must have them.
  make_wine_folder(folder / "files/bin");
}

// The listing also searches this system folder; a machine with builds there cannot run the
// listing tests, whose expected lists hold only the builds they make.
bool system_tools_present() {
  return stdfs::exists("/usr/share/steam/compatibilitytools.d");
}

stdfs::path steam_tools(const stdfs::path& home) {
  return home / ".local/share/Steam/compatibilitytools.d";
}

TEST(ParseWineSpec, ValuesAndTheirTextForms) {
  const stdfs::path home = "/home/u";
  struct Case {
    std::string_view value;
    WineSpec spec;
    std::string text;
  };
  // A "~" in a plain path is expanded while parsing, so its text form is the absolute path. After
  // "ge:" the text is stored as written, and its "~/" is expanded only when the spec is resolved.
  const Case cases[] = {
      {"  ge\t", ge(), "ge"},
      {"system", system_wine(), "system"},
      {"ge:GE-Proton9-20", ge_folder("GE-Proton9-20"), "ge:GE-Proton9-20"},
      {" ge: spaced", ge_folder(" spaced"), "ge: spaced"},  // kept after the colon
      {"ge:~/builds/GE-Proton9-20", ge_folder("~/builds/GE-Proton9-20"),
       "ge:~/builds/GE-Proton9-20"},
      {"~", wine_path("/home/u"), "/home/u"},
      {"~/wine-9", wine_path("/home/u/wine-9"), "/home/u/wine-9"},
      {"/opt/wine/bin/wine", wine_path("/opt/wine/bin/wine"), "/opt/wine/bin/wine"},
  };
  // The ASSERT must come before the dereference, since a refused value holds no spec to read.
  for (const Case& c : cases) {
    auto spec = parse_wine_spec(c.value, home);
    ASSERT_TRUE(spec) << c.value << ": " << spec.error().message;
    EXPECT_EQ(*spec, c.spec) << c.value;
    EXPECT_EQ(wine_spec_text(*spec), c.text) << c.value;
  }
}

TEST(ParseWineSpec, RefusedValues) {
  const std::string not_absolute =
      "wine must be ge, ge:<GE-Proton folder>, system or an absolute path, not ";
  // Outer blanks are gone before the value is quoted, so " GE " is reported as "GE". Keywords
  // match by exact case, "~user" is not expanded, and quotes, backslashes and control characters
  // are escaped in the message.
  const std::pair<std::string_view, std::string> cases[] = {
      {"", "wine is empty (ge, ge:<GE-Proton folder>, system or a path)"},
      {" \t ", "wine is empty (ge, ge:<GE-Proton folder>, system or a path)"},
      {"ge:", "wine = \"ge:\" needs a GE-Proton folder name or path"},
      {" GE ", not_absolute + "\"GE\""},
      {"System", not_absolute + "\"System\""},
      {"wine/bin", not_absolute + "\"wine/bin\""},
      {"~user/wine", not_absolute + "\"~user/wine\""},
      {"a\"b\\c", not_absolute + "\"a\\\"b\\\\c\""},
      {"tab\tand\x01", not_absolute + "\"tab\\tand\\u{1}\""},
  };
  for (const auto& [value, message] : cases) {
    auto spec = parse_wine_spec(value, "/home/u");
    ASSERT_FALSE(spec) << value;
    EXPECT_EQ(spec.error().code, ErrorCode::InvalidArgument);
    EXPECT_EQ(spec.error().message, message);
  }
}

TEST(GeProtonBuilds, FilterOrderAndLinkedSearchFolders) {
  if (system_tools_present())
    GTEST_SKIP() << "GE-Proton builds may be installed system-wide here";
  TempDir tmp;
  const stdfs::path home = tmp / "home";
  const stdfs::path tools = steam_tools(home);
  // Only the first four may be listed: "GE-Proton" must be followed directly by a number, which
  // leaves out the last three although they hold both programs.
  for (const char* name : {"GE-Proton9-20", "GE-Proton10-1", "GE-Proton9-20-rtsp", "GE-Proton8-32",
                           "GE-Proton-custom", "GE-Proton-rc1", "Proton-9.0"})
    make_tool(tools / name);
  stdfs::create_directories(tools / "GE-Proton9-21/files/bin");  // no wine
  write_file(tools / "GE-Proton9-1", "a file");
  // ~/.steam/root shows the same folder again; ~/.steam/steam holds one build of its own.
  stdfs::create_directories(home / ".steam");
  // Through this link every build above can be reached a second time, yet each may appear only
  // once in the list.
  stdfs::create_directory_symlink(home / ".local/share/Steam", home / ".steam/root");
  make_tool(home / ".steam/steam/compatibilitytools.d/GE-Proton9-20-1");

  std::vector<std::string> names;
  for (const GeProtonBuild& build : list_ge_proton_builds(home))
    names.push_back(build.name);
  // Newest first, with numbers compared as numbers: as text, "10-1" would sort below "9-20". For
  // the same 9-20, a further number ranks above the suffix "rtsp", and both rank above the bare
  // version.
  EXPECT_EQ(names,
            (std::vector<std::string>{"GE-Proton10-1", "GE-Proton9-20-1", "GE-Proton9-20-rtsp",
                                      "GE-Proton9-20", "GE-Proton8-32"}));

  // Plain "ge" takes the first build of that list, and the label adds which one was chosen.
  auto newest = resolve_wine(ge(), home);
  ASSERT_TRUE(newest) << newest.error().message;
  EXPECT_EQ(*newest,
            (WineInstall{tools / "GE-Proton10-1/files/bin/wine",
                         tools / "GE-Proton10-1/files/bin/wineserver", "ge (GE-Proton10-1)"}));
  // A name has to match in full: the newer GE-Proton9-20-1 is not taken for GE-Proton9-20.
  auto named = resolve_wine(ge_folder("GE-Proton9-20"), home);
  ASSERT_TRUE(named) << named.error().message;
  EXPECT_EQ(named->wine, tools / "GE-Proton9-20/files/bin/wine");
  EXPECT_EQ(named->label, "ge:GE-Proton9-20");

  // A lone "~" after "ge:" is looked up as a build name, not expanded to the home folder as it is
  // for a plain path.
  auto tilde = resolve_wine(ge_folder("~"), home);
  ASSERT_FALSE(tilde);
  EXPECT_EQ(tilde.error().code, ErrorCode::NotFound);
  EXPECT_EQ(tilde.error().message,
            "GE-Proton ~ not found (installed: GE-Proton10-1, GE-Proton9-20-1, "
            "GE-Proton9-20-rtsp, GE-Proton9-20, GE-Proton8-32)");
}

TEST(GeProtonBuilds, NoneInstalled) {
  if (system_tools_present())
    GTEST_SKIP() << "GE-Proton builds may be installed system-wide here";
  TempDir tmp;
  // The home folder is never created, so search folders that do not exist must count as empty
  // rather than fail.
  const stdfs::path home = tmp / "home";
  EXPECT_TRUE(list_ge_proton_builds(home).empty());

  auto newest = resolve_wine(ge(), home);
  ASSERT_FALSE(newest);
  EXPECT_EQ(newest.error().code, ErrorCode::NotFound);
  const std::string h = home.native();
  EXPECT_EQ(newest.error().message,
            "no GE-Proton found in " + h + "/.local/share/Steam/compatibilitytools.d, " + h +
                "/.steam/root/compatibilitytools.d, " + h +
                "/.steam/steam/compatibilitytools.d, /usr/share/steam/compatibilitytools.d "
                "(install one, or use wine = \"system\" or a path)");
  auto named = resolve_wine(ge_folder("GE-Proton9-20"), home);
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().message, "GE-Proton GE-Proton9-20 not found (installed: none)");
}

TEST(ResolveWine, FoldersAndFiles) {
  TempDir tmp;
  const stdfs::path home = tmp / "home";
  make_tool(home / "builds/GE-Proton9-20");
  make_tool(tmp / "tool");
  make_wine_folder(tmp / "plain");
  write_script(tmp / "lonely/wine", "exit 0\n");
  stdfs::create_directories(tmp / "empty");
  const std::string t = tmp.path().native();

  struct Case {
    WineSpec spec;
    WineInstall install;
  };
  // A plain path may name a build with files/bin, a folder holding the programs directly, or the
  // wine file itself, whose wineserver is then taken from the same folder. A "ge:" label shows the
  // path with "~/" expanded.
  const Case found[] = {
      {ge_folder("~/builds/GE-Proton9-20"),
       {home / "builds/GE-Proton9-20/files/bin/wine",
        home / "builds/GE-Proton9-20/files/bin/wineserver",
        "ge:" + home.native() + "/builds/GE-Proton9-20"}},
      {ge_folder(t + "/tool"),
       {tmp / "tool/files/bin/wine", tmp / "tool/files/bin/wineserver", "ge:" + t + "/tool"}},
      {wine_path(tmp / "tool"),
       {tmp / "tool/files/bin/wine", tmp / "tool/files/bin/wineserver", t + "/tool"}},
      {wine_path(tmp / "plain"), {tmp / "plain/wine", tmp / "plain/wineserver", t + "/plain"}},
      {wine_path(tmp / "plain/wine"),
       {tmp / "plain/wine", tmp / "plain/wineserver", t + "/plain/wine"}},
  };
  for (const Case& c : found) {
    auto install = resolve_wine(c.spec, home);
    ASSERT_TRUE(install) << wine_spec_text(c.spec) << ": " << install.error().message;
    EXPECT_EQ(*install, c.install) << wine_spec_text(c.spec);
  }

  // The message depends on how far the search got: an existing folder without programs is reported
  // by the wine path expected in it, a missing path by itself. The "plain" folder, accepted above
  // as a path, is refused after "ge:" because it has no files/bin.
  const std::pair<WineSpec, std::string> refused[] = {
      {wine_path(tmp / "lonely"), "no wineserver next to " + t + "/lonely/wine"},
      {wine_path(tmp / "lonely/wine"), "no wineserver next to " + t + "/lonely/wine"},
      {wine_path(tmp / "empty"), t + "/empty/wine is not an executable wine"},
      {wine_path(tmp / "missing"), t + "/missing is not executable"},
      {ge_folder(t + "/plain"), t + "/plain/files/bin/wine is not an executable wine"},
  };
  for (const auto& [spec, message] : refused) {
    auto install = resolve_wine(spec, home);
    ASSERT_FALSE(install) << wine_spec_text(spec);
    EXPECT_EQ(install.error().code, ErrorCode::NotFound);
    EXPECT_EQ(install.error().message, message);
  }
}

TEST(ResolveWine, SystemWineFromPathAndFallbacks) {
  TempDir tmp;
  write_script(tmp / "bin1/wineserver", "exit 0\n");
  write_script(tmp / "bin2/wine", "exit 0\n");
  write_script(tmp / "bin3/wineserver", "exit 0\n");
  write_script(tmp / "lib/wineserver64", "exit 0\n");
  const std::string fallback = (tmp / "lib/wineserver64").native();
  const std::string missing = (tmp / "lib/wineserver").native();
  // The views point into the two strings above, which must outlive them. The first path does not
  // exist, so the search has to go on to the second.
  const std::string_view fallbacks[] = {missing, fallback};
  const auto env = [&](std::string path) {
    host::env::Snapshot snapshot;
    snapshot.vars["PATH"] = std::move(path);
    return snapshot;
  };
  const std::string t = tmp.path().native();

  // The two programs are looked up separately and may come from different folders. A wineserver on
  // PATH wins over the fallback, which exists here as well.
  auto on_path = system_wine_pair(env(t + "/bin2:" + t + "/bin1"), fallbacks);
  ASSERT_TRUE(on_path) << on_path.error().message;
  EXPECT_EQ(*on_path, (WineInstall{tmp / "bin2/wine", tmp / "bin1/wineserver",
                                   "system (" + t + "/bin2/wine)"}));
  auto fallen_back = system_wine_pair(env(t + "/bin2"), fallbacks);
  ASSERT_TRUE(fallen_back) << fallen_back.error().message;
  EXPECT_EQ(fallen_back->wineserver, tmp / "lib/wineserver64");

  // The fallbacks serve wineserver alone; wine itself must be on PATH.
  auto no_wine = system_wine_pair(env(t + "/bin1"), fallbacks);
  ASSERT_FALSE(no_wine);
  EXPECT_EQ(no_wine.error().message, "wine = \"system\" but there is no wine on PATH");
  // Keeps only the first fallback, the one that does not exist.
  auto no_server = system_wine_pair(env(t + "/bin2"), std::span(fallbacks).first(1));
  ASSERT_FALSE(no_server);
  EXPECT_EQ(no_server.error().code, ErrorCode::NotFound);
  EXPECT_EQ(no_server.error().message, "wine = \"system\" but there is no wineserver on PATH");

  // resolve_wine is given no snapshot, so the process's own PATH is replaced for this check, which
  // also keeps the machine's Wine out.
  test::ScopedEnv path("PATH", t + "/bin2:" + t + "/bin3");
  auto resolved = resolve_wine(system_wine(), "/nonexistent-home");
  ASSERT_TRUE(resolved) << resolved.error().message;
  EXPECT_EQ(resolved->wineserver, tmp / "bin3/wineserver");
}

TEST(WineVersion, TrimmedOutputWithoutDisplay) {
  TempDir tmp;
  test::ScopedEnv display("DISPLAY", ":7");
  WineInstall install{tmp / "wine", tmp / "wineserver", "test"};
  // The stub would add " on :7" if DISPLAY reached it, and exits with 3 and no output unless asked
  // for --version. The expected text therefore shows that DISPLAY was withheld, blanks and
  // newlines were trimmed, stderr was left out and the exit status 1 did not discard the output.
  write_script(install.wine,
               "[ \"$1\" = --version ] || exit 3\n"
               "printf '  wine-9.0 (Staging)%s\\n\\n' \"${DISPLAY:+ on $DISPLAY}\"\n"
               "echo 'noise' >&2\nexit 1\n");
  EXPECT_EQ(wine_version(install), "wine-9.0 (Staging)");

  // Output of nothing but blanks counts as no version, and so does a program that cannot be
  // started.
  write_script(install.wine, "printf ' \\n'\n");
  EXPECT_EQ(wine_version(install), std::nullopt);
  install.wine = tmp / "missing";
  EXPECT_EQ(wine_version(install), std::nullopt);
}

}  // namespace
}  // namespace quol::wine
