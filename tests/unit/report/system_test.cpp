/*
 * Checks how a Linux system is described from text: os_release_value looks up one key,
 * parse_os_release derives a name and an id from several, and describe_system_from combines that
 * with kernel, board and environment values set by hand. The last test alone calls
 * describe_system, so it asks for no more than an OS name and a kernel.
 */
#include "manage/report/system.hpp"

#include <gtest/gtest.h>

namespace quol::report {
namespace {

// Both kinds of quote come off both ends until another character is met, so "'Deb'ian"' gives
// Deb'ian with its inner quote kept. The key must touch the equals sign: "NAME = x" is passed over
// and the next line answers.
TEST(ReportSystem, ReadsOsReleaseValues) {
  struct Case {
    const char* name;
    const char* text;
    const char* key;
    std::optional<std::string> expected;
  } cases[] = {
      {"plain", "ID=arch\n", "ID", "arch"},
      {"quoted and trimmed", "  NAME = x\n NAME=\" Fedora \"\r\n", "NAME", " Fedora "},
      {"mixed quotes at both ends", "NAME=\"'Deb'ian\"'\n", "NAME", "Deb'ian"},
      {"first line wins even when empty", "ID=\"\"\nID=arch\n", "ID", std::nullopt},
      {"longer key does not match", "ID_LIKE=debian\n", "ID", std::nullopt},
      {"commented line", "#ID=arch\n", "ID", std::nullopt},
      {"backslashes stay", "NAME=a\\\"b\n", "NAME", "a\\\"b"},
      {"no lines", "", "ID", std::nullopt},
  };
  for (const Case& c : cases)
    EXPECT_EQ(os_release_value(c.text, c.key), c.expected) << c.name;

  // An empty PRETTY_NAME falls back to NAME, and the id is lowered, so UbUntu gives ubuntu.
  EXPECT_EQ(parse_os_release("PRETTY_NAME=\"\"\nNAME=Ubuntu\nID=UbUntu\n"),
            (OsRelease{"Ubuntu", "ubuntu"}));
  EXPECT_EQ(parse_os_release("PRETTY_NAME=''\n"), (OsRelease{std::nullopt, std::nullopt}));
  EXPECT_EQ(parse_os_release("PRETTY_NAME=\"Arch Linux\"\nNAME=Arch\n").name, "Arch Linux");
}

TEST(ReportSystem, DescribesLinuxAndSteamDecks) {
  SystemSources plain;
  plain.os_release = "PRETTY_NAME=\"Ubuntu 24.04 LTS\"\nID=ubuntu\n";
  plain.kernel = "6.8.0-45-generic\n";
  const SystemDescription ubuntu = describe_system_from(plain);
  EXPECT_EQ(ubuntu.os, "Ubuntu 24.04 LTS");
  EXPECT_EQ(ubuntu.kernel, "6.8.0-45-generic");
  EXPECT_FALSE(ubuntu.steam_deck);
  EXPECT_TRUE(ubuntu.steam_deck_signs.empty());

  const SystemDescription bare = describe_system_from(SystemSources{});
  EXPECT_EQ(bare.os, "Linux");
  EXPECT_EQ(bare.kernel, std::nullopt);

  SystemSources deck;
  deck.os_release = "NAME=\"SteamOS\"\nID=steamos\n";
  deck.board_vendor = "Valve";
  deck.product_name = "Jupiter";
  deck.env.vars["SteamDeck"] = "1";
  const SystemDescription steam_deck = describe_system_from(deck);
  EXPECT_EQ(steam_deck.os, "SteamOS");
  EXPECT_TRUE(steam_deck.steam_deck);
  EXPECT_EQ(steam_deck.steam_deck_signs,
            (std::vector<std::string>{"SteamOS", "Valve Jupiter hardware", "SteamDeck=1"}));

  // Neither a Valve board with another product name nor SteamDeck set to 0 makes a computer a
  // Deck.
  SystemSources other_valve;
  other_valve.board_vendor = "Valve";
  other_valve.product_name = "Index";
  other_valve.env.vars["SteamDeck"] = "0";
  EXPECT_FALSE(describe_system_from(other_valve).steam_deck);
}

TEST(ReportSystem, DescribesThisComputer) {
  const SystemDescription here = describe_system();
  EXPECT_FALSE(here.os.empty());
  EXPECT_TRUE(here.kernel.has_value());
}

}  // namespace
}  // namespace quol::report
