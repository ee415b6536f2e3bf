// The ids of mods named by file or folder names: names outside ASCII, or without any letter or
// digit, are told apart by their digest, and every other ASCII name keeps its slug.
#include "manage/records/mod_names.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quol::mod_names_test {
namespace {

using namespace library;

TEST(ModNames, AsciiOrHashedIds) {
  const struct {
    std::string name;
    std::string fallback;
    std::string id;
  } cases[] = {
      {"Cool Mod", "fb", "cool-mod"},
      {"Café", "fb", "caf-73473dcc"},
      {"日本語", "My Dll", "my-dll-77710aed"},
      {"Ünïcødé", "fb", "n-c-d-bef14f67"},
      // The slug keeps its first 55 characters.
      {std::string(60, 'x') + "é", "fb", std::string(55, 'x') + "-23468584"},
      // The "-" a cut leaves at the end is dropped, and so are a fallback's trailing "." and "_".
      {std::string(54, 'x') + " yé", "fb", std::string(54, 'x') + "-6e87c00b"},
      {"日本", "My Mod_.", "my-mod-cf2abf0c"},
      {"!!!", "Fallback", "fallback-e84c538e"},
      {"v1.2", "fb", "v1.2"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(ascii_or_hashed_id(c.name, c.fallback), c.id) << c.name;
}

TEST(ModNames, NameIds) {
  const struct {
    std::string name;
    std::string id;
  } cases[] = {
      {"Оружие", "mod-0736fbba"},
      {"武器", "mod-4fe13117"},
      // Names that differ only by an accent are two mods.
      {"Café", "caf-73473dcc"},
      {"Cafè", "caf-dad8b4d8"},
      {"MyMod", "mymod"},
      {"my_mod.v2", "my_mod.v2"},
      // Names without a letter or digit are two mods as well.
      {"-", "mod-3973e022"},
      {"+", "mod-a318c242"},
      {"___", "mod-bda25155"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(name_mod_id(c.name), c.id) << c.name;
}

TEST(ModNames, AsciiNamesWithALetterOrDigitKeepTheirSlug) {
  // Stored items, profiles and receipts name mods by these ids.
  for (const std::string name :
       {"Better Sky", "My Mod (2)", "v1.2", "_x", ".hidden", "a--b", "--z--", "A.B_C", "9",
        "Mod \xe2\x80\x93 v2" /* an en dash is no letter */, std::string(70, 'Q') + "!"}) {
    EXPECT_EQ(name_mod_id(name), slugify_mod_id(name)) << name;
  }
}

}  // namespace
}  // namespace quol::mod_names_test
