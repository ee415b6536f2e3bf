// The resolver on random mod sets (fixed seeds): every input mod either loads or has one outcome,
// every dependency between two loading mods loads first, no loading mod has a requirement that
// fails, and the same input always gives the same result.
#include <gtest/gtest.h>

#include <algorithm>
#include <map>
#include <random>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "manage/formats/semver.hpp"
#include "manage/mods/resolver.hpp"

namespace quol::resolver_property_test {
namespace {

using manifest::ModManifest;
using resolver::ResolverEnv;
using resolver::ResolverMod;

// Random input source for one seed. Each helper draws from the same engine, so adding, removing or
// reordering a draw changes the values that follow it for that seed. The standard leaves the
// algorithm of uniform_int_distribution to the library, so a seed may give another set under a
// different standard library.
struct Generator {
  std::mt19937 rng;
  explicit Generator(unsigned seed) : rng(seed) {}

  // Gives 0 to n - 1. n must be at least 1, since n - 1 wraps to the largest size_t when n is 0.
  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }
  // below(100) gives 0 to 99, so chance(5) is true for the five values 0 to 4.
  bool chance(unsigned percent) { return below(100) < percent; }

  // The list must not be empty, because its size goes straight to below(). The result refers into
  // the list.
  template <typename T>
  const T& pick(const std::vector<T>& list) { return list[below(list.size())]; }

  // Builds 1 to pool mods whose ids are drawn with replacement from m00, m01 and so on. The same
  // ids serve as targets for the relations, so a target may be absent from the set, duplicated or
  // refused.
  std::vector<ResolverMod> mods(std::size_t pool) {
    static const std::vector<std::string> kVersions = {"0.9.0", "1.0.0", "1.5.0", "2.0.0-rc.1", "2.1.0"};
    static const std::vector<std::string> kRanges = {"*", ">=1.0", "<2", "^1", "~1.5", "1.0.0 || 2.1.0",
                                                     ">=2.0.0-rc.1"};
    static const std::vector<std::string> kApis = {"0.2", "0.2.1", "^0.2", ">=0.3", "0.1.0"};
    static const std::vector<Side> kSides = {Side::Server, Side::Client, Side::Both};
    std::vector<std::string> ids;
    for (std::size_t i = 0; i < pool; ++i)
      ids.push_back(fmt::format("m{:02}", i));
    std::vector<ResolverMod> out;
    const std::size_t count = 1 + below(pool);
    for (std::size_t i = 0; i < count; ++i) {
      if (chance(3)) {
        out.push_back(ResolverMod{fmt::format("/lib/broken{}", i), std::nullopt, std::nullopt});
        continue;
      }
      ModManifest m;
      m.id = pick(ids);  // repeats make duplicates
      m.name = m.id;
      m.version = pick(kVersions);
      m.normalized_version = m.version;
      m.api_version = chance(85) ? "0.2" : pick(kApis);
      m.side = chance(70) ? Side::Both : pick(kSides);
      if (chance(5))
        m.features = {"ray-tracing"};
      // Up to three tries. A try that hits the mod itself or a repeated target is dropped and not
      // drawn again, so fewer dependencies may result.
      for (std::size_t d = below(4); d > 0; --d) {
        // The conditional yields a temporary string, which the const reference keeps alive to the
        // end of the iteration.
        const std::string& target = chance(5) ? std::string("quol") : pick(ids);
        if (target == m.id)
          continue;
        if (std::any_of(m.dependencies.begin(), m.dependencies.end(),
                        [&](const auto& dep) { return dep.id == target; }))
          continue;
        m.dependencies.push_back({target, pick(kRanges), chance(25)});
      }
      // Unlike the dependencies, this entry and the two ordering lists below may name the mod's
      // own id.
      if (chance(20))
        m.incompatible.push_back({pick(ids), pick(kRanges)});
      if (chance(25))
        m.load_before.push_back(pick(ids));
      if (chance(25))
        m.load_after.push_back(pick(ids));
      // The index in the folder keeps folders distinct when two mods share an id.
      out.push_back(ResolverMod{fmt::format("/lib/{}-{}", m.id, i), m, std::nullopt});
    }
    return out;
  }
};

bool admits(std::string_view range, const semver::Version& version) {
  return semver::range_admits(semver::parse_range(range).value(), version);
}

TEST(ResolverProperty, RandomModSets) {
  // These two must stay in step with env.api and env.quol below: the checks use these values,
  // while the resolver gets the strings.
  const semver::Version api = semver::parse_version("0.2.1").value();
  const semver::Version quol_release = semver::parse_version("0.2.0").value();
  std::size_t loaded_total = 0;
  std::size_t refused_total = 0;
  for (unsigned seed = 1; seed <= 400; ++seed) {
    Generator gen(seed);
    // Every third seed draws from 40 ids, the others from 12, where duplicates and conflicts are
    // denser for the same number of mods.
    const std::vector<ResolverMod> mods = gen.mods(seed % 3 == 0 ? 40 : 12);
    ResolverEnv env;
    env.quol = "0.2.0-dev";
    env.api = "0.2.1";
    // The environment comes from the same generator after the mods, so a seed printed on failure
    // replays the whole input.
    env.side = gen.chance(50) ? InstallSide::Server : InstallSide::Client;
    env.hosting = gen.chance(50);
    env.unavailable_features = {"ray-tracing"};
    auto result = resolver::resolve_load_order(mods, env);
    ASSERT_TRUE(result) << "seed " << seed << ": " << result.error().message;
    const auto& order = result->order;
    ASSERT_EQ(order.size() + result->outcomes.size(), mods.size()) << "seed " << seed;
    auto again = resolver::resolve_load_order(mods, env);
    ASSERT_TRUE(again);
    EXPECT_EQ(*again, *result) << "seed " << seed;
    loaded_total += order.size();
    refused_total += result->outcomes.size();

    // The loading mods: for each id in the order, the first input mod with that id that has a
    // manifest is the one that loads (a later holder is a duplicate, or loads because every
    // earlier holder was refused in pass 1).
    std::map<std::string, std::size_t> position;
    // The emplace fails when an id occurs twice in the order. The stored index is the load
    // position that the ordering checks compare.
    for (std::size_t i = 0; i < order.size(); ++i)
      ASSERT_TRUE(position.emplace(order[i], i).second) << "seed " << seed << ": " << order[i];
    // The pointers refer into mods, which outlives this map.
    std::map<std::string, const ModManifest*> loading;
    for (const ResolverMod& mod : mods) {
      if (mod.manifest && position.contains(mod.manifest->id) && !loading.contains(mod.manifest->id)) {
        const ModManifest& m = *mod.manifest;
        // A server mod also fits a client install when that install is hosting.
        const bool side_ok = m.side == Side::Both ||
                             (m.side == Side::Client && env.side == InstallSide::Client) ||
                             (m.side == Side::Server && (env.side == InstallSide::Server || env.hosting));
        const auto exact = semver::parse_version(m.api_version);
        const bool api_ok = exact ? semver::range_admits(semver::exact_version_range(*exact), api)
                                  : admits(m.api_version, api);
        // The only feature the generator hands out is the unavailable one, so an empty list is the
        // same as having no missing feature. A holder that fails here is passed over, and a later
        // one with the same id may take its place.
        if (side_ok && api_ok && m.features.empty())
          loading.emplace(m.id, &m);
      }
    }
    // Keys of loading are taken from position, so equal sizes mean that each ordered id has a
    // holder that passes the checks.
    ASSERT_EQ(loading.size(), order.size()) << "seed " << seed;
    for (const auto& [id, m] : loading) {
      for (const auto& dep : m->dependencies) {
        if (dep.id == "quol") {
          // A dependency on quol passes with either the dev version or its release. By semver
          // precedence 0.2.0-dev sorts below 0.2.0, so the two can differ for a range.
          EXPECT_TRUE(admits(dep.range, semver::parse_version("0.2.0-dev").value()) ||
                      admits(dep.range, quol_release))
              << "seed " << seed << ": " << id;
          continue;
        }
        auto found = loading.find(dep.id);
        if (found == loading.end()) {
          EXPECT_TRUE(dep.optional) << "seed " << seed << ": " << id << " needs " << dep.id;
          continue;
        }
        // This holds for optional dependencies too: once the target loads, both its position and
        // its version count.
        EXPECT_LT(position.at(dep.id), position.at(id)) << "seed " << seed << ": " << id;
        EXPECT_TRUE(admits(dep.range, semver::parse_version(found->second->version).value()))
            << "seed " << seed << ": " << id << " needs " << dep.id << " " << dep.range;
      }
      for (const auto& entry : m->incompatible) {
        auto found = loading.find(entry.id);
        if (found != loading.end()) {
          EXPECT_FALSE(admits(entry.range, semver::parse_version(found->second->version).value()))
              << "seed " << seed << ": " << id << " runs with " << entry.id;
        }
      }
      for (const std::string& other : m->load_after) {
        // Names that are not in the order are ignored. A mod that lists itself must not load at
        // all: at position 2 the check would be 2 < 2.
        if (position.contains(other)) {
          EXPECT_LT(position.at(other), position.at(id)) << "seed " << seed;
        }
      }
      for (const std::string& other : m->load_before) {
        if (position.contains(other)) {
          EXPECT_LT(position.at(id), position.at(other)) << "seed " << seed;
        }
      }
    }
  }
  // The sets are varied enough to load and to refuse plenty.
  EXPECT_GT(loaded_total, 500u);
  // Without these floors, a generator change that left almost nothing to load or refuse would let
  // the loops above pass with little checked.
  EXPECT_GT(refused_total, 500u);
}

}  // namespace
}  // namespace quol::resolver_property_test
