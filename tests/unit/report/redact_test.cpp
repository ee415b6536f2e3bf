#include "manage/report/redact.hpp"

#include <fmt/format.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace quol::report {
namespace {

RedactorSources sources_of(std::vector<std::pair<std::string, std::string>> vars,
                           std::optional<std::string> os_release = std::nullopt,
                           std::optional<std::string> hostname = std::nullopt) {
  RedactorSources sources;
  for (auto& [name, value] : vars)
    sources.env.vars[name] = value;
  sources.os_release = std::move(os_release);
  sources.hostname = std::move(hostname);
  return sources;
}

Redactor redactor_of(std::vector<std::pair<std::string, std::string>> vars,
                     std::optional<std::string> os_release = std::nullopt,
                     std::optional<std::string> hostname = std::nullopt) {
  return build_redactor_from(sources_of(std::move(vars), std::move(os_release),
                                        std::move(hostname)),
                             {});
}

TEST(Redact, ReplacesHomeNamesIdsAndAddresses) {
  const Redactor windows_home = redactor_of({{"USERPROFILE", "C:\\Users\\Anna"}});
  const Redactor unix_home = redactor_of({{"USERPROFILE", "/home/anna"}});
  const Redactor home_env = redactor_of({{"HOME", "/home/anna"}});
  const Redactor empty_profile = redactor_of({{"USERPROFILE", ""}, {"HOME", "/home/anna"}});
  const Redactor anna_pc =
      redactor_of({{"USERPROFILE", "C:\\Users\\Anna"}, {"COMPUTERNAME", "ANNA-PC"}});
  const Redactor bob = redactor_of({{"USER", "Bob"}});
  const Redactor none = redactor_of({});
  // Windows programs name a computer by its first label, cut to 15 characters.
  const Redactor domain_host =
      redactor_of({{"COMPUTERNAME", "kestrel-pc.fritz.box"}, {"USER", "anna"}});
  const Redactor long_host = redactor_of({{"USER", "anna"}}, std::nullopt, "annas-gaming-rig");
  const Redactor long_label = redactor_of({}, std::nullopt, "Annas-Gaming-Rig.fritz.box");
  const Redactor short_label = redactor_of({}, std::nullopt, "pc.fritz.box");
  const Redactor common_label = redactor_of({}, std::nullopt, "server.example.net");
  const Redactor release_label =
      redactor_of({}, "PRETTY_NAME=\"Ubuntu 24.04 LTS\"\nID=ubuntu\n", "ubuntu.fritz.box");
  const Redactor deck_label = redactor_of({}, std::nullopt, "steamdeck.lan");
  const Redactor address_host = redactor_of({}, std::nullopt, "192.168.1.20");
  const Redactor accented_label = redactor_of({}, std::nullopt, "Jürgen-Spielrechner.lan");
  const Redactor digits_host = redactor_of({}, std::nullopt, "1234567890123456");
  const Redactor localhost = redactor_of({}, std::nullopt, "localhost");
  const Redactor localdomain = redactor_of({{"COMPUTERNAME", "LocalHost.localdomain"}});
  struct Case {
    const char* name;
    const Redactor& redactor;
    std::string text;
    std::string expected;
  } cases[] = {
      {"drive home in another case", windows_home, "c:/users/ANNA/AppData", "<home>/AppData"},
      {"home followed by a word character", windows_home, "C:\\Users\\Anna2",
       "C:\\Users\\<user>2"},
      {"unix home through Z:", unix_home, "Z:\\home\\anna\\x", "<home>\\x"},
      {"unix home", unix_home, "/home/anna/x", "<home>/x"},
      {"home without its root", unix_home, "home/anna", "home/<user>"},
      {"HOME when USERPROFILE is unset", home_env, "at /home/anna/.steam", "at <home>/.steam"},
      {"HOME when USERPROFILE is empty", empty_profile, "at /home/anna/.steam",
       "at <home>/.steam"},
      {"whole-word short user", bob, "Bob's log", "<user>'s log"},
      {"short user inside a word", bob, "Bobby", "Bobby"},
      {"host rule before user rule", anna_pc, "on ANNA-PC", "on <host>"},
      {"the full line", anna_pc,
       "C:\\Users\\Anna\\AppData\\Local\\Steam\\userdata\\12345678 from 192.168.1.2 on ANNA-PC",
       "<home>\\AppData\\Local\\Steam\\userdata\\<steamid> from <ip> on <host>"},
      {"userdata id", none, "...\\userdata\\12345678\\config", "...\\userdata\\<steamid>\\config"},
      {"userdata glued to digits", none, "userdata12345", "userdata12345"},
      {"64-bit Steam id", none, "id 76561198000000000.", "id <steamid>."},
      {"18 digits", none, "765611980000000000", "765611980000000000"},
      {"Steam3 id", none, "[U:1:12345678]", "[U:1:<steamid>]"},
      {"address with port", none, "192.168.1.20:27015", "<ip>:27015"},
      {"loopback", none, "127.0.0.1", "127.0.0.1"},
      {"any address", none, "0.0.0.0", "0.0.0.0"},
      {"five groups", none, "1.2.3.4.5", "1.2.3.4.5"},
      {"after a letter", none, "x1.2.3.4", "x1.2.3.4"},
      {"group above 255", none, "10.0.0.256", "10.0.0.256"},
      {"version that looks like one", none, "version 1.2.3.4", "version <ip>"},
      {"after an underscore", none, "_10.0.0.1", "_<ip>"},
      {"IPv6 with port in brackets", none, "[2001:db8::]:27015", "[<ip>]:27015"},
      {"IPv6 full", none, "from 2001:0db8:85a3:0000:0000:8a2e:0370:7334 on",
       "from <ip> on"},
      {"IPv6 after a key and colon", none, "addr:fe80::1", "addr:<ip>"},
      {"IPv6 with a colon after it", none, "at fe80::1: refused", "at <ip>: refused"},
      {"IPv6 any and loopback", none, ":: and ::1", ":: and ::1"},
      {"mapped IPv4 loopback", none, "::ffff:127.0.0.1", "::ffff:127.0.0.1"},
      {"clock time", none, "12:30:45", "12:30:45"},
      {"C++ scope", none, "std::add", "std::add"},
      {"MAC address", none, "00:1a:2b:3c:4d:5e", "00:1a:2b:3c:4d:5e"},
      {"IPv6 after a name and an underscore", none, "ip_2001:db8::1 and peer_fe80::1:",
       "ip_<ip> and peer_<ip>:"},
      {"IPv6 after an underscore", none, "_fe80::1", "_<ip>"},
      {"IPv6 before an underscore", none, "2001:db8::7_x 2001:db8::7_log fe80::1_",
       "<ip>_x <ip>_log <ip>_"},
      {"IPv4 before an underscore", none, "10.0.0.1_x", "<ip>_x"},
      {"loopback after an underscore", none, "bind_::1", "bind_::1"},
      {"IPv6 glued to a word", none, "x::2", "x::2"},
      {"IPv6 glued to a word with hex after", none, "zz::cd", "zz::cd"},
      {"IPv6 followed by a word", none, "fe80::1x", "fe80::1x"},
      {"two gaps", none, "1::2::3", "1::2::3"},
      {"nine groups", none, "1:2:3:4:5:6:7:8:9", "1:2:3:4:5:6:7:8:9"},
      {"nothing to replace", none, "plain text ünïcödé", "plain text ünïcödé"},
      {"host name with a domain", domain_host, "kestrel-pc.fritz.box and kestrel-pc",
       "<host> and <host>"},
      {"short name in upper case", domain_host, "crash on KESTREL-PC by anna",
       "crash on <host> by <user>"},
      {"short name in a file name", domain_host, "crash-KESTREL-PC-anna-2026.txt",
       "crash-<host>-<user>-2026.txt"},
      {"host name longer than 15", long_host, "ANNAS-GAMING-RI and annas-gaming-rig",
       "<host> and <host>"},
      {"15 characters and the user inside", long_host, "ANNAS-GAMING-RI by anna",
       "<host> by <user>"},
      {"long first label", long_label,
       "ANNAS-GAMING-RI, Annas-Gaming-Rig, annas-gaming-rig.fritz.box", "<host>, <host>, <host>"},
      {"short label as a whole word", short_label, "PC on pc.fritz.box, PCs",
       "<host> on <host>, PCs"},
      {"label that is a common word", common_label, "server.example.net server",
       "<host> server"},
      {"label that names the system", release_label, "Ubuntu on ubuntu.fritz.box",
       "Ubuntu on <host>"},
      {"label of a Steam Deck", deck_label, "steamdeck.lan is a steamdeck",
       "<host> is a steamdeck"},
      {"host name that is an address", address_host, "192.168.1.20 and 192.168.1.77",
       "<host> and <ip>"},
      {"15 characters, not bytes", accented_label, "JÜRGEN-SPIELREC and Jürgen-Spielrechner",
       "<host> and <host>"},
      {"long name of digits only", digits_host, "1234567890123456 and 123456789012345x",
       "<host> and 123456789012345x"},
      {"localhost", localhost, "http://localhost:8080/", "http://localhost:8080/"},
      {"localhost with a domain", localdomain, "http://localhost:8080/ localhost.localdomain",
       "http://localhost:8080/ localhost.localdomain"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(redact(c.text, c.redactor), c.expected) << c.name;
}

TEST(Redact, BuildsHomeForms) {
  auto names = [](const std::vector<HomeForm>& forms) {
    std::vector<std::string> out;
    for (const HomeForm& form : forms) {
      std::string text = form.rooted ? "rooted" : "plain";
      for (const std::u32string& piece : form.components) {
        text += ' ';
        for (char32_t c : piece)
          text += static_cast<char>(c);
      }
      out.push_back(text);
    }
    return out;
  };
  EXPECT_EQ(names(home_forms("C:\\Users\\Anna")),
            (std::vector<std::string>{"plain c: users anna"}));
  EXPECT_EQ(names(home_forms("/home/Anna/")),
            (std::vector<std::string>{"plain z: home anna", "rooted home anna"}));
  EXPECT_EQ(names(home_forms("/")), std::vector<std::string>{});
  EXPECT_EQ(names(home_forms("C:\\a")), (std::vector<std::string>{"plain c: a"}));
  EXPECT_EQ(names(home_forms("C:")), std::vector<std::string>{});
  EXPECT_EQ(names(home_forms("C:\\")), std::vector<std::string>{});
  EXPECT_EQ(names(home_forms("/ab")), std::vector<std::string>{});
}

TEST(Redact, ChoosesNamesAndDropsCommonOnes) {
  // USER is chosen even though it fails the length filter later.
  EXPECT_TRUE(redactor_of({{"USER", "a"}, {"USERNAME", "anna"}}).rules.empty());
  // A blank USER passes the choice on.
  EXPECT_EQ(redactor_of({{"USER", "  "}, {"USERNAME", "anna"}}).rules.size(), 1u);
  for (const char* word : {"Steam", "ADMIN", "player", "steam-name"})
    EXPECT_TRUE(redactor_of({{"USER", word}}).rules.empty()) << word;
  // A persona equal to the user name ignoring case keeps the first rule.
  Redactor redactor = redactor_of({{"USER", "Anna"}});
  push_rule(redactor, "ANNA", "<steam-name>", Bounds::WholeWord);
  ASSERT_EQ(redactor.rules.size(), 1u);
  EXPECT_EQ(redactor.rules[0].placeholder, "<user>");
  EXPECT_EQ(redactor.rules[0].bounds, Bounds::Anywhere);
  // Names too short to name anyone add no rule.
  for (const char* name : {"a", "\xC3\xA9", ""}) {
    Redactor none;
    push_rule(none, name, "<steam-name>", Bounds::WholeWord);
    EXPECT_TRUE(none.rules.empty()) << name;
    EXPECT_EQ(redact("a b", none), "a b") << name;
  }
}

TEST(Redact, FiltersHostNamesThatNameTheSystem) {
  const std::string ubuntu = "NAME=\"Ubuntu\"\nPRETTY_NAME=\"Ubuntu 24.04 LTS\"\nID=ubuntu\n";
  const std::string fedora = "PRETTY_NAME=\"Fedora Linux 40\"\nID=Fedora\n";
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> vars;
    std::optional<std::string> release;
    std::optional<std::string> hostname;
    bool rule;
  } cases[] = {
      {"steam deck", {{"COMPUTERNAME", "STEAMDECK"}}, std::nullopt, std::nullopt, false},
      {"release name word", {{"COMPUTERNAME", "UBUNTU"}}, fedora + "", std::nullopt, true},
      {"release pretty name", {{"COMPUTERNAME", "ubuntu"}}, ubuntu, std::nullopt, false},
      {"release id", {{"COMPUTERNAME", "FEDORA"}}, fedora, std::nullopt, false},
      {"host name when COMPUTERNAME is unset", {}, std::nullopt, "ws-morrow-7", true},
      {"host name when COMPUTERNAME is blank", {{"COMPUTERNAME", " "}}, std::nullopt,
       "ws-morrow-7", true},
      {"host name when COMPUTERNAME is not UTF-8", {{"COMPUTERNAME", "\xff\xfe"}}, std::nullopt,
       "ws-morrow-7", true},
      {"blank COMPUTERNAME and no host name", {{"COMPUTERNAME", " "}}, std::nullopt, std::nullopt,
       false},
      {"host name of the system", {}, ubuntu, "ubuntu", false},
      // Words part at any Unicode white space (here U+3000 and U+00A0), not only ASCII's.
      {"word after a wide space", {{"COMPUTERNAME", "Nova"}},
       "PRETTY_NAME=\"Acme\u3000Nova\u00a0OS\"\n", std::nullopt, false},
      {"word glued by no space", {{"COMPUTERNAME", "Nova"}}, "PRETTY_NAME=\"AcmeNova OS\"\n",
       std::nullopt, true},
      {"localhost", {}, std::nullopt, "localhost", false},
      {"localhost with a domain", {}, std::nullopt, "LOCALHOST.localdomain", false},
      {"localhost as COMPUTERNAME", {{"COMPUTERNAME", "localhost"}}, std::nullopt, "ws-morrow-7",
       false},
  };
  for (const Case& c : cases) {
    const Redactor redactor = redactor_of(c.vars, c.release, c.hostname);
    EXPECT_EQ(!redactor.rules.empty() && redactor.rules[0].placeholder == "<host>", c.rule)
        << c.name;
  }
  EXPECT_EQ(redact("on ws-morrow-7", redactor_of({}, std::nullopt, "ws-morrow-7")),
            "on <host>");
}

TEST(Redact, ReadsSteamLoginNames) {
  test::TempDir dir;
  const std::string login = R"("users"
{
  "76561198000000001"
  {
    "AccountName"  " anna_k "
    "PersonaName"  "Morrow"
  }
  "76561198000000002"
  {
    "AccountName"  "jo"
    "PersonaName"  "Al"
  }
  "76561198000000003"  "not a block"
  "76561198000000004"
  {
    "AccountName"  "steam"
    "PersonaName"  "Player"
  }
}
)";
  test::write_file(dir / "a/config/loginusers.vdf", login);
  test::write_file(dir / "b/config/loginusers.vdf", login);
  test::write_file(dir / "c/config/loginusers.vdf", "\"users\" {");
  const std::vector<steam::SteamRoot> roots = {
      {dir / "a", SteamFlavor::Native}, {dir / "b", SteamFlavor::Flatpak},
      {dir / "c", SteamFlavor::Native}, {dir / "missing", SteamFlavor::Native}};
  const Redactor redactor = build_redactor_from(RedactorSources{}, roots);
  ASSERT_EQ(redactor.rules.size(), 3u);
  EXPECT_EQ(redact("anna_k as Morrow, jo and Al; join 76561198000000001", redactor),
            "<user> as <steam-name>, <user> and Al; join <steamid>");
  EXPECT_EQ(redact("Morrowind jolly", redactor), "Morrowind jolly");
}

// The Steam whose library holds the game is read besides the roots when it is none of them
// (a Windows Steam inside a Wine prefix); a folder without a login file adds nothing.
TEST(Redact, ReadsTheLoginFileOfTheSteamHoldingTheGame) {
  test::TempDir dir;
  const auto login = [](std::string_view account, std::string_view persona) {
    return fmt::format(
        "\"users\"\n{{\n  \"76561198000000001\"\n  {{\n    \"AccountName\" \"{}\"\n"
        "    \"PersonaName\" \"{}\"\n  }}\n}}\n",
        account, persona);
  };
  const std::filesystem::path wine_steam = dir / "pfx/drive_c/Program Files (x86)/Steam";
  test::write_file(dir / "root/config/loginusers.vdf", login("anna_k", "Morrow"));
  test::write_file(wine_steam / "config/loginusers.vdf", login("annakowal88", "Wolfgirl"));
  const std::vector<steam::SteamRoot> roots = {{dir / "root", SteamFlavor::Native}};
  const std::string text = "anna_k as Morrow; annakowal88 as Wolfgirl";
  struct Case {
    const char* name;
    std::optional<std::filesystem::path> game_steam;
    std::string expected;
  } cases[] = {
      {"roots only", std::nullopt, "<user> as <steam-name>; <user>kowal88 as Wolfgirl"},
      {"the Steam in a prefix", wine_steam, "<user> as <steam-name>; <user> as <steam-name>"},
      {"a library without a login file", dir / "library",
       "<user> as <steam-name>; <user>kowal88 as Wolfgirl"},
      {"a login file too large to be Steam's", dir / "huge",
       "<user> as <steam-name>; <user>kowal88 as Wolfgirl"},
  };
  // Padded past 1 MiB with a comment: the names in it are not read.
  test::write_file(dir / "huge/config/loginusers.vdf",
                   "// " + std::string(1 << 20, 'x') + "\n" + login("annakowal88", "Wolfgirl"));
  for (const Case& c : cases) {
    const Redactor redactor =
        build_redactor_from(sources_of({{"USER", "anna"}}), roots, c.game_steam);
    EXPECT_EQ(redact(text, redactor), c.expected) << c.name;
  }
}

// Names are replaced longest first, whatever their kind: a persona holding the user's name, a
// persona inside an account name and an account name inside a persona are each replaced whole;
// names of equal length keep the order in which they were added; a shorter name inside a
// placeholder already written is left there.
TEST(Redact, ReplacesLongerNamesFirst) {
  test::TempDir dir;
  const auto login = [](std::string_view entries) {
    return fmt::format("\"users\"\n{{\n{}}}\n", entries);
  };
  const auto entry = [](std::string_view id, std::string_view account, std::string_view persona) {
    return fmt::format("  \"{}\"\n  {{\n    \"AccountName\" \"{}\"\n    \"PersonaName\" \"{}\"\n  }}\n",
                       id, account, persona);
  };
  struct Case {
    const char* name;
    std::vector<std::pair<std::string, std::string>> vars;
    std::string login;
    std::string text;
    std::string expected;
  } cases[] = {
      {"a persona holding the user name",
       {{"USER", "Jos\u00e9"}, {"HOME", "/home/Jos\u00e9"}},
       login(entry("76561198000000001", "jose_n", "Jos\u00e9 \u00d1\u00fa\u00f1ez")),
       "signed in as Jos\u00e9 \u00d1\u00fa\u00f1ez; crash-Jos\u00e9 \u00d1\u00fa\u00f1ez.txt by Jos\u00e9",
       "signed in as <steam-name>; crash-<steam-name>.txt by <user>"},
      {"a persona inside an account name", {},
       login(entry("76561198000000001", "anna_k", "Morrow") +
             entry("76561198000000002", "morrow-99", "x")),
       "login morrow-99 as Morrow", "login <user> as <steam-name>"},
      {"an account name inside a persona", {},
       login(entry("76561198000000001", "anna_k", "anna_k the Bold")),
       "anna_k the Bold is anna_k", "<steam-name> is <user>"},
      {"a user name inside the persona's placeholder", {{"USER", "team"}},
       login(entry("76561198000000001", "anna_k", "Morrow")), "Morrow and team",
       "<steam-name> and <user>"},
      {"equal lengths in the order added", {{"COMPUTERNAME", "abcd"}, {"USER", "bcde"}}, "",
       "abcde bcde", "<host>e <user>"},
  };
  for (const Case& c : cases) {
    test::write_file(dir / "steam/config/loginusers.vdf", c.login);
    const std::vector<steam::SteamRoot> roots = {{dir / "steam", SteamFlavor::Native}};
    const Redactor redactor = build_redactor_from(sources_of(c.vars), roots);
    EXPECT_EQ(redact(c.text, redactor), c.expected) << c.name;
  }
}

// Chinese, Japanese, Korean and Thai put no space around a name: a persona of three letters or
// more is found inside a sentence of these scripts, but never before a combining mark, which
// belongs to its last letter (another name). A persona of two such letters is a full name and an
// everyday word alike: found between spaces or punctuation, never inside a sentence. Names in
// scripts written with spaces stay whole words.
TEST(Redact, FindsPersonasInScriptsWrittenWithoutSpaces) {
  test::TempDir dir;
  std::string users;
  int id = 1;
  // 王小明, 山田太郎, 김철수, สมศร (Somsorn), สมชาย (Somchai), มานะ (Mana, ending in the vowel
  // letter ะ), สมศักดิ์ (Somsak, ending in a vowel sign and the silencing mark ์), ミラー (ending in
  // the prolonged sound mark), Neo猫 (Latin, then Han), 张伟, 开始 ("begin"), Kat, Al
  for (const char* persona : {"\u738b\u5c0f\u660e", "\u5c71\u7530\u592a\u90ce",
                              "\uae40\ucca0\uc218", "\u0e2a\u0e21\u0e28\u0e23",
                              "\u0e2a\u0e21\u0e0a\u0e32\u0e22", "\u0e21\u0e32\u0e19\u0e30",
                              "\u0e2a\u0e21\u0e28\u0e31\u0e01\u0e14\u0e34\u0e4c",
                              "\u30df\u30e9\u30fc", "Neo\u732b", "\u5f20\u4f1f", "\u5f00\u59cb",
                              "Kat", "Al"}) {
    users += fmt::format("  \"7656119800000000{}\"\n  {{\n    \"PersonaName\" \"{}\"\n  }}\n",
                         id++, persona);
  }
  test::write_file(dir / "steam/config/loginusers.vdf", fmt::format("\"users\"\n{{\n{}}}\n", users));
  const std::vector<steam::SteamRoot> roots = {{dir / "steam", SteamFlavor::Native}};
  const Redactor redactor = build_redactor_from(sources_of({{"USER", "Bob"}}), roots);
  // Two-letter personas outside these scripts add no rule.
  EXPECT_EQ(redactor.rules.size(), 13u);
  const struct Case {
    const char* name;
    std::string text;
    std::string expected;
  } cases[] = {
      {"Han inside a Chinese sentence", "\u73a9\u5bb6\u738b\u5c0f\u660e\u5df2\u8fde\u63a5",
       "\u73a9\u5bb6<steam-name>\u5df2\u8fde\u63a5"},
      {"kanji before kana", "\u5c71\u7530\u592a\u90ce\u3055\u3093\u304c\u30ed\u30b0\u30a4\u30f3",
       "<steam-name>\u3055\u3093\u304c\u30ed\u30b0\u30a4\u30f3"},
      {"kanji after katakana", "\u30d7\u30ec\u30a4\u30e4\u30fc\u5c71\u7530\u592a\u90ce",
       "\u30d7\u30ec\u30a4\u30e4\u30fc<steam-name>"},
      {"Hangul before a particle", "\uae40\ucca0\uc218\ub2d8\uc774 \uc811\uc18d\ud588\uc2b5\ub2c8\ub2e4",
       "<steam-name>\ub2d8\uc774 \uc811\uc18d\ud588\uc2b5\ub2c8\ub2e4"},
      {"Thai inside a Thai sentence",
       "\u0e1c\u0e39\u0e49\u0e40\u0e25\u0e48\u0e19\u0e2a\u0e21\u0e28\u0e23\u0e40\u0e02\u0e49\u0e32",
       "\u0e1c\u0e39\u0e49\u0e40\u0e25\u0e48\u0e19<steam-name>\u0e40\u0e02\u0e49\u0e32"},
      // สมศรี (Somsri): the vowel sign U+0E35 belongs to the persona's last letter.
      {"Thai before a vowel sign", "\u0e2a\u0e21\u0e28\u0e23\u0e35 \u0e21\u0e32",
       "\u0e2a\u0e21\u0e28\u0e23\u0e35 \u0e21\u0e32"},
      {"two Han letters between spaces", "\u73a9\u5bb6 \u5f20\u4f1f \u5df2\u8fde\u63a5",
       "\u73a9\u5bb6 <steam-name> \u5df2\u8fde\u63a5"},
      {"two Han letters in brackets", "\u300c\u5f20\u4f1f\u300d", "\u300c<steam-name>\u300d"},
      {"two Han letters inside a sentence", "\u73a9\u5bb6\u5f20\u4f1f\u5df2\u8fde\u63a5",
       "\u73a9\u5bb6\u5f20\u4f1f\u5df2\u8fde\u63a5"},
      {"an everyday word inside a sentence", "\u5f00\u59cb\u540c\u6b65\u6570\u636e",
       "\u5f00\u59cb\u540c\u6b65\u6570\u636e"},
      {"a Latin persona inside a Chinese sentence", "\u73a9\u5bb6Kat\u5df2\u8fde\u63a5",
       "\u73a9\u5bb6<steam-name>\u5df2\u8fde\u63a5"},
      // These scripts put digits and Latin words against a name: nothing beside an edge of the
      // name's own script joins it, ASCII and full-width forms alike.
      {"a Han persona glued to Latin letters", "\u738b\u5c0f\u660eabc", "<steam-name>abc"},
      {"Han before ASCII digits", "\u73a9\u5bb6\u738b\u5c0f\u660e123\u5df2\u8fde\u63a5",
       "\u73a9\u5bb6<steam-name>123\u5df2\u8fde\u63a5"},
      {"Han before Latin capitals", "\u738b\u5c0f\u660eID\u4e3a5", "<steam-name>ID\u4e3a5"},
      {"Han before a full-width digit", "\u738b\u5c0f\u660e\uff11\u53f7",
       "<steam-name>\uff11\u53f7"},
      {"Han after full-width Latin letters", "\uff29\uff24\u738b\u5c0f\u660e",
       "\uff29\uff24<steam-name>"},
      {"Han between digits", "7\u738b\u5c0f\u660e8", "7<steam-name>8"},
      {"Hangul before a digit", "\uae40\ucca0\uc2182\ub2d8\uc774 \uc811\uc18d",
       "<steam-name>2\ub2d8\uc774 \uc811\uc18d"},
      {"Hangul after Latin letters", "user\uae40\ucca0\uc218", "user<steam-name>"},
      {"Thai before a digit",
       "\u0e1c\u0e39\u0e49\u0e40\u0e25\u0e48\u0e19\u0e2a\u0e21\u0e0a\u0e32\u0e222"
       "\u0e40\u0e02\u0e49\u0e32\u0e23\u0e48\u0e27\u0e21",
       "\u0e1c\u0e39\u0e49\u0e40\u0e25\u0e48\u0e19<steam-name>2"
       "\u0e40\u0e02\u0e49\u0e32\u0e23\u0e48\u0e27\u0e21"},
      {"Thai ending in a vowel letter before digits", "\u0e21\u0e32\u0e19\u0e3099",
       "<steam-name>99"},
      {"katakana ending in the prolonged sound mark before a digit",
       "\u30df\u30e9\u30fc2\u53f7", "<steam-name>2\u53f7"},
      {"Thai ending in marks before a digit",
       "\u0e2a\u0e21\u0e28\u0e31\u0e01\u0e14\u0e34\u0e4c2", "<steam-name>2"},
      {"Latin then Han: only the Han edge is open", "Neo\u732b2 xNeo\u732b",
       "<steam-name>2 xNeo\u732b"},
      {"Han before a combining mark", "\u738b\u5c0f\u660e\u0301x", "\u738b\u5c0f\u660e\u0301x"},
      {"a Latin persona as a word", "Kat's log", "<steam-name>'s log"},
      {"a Latin persona inside a word", "Katherine", "Katherine"},
      {"a Latin persona before a digit", "Kat1 and 2Kat", "Kat1 and 2Kat"},
      {"two Han letters before a digit", "\u5f20\u4f1f2\u53f7", "\u5f20\u4f1f2\u53f7"},
      {"two Han letters after Latin letters", "ID\u5f20\u4f1f", "ID\u5f20\u4f1f"},
      {"a short user as a word", "Bob's log", "<user>'s log"},
      {"a short user inside a word", "Bobby", "Bobby"},
      {"a two-letter Latin persona", "Al and Kat", "Al and <steam-name>"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(redact(c.text, redactor), c.expected) << c.name;
}

// The other accounts of a computer two accounts share: a file one account wrote (a profile in Z
// mode) names its home and its name. The running user (the first entry of the real uid) keeps
// the rules of the environment; system accounts, homes outside /home/ and /var/home/ and the
// roots themselves add nothing; the other names are whole words only.
TEST(Redact, ReplacesOtherAccountsHomesAndNames) {
  test::TempDir dir;
  test::write_file(dir / "passwd",
                   "root:x:0:0:root:/root:/bin/bash\n"
                   "anna:x:1000:1000:Anna:/home/anna:/bin/bash\n"
                   "alice:x:1001:1001:Alice Smith:/home/alice:/bin/bash\n"
                   "mark:x:1002:1002::/var/home/mark:/bin/bash\n"
                   "kim:x:1003:1003::/home/k.lee/:/bin/sh\n"
                   "annex:x:1000:1000::/home/annex:/bin/sh\n"
                   "other:x:1004:1004::/home/other:/bin/sh\n"
                   "svc:x:999:999::/home/svc:/usr/sbin/nologin\n"
                   "nobody:x:65534:65534:nobody:/nonexistent:/usr/sbin/nologin\n"
                   "jojo:x:1005:1005::/srv/jojo:/bin/sh\n"
                   "bare:x:1006:1006::/home:/bin/sh\n"
                   "upward:x:1007:1007::/home/../etc:/bin/sh\n"
                   "rel:x:1008:1008::home/rel:/bin/sh\n");
  RedactorSources sources = sources_of({{"HOME", "/home/anna"}, {"USER", "anna"}});
  sources.accounts = host::env::accounts_in_file(dir / "passwd");
  sources.real_uid = 1000;
  const Redactor separate = build_redactor_from(sources, {});
  sources.home_link = HomeLink::VarHome;
  const Redactor var_home = build_redactor_from(sources, {});
  struct Case {
    const char* name;
    const Redactor& redactor;
    std::string text;
    std::string expected;
  } cases[] = {
      {"a profile path in Z mode", separate,
       "Z:\\home\\alice\\.local\\share\\quol\\profiles\\alice-smith-mods\\config",
       "<other-home>\\.local\\share\\quol\\profiles\\<other-user>-smith-mods\\config"},
      {"a host path in another case", separate, "/HOME/Alice/.steam", "<other-home>/.steam"},
      {"the login as a word", separate, "Active: Alice Smith mods (alice-smith-mods)",
       "Active: <other-user> Smith mods (<other-user>-smith-mods)"},
      {"the login inside a word", separate, "malice aliceX", "malice aliceX"},
      {"a short login beside a longer word", separate, "benchmark by mark, marks",
       "benchmark by <other-user>, marks"},
      {"a /var/home path as listed", separate, "/var/home/mark/x and Z:\\var\\home\\mark",
       "<other-home>/x and <other-home>"},
      {"a /home path where /home is not /var/home", separate, "/home/mark/x",
       "/home/<other-user>/x"},
      {"a /home path where /home is /var/home", var_home, "/home/mark/x and Z:\\home\\mark\\y",
       "<other-home>/x and <other-home>\\y"},
      {"a /var/home path of a /home account", var_home, "/var/home/alice/x", "<other-home>/x"},
      {"the home's own name", separate, "/home/k.lee/a for k.lee and kim",
       "<other-home>/a for <other-user> and <other-user>"},
      {"the running user as today", separate, "/home/anna/a by anna in annas",
       "<home>/a by <user> in <user>s"},
      {"another entry of the real uid", separate, "/home/annex/b by annex",
       "<other-home>/b by <other-user>"},
      {"a common word as a login", separate, "/home/other/c, the other one",
       "<other-home>/c, the other one"},
      {"accounts that add nothing", separate,
       "/home/svc/x svc /srv/jojo jojo /home/bare/x bare upward rel root nobody",
       "/home/svc/x svc /srv/jojo jojo /home/bare/x bare upward rel root nobody"},
  };
  for (const Case& c : cases) {
    const std::string redacted = redact(c.text, c.redactor);
    EXPECT_EQ(redacted, c.expected) << c.name;
    EXPECT_EQ(redact(redacted, c.redactor), redacted) << c.name;
  }
  // The running user's own entry is never another account's, also where HOME lies elsewhere (a
  // snap's Steam sets it inside the home): that home is left to the user's name, as today.
  RedactorSources snap = sources_of({{"HOME", "/home/anna/snap/steam/common"}, {"USER", "anna"}});
  snap.accounts = sources.accounts;
  snap.real_uid = 1000;
  EXPECT_EQ(redact("/home/anna/.local by anna", build_redactor_from(snap, {})),
            "/home/<user>/.local by <user>");
  // A password database that cannot be read adds nothing.
  RedactorSources unreadable = sources_of({{"HOME", "/home/anna"}});
  unreadable.accounts = host::env::accounts_in_file(dir / "missing");
  EXPECT_EQ(build_redactor_from(unreadable, {}).home_forms.size(), 2u);
}

// Placeholders already in a text are no names: a running user's name found inside one (it
// matches anywhere from four characters on) leaves it whole, so anonymising twice changes
// nothing.
TEST(Redact, LeavesPlaceholdersOfOtherAccountsWhole) {
  const std::string text = "<other-home>/x by <other-user>, <home> and <user>";
  for (const char* user : {"other-", "r-use", "ther-h", "other-home"}) {
    const Redactor redactor = redactor_of({{"USER", user}});
    EXPECT_EQ(redact(text, redactor), text) << user;
  }
  for (const char* word : {"other", "Other-Home", "other-user"})
    EXPECT_TRUE(redactor_of({{"USER", word}}).rules.empty()) << word;
}

TEST(Redact, ComparesEndsIgnoringCase) {
  EXPECT_TRUE(ends_with_ignoring_case(U"/UserData", U"userdata"));
  EXPECT_TRUE(ends_with_ignoring_case(U"[U:1:", U"[u:1:"));
  EXPECT_FALSE(ends_with_ignoring_case(U"data", U"userdata"));
}

TEST(Redact, RecognisesIpv6Text) {
  for (std::u32string_view text : {U"2001:db8::", U"::ffff", U"1:2:3:4:5:6:7:8", U"1::",
                                    U"AbCd::eF01"})
    EXPECT_TRUE(is_ipv6_address(text));
  for (std::u32string_view text : {U"12:30:45", U"1:2:3:4:5:6:7:8:9", U"1:::2", U"12345::1",
                                    U":1:2", U"1::2::3", U"1:2:3:4:5:6:7::8"})
    EXPECT_FALSE(is_ipv6_address(text));
}

TEST(Redact, KeepsInvalidBytesAsReplacementCharacters) {
  EXPECT_EQ(redact("a\xff b", Redactor{}), "a\xEF\xBF\xBD b");
}

}  // namespace
}  // namespace quol::report
