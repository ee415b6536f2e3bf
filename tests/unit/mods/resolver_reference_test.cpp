// The resolver against a plain, slow reading of its rules on random mod sets (fixed seeds): full
// sweeps of every accepted mod until one refuses nothing, Kahn's algorithm over ordered sets, a
// recursive Tarjan search and a breadth-first cycle path. Both must give the same order and the
// same outcomes, in the same order, with the same reasons and statuses.
#include <gtest/gtest.h>

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <optional>
#include <random>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "manage/formats/semver.hpp"
#include "manage/mods/resolver.hpp"

namespace quol::resolver_reference_test {
namespace {

using manifest::ModManifest;
using resolver::LoadResolution;
using resolver::ModOutcome;
using resolver::ModStatus;
using resolver::ResolverEnv;
using resolver::ResolverMod;
using semver::Version;
using semver::VersionRange;

// A manifest with its version and ranges parsed once. deps[k] and incompatible[k] belong to the
// entries at the same index in the manifest's own lists. m does not own the manifest, which must
// outlive this object.
struct Parsed {
  const ModManifest* m = nullptr;
  Version version;
  VersionRange api;
  std::vector<VersionRange> deps;
  std::vector<VersionRange> incompatible;
};

// Keeps the address of its argument, so callers pass manifests that live in mods or env.loaded and
// not temporaries. Comparisons use normalized_version, while the reason texts print version as
// written.
Parsed parse(const ModManifest& m) {
  Parsed p;
  p.m = &m;
  p.version = semver::parse_version(m.normalized_version).value();
  auto exact = semver::parse_version(m.api_version);
  // An api_version that parses as a full version becomes an exact-version range. Anything else
  // must parse as a range.
  p.api = exact ? semver::exact_version_range(*exact) : semver::parse_range(m.api_version).value();
  for (const auto& d : m.dependencies)
    p.deps.push_back(semver::parse_range(d.range).value());
  for (const auto& i : m.incompatible)
    p.incompatible.push_back(semver::parse_range(i.range).value());
  return p;
}

// The rules as written, step by step, with no shortcut.
LoadResolution reference(const std::vector<ResolverMod>& mods, const ResolverEnv& env) {
  const Version quol = semver::parse_version(env.quol).value();
  // The release form of the running version, with the last two fields empty: 0.2.0-dev becomes
  // 0.2.0.
  const Version quol_release{quol.major, quol.minor, quol.patch, {}, {}};
  const Version api = semver::parse_version(env.api).value();
  // Mods from the environment that are already running. When an id repeats, the last entry wins.
  std::map<std::string, Parsed> loaded;
  for (const ModManifest& m : env.loaded)
    loaded.insert_or_assign(m.id, parse(m));
  // Runs parallel to mods, with an empty slot where there is no manifest. It is not resized after
  // this loop, so the pointers that find() hands out stay valid.
  std::vector<std::optional<Parsed>> parsed;
  for (const ResolverMod& mod : mods)
    parsed.push_back(mod.manifest ? std::optional<Parsed>(parse(*mod.manifest)) : std::nullopt);

  LoadResolution out;
  // Accepted mods, from id to index in mods. The sorted map makes the sweeps run in id order,
  // which fixes the order of the outcomes.
  std::map<std::string, std::size_t> active;
  std::map<std::string, std::pair<std::string, ModStatus>> refused;
  // Adds an outcome for each refusal, but refused keeps just the first reason per display name.
  // That name is later looked up by dependency id, so a folder without a manifest can supply the
  // reason for a mod id it happens to match.
  auto record = [&](std::size_t i, ModStatus status, const std::string& reason) {
    const std::string name = resolver::mod_display_name(mods[i]);
    refused.try_emplace(name, reason, status);
    out.outcomes.push_back(ModOutcome{name, mods[i].folder, reason, status});
  };

  // First pass, in input order. A mod gets the reason of the first check it fails, so moving a
  // check changes the expected text.
  for (std::size_t i = 0; i < mods.size(); ++i) {
    if (!mods[i].manifest) {
      record(i, ModStatus::Failed, mods[i].error.value_or("unreadable manifest"));
      continue;
    }
    const ModManifest& m = *mods[i].manifest;
    // Compares with accepted mods only. If the first holder of an id was refused, a later holder
    // still gets its chance.
    if (active.contains(m.id)) {
      record(i, ModStatus::Failed,
             fmt::format("duplicate mod id '{}' (also in folder {}); only the first loads", m.id,
                         resolver::folder_display_name(mods[active.at(m.id)].folder)));
      continue;
    }
    // This keeps active and loaded free of common ids, so the lookup order in find() cannot change
    // its answer.
    if (loaded.contains(m.id)) {
      record(i, ModStatus::Failed, fmt::format("mod {} is already loaded", m.id));
      continue;
    }
    const bool client = env.side == InstallSide::Client;
    const bool side_ok = m.side == Side::Both || (m.side == Side::Client && client) ||
                         (m.side == Side::Server && (!client || env.hosting));
    if (!side_ok) {
      // The one refusal with status Skipped. A side of Both cannot get here, so naming either
      // server or client covers each case.
      record(i, ModStatus::Skipped,
             fmt::format("side '{}': not loaded on a {}", m.side == Side::Server ? "server" : "client",
                         client ? "client" : "server"));
      continue;
    }
    if (!semver::range_admits(parsed[i]->api, api)) {
      record(i, ModStatus::Failed, fmt::format("needs Quol API {}; this Quol provides API {}",
                                               m.api_version, semver::fmt_version(api)));
      continue;
    }
    // Collected in the manifest's order, not that of the environment: features b, c, a with a and
    // b unavailable give "needs features b, a".
    std::vector<std::string> missing;
    for (const auto& f : m.features) {
      if (std::find(env.unavailable_features.begin(), env.unavailable_features.end(), f) !=
          env.unavailable_features.end())
        missing.push_back(f);
    }
    if (!missing.empty()) {
      record(i, ModStatus::Failed, fmt::format("needs feature{} {}, unavailable on this game build",
                                               missing.size() > 1 ? "s" : "", fmt::join(missing, ", ")));
      continue;
    }
    active.emplace(m.id, i);
  }

  // Looks up an accepted or already running mod, and gives null when the id is neither. It reads
  // active as it is now, so a refusal shows in the very next lookup.
  auto find = [&](const std::string& id) -> const Parsed* {
    if (active.contains(id))
      return &*parsed[active.at(id)];
    if (loaded.contains(id))
      return &loaded.at(id);
    return nullptr;
  };
  // Gives the first reason the mod cannot load, or nothing if it can. Dependencies are tried in
  // manifest order before the incompatible list, so a mod with both kinds of trouble reports the
  // dependency.
  auto problem = [&](std::size_t i) -> std::optional<std::string> {
    const Parsed& p = *parsed[i];
    for (std::size_t k = 0; k < p.m->dependencies.size(); ++k) {
      const auto& d = p.m->dependencies[k];
      // The program itself is a dependency that is always present, so the optional flag plays no
      // part here.
      if (d.id == "quol") {
        if (semver::range_admits(p.deps[k], quol) || semver::range_admits(p.deps[k], quol_release))
          continue;
        return fmt::format("needs Quol {}; this is Quol {}", d.range, semver::fmt_version(quol));
      }
      // A target that is present must match even for an optional dependency; optional excuses
      // absence alone.
      if (const Parsed* found = find(d.id)) {
        if (semver::range_admits(p.deps[k], found->version))
          continue;
        return fmt::format("needs {} {}, found {} {}{}", d.id, d.range, found->m->id,
                           found->m->version,
                           d.optional ? " (an optional dependency must match when present)" : "");
      }
      if (d.optional)
        continue;
      // The earlier reason is nested whole. If m02 lacks m03, then m01 reports "dependency m02 *
      // did not load (failed: missing dependency m03 *)".
      if (refused.contains(d.id)) {
        const auto& [reason, status] = refused.at(d.id);
        return fmt::format("dependency {} {} did not load ({}: {})", d.id, d.range,
                           status == ModStatus::Skipped ? "skipped" : "failed", reason);
      }
      return fmt::format("missing dependency {} {}", d.id, d.range);
    }
    // Only the mod that declares the conflict is refused, not the one it names. An entry with the
    // mod's own id finds the mod itself, so a matching range refuses it.
    for (std::size_t k = 0; k < p.m->incompatible.size(); ++k) {
      const Parsed* found = find(p.m->incompatible[k].id);
      if (found != nullptr && semver::range_admits(p.incompatible[k], found->version))
        return fmt::format("incompatible with {} {} (declared in its incompatible list)",
                           found->m->id, found->m->version);
    }
    return std::nullopt;
  };

  // Sweep, sort, then drop the mods on cycles and start over, since their loss can break others.
  // Each round that does not return removes at least one accepted mod, so the loop ends.
  while (true) {
    for (bool again = true; again;) {
      again = false;
      // A copy, because refusals erase from active during the walk. A refusal counts at once for
      // later ids: when m02 goes, its dependent m05 falls in the same sweep, while m01 waits for
      // the next one.
      const std::vector<std::pair<std::string, std::size_t>> snapshot(active.begin(), active.end());
      for (const auto& [id, i] : snapshot) {
        if (auto why = problem(i)) {
          active.erase(id);
          record(i, ModStatus::Failed, *why);
          again = true;
        }
      }
    }

    // Maps each id to those that must load after it. Sets merge repeated edges, so a mod that both
    // depends on m03 and lists it in load_after counts m03 once in its in-degree.
    std::map<std::string, std::set<std::string>> successors;
    for (const auto& [id, i] : active)
      successors[id];
    for (const auto& [id, i] : active) {
      const ModManifest& m = *mods[i].manifest;
      // Edges join accepted mods only. A mod that is already running needs no place in the order.
      for (const auto& d : m.dependencies)
        if (active.contains(d.id))
          successors[d.id].insert(id);
      for (const auto& a : m.load_after)
        if (active.contains(a))
          successors[a].insert(id);
      // The edge runs the other way here: this mod comes first and the named one follows.
      for (const auto& b : m.load_before)
        if (active.contains(b))
          successors[id].insert(b);
    }
    std::map<std::string, std::size_t> in_degree;
    for (const auto& [id, i] : active)
      in_degree[id] = 0;
    for (const auto& [id, set] : successors)
      for (const auto& s : set)
        ++in_degree[s];
    std::set<std::string> ready;
    for (const auto& [id, n] : in_degree)
      if (n == 0)
        ready.insert(id);
    std::vector<std::string> order;
    while (!ready.empty()) {
      // Taking the smallest ready id makes the order unique. If m01 must follow m03 and m02 is
      // free, the result is m02, m03, m01. The id is copied because the erase destroys the set's
      // element.
      const std::string id = *ready.begin();
      ready.erase(ready.begin());
      order.push_back(id);
      for (const auto& s : successors[id])
        if (--in_degree[s] == 0)
          ready.insert(s);
    }
    // A mod on a cycle never reaches in-degree 0, so a full order proves there is none. With no
    // accepted mods, 0 equals 0 and the order is empty.
    if (order.size() == active.size()) {
      out.order = order;
      return out;
    }

    // Holds mods on a cycle and also those merely behind one: if m01 and m02 wait for each other
    // and m03 follows m01, all three are left.
    std::set<std::string> remaining;
    for (const auto& [id, n] : in_degree)
      if (n > 0)
        remaining.insert(id);
    // The reversed edges among the remaining mods. Searching along them makes a path read as "must
    // load after", as the reason text says.
    std::map<std::string, std::set<std::string>> preds;
    for (const auto& id : remaining)
      preds[id];
    for (const auto& p : remaining)
      for (const auto& s : successors[p])
        if (remaining.contains(s))
          preds[s].insert(p);

    std::map<std::string, std::size_t> index, low;
    std::set<std::string> on_stack;
    std::vector<std::string> stack;
    std::vector<std::set<std::string>> components;
    std::size_t counter = 0;
    // Tarjan's search for strongly connected components. It is a std::function so that the lambda
    // can call itself by name.
    std::function<void(const std::string&)> strong_connect = [&](const std::string& v) {
      index[v] = low[v] = counter++;
      stack.push_back(v);
      on_stack.insert(v);
      for (const auto& w : preds[v]) {
        if (!index.contains(w)) {
          strong_connect(w);
          // low[v] is the smallest index known to be reachable from v within the open part of the
          // search. Nodes off the stack belong to a finished component and must not lower it.
          low[v] = std::min(low[v], low[w]);
        } else if (on_stack.contains(w)) {
          low[v] = std::min(low[v], index[w]);
        }
      }
      // v is the root of its component, and everything above it on the stack belongs to that
      // component. Following predecessors completes the components that must load earlier first,
      // which sets the order of the cycle outcomes.
      if (low[v] == index[v]) {
        std::set<std::string> component;
        std::string w;
        do {
          w = stack.back();
          stack.pop_back();
          on_stack.erase(w);
          component.insert(w);
        } while (w != v);
        components.push_back(component);
      }
    };
    for (const auto& id : remaining)
      if (!index.contains(id))
        strong_connect(id);

    std::vector<std::vector<std::string>> paths;
    for (const auto& component : components) {
      // The smallest id starts the path, so the same cycle is always written from the same mod.
      const std::string start = *component.begin();
      // A mod that must load after itself is reported alone, as "m03 -> m03", even inside a larger
      // component. The other members are judged again in the next round.
      if (preds[start].contains(start)) {
        paths.push_back({start});
        continue;
      }
      // A single mod with no edge to itself is just behind a cycle, so it stays accepted for now.
      if (component.size() == 1)
        continue;
      // Breadth-first search from start; from[p] is the node that p was reached from. The first
      // node that has start as a predecessor closes a shortest cycle through start.
      std::map<std::string, std::string> from;
      std::deque<std::string> queue;
      std::set<std::string> seen{start};
      for (const auto& p : preds[start])
        if (component.contains(p) && seen.insert(p).second) {
          from[p] = start;
          queue.push_back(p);
        }
      std::optional<std::vector<std::string>> path;
      while (!queue.empty() && !path) {
        const std::string v = queue.front();
        queue.pop_front();
        if (preds[v].contains(start)) {
          // Walks back to start and reverses. If m01 follows m02, m02 follows m03 and m03 follows
          // m01, back is m03, m02, m01 and the reason reads "m01 -> m02 -> m03 -> m01".
          std::vector<std::string> back{v};
          while (back.back() != start)
            back.push_back(from.at(back.back()));
          path = std::vector<std::string>(back.rbegin(), back.rend());
          break;
        }
        for (const auto& p : preds[v])
          if (component.contains(p) && seen.insert(p).second) {
            from[p] = v;
            queue.push_back(p);
          }
      }
      paths.push_back(path ? *path : std::vector<std::string>(component.begin(), component.end()));
    }
    if (paths.empty())
      paths.push_back(std::vector<std::string>(remaining.begin(), remaining.end()));
    for (const auto& path : paths) {
      std::vector<std::string> names = path;
      names.push_back(path.front());
      const std::string reason = fmt::format("dependency cycle: {} (each must load after the next)",
                                             fmt::join(names, " -> "));
      // Only mods on the path are refused here. Others in the component return to the sweeps,
      // where a mod that requires one of these reports that it did not load.
      for (const auto& id : path) {
        if (!active.contains(id))
          continue;
        const std::size_t i = active.at(id);
        active.erase(id);
        record(i, ModStatus::Failed, reason);
      }
    }
  }
}

// Input source for one seed, where draws are consumed in sequence, so a new draw shifts all later
// ones. input() fills ids and manifest() picks from them, so input() is the entry point; calling
// manifest() first would pick from an empty list.
struct Generator {
  std::mt19937 rng;
  explicit Generator(unsigned seed) : rng(seed) {}

  std::size_t below(std::size_t n) { return std::uniform_int_distribution<std::size_t>(0, n - 1)(rng); }
  bool chance(unsigned percent) { return below(100) < percent; }
  template <typename T>
  const T& pick(const std::vector<T>& list) { return list[below(list.size())]; }

  std::vector<std::string> ids;

  ModManifest manifest(const std::string& id) {
    static const std::vector<std::string> kVersions = {"0.9.0", "1.0.0", "1.5.0", "2.0.0-rc.1", "2.1.0"};
    static const std::vector<std::string> kRanges = {"*", ">=1.0", "<2", "^1", "~1.5", "1.0.0 || 2.1.0"};
    static const std::vector<std::string> kApis = {"0.2", "0.2.1", "^0.2", ">=0.3", "0.1.0", "1.0"};
    static const std::vector<Side> kSides = {Side::Server, Side::Client, Side::Both};
    ModManifest m;
    m.id = id;
    m.name = id;
    m.version = pick(kVersions);
    m.normalized_version = m.version;
    m.api_version = chance(85) ? "0.2" : pick(kApis);
    m.side = chance(70) ? Side::Both : pick(kSides);
    // Covers both wordings of the feature reason: one missing feature, or b and a missing while c
    // is not in the unavailable list.
    if (chance(5))
      m.features = chance(50) ? std::vector<std::string>{"b"} : std::vector<std::string>{"b", "c", "a"};
    for (std::size_t d = below(4); d > 0; --d) {
      const std::string target = chance(5) ? std::string("quol") : pick(ids);
      if (std::any_of(m.dependencies.begin(), m.dependencies.end(),
                      [&](const auto& dep) { return dep.id == target; }))
        continue;
      // Most self-dependencies are dropped, but about one in ten stays to reach the one-mod cycle.
      // The extra draw happens only when the target is the mod itself.
      if (target == id && !chance(10))
        continue;
      m.dependencies.push_back({target, pick(kRanges), chance(25)});
    }
    if (chance(20))
      m.incompatible.push_back({pick(ids), pick(kRanges)});
    // Zero to two names, which may repeat, name the mod itself or be absent from the set.
    for (std::size_t n = below(3); n > 0; --n)
      m.load_before.push_back(pick(ids));
    for (std::size_t n = below(3); n > 0; --n)
      m.load_after.push_back(pick(ids));
    return m;
  }

  std::pair<std::vector<ResolverMod>, ResolverEnv> input(std::size_t pool) {
    ids.clear();
    for (std::size_t i = 0; i < pool; ++i)
      ids.push_back(fmt::format("m{:02}", i));
    std::vector<ResolverMod> mods;
    // Up to one and a half times the pool: 1 to 12 mods for 8 ids, 1 to 45 for 30. A large count
    // therefore forces duplicates.
    const std::size_t count = 1 + below(pool + pool / 2);
    for (std::size_t i = 0; i < count; ++i) {
      if (chance(4)) {
        // A folder name may equal a mod id, so display names collide.
        const std::string folder = chance(50) ? fmt::format("/lib/{}/", pick(ids)) : fmt::format("/lib/x{}", i);
        // Half of these carry no error text, which exercises the default "unreadable manifest".
        mods.push_back(ResolverMod{folder, std::nullopt,
                                   chance(50) ? std::optional<std::string>("bad json") : std::nullopt});
        continue;
      }
      ModManifest m = manifest(pick(ids));
      // Braced initializers are evaluated left to right, so the folder name is built from m.id
      // before m is moved from.
      mods.push_back(ResolverMod{fmt::format("/lib/{}-{}", m.id, i), std::move(m), std::nullopt});
    }
    ResolverEnv env;
    env.quol = "0.2.0-dev";
    env.api = "0.2.1";
    env.side = chance(50) ? InstallSide::Server : InstallSide::Client;
    env.hosting = chance(50);
    env.unavailable_features = {"a", "b"};
    // About 30% of the sets start with one to three running mods. Their ids come from the same
    // pool, so they can clash with input mods, satisfy dependencies or repeat one another.
    for (std::size_t n = chance(30) ? below(3) + 1 : 0; n > 0; --n)
      env.loaded.push_back(manifest(pick(ids)));
    return {std::move(mods), std::move(env)};
  }
};

TEST(ResolverReference, RandomSetsGiveTheSameOrderAndOutcomesAsFullSweeps) {
  std::size_t cycles = 0;
  std::size_t later_sweeps = 0;
  for (unsigned seed = 1; seed <= 2000; ++seed) {
    Generator gen(seed);
    // Every fourth seed uses 30 ids and the rest 8, where relations hit present mods more often.
    // Both resolvers read the same const input.
    const auto [mods, env] = gen.input(seed % 4 == 0 ? 30 : 8);
    auto result = resolver::resolve_load_order(mods, env);
    ASSERT_TRUE(result) << "seed " << seed << ": " << result.error().message;
    const LoadResolution expected = reference(mods, env);
    ASSERT_EQ(result->order, expected.order) << "seed " << seed;
    // The sizes must match before the loop, which indexes both lists by the expected count.
    ASSERT_EQ(result->outcomes.size(), expected.outcomes.size()) << "seed " << seed;
    for (std::size_t i = 0; i < expected.outcomes.size(); ++i) {
      const ModOutcome& got = result->outcomes[i];
      const ModOutcome& want = expected.outcomes[i];
      ASSERT_EQ(got, want) << "seed " << seed << ", outcome " << i << ": got " << got.name << " "
                           << got.reason << "; want " << want.name << " " << want.reason;
    }
    for (const ModOutcome& o : expected.outcomes) {
      // Counts refused mods, not cycles: a cycle of three adds 3. Matching the start leaves out
      // dependents whose reason merely quotes a cycle; those count as later sweeps instead.
      cycles += o.reason.starts_with("dependency cycle") ? 1 : 0;
      later_sweeps += o.reason.find("did not load") != std::string::npos ? 1 : 0;
    }
  }
  // The sets reach the cycle step and the later sweeps often.
  EXPECT_GT(cycles, 300u);
  EXPECT_GT(later_sweeps, 300u);
}

}  // namespace
}  // namespace quol::resolver_reference_test
