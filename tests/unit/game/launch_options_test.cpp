/*
 * Checks whether a Proton install is set up to load the native `dinput8`, from the parsers up to
 * the full verdict. Two sources can say so: a `WINEDLLOVERRIDES` assignment in Steam's launch
 * options and the DllOverrides section of the prefix's `user.reg`. The first tests give each
 * parser plain strings; the next reads launch options and compat tools from a generated Steam
 * tree. The last two join these parts in `check_proton_dinput8_override`, first with a hand-filled
 * install and then with one resolved from a game folder. A result holds the launch options found,
 * a hint when neither source loads the DLL, and the verdict.
 */
#include "manage/game/launch_options.hpp"

#include <gtest/gtest.h>

#include "manage/game/game_install.hpp"
#include "support/steam_tree.hpp"
#include "support/temp_dir.hpp"

namespace quol::game {
namespace {

namespace stdfs = std::filesystem;
using steam::SteamRoot;
using test::make_library;
using test::TempDir;
using test::write_file;

TEST(LaunchOptions, WineDllOverridesInTheLaunchOptions) {
  struct Case {
    std::string options;
    std::optional<std::string> value;
    bool native_first;
  };
  // The first order letter decides, so "n,b" is native first and "b,n" is not. When `dinput8` is
  // listed twice the later entry wins: "dinput8=n;dinput8=b" is false and the reverse is true. A
  // list such as "xinput1_3,dinput8=n" applies to its names alike, and `*` covers `dinput8`.
  // Blanks after the "=" of the variable are skipped, which makes "%command%" the value in
  // "WINEDLLOVERRIDES= %command%". An unclosed quote takes the rest of the line, and its order "n
  // %command%" is then no valid mode.
  const Case cases[] = {
      {"WINEDLLOVERRIDES=\"dinput8=n,b\" %command%", "dinput8=n,b", true},
      {"WINEDLLOVERRIDES=dinput8=native %command%", "dinput8=native", true},
      {"WINEDLLOVERRIDES='dinput8.dll = N , B' %command%", "dinput8.dll = N , B", true},
      {"WINEDLLOVERRIDES=\"*=n,b\" %command%", "*=n,b", true},
      {"WINEDLLOVERRIDES=\"*=n;dinput8=b\" %command%", "*=n;dinput8=b", false},
      {"WINEDLLOVERRIDES=\"dinput8=b,n\" %command%", "dinput8=b,n", false},
      {"WINEDLLOVERRIDES=\"dinput8=n;dinput8=b\" %command%", "dinput8=n;dinput8=b", false},
      {"WINEDLLOVERRIDES=\"dinput8=b;dinput8=n\" %command%", "dinput8=b;dinput8=n", true},
      {"WINEDLLOVERRIDES=\"xinput1_3,dinput8=n\" %command%", "xinput1_3,dinput8=n", true},
      {"WINEDLLOVERRIDES=\"dinput8\" %command%", "dinput8", false},  // no "=": no entry
      {"WINEDLLOVERRIDES=\"dinput8=n %command%", "dinput8=n %command%", false},  // unclosed
      {"winedlloverrides=dinput8=n %command%", std::nullopt, false},
      {"WINEDLLOVERRIDES= %command%", "%command%", false},
      {"WINEDLLOVERRIDES=", "", false},
      {"PROTON_LOG=1 WINEDLLOVERRIDES=\tdinput8=n\u3000%command%", "dinput8=n", true},
      {"%command%", std::nullopt, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.options);
    auto value = launch_override_value(c.options);
    EXPECT_EQ(value, c.value);
    // The `value &&` guard makes options without the variable count as not native and avoids
    // reading an empty optional.
    EXPECT_EQ(value && override_loads_dinput8_native(*value), c.native_first);
  }
}

TEST(LaunchOptions, DllOverridesInUserReg) {
  // The doubled escapes put two backslashes in the text, which is how the registry file writes
  // one. The CRLF ends and the `#time` line check that neither disturbs the entries that follow.
  const std::string header = "[Software\\\\Wine\\\\DllOverrides] 1700000000\r\n#time=1d\r\n";
  struct Case {
    std::string text;
    bool native_first;
  };
  // Section and value names match in any letter case, a leading `*` is accepted, and the last of
  // two equal names wins. An entry counts only inside the DllOverrides section: before any header,
  // or after the X11 header has closed it, it is ignored. Unlike the launch options, the registry
  // name "dinput8.dll" doesn't match.
  const Case cases[] = {
      {header + "\"*dinput8\"=\"native,builtin\"\r\n", true},
      {header + "\"dinput8\"=\"n\"\n", true},
      {header + "  \"DINPUT8\" = \"Native\"  \n", true},
      {header + "\"dinput8\"=\"native\"\n\"dinput8\"=\"builtin\"\n", false},
      {header + "\"dinput8\"=\"builtin,native\"\n", false},
      {header + "\"dinput8.dll\"=\"native\"\n", false},
      {"[Software\\\\Wine\\\\Other]\n\"*dinput8\"=\"native,builtin\"\n", false},
      {header + "[Software\\\\Wine\\\\X11]\n\"dinput8\"=\"native\"\n", false},
      {"[software\\\\wine\\\\dlloverrides]\n\"dinput8\"=\"native\"\n", true},
      {"\"dinput8\"=\"native\"\n", false},
      {"", false},
  };
  for (const Case& c : cases)
    EXPECT_EQ(user_reg_loads_dinput8_native(c.text), c.native_first) << c.text;
}

TEST(LaunchOptions, SteamUsersAndCompatTools) {
  TempDir tmp;
  const SteamRoot root{make_library(tmp / "Steam"), SteamFlavor::Native};
  EXPECT_TRUE(steam::launch_options_for_app(root, kClientAppId).empty());
  EXPECT_EQ(steam::compat_tool_for_app(root, kClientAppId).value(), std::nullopt);

  // The users are written out of order and come back as 1000 before 200, which is text order, not
  // numeric order. Blank options, options of another app and a folder whose name isn't a number
  // are left out. The text itself is returned untrimmed, as " first " shows.
  test::write_launch_options(root.path, "200", kClientAppId, "second");
  test::write_launch_options(root.path, "1000", kClientAppId, " first ");
  test::write_launch_options(root.path, "30", kClientAppId, " \t ");
  test::write_launch_options(root.path, "40", kServerAppId, "server only");
  test::write_launch_options(root.path, "anonymous", kClientAppId, "not a user folder");
  // One unreadable user file must not fail the lookup or hide the other users. The damaged
  // `config.vdf` further down is treated differently: it gives a Parse error.
  write_file(root.path / "userdata/5/config/localconfig.vdf", "broken {");
  using Pairs = std::vector<std::pair<std::string, std::string>>;
  EXPECT_EQ(steam::launch_options_for_app(root, kClientAppId),
            (Pairs{{"1000", " first "}, {"200", "second"}}));

  test::write_compat_tool(root.path, kClientAppId, "proton_experimental");
  EXPECT_EQ(steam::compat_tool_for_app(root, kClientAppId).value(), "proton_experimental");
  EXPECT_EQ(steam::compat_tool_for_app(root, kServerAppId).value(), std::nullopt);
  // An empty tool name reads the same as no entry, so callers see `nullopt` in both cases.
  test::write_compat_tool(root.path, kClientAppId, "");
  EXPECT_EQ(steam::compat_tool_for_app(root, kClientAppId).value(), std::nullopt);
  write_file(root.path / "config/config.vdf", "\"InstallConfigStore\" {");
  auto broken = steam::compat_tool_for_app(root, kClientAppId);
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, ErrorCode::Parse);
}

TEST(LaunchOptions, ProtonOverrideCheck) {
  TempDir tmp;
  const SteamRoot first{make_library(tmp / "First"), SteamFlavor::Native};
  const SteamRoot second{make_library(tmp / "Second"), SteamFlavor::Flatpak};
  const stdfs::path lib = make_library(tmp / "lib");
  // Lists `lib` as a library of the second root alone. This ties an install in `lib` to that
  // root's launch options.
  test::write_library_folders(second.path, {second.path, lib});
  const std::vector<SteamRoot> roots = {first, second};
  write_file(tmp / "pfx-native/user.reg",
             "[Software\\\\Wine\\\\DllOverrides] 1700000000\n\"dinput8\"=\"native,builtin\"\n");
  write_file(tmp / "pfx-builtin/user.reg",
             "[Software\\\\Wine\\\\DllOverrides] 1700000000\n\"dinput8\"=\"builtin\"\n");

  GameInstall install;
  install.app_id = kClientAppId;
  install.platform = Platform::Proton;
  const std::string hint(kDinput8Hint);
  const std::string good = "WINEDLLOVERRIDES=\"dinput8=n,b\" %command%";
  struct Case {
    const char* what;
    std::string first_options;   // in the first root ("" for none)
    std::string second_options;  // in the second root, which holds `lib`
    std::optional<stdfs::path> library;
    std::optional<stdfs::path> prefix;
    ProtonOverrideCheck check;
  };
  // Without a library the roots are tried in order and the first with options that aren't blank
  // decides, even if a later root would pass: "%command%" in the first hides the good options in
  // the second. With `lib` set, the first root is passed over. A prefix whose `user.reg` loads the
  // DLL natively satisfies the check even when the launch options don't. A missing `user.reg`
  // counts as no override, not as an error.
  const Case cases[] = {
      {"launch options", good, "", std::nullopt, std::nullopt, {good, std::nullopt, true}},
      {"first root with options decides", "%command%", good, std::nullopt, std::nullopt,
       {"%command%", hint, false}},
      {"blank options: next root", "   ", good, std::nullopt, std::nullopt,
       {good, std::nullopt, true}},
      {"only the library's root", good, "", lib, std::nullopt, {std::nullopt, hint, false}},
      {"the library's root", "", good, lib, std::nullopt, {good, std::nullopt, true}},
      {"prefix", "%command%", "", std::nullopt, tmp / "pfx-native",
       {"%command%", std::nullopt, true}},
      {"prefix not native", "", "", std::nullopt, tmp / "pfx-builtin",
       {std::nullopt, hint, false}},
      {"prefix without user.reg", "", "", std::nullopt, tmp / "gone", {std::nullopt, hint, false}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The two roots are shared by the cases, so options written for an earlier case have to go
    // before the next one is set up.
    stdfs::remove_all(first.path / "userdata");
    stdfs::remove_all(second.path / "userdata");
    if (!c.first_options.empty())
      test::write_launch_options(first.path, "7", kClientAppId, c.first_options);
    if (!c.second_options.empty())
      test::write_launch_options(second.path, "7", kClientAppId, c.second_options);
    install.library = c.library;
    install.prefix = c.prefix;
    EXPECT_EQ(check_proton_dinput8_override(install, roots), c.check);
  }

  // The install still carries the library and prefix of the last case, which gave a hint under
  // Proton. The `nullopt` here therefore comes from the platform alone.
  for (Platform platform : {Platform::Windows, Platform::Wine}) {
    install.platform = platform;
    EXPECT_EQ(check_proton_dinput8_override(install, roots), std::nullopt);
  }
}

// The check as it runs on a Steam install found in a generated Steam tree: the install's own
// Proton prefix (compatdata/<appId>/pfx of its library) and the launch options of its root.
TEST(LaunchOptions, ProtonCheckOfAResolvedSteamInstall) {
  TempDir tmp;
  const std::string good = "WINEDLLOVERRIDES=\"dinput8=n,b\" %command%";
  const std::string hint(kDinput8Hint);
  struct Case {
    const char* what;
    const char* steamapps;
    std::optional<std::string> prefix_mode;  // dinput8 in the prefix's user.reg; none: no prefix
    std::string options;                     // "" for none
    ProtonOverrideCheck check;
  };
  const Case cases[] = {
      {"prefix loads it", "steamapps", "native,builtin", "", {std::nullopt, std::nullopt, true}},
      {"SteamApps prefix loads it", "SteamApps", "n", "", {std::nullopt, std::nullopt, true}},
      {"launch options load it", "steamapps", "builtin", good, {good, std::nullopt, true}},
      {"no prefix, launch options", "SteamApps", std::nullopt, good, {good, std::nullopt, true}},
      {"neither", "steamapps", "builtin", "-novid %command%", {"-novid %command%", hint, false}},
      {"nothing at all", "SteamApps", std::nullopt, "", {std::nullopt, hint, false}},
  };
  int n = 0;
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // The counter gives each case its own library folder, so no prefix or launch options carry
    // over from the case before.
    const SteamRoot root{make_library(tmp / std::to_string(n++), c.steamapps), SteamFlavor::Native};
    const stdfs::path folder = test::make_steam_game(root.path, kClientAppId, kClientExe);
    if (c.prefix_mode) {
      test::make_proton_prefix(root.path, kClientAppId,
                               test::user_reg_with_dinput8(*c.prefix_mode));
    }
    if (!c.options.empty())
      test::write_launch_options(root.path, "42", kClientAppId, c.options);
    const std::vector<SteamRoot> roots = {root};
    auto install = resolve_game_folder(folder, roots);
    ASSERT_TRUE(install) << install.error().message;
    ASSERT_EQ(install->platform, Platform::Proton);
    // The install is Proton even in cases where no prefix was made. The prefix field must then be
    // empty, leaving the launch options as the sole source.
    EXPECT_EQ(install->prefix.has_value(), c.prefix_mode.has_value());
    EXPECT_EQ(check_proton_dinput8_override(*install, roots), c.check);
  }
}

}  // namespace
}  // namespace quol::game
