/*
 * Decides which of the given mods can load and in what order, and gives each mod it turns away a
 * status and a reason. Versions and ranges are parsed first, and one that cannot be read ends the
 * whole run with an error. Mods that pass their own tests enter active_, which later steps only
 * shrink: sweeps remove mods with failing dependencies or incompatibilities, then a topological
 * sort either gives the order or exposes cycles, whose mods are removed before the next sweep. The
 * maps hold string views of ids owned by the caller, so mods and environment must stay unchanged
 * until run returns.
 */
#include "manage/mods/resolver.hpp"

#include <algorithm>
#include <deque>
#include <functional>
#include <map>
#include <queue>
#include <set>
#include <unordered_map>
#include <utility>

#include <fmt/format.h>

#include "manage/formats/semver.hpp"

namespace quol::resolver {

namespace {

using manifest::ModManifest;
using semver::Version;
using semver::VersionRange;

// The largest size_t, which no rank can reach. It marks an id without a rank and the end of the
// chain in cycle_path.
constexpr std::size_t kNone = static_cast<std::size_t>(-1);

// A manifest with its version and ranges read.
struct ParsedManifest {
  // Points into the caller's data and owns nothing.
  const ModManifest* manifest = nullptr;
  Version version;
  VersionRange api;
  std::vector<VersionRange> dependencies;  // in manifest order
  std::vector<VersionRange> incompatible;  // in manifest order
};

Error manifest_error(const ModManifest& m, std::string_view what, std::string_view message) {
  return util::error_new(ErrorCode::Schema, fmt::format("mod {}: {}: {}", m.id, what, message));
}

Result<ParsedManifest> parse_manifest_ranges(const ModManifest& m) {
  ParsedManifest out;
  out.manifest = &m;
  std::optional<Version> version = semver::parse_version(m.normalized_version);
  if (!version) {
    return std::unexpected(manifest_error(
        m, "version", fmt::format("'{}' is not a semantic version", m.normalized_version)));
  }
  out.version = std::move(*version);
  // A plain version is tried first and becomes a range for that exact version; other text goes to
  // the range parser.
  if (std::optional<Version> exact = semver::parse_version(m.api_version)) {
    out.api = semver::exact_version_range(*exact);
  } else {
    auto range = semver::parse_range(m.api_version);
    if (!range)
      return std::unexpected(manifest_error(m, "apiVersion", range.error()));
    out.api = std::move(*range);
  }
  out.dependencies.reserve(m.dependencies.size());
  // One range is pushed for each dependency, because relation_problem pairs the two lists by
  // index. The first unreadable range fails the whole manifest.
  for (const manifest::ModDependency& d : m.dependencies) {
    auto range = semver::parse_range(d.range);
    if (!range)
      return std::unexpected(manifest_error(m, "dependency", range.error()));
    out.dependencies.push_back(std::move(*range));
  }
  out.incompatible.reserve(m.incompatible.size());
  for (const manifest::ModIncompatibility& i : m.incompatible) {
    auto range = semver::parse_range(i.range);
    if (!range)
      return std::unexpected(manifest_error(m, "incompatible", range.error()));
    out.incompatible.push_back(std::move(*range));
  }
  return out;
}

std::string_view side_word(InstallSide side) {
  return side == InstallSide::Server ? "server" : "client";
}

struct Refusal {
  std::string reason;
  ModStatus status;
};

// State for a single resolution. run moves the result out at its end, so an object serves for one
// call only.
class Resolution {
 public:
  Resolution(std::span<const ResolverMod> mods, const ResolverEnv& env) : mods_(mods), env_(env) {}

  Result<LoadResolution> run() {
    QUOL_TRY(read_environment());
    QUOL_TRY(parse_manifests());
    first_pass();
    std::set<std::string_view> candidates;
    for (const auto& [id, position] : active_)
      candidates.insert(id);
    // Each round refuses at least one mod, so the rounds end.
    while (true) {
      // The first round looks at every accepted mod. Later rounds look only at the dependents of
      // mods just refused for a cycle, since nothing else can have changed for the others.
      sweep(std::move(candidates));
      // The set was moved from, so its content is unspecified until it is cleared.
      candidates.clear();
      std::vector<std::size_t> remaining;
      if (order(remaining))
        break;
      // Some of these dependents may already be refused themselves; sweep passes over ids that are
      // no longer in active_. Mods tied to a refused one only by load_after or load_before are not
      // looked at again, because those lists set order and not need.
      for (std::string_view id : break_cycles(remaining)) {
        for (std::size_t dependent : dependents_of(id))
          candidates.insert(manifest_of(dependent).id);
      }
    }
    return std::move(out_);
  }

 private:
  // Runs before the manifests are parsed, so a bad environment version is reported ahead of a bad
  // manifest, and as an invalid argument instead of a schema error.
  Result<void> read_environment() {
    auto quol = semver::parse_version_checked(env_.quol);
    if (!quol)
      return std::unexpected(util::invalid_argument("env.quol: " + quol.error().message));
    auto api = semver::parse_version_checked(env_.api);
    if (!api)
      return std::unexpected(util::invalid_argument("env.api: " + api.error().message));
    quol_ = std::move(*quol);
    // The same version without its pre-release and build parts: 1.2.0-beta.1 gives 1.2.0. A range
    // that starts at 1.2.0 can then accept the pre-release, which semantic versioning sorts below
    // 1.2.0.
    quol_release_ = Version{quol_.major, quol_.minor, quol_.patch, {}, {}};
    api_ = std::move(*api);
    return {};
  }

  Result<void> parse_manifests() {
    for (const ModManifest& m : env_.loaded) {
      // An unreadable range stops the resolution for all mods, even when its own mod would have
      // been refused for another reason later.
      ParsedManifest parsed = QUOL_TRY(parse_manifest_ranges(m));
      // Of several loaded manifests with the same id, the last one counts.
      loaded_.insert_or_assign(std::string_view(m.id), std::move(parsed));
    }
    parsed_.reserve(mods_.size());
    for (const ResolverMod& mod : mods_) {
      if (mod.manifest) {
        parsed_.push_back(QUOL_TRY(parse_manifest_ranges(*mod.manifest)));
      } else {
        // An empty entry keeps parsed_ in step with mods_, so one position indexes both.
        parsed_.emplace_back();
      }
    }
    return {};
  }

  const ModManifest& manifest_of(std::size_t position) const { return *mods_[position].manifest; }

  void record_outcome(std::size_t position, ModStatus status, std::string reason) {
    const ResolverMod& mod = mods_[position];
    std::string name = mod_display_name(mod);
    // Must come before the next line, which moves name and reason away. Only the first refusal
    // under a name is kept for the messages of dependents, while outcomes gets every one.
    refused_.try_emplace(name, Refusal{reason, status});
    out_.outcomes.push_back(ModOutcome{std::move(name), mod.folder, std::move(reason), status});
  }

  bool side_admits(Side side) const {
    switch (side) {
      case Side::Both:
        return true;
      case Side::Client:
        return env_.side == InstallSide::Client;
      case Side::Server:
        // A client that hosts also takes server mods; a server never takes client mods.
        return env_.side == InstallSide::Server || env_.hosting;
    }
    return false;
  }

  // Pass 1, in input order: the tests that need no other mod.
  void first_pass() {
    // The first failing test decides the outcome, so the order matters: a mod for the other side
    // is Skipped even if its API range does not match either.
    for (std::size_t position = 0; position < mods_.size(); ++position) {
      const ResolverMod& mod = mods_[position];
      if (!mod.manifest) {
        record_outcome(position, ModStatus::Failed, mod.error.value_or("unreadable manifest"));
        continue;
      }
      const ModManifest& m = *mod.manifest;
      // Only accepted mods hold an id here. If the first copy was refused, for its side for
      // example, a later copy with the same id can still be accepted.
      if (auto holder = active_.find(m.id); holder != active_.end()) {
        record_outcome(position, ModStatus::Failed,
                       fmt::format("duplicate mod id '{}' (also in folder {}); only the first loads",
                                   m.id, folder_display_name(mods_[holder->second].folder)));
        continue;
      }
      if (loaded_.contains(m.id)) {
        record_outcome(position, ModStatus::Failed, fmt::format("mod {} is already loaded", m.id));
        continue;
      }
      if (!side_admits(m.side)) {
        // Side::Both is always admitted, so only two words are needed here.
        record_outcome(position, ModStatus::Skipped,
                       fmt::format("side '{}': not loaded on a {}",
                                   m.side == Side::Server ? "server" : "client",
                                   side_word(env_.side)));
        continue;
      }
      if (!semver::range_admits(parsed_[position]->api, api_)) {
        record_outcome(position, ModStatus::Failed,
                       fmt::format("needs Quol API {}; this Quol provides API {}", m.api_version,
                                   semver::fmt_version(api_)));
        continue;
      }
      // All missing features are gathered before refusing, so that one message names them
      // together.
      std::vector<std::string_view> missing;
      for (const std::string& feature : m.features) {
        if (std::find(env_.unavailable_features.begin(), env_.unavailable_features.end(),
                      feature) != env_.unavailable_features.end())
          missing.push_back(feature);
      }
      if (!missing.empty()) {
        record_outcome(position, ModStatus::Failed,
                       fmt::format("needs feature{} {}, unavailable on this game build",
                                   missing.size() > 1 ? "s" : "", fmt::join(missing, ", ")));
        continue;
      }
      // From here on the mod counts as present for others. Its dependencies are recorded by id
      // whether or not such a mod exists.
      active_.emplace(m.id, position);
      for (const manifest::ModDependency& d : m.dependencies)
        dependents_[d.id].push_back(position);
    }
  }

  const std::vector<std::size_t>& dependents_of(std::string_view id) const {
    static const std::vector<std::size_t> none;
    auto it = dependents_.find(id);
    return it == dependents_.end() ? none : it->second;
  }

  // The present mod with this id: an accepted input mod, else a loaded one.
  const ParsedManifest* find_present(std::string_view id) const {
    // No id is in both maps, since first_pass refuses input mods that are already loaded. A
    // dependency on such a refused mod is met by the loaded one.
    if (auto it = active_.find(id); it != active_.end())
      return &*parsed_[it->second];
    if (auto it = loaded_.find(id); it != loaded_.end())
      return &it->second;
    return nullptr;
  }

  // Why the mod's dependencies or incompatibilities refuse it, or none.
  std::optional<std::string> relation_problem(std::size_t position) const {
    const ParsedManifest& p = *parsed_[position];
    const ModManifest& m = *p.manifest;
    for (std::size_t i = 0; i < m.dependencies.size(); ++i) {
      const manifest::ModDependency& d = m.dependencies[i];
      const VersionRange& range = p.dependencies[i];
      // The framework is compared with the environment's version and is not looked up among the
      // mods; the optional flag has no effect on it.
      if (d.id == "quol") {
        if (semver::range_admits(range, quol_) || semver::range_admits(range, quol_release_))
          continue;
        return fmt::format("needs Quol {}; this is Quol {}", d.range, semver::fmt_version(quol_));
      }
      if (const ParsedManifest* found = find_present(d.id)) {
        if (semver::range_admits(range, found->version))
          continue;
        return fmt::format("needs {} {}, found {} {}{}", d.id, d.range, found->manifest->id,
                           found->manifest->version,
                           d.optional ? " (an optional dependency must match when present)" : "");
      }
      // An absent optional dependency is fine, even one that was refused. That is why a mod looked
      // at again after losing one can still pass.
      if (d.optional)
        continue;
      // Keys are display names, so an unreadable mod in folder "mods/foo" is found for a
      // dependency on "foo". Reasons nest: if b lacks a, c's message about b contains "missing
      // dependency a".
      if (auto it = refused_.find(d.id); it != refused_.end()) {
        return fmt::format("dependency {} {} did not load ({}: {})", d.id, d.range,
                           it->second.status == ModStatus::Skipped ? "skipped" : "failed",
                           it->second.reason);
      }
      return fmt::format("missing dependency {} {}", d.id, d.range);
    }
    // The declaring mod is the one refused. If a and b list each other, a is looked at first and
    // refused, and b then passes because a is no longer present.
    for (std::size_t i = 0; i < m.incompatible.size(); ++i) {
      const ParsedManifest* found = find_present(m.incompatible[i].id);
      if (found != nullptr && semver::range_admits(p.incompatible[i], found->version)) {
        return fmt::format("incompatible with {} {} (declared in its incompatible list)",
                           found->manifest->id, found->manifest->version);
      }
    }
    return std::nullopt;
  }

  // Pass 2: sweeps in ascending id order until one refuses nothing. A mod that passed stays
  // passing until one of its dependencies leaves the accepted mods, so a sweep only looks again
  // at the dependents of mods refused since their last look: those after the refused mod in
  // this sweep, the others in the next one. The outcomes come out as full sweeps give them.
  void sweep(std::set<std::string_view> current) {
    // If a and c depend on b and b is refused, c is looked at in this sweep, but a, whose turn has
    // passed, waits here for the next one.
    std::set<std::string_view> next;
    while (!current.empty()) {
      while (!current.empty()) {
        const std::string_view id = *current.begin();
        current.erase(current.begin());
        auto it = active_.find(id);
        if (it == active_.end())
          continue;
        const std::size_t position = it->second;
        std::optional<std::string> problem = relation_problem(position);
        if (!problem)
          continue;
        // Erased before any dependent is looked at, so find_present no longer gives this mod. The
        // id stays valid because it views the manifest's string, not the map's node.
        active_.erase(it);
        record_outcome(position, ModStatus::Failed, std::move(*problem));
        for (std::size_t dependent : dependents_of(id)) {
          const std::string_view other = manifest_of(dependent).id;
          // dependents_ is never trimmed, so it can still name refused mods. This also stops a mod
          // that depends on itself from being queued again.
          if (!active_.contains(other))
            continue;
          (other > id ? current : next).insert(other);
        }
      }
      // current is empty at this point, so the swap also leaves next empty for the following
      // sweep.
      std::swap(current, next);
    }
  }

  // Kahn's algorithm over the accepted mods, the smallest ready id first. Fills `order` and
  // gives true, or gives false with the ranks (positions in id order) left in a cycle or behind
  // one.
  bool order(std::vector<std::size_t>& remaining) {
    ids_.clear();
    rank_.clear();
    for (const auto& [id, position] : active_) {
      rank_.emplace(id, ids_.size());
      ids_.push_back(id);
    }
    const std::size_t n = ids_.size();
    successors_.assign(n, {});
    // Ids that are not accepted input mods, loaded ones included, give kNone and add no edge, so
    // they put no limit on the order.
    auto rank_of = [&](std::string_view id) {
      auto it = rank_.find(id);
      return it == rank_.end() ? kNone : it->second;
    };
    for (std::size_t a = 0; a < n; ++a) {
      const ModManifest& m = manifest_of(active_.find(ids_[a])->second);
      for (const manifest::ModDependency& d : m.dependencies) {
        if (std::size_t r = rank_of(d.id); r != kNone)
          successors_[r].push_back(a);
      }
      for (const std::string& after : m.load_after) {
        if (std::size_t r = rank_of(after); r != kNone)
          successors_[r].push_back(a);
      }
      // The edge runs the other way here: this mod comes first and the named one is its successor.
      for (const std::string& before : m.load_before) {
        if (std::size_t r = rank_of(before); r != kNone)
          successors_[a].push_back(r);
      }
    }
    std::vector<std::size_t> in_degree(n, 0);
    // A mod may name another both as a dependency and in load_after. Removing repeats makes each
    // in-degree the number of distinct mods that must come earlier.
    for (std::vector<std::size_t>& set : successors_) {
      std::sort(set.begin(), set.end());
      set.erase(std::unique(set.begin(), set.end()), set.end());
      for (std::size_t s : set)
        ++in_degree[s];
    }
    // Ranks follow id order, so the smallest rank is the smallest id. With a, b and c where a
    // depends on c, b and c are ready at first, and the order is b, c, a.
    std::priority_queue<std::size_t, std::vector<std::size_t>, std::greater<>> ready;
    for (std::size_t r = 0; r < n; ++r) {
      if (in_degree[r] == 0)
        ready.push(r);
    }
    std::vector<std::string> order;
    order.reserve(n);
    while (!ready.empty()) {
      const std::size_t r = ready.top();
      ready.pop();
      order.emplace_back(ids_[r]);
      for (std::size_t s : successors_[r]) {
        if (--in_degree[s] == 0)
          ready.push(s);
      }
    }
    // A mod in a cycle never reaches in-degree zero, nor does one behind it, so a shorter list
    // means a cycle. out_.order is set only on success.
    if (order.size() == n) {
      out_.order = std::move(order);
      return true;
    }
    remaining.clear();
    for (std::size_t r = 0; r < n; ++r) {
      if (in_degree[r] > 0)
        remaining.push_back(r);
    }
    return false;
  }

  // The strongly connected components of the remaining ranks over their predecessors, in the
  // order Tarjan's algorithm completes them (searches started and predecessors followed in
  // ascending order), each sorted.
  static std::vector<std::vector<std::size_t>> components(
      const std::vector<std::size_t>& remaining,
      const std::unordered_map<std::size_t, std::vector<std::size_t>>& predecessors) {
    // index is the order of first visit; low is the smallest index known to be reachable within
    // the open component.
    std::unordered_map<std::size_t, std::size_t> index, low;
    std::unordered_map<std::size_t, bool> on_stack;
    std::vector<std::size_t> stack;
    std::vector<std::vector<std::size_t>> out;
    std::size_t counter = 0;
    struct Frame {
      std::size_t node;
      std::size_t next;
    };
    auto preds = [&](std::size_t v) -> const std::vector<std::size_t>& {
      return predecessors.at(v);
    };
    for (std::size_t root : remaining) {
      if (index.contains(root))
        continue;
      // Holds the pending visits in place of recursion, so a long dependency chain does not deepen
      // the program's own stack.
      std::vector<Frame> calls;
      auto enter = [&](std::size_t v) {
        index[v] = low[v] = counter++;
        stack.push_back(v);
        on_stack[v] = true;
        calls.push_back({v, 0});
      };
      enter(root);
      while (!calls.empty()) {
        Frame& frame = calls.back();
        const std::vector<std::size_t>& list = preds(frame.node);
        if (frame.next < list.size()) {
          const std::size_t w = list[frame.next++];
          if (!index.contains(w)) {
            // enter can reallocate calls and leave frame dangling, so frame must not be used after
            // this until the loop fetches it again.
            enter(w);
          } else if (on_stack[w]) {
            // Only nodes still on the stack count. One already taken off belongs to a finished
            // component and must not join this one.
            low[frame.node] = std::min(low[frame.node], index[w]);
          }
          continue;
        }
        // Copied before pop_back, because frame refers to the element being removed.
        const std::size_t v = frame.node;
        calls.pop_back();
        // v is the first visited node of its component, and everything above it on the stack
        // belongs to the same component.
        if (low[v] == index[v]) {
          std::vector<std::size_t> component;
          std::size_t w = kNone;
          do {
            w = stack.back();
            stack.pop_back();
            on_stack[w] = false;
            component.push_back(w);
          } while (w != v);
          // cycle_path needs this order: it takes the front as the smallest rank and uses binary
          // searches.
          std::sort(component.begin(), component.end());
          out.push_back(std::move(component));
        }
        if (!calls.empty())
          low[calls.back().node] = std::min(low[calls.back().node], low[v]);
      }
    }
    return out;
  }

  // A cycle through the component's smallest rank, found breadth-first along predecessors
  // inside the component; none for a single rank that is not its own predecessor.
  static std::optional<std::vector<std::size_t>> cycle_path(
      const std::vector<std::size_t>& component,
      const std::unordered_map<std::size_t, std::vector<std::size_t>>& predecessors) {
    const std::size_t start = component.front();
    auto has_start = [&](std::size_t v) {
      const auto& list = predecessors.at(v);
      return std::binary_search(list.begin(), list.end(), start);
    };
    // A mod that names itself forms a cycle of one, reported as "a -> a".
    if (has_start(start))
      return std::vector<std::size_t>{start};
    // A single rank without such an edge only waits behind a cycle; it is not refused here and
    // gets another chance in the next round.
    if (component.size() == 1)
      return std::nullopt;
    auto inside = [&](std::size_t v) {
      return std::binary_search(component.begin(), component.end(), v);
    };
    // Maps each rank to the one it was reached from. For a and b depending on each other, start is
    // 0, its predecessor 1 is reached, and 1 has 0 as predecessor, so the path is 0, 1.
    std::unordered_map<std::size_t, std::size_t> reached_from{{start, kNone}};
    std::deque<std::size_t> queue;
    auto expand = [&](std::size_t v) {
      for (std::size_t p : predecessors.at(v)) {
        if (inside(p) && reached_from.try_emplace(p, v).second)
          queue.push_back(p);
      }
    };
    expand(start);
    while (!queue.empty()) {
      const std::size_t v = queue.front();
      queue.pop_front();
      if (has_start(v)) {
        std::vector<std::size_t> path;
        for (std::size_t at = v; at != kNone; at = reached_from.at(at))
          path.push_back(at);
        // The chain was followed from the last rank back to start; reversed, each rank must load
        // after the next one, as the message says.
        std::reverse(path.begin(), path.end());
        return path;
      }
      expand(v);
    }
    return component;
  }

  // Refuses the mods on one cycle path of each component; gives the ids it refused.
  std::vector<std::string_view> break_cycles(const std::vector<std::size_t>& remaining) {
    std::unordered_map<std::size_t, std::vector<std::size_t>> predecessors;
    // Every remaining rank gets a list, because components and cycle_path read them with at().
    for (std::size_t r : remaining)
      predecessors[r];
    for (std::size_t p : remaining) {  // ascending, so each list comes out sorted
      for (std::size_t s : successors_[p]) {
        if (auto it = predecessors.find(s); it != predecessors.end())
          it->second.push_back(p);
      }
    }
    std::vector<std::vector<std::size_t>> paths;
    for (const std::vector<std::size_t>& component : components(remaining, predecessors)) {
      if (auto path = cycle_path(component, predecessors))
        paths.push_back(std::move(*path));
    }
    // Guarantees that at least one mod is refused, which the loop in run needs in order to end.
    if (paths.empty())
      paths.push_back(remaining);
    std::vector<std::string_view> refused;
    for (const std::vector<std::size_t>& path : paths) {
      std::vector<std::string_view> names;
      for (std::size_t r : path)
        names.push_back(ids_[r]);
      // The first id is repeated at the end to close the circle, giving "a -> b -> a".
      names.push_back(ids_[path.front()]);
      const std::string reason = fmt::format("dependency cycle: {} (each must load after the next)",
                                             fmt::join(names, " -> "));
      for (std::size_t r : path) {
        auto it = active_.find(ids_[r]);
        if (it == active_.end())
          continue;
        const std::size_t position = it->second;
        // ids_ keeps its own list of views, so the ranks of the path stay usable while active_
        // shrinks.
        active_.erase(it);
        record_outcome(position, ModStatus::Failed, reason);
        refused.push_back(manifest_of(position).id);
      }
    }
    return refused;
  }

  std::span<const ResolverMod> mods_;
  const ResolverEnv& env_;
  Version quol_;
  Version quol_release_;
  Version api_;
  std::unordered_map<std::string_view, ParsedManifest> loaded_;
  // By input position, like mods_; empty where the mod has no manifest.
  std::vector<std::optional<ParsedManifest>> parsed_;
  std::map<std::string_view, std::size_t> active_;  // id -> input position, in id order
  std::unordered_map<std::string, Refusal> refused_;  // display name -> first refusal
  // Dependency id to the positions of the mods that passed first_pass and name it, optional
  // dependencies included.
  std::unordered_map<std::string_view, std::vector<std::size_t>> dependents_;
  // Ordering state of the last round: the accepted ids in ascending order, their ranks and
  // the successor sets by rank.
  std::vector<std::string_view> ids_;
  std::unordered_map<std::string_view, std::size_t> rank_;
  std::vector<std::vector<std::size_t>> successors_;
  LoadResolution out_;
};

}  // namespace

std::string_view status_name(ModStatus status) {
  // Indexed by the enum's value, so the names must keep the order of the ModStatus enumerators.
  static constexpr std::string_view kNames[] = {"Pending", "Loaded", "Disabled", "Failed",
                                                "Skipped"};
  return kNames[static_cast<std::size_t>(status)];
}

std::string folder_display_name(std::string_view folder) {
  // Trailing separators go first, or "mods/foo/" would give an empty name instead of "foo". A path
  // of separators alone gives an empty name.
  while (!folder.empty() && (folder.back() == '/' || folder.back() == '\\'))
    folder.remove_suffix(1);
  const std::size_t cut = folder.find_last_of("/\\");
  return std::string(cut == std::string_view::npos ? folder : folder.substr(cut + 1));
}

// This name is also the key in refused_, so changing it changes which refusal a dependency message
// finds.
std::string mod_display_name(const ResolverMod& mod) {
  return mod.manifest ? mod.manifest->id : folder_display_name(mod.folder);
}

Result<LoadResolution> resolve_load_order(std::span<const ResolverMod> mods,
                                          const ResolverEnv& env) {
  return Resolution(mods, env).run();
}

}  // namespace quol::resolver
