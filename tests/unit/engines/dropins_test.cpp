/*
 * Checks two results drawn from a profile's dropin settings against one table: the kinds that
 * dropin_kinds works out, and the value from dropins_value, which is either a list or a bool.
 * settings() builds the profile and both functions then read it, so a row shows where the two
 * results part. Vectors are compared element by element, so the order of the kinds counts too.
 */
#include "manage/engines/dropins.hpp"

#include <gtest/gtest.h>

namespace quol::engines {
namespace {

using K = ModKind;

Profile settings(std::vector<ModKind> dropins, bool engines, std::vector<ModKind> with_mods = {}) {
  Profile p;
  p.dropins = std::move(dropins);
  p.dropins_engines = engines;
  for (ModKind kind : with_mods)
    p.mods.of(kind).push_back(ProfileMod{"a", "1.0.0", "", true});
  return p;
}

// The expected lists keep this order however the profile lists its kinds: {Ember, Flame, Quol}
// comes back as {Quol, Flame, Ember}.
const std::vector<ModKind> kEveryKind = {
    K::Quol, K::Native,   K::Plugin, K::Emf,         K::Eml,      K::Xhl,        K::ShroudForge,
    K::Set,  K::GreenEye, K::Flame,  K::Shroudtopia, K::Enshwick, K::ShroudLink, K::Ember};

TEST(Dropins, KindsAndTheProfileFileValue) {
  std::vector<ModKind> all_but_xhl = kEveryKind;
  std::erase(all_but_xhl, K::Xhl);
  struct Case {
    std::string_view what;
    // With the bool off, six kinds are in by default and a kind with a mod drops out, unless it is
    // listed or is Enshwick. With Flame listed and mods for Flame and GreenEye, just GreenEye
    // goes.
    Profile profile;
    std::vector<ModKind> kinds;
    // A list here leaves out Set, and also Ember in the row that lists it with the bool on. The
    // value true goes with all_but_xhl, and false with Set alone.
    Dropins value;
  } cases[] = {
      {"nothing listed, no mods",
       settings({}, false),
       {K::GreenEye, K::Flame, K::Shroudtopia, K::Enshwick, K::ShroudLink, K::Ember},
       std::vector<ModKind>{K::GreenEye, K::Flame, K::Shroudtopia, K::Enshwick, K::ShroudLink,
                            K::Ember}},
      {"a Flame mod takes flame out; enshwick stays with Enshwick mods",
       settings({}, false, {K::Flame, K::Enshwick}),
       {K::GreenEye, K::Shroudtopia, K::Enshwick, K::ShroudLink, K::Ember},
       std::vector<ModKind>{K::GreenEye, K::Shroudtopia, K::Enshwick, K::ShroudLink, K::Ember}},
      {"listed kinds count, set never reaches the file",
       settings({K::Set, K::Eml, K::Flame}, false, {K::Flame, K::GreenEye}),
       {K::Eml, K::Set, K::Flame, K::Shroudtopia, K::Enshwick, K::ShroudLink, K::Ember},
       std::vector<ModKind>{K::Eml, K::Flame, K::Shroudtopia, K::Enshwick, K::ShroudLink,
                            K::Ember}},
      {"every engine, every kind listed", settings(kEveryKind, true), all_but_xhl, true},
      {"every engine, only set listed", settings({K::Set}, true), {K::Set}, false},
      {"every engine, some listed",
       settings({K::Ember, K::Flame, K::Quol}, true),
       {K::Quol, K::Flame, K::Ember},
       std::vector<ModKind>{K::Quol, K::Flame}},
      {"the four base kinds mean everything",
       settings({K::Emf, K::Plugin, K::Native, K::Quol}, false, {K::Flame}), all_but_xhl, true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(dropin_kinds(c.profile), c.kinds) << c.what;
    EXPECT_EQ(dropins_value(c.profile), c.value) << c.what;
  }
}

}  // namespace
}  // namespace quol::engines
