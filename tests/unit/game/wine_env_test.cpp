/*
 * Pins the variables a Wine command runs with and how WINEDLLOVERRIDES text is read. The pairs
 * built from an InstanceEnv are checked as an ordered list, then through a real child process that
 * prints what it received. The other tests are tables of override texts: the parser splits them
 * into names and modes, and two checks answer whether mscoree keeps its builtin and whether
 * dinput8 tries native first.
 */
#include "manage/game/wine_env.hpp"

#include <set>
#include <sstream>

#include <gtest/gtest.h>

#include "support/fake_tool.hpp"

namespace quol::wine {
namespace {

InstanceEnv instance(std::map<std::string, std::string> env = {}) {
  return {"alpha", "/srv/alpha.pfx", std::move(env)};
}

TEST(WineEnv, DefaultsThenInstanceVariables) {
  const EnvPairs defaults = {{"WINEPREFIX", "/srv/alpha.pfx"},
                             {"WINEDEBUG", "-all"},
                             {"WINEDLLOVERRIDES", "mshtml=;dinput8=n,b"},
                             {"QUOL_INSTANCE", "alpha"}};
  EXPECT_EQ(wine_env(instance()), defaults);

  // WINEDEBUG is a default, so its new value takes the old one's place, second in the list. ZZZ
  // and AAA are new names and go behind the defaults, AAA first because the map sorts them.
  EXPECT_EQ(wine_env(instance({{"ZZZ", "1"}, {"AAA", "2"}, {"WINEDEBUG", "+seh"}})),
            (EnvPairs{{"WINEPREFIX", "/srv/alpha.pfx"},
                      {"WINEDEBUG", "+seh"},
                      {"WINEDLLOVERRIDES", "mshtml=;dinput8=n,b"},
                      {"QUOL_INSTANCE", "alpha"},
                      {"AAA", "2"},
                      {"ZZZ", "1"}}));
  EnvPairs lower = defaults;
  lower.emplace_back("winedebug", "+seh");  // names match exactly
  EXPECT_EQ(wine_env(instance({{"winedebug", "+seh"}})), lower);

  EXPECT_EQ(wine_env_value(instance(), "WINEDLLOVERRIDES"), "mshtml=;dinput8=n,b");
  EXPECT_EQ(wine_env_value(instance({{"WINEDLLOVERRIDES", "dinput8=n"}}), "WINEDLLOVERRIDES"),
            "dinput8=n");
  EXPECT_EQ(wine_env_value(instance({{"AAA", "2"}}), "AAA"), "2");
  EXPECT_EQ(wine_env_value(instance(), "winedebug"), std::nullopt);
}

// Returns a set because env promises no order. A failed run is recorded as a test failure and
// gives an empty set; ASSERT cannot be used in a function that returns a value.
std::set<std::string> env_lines(host::process::Command command) {
  command.out = host::process::Stdio::pipe();
  auto output = host::process::run_captured(std::move(command));
  EXPECT_TRUE(output) << (output ? "" : host::describe(output.error()));
  std::set<std::string> lines;
  std::istringstream in(output ? output->out : "");
  for (std::string line; std::getline(in, line);)
    lines.insert(line);
  return lines;
}

TEST(WineEnv, CommandEnvironment) {
  test::ScopedEnv display("DISPLAY", ":0");
  test::ScopedEnv server("WINESERVER", "/elsewhere/wineserver");
  test::ScopedEnv compat("STEAM_COMPAT_DATA_PATH", "/steam/compat");
  test::ScopedEnv disable("QUOL_DISABLE", "1");
  // An unrelated QUOL_ name must get through, so the removal of QUOL_DISABLE cannot go by the
  // prefix.
  test::ScopedEnv kept("QUOL_TEST_KEPT", "yes");

  const std::set<std::string> plain = env_lines(wine_command("/usr/bin/env", instance()));
  for (const char* line :
       {"WAYLAND_DISPLAY=quol-no-display", "WINEPREFIX=/srv/alpha.pfx", "WINEDEBUG=-all",
        "WINEDLLOVERRIDES=mshtml=;dinput8=n,b", "QUOL_INSTANCE=alpha", "QUOL_TEST_KEPT=yes"})
    EXPECT_TRUE(plain.contains(line)) << line;
  // Matching from the start of the line keeps WAYLAND_DISPLAY out of the DISPLAY check.
  for (const std::string& line : plain) {
    for (const char* removed :
         {"DISPLAY=", "WINESERVER=", "STEAM_COMPAT_DATA_PATH=", "QUOL_DISABLE="})
      EXPECT_FALSE(line.starts_with(removed)) << line;
  }

  // The instance's own variables come last and can give a removed one back.
  const std::set<std::string> given = env_lines(wine_command(
      "/usr/bin/env", instance({{"WAYLAND_DISPLAY", "wayland-1"}, {"DISPLAY", ":9"}})));
  EXPECT_TRUE(given.contains("WAYLAND_DISPLAY=wayland-1"));
  // Had the variable been added twice, the set would hold both lines.
  EXPECT_FALSE(given.contains("WAYLAND_DISPLAY=quol-no-display"));
  EXPECT_TRUE(given.contains("DISPLAY=:9"));
}

TEST(DllOverrides, Parsing) {
  // Names are trimmed, lowercased and lose ".dll"; names joined by commas share one mode, and
  // blank ones are dropped. The first "=" splits, so "x=n=b" has mode "n=b". Without "=" there is
  // no entry, while "mshtml=" gives an empty mode.
  const std::pair<std::string_view, std::vector<DllOverride>> cases[] = {
      {"mshtml=;dinput8=n,b", {{"mshtml", ""}, {"dinput8", "n,b"}}},
      {" MSCOREE.DLL = N, B ", {{"mscoree", "n,b"}}},
      {"a,B.dll , ,.dll=native", {{"a", "native"}, {"b", "native"}}},
      {"x=n=b", {{"x", "n=b"}}},
      {";;;", {}},
      {"dinput8", {}},
      {"", {}},
  };
  for (const auto& [text, overrides] : cases)
    EXPECT_EQ(parse_dll_overrides(text), overrides) << text;
}

TEST(DllOverrides, BuiltinMscoreeCheck) {
  // The second value is the mode the error must name, or nullopt where the text is accepted. Of
  // two mscoree entries the later decides: "mscoree=b;mscoree=n" is refused for "n".
  const std::pair<std::string_view, std::optional<std::string_view>> cases[] = {
      {"mshtml=;dinput8=n,b", std::nullopt},
      {"", std::nullopt},
      {"mscoree=n,b", std::nullopt},
      {"MSCOREE.DLL = N, B", std::nullopt},
      {"mscoree=builtin", std::nullopt},
      {"*=n;mscoree=b", std::nullopt},
      {"*=b", std::nullopt},
      {"mscoree=n", "n"},
      {"mscoree=", ""},
      {"*=n", "n"},
      {"mscoree=b;mscoree=n", "n"},
      {"mscoree=b;*=n", std::nullopt},  // an mscoree entry decides before "*"
      {"mscoree=bn", "bn"},
      {"mscoree=\x1b[0m", "\\u{1b}[0m"},
  };
  for (const auto& [text, refused_mode] : cases) {
    auto checked = check_mscoree_override(text);
    EXPECT_EQ(checked.has_value(), !refused_mode) << text;
    if (!checked && refused_mode) {
      EXPECT_EQ(checked.error().code, ErrorCode::InvalidArgument);
      EXPECT_NE(checked.error().message.find(fmt::format("(mode \"{}\")", *refused_mode)),
                std::string::npos)
          << checked.error().message;
    }
  }
  auto refused = check_mscoree_override("mscoree=n;x=\"q\"");
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message,
            "WINEDLLOVERRIDES \"mscoree=n;x=\\\"q\\\"\" takes Wine's builtin mscoree away (mode "
            "\"n\"); never disable mscoree: under Wine the .NET runtime opens assemblies through "
            "it and every managed load fails with 0x8007007E");
}

TEST(DllOverrides, NativeDinput8) {
  // The first mode of the last dinput8 entry decides, and "*" does not count here, unlike in the
  // mscoree check.
  const std::pair<std::string_view, bool> cases[] = {
      {"mshtml=;dinput8=n,b", true},  {"dinput8=b,n", false}, {"dinput8=native,builtin", true},
      {"dinput8=n;dinput8=b", false}, {"mshtml=", false},     {"*=n", false},
      {"DInput8.dll=N", true},        {"dinput8=", false},    {"dinput8=nb", false},
  };
  for (const auto& [text, native] : cases)
    EXPECT_EQ(dinput8_override_is_native(text), native) << text;
}

}  // namespace
}  // namespace quol::wine
