/*
 * Checks path handling against tables of inputs and exact expected texts: choosing the config,
 * state and data folders from an environment, parsing and comparing paths, cleaning and resolving
 * them, and sorting them. Variables go through a snapshot into a PathEnv, and the folder functions
 * read only what that holds; parsed paths feed the containment checks. The platform flavour is an
 * argument, so Windows rules are tested on any host. The folder functions take a "windows" flag
 * while the parser takes a "unix" flag, so the two have opposite senses. Tests that resolve links
 * build real folders in a temporary directory.
 */
#include "manage/foundation/paths.hpp"

#include <algorithm>
#include <map>
#include <span>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"

namespace quol::paths {
namespace {

using Vars = std::map<std::string, std::string>;

// Builds the environment from the given variables alone, so the variables of the account running
// the tests cannot change a result.
PathEnv env_of(const Vars& vars, bool windows, std::optional<std::string> passwd = {}) {
  host::env::Snapshot snapshot;
  for (const auto& [k, v] : vars)
    snapshot.vars.emplace(k, v);
  PathEnv env = path_env_from(snapshot, windows);
  // Set after the capture, so that the case's value, or its absence, replaces whatever
  // path_env_from left in the field.
  env.passwd_home = std::move(passwd);
  return env;
}

// One environment and the folders it must give. The row has no flag for success or failure of the
// data folder: an unexpected outcome shows up as a text mismatch in `data`.
struct FolderCase {
  const char* what;
  Vars vars;
  std::optional<std::string> passwd;
  std::string config;
  std::string state;
  std::string data;  // the default data folder, or the failure message
  std::string home;
};

void check_folders(const std::vector<FolderCase>& cases, bool windows) {
  for (const FolderCase& c : cases) {
    SCOPED_TRACE(c.what);
    const PathEnv env = env_of(c.vars, windows, c.passwd);
    // native() compares the exact text. Comparing path objects goes element by element and would
    // take "/st//quol" and "/st/quol" as equal, hiding a doubled separator.
    EXPECT_EQ(config_dir(env).native(), c.config);
    EXPECT_EQ(state_dir(env).native(), c.state);
    EXPECT_EQ(home_dir(env).native(), c.home);
    // Only the data folder can fail. The config, state and home folders give a path even when
    // nothing is set, so they are compared without a check.
    auto data = default_data_dir(env);
    if (data) {
      EXPECT_EQ(data->native(), c.data);
    } else {
      EXPECT_EQ(data.error().message, c.data);
      EXPECT_EQ(data.error().code, ErrorCode::NotFound);
    }
  }
}

// An XDG value counts only when it is absolute; otherwise the folder is built below the home. The
// home is an absolute HOME, then the password entry, then "/". The data folder does not accept
// that last resort: with nothing set, config becomes "/.config/quol" but data fails with NotFound.
// A relative HOME gives the same "HOME is not set" message as a missing one.
TEST(PathsFolders, LinuxFlavour) {
  const Vars xdg_relative = {{"HOME", "/home/u"},
                             {"XDG_CONFIG_HOME", "cfg"},
                             {"XDG_STATE_HOME", "st"},
                             {"XDG_DATA_HOME", "dat"}};
  check_folders(
      {
          {"all set",
           {{"HOME", "/home/u"},
            {"XDG_CONFIG_HOME", "/cfg"},
            {"XDG_STATE_HOME", "/st/"},
            {"XDG_DATA_HOME", "/dat"}},
           {},
           "/cfg/quol",
           "/st/quol",
           "/dat/quol",
           "/home/u"},
          {"home only",
           {{"HOME", "/home/u"}},
           {},
           "/home/u/.config/quol",
           "/home/u/.local/state/quol",
           "/home/u/.local/share/quol",
           "/home/u"},
          {"empty XDG values count as unset",
           {{"HOME", "/home/u"},
            {"XDG_CONFIG_HOME", ""},
            {"XDG_STATE_HOME", ""},
            {"XDG_DATA_HOME", ""}},
           {},
           "/home/u/.config/quol",
           "/home/u/.local/state/quol",
           "/home/u/.local/share/quol",
           "/home/u"},
          {"relative XDG values count as unset",
           xdg_relative,
           {},
           "/home/u/.config/quol",
           "/home/u/.local/state/quol",
           "/home/u/.local/share/quol",
           "/home/u"},
          {"HOME unset: the password database",
           {},
           "/pw",
           "/pw/.config/quol",
           "/pw/.local/state/quol",
           "/pw/.local/share/quol",
           "/pw"},
          {"HOME empty: the password database",
           {{"HOME", ""}},
           "/pw",
           "/pw/.config/quol",
           "/pw/.local/state/quol",
           "/pw/.local/share/quol",
           "/pw"},
          {"HOME relative and no password entry",
           {{"HOME", "home/u"}},
           {},
           "/.config/quol",
           "/.local/state/quol",
           "HOME is not set",
           "/"},
          {"nothing set", {}, {}, "/.config/quol", "/.local/state/quol", "HOME is not set", "/"},
          {"Windows variables play no part",
           {{"HOME", "/h"}, {"APPDATA", "/a"}, {"LOCALAPPDATA", "/l"}, {"USERPROFILE", "/p"}},
           {},
           "/h/.config/quol",
           "/h/.local/state/quol",
           "/h/.local/share/quol",
           "/h"},
      },
      false);
}

// State is taken from LOCALAPPDATA, then an absolute XDG_STATE_HOME, then the home; data has no
// fallback after LOCALAPPDATA. Folders below APPDATA and LOCALAPPDATA are named "Quol", those
// below XDG values or the home "quol". An empty LOCALAPPDATA counts as unset, but an empty
// USERPROFILE or APPDATA is used as it stands, so config becomes plain "Quol".
TEST(PathsFolders, WindowsFlavour) {
  const Vars account = {{"APPDATA", R"(C:\Users\A\AppData\Roaming)"},
                        {"LOCALAPPDATA", R"(C:\Users\A\AppData\Local)"},
                        {"USERPROFILE", R"(C:\Users\A)"}};
  // Joining adds a backslash but leaves the text of each part alone, hence the mixed
  // `.local/state\quol`. No separator is added after a base that is empty or already ends in one:
  // "/" gives `/.config\quol`, not `/\.config\quol`.
  check_folders(
      {
          {"a normal account",
           account,
           {},
           R"(C:\Users\A\AppData\Roaming\Quol)",
           R"(C:\Users\A\AppData\Local\Quol\state)",
           R"(C:\Users\A\AppData\Local\Quol)",
           R"(C:\Users\A)"},
          {"LOCALAPPDATA unset: state falls back, data fails",
           {{"USERPROFILE", R"(C:\Users\A)"}},
           {},
           R"(C:\Users\A\.config\quol)",
           R"(C:\Users\A\.local/state\quol)",
           "LOCALAPPDATA is not set",
           R"(C:\Users\A)"},
          {"LOCALAPPDATA empty counts as unset",
           {{"LOCALAPPDATA", ""}, {"XDG_STATE_HOME", R"(D:\st)"}, {"USERPROFILE", R"(C:\U)"}},
           {},
           R"(C:\U\.config\quol)",
           R"(D:\st\quol)",
           "LOCALAPPDATA is not set",
           R"(C:\U)"},
          {"LOCALAPPDATA relative counts as unset",
           {{"LOCALAPPDATA", R"(AppData\Local)"}, {"USERPROFILE", R"(C:\U)"}},
           {},
           R"(C:\U\.config\quol)",
           R"(C:\U\.local/state\quol)",
           "LOCALAPPDATA is not set",
           R"(C:\U)"},
          {"APPDATA, XDG_CONFIG_HOME and USERPROFILE unset",
           {},
           {},
           R"(/.config\quol)",
           R"(/.local/state\quol)",
           "LOCALAPPDATA is not set",
           "/"},
          {"a Unix-style XDG_CONFIG_HOME is not absolute on Windows",
           {{"XDG_CONFIG_HOME", "/home/x"}, {"USERPROFILE", R"(C:\U)"}},
           {},
           R"(C:\U\.config\quol)",
           R"(C:\U\.local/state\quol)",
           "LOCALAPPDATA is not set",
           R"(C:\U)"},
          {"drive-relative and share XDG values",
           {{"XDG_CONFIG_HOME", R"(C:cfg)"},
            {"XDG_STATE_HOME", R"(\\srv\share\st)"},
            {"USERPROFILE", R"(C:\U)"}},
           {},
           R"(C:\U\.config\quol)",
           R"(\\srv\share\st\quol)",
           "LOCALAPPDATA is not set",
           R"(C:\U)"},
          {"empty USERPROFILE and APPDATA are values",
           {{"USERPROFILE", ""}, {"APPDATA", ""}},
           {},
           "Quol",
           R"(.local/state\quol)",
           "LOCALAPPDATA is not set",
           ""},
      },
      true);
}

TEST(PathsFolders, CaptureReadsTheVariablesInTheirFields) {
  host::env::Snapshot snapshot;
  const char* names[] = {"QUOL_DATA_DIR", "LOCALAPPDATA",   "XDG_DATA_HOME", "HOME",
                         "USERPROFILE",   "XDG_STATE_HOME", "APPDATA",       "XDG_CONFIG_HOME"};
  // Each value carries the name of its variable, so two fields filled from each other's variables
  // would be noticed.
  for (const char* name : names)
    snapshot.vars.emplace(name, std::string("v-") + name);
  const PathEnv env = path_env_from(snapshot, true);
  EXPECT_EQ(env.quol_data_dir, "v-QUOL_DATA_DIR");
  EXPECT_EQ(env.local_app_data, "v-LOCALAPPDATA");
  EXPECT_EQ(env.xdg_data_home, "v-XDG_DATA_HOME");
  EXPECT_EQ(env.home, "v-HOME");
  EXPECT_EQ(env.user_profile, "v-USERPROFILE");
  EXPECT_EQ(env.xdg_state_home, "v-XDG_STATE_HOME");
  EXPECT_EQ(env.app_data, "v-APPDATA");
  EXPECT_EQ(env.xdg_config_home, "v-XDG_CONFIG_HOME");
  EXPECT_TRUE(env.windows);
  // A missing variable must stay an empty optional and not become an empty string, since the
  // Windows rules treat an empty USERPROFILE differently from an unset one.
  EXPECT_FALSE(path_env_from({}, false).home.has_value());
}

// The defaults are expectations too: a row that gives no drive, server or share requires the
// parser to leave them zero or empty.
struct ParseCase {
  std::string text;
  PrefixKind kind;
  std::vector<std::string> components;
  char drive = 0;
  std::string server = {};
  std::string share = {};
};

void check_parse(std::span<const ParseCase> cases, bool unix) {
  for (const ParseCase& c : cases) {
    SCOPED_TRACE(c.text);
    const ParsedPath parsed = parse_path_text(c.text, unix);
    EXPECT_EQ(parsed.unix, unix);
    EXPECT_EQ(parsed.prefix.kind, c.kind);
    EXPECT_EQ(parsed.components, c.components);
    EXPECT_EQ(parsed.prefix.drive, c.drive);
    EXPECT_EQ(parsed.prefix.server, c.server);
    EXPECT_EQ(parsed.prefix.share, c.share);
    // Only an opaque prefix keeps text, and it keeps the whole input; its components stay empty.
    // For the other kinds the text must be empty, or two spellings of one path would differ.
    EXPECT_EQ(parsed.prefix.text, c.kind == PrefixKind::Opaque ? c.text : "");
  }
}

// Both slashes separate, the drive letter becomes upper case, and empty and "." parts are dropped
// while ".." is kept: `c:/Foo\\Bar\.\..\` gives drive C with Foo, Bar and "..". After `\\?\` the
// form is strict: a drive needs a backslash behind it and the share marker must be UNC or unc, so
// `\\?\C:/x` and `\\?\Unc\server\share` are opaque. A server without a share is opaque as well.
TEST(PathsParse, WindowsFlavour) {
  using K = PrefixKind;
  // Trailing dots and spaces are cut from a name, as Windows does, so "Mods. " becomes "Mods". A
  // path behind `\\?\` keeps them ("Mods."), and so do names of nothing but dots and spaces, such
  // as "..." and ". .", which would otherwise vanish.
  const ParseCase cases[] = {
      {R"(C:\Foo)", K::Disk, {"Foo"}, 'C'},
      {R"(\\?\C:\Foo)", K::Disk, {"Foo"}, 'C'},
      {R"(c:/Foo\\Bar\.\..\)", K::Disk, {"Foo", "Bar", ".."}, 'C'},
      {R"(\\?\C:)", K::Disk, {}, 'C'},
      {R"(C:)", K::DiskRelative, {}, 'C'},
      {R"(c:x)", K::DiskRelative, {"x"}, 'C'},
      {R"(\\?\UNC\server\share\x)", K::Unc, {"x"}, 0, "server", "share"},
      {R"(\\?\unc\server\share\x)", K::Unc, {"x"}, 0, "server", "share"},
      {R"(\\server\share\x)", K::Unc, {"x"}, 0, "server", "share"},
      {R"(//server/share/x)", K::Unc, {"x"}, 0, "server", "share"},
      {R"(\\server. \share\x)", K::Unc, {"x"}, 0, "server", "share"},
      {R"(\\?\Unc\server\share)", K::Opaque, {}},
      {R"(\\server)", K::Opaque, {}},
      {R"(\\server\)", K::Opaque, {}},
      {R"(\\?\C:/x)", K::Opaque, {}},
      {R"(\\?\Volume{1}\x)", K::Opaque, {}},
      {R"(\\.\pipe\x)", K::Opaque, {}},
      {R"(//?/C:/x)", K::Opaque, {}},
      {R"(\\?)", K::Opaque, {}},
      {R"(\dir\x)", K::Rooted, {"dir", "x"}},
      {R"(/home/x)", K::Rooted, {"home", "x"}},
      {R"(rel\.\a\..\b)", K::Relative, {"rel", "a", "..", "b"}},
      {R"(C:\Games\Mods. \x)", K::Disk, {"Games", "Mods", "x"}, 'C'},
      {R"(\\?\C:\Games\Mods.\x)", K::Disk, {"Games", "Mods.", "x"}, 'C'},
      {R"(C:\a\...\. .\b)", K::Disk, {"a", "...", ". .", "b"}, 'C'},
      {"", K::Relative, {}},
  };
  check_parse(cases, false);
  // The whole parsed values must be equal, so no field may record that the path was written with
  // `\\?\`; the containment checks depend on this.
  EXPECT_EQ(parse_path_text(R"(\\?\C:\Foo)", false), parse_path_text(R"(C:\Foo)", false));
  EXPECT_EQ(parse_path_text(R"(\\?\UNC\s\sh\x)", false), parse_path_text(R"(\\s\sh\x)", false));
}

// A backslash is an ordinary character here, so `C:\x` is a single relative component. ".." stays
// because, past a symbolic link, the parent on disk need not be the one the text suggests.
TEST(PathsParse, UnixFlavour) {
  const ParseCase cases[] = {
      {"/a//b/./c/", PrefixKind::Absolute, {"a", "b", "c"}},
      {R"(a\b/../c)", PrefixKind::Relative, {R"(a\b)", "..", "c"}},
      {"./a", PrefixKind::Relative, {"a"}},
      {R"(C:\x)", PrefixKind::Relative, {R"(C:\x)"}},
      {"", PrefixKind::Relative, {}},
  };
  check_parse(cases, true);
}

// Gives the letter in upper case and the text after the colon. Only an ASCII letter directly
// followed by a colon counts: the last input is a two-byte UTF-8 letter, so its second byte is not
// a colon.
TEST(PathsParse, ParseDrive) {
  EXPECT_EQ(data_folder::parse_drive("c:rest"), std::make_pair('C', std::string_view("rest")));
  EXPECT_EQ(data_folder::parse_drive("Z:"), std::make_pair('Z', std::string_view("")));
  EXPECT_FALSE(data_folder::parse_drive("1:x"));
  EXPECT_FALSE(data_folder::parse_drive("C"));
  EXPECT_FALSE(data_folder::parse_drive("\xC3\xA9:"));
}

// Exact comparison goes by the bytes. The other lowers both sides with full Unicode mappings,
// where one character may become two, so U+0130 equals "i" plus a combining dot but not a bare
// "i".
TEST(PathsCompare, ComponentEquality) {
  struct Case {
    const char* a;
    const char* b;
    bool exact;
    bool equal;
  };
  // The literal with the sharp s is split because a hex escape takes in all hex digits after it:
  // the "e" would become part of \x9F.
  const Case cases[] = {
      {"\xC4\xB0", "i\xCC\x87", false, true},  // İ and its full lower case i̇
      {"\xC4\xB0", "i\xCC\x87", true, false},
      {"\xC4\xB0", "i", false, false},
      {"Mods", "mODS", false, true},
      {"Mods", "mODS", true, false},
      {"\xE2\x84\xAA", "k", false, true},  // KELVIN SIGN lower-cases to k
      {"stra\xC3\x9F"
       "e",
       "strasse", false, false},  // no case folding beyond lower case
      {"x", "x", true, true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " / " + c.b);
    EXPECT_EQ(component_eq(c.exact, c.a, c.b), c.equal);
  }
}

// The prefix must match in kind and then name by name, so `C:\Data2` is not inside `C:\Data`, and
// the drive-relative `C:Data\x` is not either. A path is inside itself. Letter case is ignored for
// Windows paths, shares and opaque texts included, and counts for Unix ones.
TEST(PathsCompare, Containment) {
  struct Case {
    const char* path;
    const char* prefix;
    bool unix;
    bool inside;
  };
  const Case cases[] = {
      {R"(C:\Users\A\AppData\Local\Quol\state)", R"(c:\users\a\appdata\local\quol)", false, true},
      {R"(C:\Data)", R"(C:\Data)", false, true},
      {R"(C:\Data2)", R"(C:\Data)", false, false},
      {R"(C:\Data)", R"(C:\Data\x)", false, false},
      {R"(C:\Data\x)", R"(D:\Data)", false, false},
      {R"(C:Data\x)", R"(C:\Data)", false, false},
      {R"(\\?\C:\Data\x)", R"(C:\Data)", false, true},
      {R"(\\srv\Share\x)", R"(\\SRV\share)", false, true},
      {R"(\\srv\other\x)", R"(\\srv\share)", false, false},
      {R"(\\.\PIPE\x)", R"(\\.\pipe\x)", false, true},
      {"/Data/x", "/data", true, false},
      {"/data/x", "/data", true, true},
      {"data/x", "/data", true, false},
      {"/data2", "/data", true, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " in " + c.prefix);
    EXPECT_EQ(path_starts_with(parse_path_text(c.path, c.unix), parse_path_text(c.prefix, c.unix)),
              c.inside);
  }
}

// entry_below gives the first name below the data folder, here "state" for `...\Local\Quol\state`.
// A path elsewhere gives nothing, and neither does the data folder itself, although containment
// counts it as inside.
TEST(PathsCompare, EntryBelowWindowsTexts) {
  const PathEnv env = env_of({{"APPDATA", R"(C:\Users\A\AppData\Roaming)"},
                              {"LOCALAPPDATA", R"(C:\Users\A\AppData\Local)"},
                              {"USERPROFILE", R"(C:\Users\A)"}},
                             true);
  // Dereferenced without a check: LOCALAPPDATA is set to an absolute path above, which is what the
  // data folder needs to succeed.
  const ParsedPath data = parse_path_text(default_data_dir(env)->native(), false);
  EXPECT_EQ(data_folder::entry_below(data, false, state_dir(env)), "state");
  EXPECT_EQ(data_folder::entry_below(data, false, config_dir(env)), std::nullopt);
  EXPECT_EQ(data_folder::entry_below(data, false, *default_data_dir(env)), std::nullopt);
}

// Neither "state" nor "x" exists, so the link has to be resolved in the part of the path that does
// exist before the names are compared. "data2" shares only leading letters with "data" and gives
// nothing.
TEST(PathsCompare, EntryBelowResolvesLinks) {
  test::TempDir tmp;
  stdfs::create_directories(tmp / "data");
  stdfs::create_directory_symlink(tmp / "data", tmp / "link");
  const ParsedPath data = parse_path_text((tmp / "data").native(), true);
  EXPECT_EQ(data_folder::entry_below(data, true, tmp / "link" / "state" / "x"), "state");
  EXPECT_EQ(data_folder::entry_below(data, true, tmp / "data2" / "x"), std::nullopt);
}

// Works on the text alone: repeated and trailing slashes and inner "." parts go, while ".." and a
// leading "." stay. So "./a/./b" becomes "./a/b", and "." and "/" do not shrink to nothing.
TEST(PathsHelpers, CleanPath) {
  const std::pair<const char*, const char*> cases[] = {
      {"/a/./b/../c/", "/a/b/../c"},
      {"a//b/", "a/b"},
      {"./a/./b", "./a/b"},
      {"//x", "/x"},
      {"", ""},
      {".", "."},
      {"/", "/"},
      {"a/.", "a"},
      {"../a", "../a"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(util::clean_path(in).native(), out) << in;
}

// The tilde is replaced only when it is the whole text or is followed by "/". "~user" is not
// looked up, and a backslash does not end the tilde.
TEST(PathsHelpers, ExpandTildeAndSuffix) {
  const std::pair<const char*, const char*> cases[] = {
      {"~", "/h"},
      {"~/mods", "/h/mods"},
      {"~/", "/h/"},
      {R"(~\mods)", R"(~\mods)"},
      {"~user/x", "~user/x"},
      {"a/~/b", "a/~/b"},
  };
  for (const auto& [in, out] : cases)
    EXPECT_EQ(util::expand_tilde(in, "/h").native(), out) << in;
  // The suffix is appended to the text, so a trailing slash changes the meaning: "/a/b" gives the
  // sibling "/a/b.pfx", but "/a/b/" gives an entry inside the folder, "/a/b/.gate".
  EXPECT_EQ(util::path_with_suffix("/a/b", ".pfx").native(), "/a/b.pfx");
  EXPECT_EQ(util::path_with_suffix("/a/b/", ".gate").native(), "/a/b/.gate");
}

// Both slashes separate here whatever the host, as in the mixed first input. A trailing separator
// leaves an empty name, not the folder's.
TEST(PathsHelpers, LastPathSegment) {
  EXPECT_EQ(util::last_path_segment(R"(Z:\srv/game\enshrouded.exe)"), "enshrouded.exe");
  EXPECT_EQ(util::last_path_segment("name"), "name");
  EXPECT_EQ(util::last_path_segment("mods/"), "");
}

TEST(PathsCanonical, ExistingPrefix) {
  test::TempDir tmp;
  stdfs::create_directories(tmp / "data");
  stdfs::create_directory_symlink(tmp / "data", tmp / "link");
  // The expected texts start from this unresolved path, so the rows hold only while the temporary
  // directory's own path contains no link.
  const std::string data = (tmp / "data").native();
  // The part that exists is resolved and the rest appended: link/New/Sub becomes data/New/Sub.
  // ".." is followed through a folder that exists but left as written after "missing", which has
  // no parent to look up. A relative name with nothing on disk stays relative.
  const std::pair<stdfs::path, std::string> cases[] = {
      {tmp / "link" / "New" / "Sub", data + "/New/Sub"},
      {tmp / "data" / ".." / "data" / "x", data + "/x"},
      {tmp / "link", data},
      {tmp / "missing" / "..", (tmp / "missing" / "..").native()},
      {"quol-no-such-name", "quol-no-such-name"},
      {R"(C:\no\drive)", R"(C:\no\drive)"},
      {"/quol-no-such-root/a", "/quol-no-such-root/a"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(canonicalize_existing_prefix(in).native(), out) << in;
  }
  // An existing path is resolved through its link. The next one does not exist, so only its text
  // is tidied: "nope/./x/" becomes "nope/x".
  EXPECT_EQ(canonical_or_clean(tmp / "link" / ".").native(), data);
  EXPECT_EQ(canonical_or_clean(tmp / "nope/./x/").native(), (tmp / "nope/x").native());
}

TEST(PathsSort, Orders) {
  // A stable sort keeps names that compare equal in input order, which makes ties visible in the
  // results below.
  auto sorted = [](std::vector<std::string> v, auto cmp) {
    std::stable_sort(v.begin(), v.end(), cmp);
    return v;
  };
  auto by_path = [](bool (*cmp)(const stdfs::path&, const stdfs::path&)) {
    return [cmp](const std::string& a, const std::string& b) { return cmp(a, b); };
  };
  auto by_text = [](bool (*cmp)(std::string_view, std::string_view)) {
    return [cmp](const std::string& a, const std::string& b) { return cmp(a, b); };
  };
  using V = std::vector<std::string>;
  // More components come first, so a folder's contents precede the folder itself.
  EXPECT_EQ(sorted({"a", "a/b/c", "a/b"}, by_path(util::cmp_deepest_first)),
            (V{"a/b/c", "a/b", "a"}));
  // At equal depth the order goes by kind of component: root, ".", "..", then names. Plain byte
  // order would put "../x" first and "/x" last.
  EXPECT_EQ(sorted({"b/x", "../x", "./x", "/x", "a/x"}, by_path(util::cmp_deepest_first)),
            (V{"/x", "./x", "../x", "a/x", "b/x"}));
  // Only the last name counts: a, ab, b, c, whatever folders they are in.
  EXPECT_EQ(sorted({"/z/b", "/a/c", "/y/a", "/q/ab"}, by_path(util::cmp_file_names)),
            (V{"/y/a", "/q/ab", "/z/b", "/a/c"}));
  // Versions compare as numbers, so 10-1 precedes 9-20, and 9-20 precedes 9-3. With equal numbers
  // the longer "-rc" name comes first. Names without a version follow in descending order,
  // "wine-custom" before "GE-Proton".
  EXPECT_EQ(sorted({"GE-Proton", "GE-Proton8-25", "wine-custom", "GE-Proton9-3", "GE-Proton9-20",
                    "GE-Proton10-1", "GE-Proton9-20-rc"},
                   by_text(util::cmp_ge_proton_newest_first)),
            (V{"GE-Proton10-1", "GE-Proton9-20-rc", "GE-Proton9-20", "GE-Proton9-3",
               "GE-Proton8-25", "wine-custom", "GE-Proton"}));
  // A plus sign is accepted, and a missing second number ranks below 1. 4294967296 is one more
  // than 32 bits can hold: read as a number it would lead, but it sorts after GE-Proton10, among
  // the names without a version.
  EXPECT_EQ(sorted({"GE-Proton10", "GE-Proton4294967296", "GE-Proton+10-1", "GE-Proton-1"},
                   by_text(util::cmp_ge_proton_newest_first)),
            (V{"GE-Proton+10-1", "GE-Proton10", "GE-Proton4294967296", "GE-Proton-1"}));
  // "Mods" and "mods" tie and keep their input order; the next check swaps them to show that the
  // comparison has no hidden tie-break by case.
  EXPECT_EQ(sorted({"Native", "Mods", "mods"}, by_text(util::cmp_lowercase)),
            (V{"Mods", "mods", "Native"}));
  EXPECT_EQ(sorted({"mods", "Native", "Mods"}, by_text(util::cmp_lowercase)),
            (V{"mods", "Mods", "Native"}));
  // Lower-casing covers letters beyond ASCII: both names start with the same letter once lowered,
  // so "a" before "z" decides. By raw bytes the capital, \x89 against \xA9, would come first.
  EXPECT_EQ(sorted({"\xC3\x89z",
                    "\xC3\xA9"
                    "a"},
                   by_text(util::cmp_lowercase)),
            (V{"\xC3\xA9"
               "a",
               "\xC3\x89z"}));
}

// Only the capital UNC form becomes a share path with two leading backslashes. The lower-case form
// just loses `\\?\`, although parse_path_text reads both as a share.
TEST(SteamPaths, StripVerbatimPrefix) {
  const std::pair<const char*, const char*> cases[] = {
      {R"(\\?\C:\x)", R"(C:\x)"},
      {R"(\\?\UNC\srv\share)", R"(\\srv\share)"},
      {R"(\\?\unc\srv\share)", R"(unc\srv\share)"},
      {R"(\\srv\share)", R"(\\srv\share)"},
      {"/home/x", "/home/x"},
  };
  for (const auto& [in, out] : cases) {
    EXPECT_EQ(paths::strip_verbatim_prefix(in).native(), out) << in;
  }
}

// The rows fit two ways of matching: equal components with case respected, or equal whole texts
// once lowered. A difference in both case and trailing slash, as in "/Games/Steam/" against
// "/games/steam", meets neither. ".." is not resolved and `\\?\` is not removed, so callers must
// do that first if they need it.
TEST(SteamPaths, SamePath) {
  struct Case {
    const char* a;
    const char* b;
    bool same;
  };
  const Case cases[] = {
      {"/games/steam", "/games/steam/", true},
      {"/games//./steam", "/games/steam", true},
      {"/Games/Steam", "/games/steam", true},
      {"/Games/Steam/", "/games/steam", false},
      {"./a", "a", false},
      {"/a/../b", "/b", false},
      {"/\xC4\xB0", "/i\xCC\x87", true},
      {R"(C:\Games\Steam)", R"(c:\games\steam)", true},
      {R"(\\?\C:\Games)", R"(C:\Games)", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.a) + " vs " + c.b);
    EXPECT_EQ(paths::same_path(c.a, c.b), c.same);
    // Repeated with the arguments swapped, since the answer must not depend on their order.
    EXPECT_EQ(paths::same_path(c.b, c.a), c.same);
  }
}

}  // namespace
}  // namespace quol::paths
