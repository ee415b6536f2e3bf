// The load-order resolver on worked scenarios: each test of pass 1, dependencies and
// incompatibilities swept in id order, the order, cycles, and the whole-call failures.
#include "manage/mods/resolver.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "manage/formats/semver.hpp"

namespace quol::resolver_test {
namespace {

using manifest::ModDependency;
using manifest::ModManifest;
using resolver::LoadResolution;
using resolver::ModOutcome;
using resolver::ModStatus;
using resolver::ResolverEnv;
using resolver::ResolverMod;

// The expected outcomes use Skipped for a mod refused because of its side and Failed for the other
// refusals. A dependent's message quotes the same distinction, as "(skipped: ...)" or "(failed:
// ...)".
constexpr ModStatus kFailed = ModStatus::Failed;
constexpr ModStatus kSkipped = ModStatus::Skipped;

// The version is kept as written and its parsed form goes in normalized_version, so "v1.4" is
// still quoted as "v1.4" in an outcome. The text must parse, since value() is taken unchecked; a
// test that needs a bad normalized_version overwrites the field afterwards, as WholeCallFailures
// does.
ModManifest manifest_of(std::string id, std::string version = "1.0.0") {
  ModManifest m;
  m.id = id;
  m.name = id;
  m.version = version;
  m.normalized_version = semver::fmt_version(semver::parse_version(version).value());
  m.api_version = "0.2";
  return m;
}

// A builder for one input mod, its folder "/lib/<id>".
struct Mod {
  ModManifest m;
  explicit Mod(std::string id, std::string version = "1.0.0") : m(manifest_of(id, version)) {}
  Mod& side(Side s) { m.side = s; return *this; }
  Mod& api(std::string text) { m.api_version = std::move(text); return *this; }
  // The default range "*" is not left out of messages: a missing dependency on gone reads "missing
  // dependency gone *".
  Mod& dep(std::string id, std::string range = "*", bool optional = false) {
    m.dependencies.push_back(ModDependency{std::move(id), std::move(range), optional});
    return *this;
  }
  Mod& incompatible(std::string id, std::string range = "*") {
    m.incompatible.push_back({std::move(id), std::move(range)});
    return *this;
  }
  Mod& before(std::string id) { m.load_before.push_back(std::move(id)); return *this; }
  Mod& after(std::string id) { m.load_after.push_back(std::move(id)); return *this; }
  Mod& features(std::vector<std::string> list) { m.features = std::move(list); return *this; }
  // Implicit, so that a chained builder can stand directly in a list of ResolverMod. The setters
  // return a reference to the temporary, which is valid only until the full expression ends; this
  // conversion copies the manifest out before then. The empty third member is the manifest's error
  // text, which a mod with a manifest does not need.
  operator ResolverMod() const { return ResolverMod{"/lib/" + m.id, m, std::nullopt}; }
};

// The framework version is a prerelease on purpose: the Dependencies test needs it to see how
// "0.2.0-dev" meets ">=0.2.0". Tests that need another side, API or set of loaded mods change
// their own copy.
ResolverEnv server_env() {
  ResolverEnv env;
  env.quol = "0.2.0-dev";
  env.api = "0.2.1";
  env.side = InstallSide::Server;
  return env;
}

// For calls that must succeed as a whole, even when single mods are refused. A whole-call error is
// reported here with its message, and the empty resolution returned in its place lets the caller's
// comparisons run without touching a missing value.
LoadResolution resolve(const std::vector<ResolverMod>& mods, const ResolverEnv& env = server_env()) {
  auto result = resolver::resolve_load_order(mods, env);
  EXPECT_TRUE(result) << result.error().message;
  return result.value_or(LoadResolution{});
}

// The folder follows the same "/lib/<id>" rule as the Mod builder, so the two must change
// together. An outcome for a mod in another folder has to be spelled out in full.
ModOutcome failed(std::string id, std::string reason, ModStatus status = kFailed) {
  return ModOutcome{id, "/lib/" + id, std::move(reason), status};
}

using Order = std::vector<std::string>;
using Outcomes = std::vector<ModOutcome>;

// A mod with no manifest is named after its folder. Its reason is the error text when there is
// one, else "unreadable manifest". Here foo comes before bar, so these refusals keep input order
// and are not sorted by id.
TEST(Resolver, NoModsAndNoManifest) {
  EXPECT_EQ(resolve({}), LoadResolution{});
  LoadResolution r = resolve({ResolverMod{"C:\\lib\\quol\\foo\\", std::nullopt, std::nullopt},
                              ResolverMod{"/lib/bar//", std::nullopt, "quol.mod.json: 'id' is required"}});
  EXPECT_EQ(r.order, Order{});
  EXPECT_EQ(r.outcomes, (Outcomes{{"foo", "C:\\lib\\quol\\foo\\", "unreadable manifest", kFailed},
                                  {"bar", "/lib/bar//", "quol.mod.json: 'id' is required", kFailed}}));
}

// Both slash kinds separate parts on every platform, and trailing ones are dropped before the last
// part is taken: "/x//\\" shrinks to "/x" and gives "x". With nothing but separators, as in "///",
// the name is empty.
TEST(Resolver, FolderDisplayNames) {
  struct Case {
    const char* folder;
    const char* name;
  } cases[] = {{"C:\\lib\\quol\\foo\\", "foo"}, {"/a/b", "b"}, {"b", "b"}, {"a\\b/c", "c"},
               {"///", ""}, {"", ""}, {"/x//\\", "x"}};
  for (const Case& c : cases)
    EXPECT_EQ(resolver::folder_display_name(c.folder), c.name) << c.folder;
}

// Input order decides which holder of an id loads, not the version: the first x at 1.0.0 wins over
// the second at 2.0.0. The outcome carries the folder of the refused copy, while its reason names
// the folder of the one that was kept.
TEST(Resolver, DuplicateIds) {
  ResolverMod first = Mod("x");
  // Differs from the builder's "/lib/x" so that the message shows which copy it points to; the
  // trailing slash is dropped, giving "folder one".
  first.folder = "/lib/one/";
  ResolverMod second = Mod("x", "2.0.0");
  LoadResolution r = resolve({first, second});
  EXPECT_EQ(r.order, Order{"x"});
  EXPECT_EQ(r.outcomes, (Outcomes{failed(
                            "x", "duplicate mod id 'x' (also in folder one); only the first loads")}));
  // A first holder refused by pass 1 leaves the id free for the next one.
  ResolverMod client_only = Mod("x").side(Side::Client);
  r = resolve({client_only, second});
  EXPECT_EQ(r.order, Order{"x"});
  EXPECT_EQ(r.outcomes, (Outcomes{failed("x", "side 'client': not loaded on a server", kSkipped)}));
}

TEST(Resolver, FirstRefusalUnderANameIsTheOneQuoted) {
  // x loads in pass 1, a second x is a duplicate, then the first x fails on its dependency: a
  // dependent of x quotes the duplicate's reason, recorded first under that name.
  LoadResolution r = resolve({Mod("x").dep("gone"), Mod("x"), Mod("y").dep("x")});
  // Both copies of x have the builder's folder "/lib/x", so the duplicate's message names folder x
  // although it means the other copy.
  const std::string duplicate = "duplicate mod id 'x' (also in folder x); only the first loads";
  // The duplicate is recorded in pass 1, before any dependency is looked at, so it precedes the
  // missing dependency although its mod comes later in the input. The reason for y then nests the
  // whole duplicate text.
  EXPECT_EQ(r.outcomes, (Outcomes{failed("x", duplicate), failed("x", "missing dependency gone *"),
                                  failed("y", "dependency x * did not load (failed: " + duplicate + ")")}));
}

TEST(Resolver, AlreadyLoadedModsAndSides) {
  ResolverEnv env = server_env();
  env.loaded = {manifest_of("base", "1.5.0")};
  // The input copy of base is 1.0.0 and the loaded one 1.5.0. That a passes with ">=1.2" shows
  // that the loaded version is the one tested, and that the refusal of the input copy does not
  // count against its dependents.
  LoadResolution r = resolve({Mod("base"), Mod("a").dep("base", ">=1.2"), Mod("b").dep("base", ">=2")}, env);
  EXPECT_EQ(r.order, Order{"a"});  // a loaded dependency gives no ordering edge
  EXPECT_EQ(r.outcomes, (Outcomes{failed("base", "mod base is already loaded"),
                                  failed("b", "needs base >=2, found base 1.5.0")}));

  // A server refuses client mods whether or not hosting is set. A client refuses server mods only
  // while it is not hosting, and Side::Both loads on either.
  struct Case {
    InstallSide env_side;
    bool hosting;
    Side mod_side;
    std::string refusal;  // empty: loads
  } cases[] = {
      {InstallSide::Server, false, Side::Server, ""},
      {InstallSide::Server, false, Side::Client, "side 'client': not loaded on a server"},
      {InstallSide::Server, false, Side::Both, ""},
      {InstallSide::Server, true, Side::Client, "side 'client': not loaded on a server"},
      {InstallSide::Client, false, Side::Server, "side 'server': not loaded on a client"},
      {InstallSide::Client, false, Side::Client, ""},
      {InstallSide::Client, true, Side::Server, ""},
      {InstallSide::Client, false, Side::Both, ""},
  };
  for (const Case& c : cases) {
    ResolverEnv side_env = server_env();
    side_env.side = c.env_side;
    side_env.hosting = c.hosting;
    LoadResolution s = resolve({Mod("m").side(c.mod_side)}, side_env);
    if (c.refusal.empty()) {
      EXPECT_EQ(s.order, Order{"m"});
      EXPECT_EQ(s.outcomes, Outcomes{});
    } else {
      EXPECT_EQ(s.order, Order{});
      EXPECT_EQ(s.outcomes, (Outcomes{failed("m", c.refusal, kSkipped)}));
    }
  }
}

// The lower bound is the version itself, prerelease included: "0.2.1-beta" refuses an API of
// 0.2.1-alpha, which sorts before it. The upper bound is the next major version even below 1.0, so
// "0.2.1" admits 0.9.0 but not 1.0.0. Text with operators, such as ">=0.2 <0.3", is used as the
// range it spells.
TEST(Resolver, ApiRequirementAndFeatures) {
  // A plain version stands for the versions from it up to the next major one.
  struct Case {
    std::string api_version;
    std::string env_api;
    bool loads;
  } cases[] = {
      {"0.2.1", "0.2.1", true}, {"0.2.1", "0.2.2", true}, {"0.2.1", "0.9.0", true},
      {"0.2.1", "0.2.0", false}, {"0.2.1", "1.0.0", false}, {"0.2.1-beta", "0.2.1-alpha", false},
      {"0.2", "0.2.9", true},     {"0.2", "0.3.0", true},   {"0.2", "0.1.9", false},  {">=0.2 <0.3", "0.2.1", true},
      {"^0.3", "0.2.1", false},
  };
  for (const Case& c : cases) {
    ResolverEnv env = server_env();
    env.api = c.env_api;
    LoadResolution r = resolve({Mod("m").api(c.api_version)}, env);
    if (c.loads) {
      EXPECT_EQ(r.order, Order{"m"}) << c.api_version << " / " << c.env_api;
    } else {
      // The requirement is quoted as the manifest has it, not as the range it was widened to.
      EXPECT_EQ(r.outcomes, (Outcomes{failed("m", "needs Quol API " + c.api_version +
                                                      "; this Quol provides API " + c.env_api)}))
          << c.api_version << " / " << c.env_api;
    }
  }
  ResolverEnv env = server_env();
  // Features are listed in the mod's order, not in this list's: "many" asks for b, c, a and is
  // told "b, a", with the available c left out. A single missing feature changes the wording to
  // "feature".
  env.unavailable_features = {"a", "b"};
  LoadResolution r = resolve({Mod("many").features({"b", "c", "a"}), Mod("one").features({"c", "b"}),
                              Mod("none").features({"c"})},
                             env);
  EXPECT_EQ(r.order, Order{"none"});
  EXPECT_EQ(r.outcomes,
            (Outcomes{failed("many", "needs features b, a, unavailable on this game build"),
                      failed("one", "needs feature b, unavailable on this game build")}));
}

// A dependency on "quol" is met by env.quol and needs no mod of that name. The build 0.2.0-dev
// counts as 0.2.0 for ">=0.2.0", though a prerelease normally sorts below its release, and the
// message still shows the full "0.2.0-dev".
TEST(Resolver, Dependencies) {
  // A refusal can undo a check that had already passed, so the sweep is repeated. With a2 needing
  // b2 and b2 needing the absent zz, the first sweep passes a2 while b2 still stands, then refuses
  // b2; the next sweep refuses a2. Where b needs the absent a and c needs b, one sweep in id order
  // is enough.
  struct Case {
    const char* what;
    std::vector<ResolverMod> mods;
    Order order;
    // Compared in sequence, as refusals are recorded when they happen: b2 stands before a2. For
    // incompatibilities the declaring mod is refused and the other stays, so a goes for listing b
    // "<2" while b 1.0.0 loads.
    Outcomes outcomes;
  } cases[] = {
      {"the framework admits its release form",
       {Mod("a").dep("quol", ">=0.2.0"), Mod("b").dep("quol", "^0.3")},
       {"a"},
       {failed("b", "needs Quol ^0.3; this is Quol 0.2.0-dev")}},
      {"an absent optional dependency passes, a present one must match",
       {Mod("a").dep("gone", ">=1", true), Mod("b").dep("c", ">=2", true), Mod("c")},
       {"a", "c"},
       {failed("b", "needs c >=2, found c 1.0.0 (an optional dependency must match when present)")}},
      {"a version outside the range",
       {Mod("a").dep("b", "^2"), Mod("b", "v1.4")},
       {"b"},
       {failed("a", "needs b ^2, found b v1.4")}},
      {"missing, then not loaded, in id order",
       {Mod("c").dep("b", ">=1"), Mod("b").dep("a", "<3")},
       {},
       {failed("b", "missing dependency a <3"),
        failed("c", "dependency b >=1 did not load (failed: missing dependency a <3)")}},
      {"a dependent earlier in id order is refused by the next sweep",
       {Mod("a2").dep("b2"), Mod("b2").dep("zz"), Mod("c2")},
       {"c2"},
       {failed("b2", "missing dependency zz *"),
        failed("a2", "dependency b2 * did not load (failed: missing dependency zz *)")}},
      {"a dependency skipped for its side",
       {Mod("a").dep("s"), Mod("s").side(Side::Client)},
       {},
       {failed("s", "side 'client': not loaded on a server", kSkipped),
        failed("a", "dependency s * did not load (skipped: side 'client': not loaded on a server)")}},
      {"incompatible entries count only when the found version matches",
       {Mod("a").incompatible("b", "<2"), Mod("b"), Mod("c").incompatible("d", "<2"),
        Mod("d", "2.0.0"), Mod("e").incompatible("nobody")},
       {"b", "c", "d", "e"},
       {failed("a", "incompatible with b 1.0.0 (declared in its incompatible list)")}},
      {"incompatibilities are examined only when every dependency passed",
       {Mod("a").dep("gone").incompatible("b"), Mod("b")},
       {"b"},
       {failed("a", "missing dependency gone *")}},
      {"a refused mod no longer counts as an incompatibility",
       {Mod("a").dep("gone"), Mod("b").incompatible("a")},
       {"b"},
       {failed("a", "missing dependency gone *")}},
  };
  for (const Case& c : cases) {
    LoadResolution r = resolve(c.mods);
    EXPECT_EQ(r.order, c.order) << c.what;
    EXPECT_EQ(r.outcomes, c.outcomes) << c.what;
  }
}

// At each step the smallest id with nothing left to wait for goes next. With b before a, and c
// free, b and c are ready and b goes; that releases a, which then beats c, giving b, a, c.
TEST(Resolver, Order) {
  struct Case {
    const char* what;
    // In byte order '-' (0x2D) precedes '.' (0x2E), then digits, then '_' (0x5F), and a shorter id
    // precedes the longer ones it begins. That gives "a", "a-b", "a.b", "a_b", whatever the
    // locale.
    std::vector<ResolverMod> mods;
    Order order;
  } cases[] = {
      {"independent mods load in id order", {Mod("c"), Mod("a"), Mod("b")}, {"a", "b", "c"}},
      {"loadBefore", {Mod("a"), Mod("b").before("a"), Mod("c")}, {"b", "a", "c"}},
      {"loadAfter and dependencies", {Mod("a").after("c"), Mod("b").dep("a"), Mod("c")}, {"c", "a", "b"}},
      {"the smallest ready id goes next", {Mod("a").dep("d"), Mod("b"), Mod("c"), Mod("d")},
       {"b", "c", "d", "a"}},
      {"relations to absent mods give no edge", {Mod("b").after("zz").before("yy"), Mod("a")},
       {"a", "b"}},
      {"ids compare as bytes", {Mod("a.b"), Mod("a"), Mod("a-b"), Mod("a_b"), Mod("0")},
       {"0", "a", "a-b", "a.b", "a_b"}},
  };
  for (const Case& c : cases) {
    LoadResolution r = resolve(c.mods);
    EXPECT_EQ(r.order, c.order) << c.what;
    // Unlike a dependency, loadBefore and loadAfter never refuse a mod for naming an absent one.
    EXPECT_EQ(r.outcomes, Outcomes{}) << c.what;
  }
}

TEST(Resolver, Cycles) {
  // Each arrow points from a mod to one it must load after, and the path starts and ends at its
  // smallest id. Every member on the path gets this same text.
  const std::string ab = "dependency cycle: a -> b -> a (each must load after the next)";
  struct Case {
    const char* what;
    // After a and b are refused, d fails because it depends on a, while c, which only asked to
    // load after a, is freed and loads. The dependency check therefore has to run again once a
    // cycle is removed.
    std::vector<ResolverMod> mods;
    Order order;
    // Members are listed in path order, not id order: the ring a, c, b gives outcomes in that
    // sequence. Separate cycles come by smallest member, so a and b precede p and q although p and
    // q stand first in the input.
    Outcomes outcomes;
  } cases[] = {
      {"two mods that depend on each other",
       {Mod("d").dep("a"), Mod("b").dep("a"), Mod("c").after("a"), Mod("a").dep("b")},
       {"c"},
       {failed("a", ab), failed("b", ab),
        failed("d", "dependency a * did not load (failed: " + ab + ")")}},
      {"a ring of loadAfter",
       {Mod("a").after("c"), Mod("c").after("b"), Mod("b").after("a")},
       {},
       {failed("a", "dependency cycle: a -> c -> b -> a (each must load after the next)"),
        failed("c", "dependency cycle: a -> c -> b -> a (each must load after the next)"),
        failed("b", "dependency cycle: a -> c -> b -> a (each must load after the next)")}},
      {"a mod before itself",
       {Mod("x").before("x"), Mod("y")},
       {"y"},
       {failed("x", "dependency cycle: x -> x (each must load after the next)")}},
      {"members off the path stay and load once the path is gone",
       // a, b, c form one component; the shortest way back to a is a -> b -> a, so c stays.
       {Mod("a").after("b"), Mod("b").after("a").after("c"), Mod("c").after("b")},
       {"c"},
       {failed("a", ab), failed("b", ab)}},
      {"two separate cycles each give their own path",
       {Mod("p").before("q"), Mod("q").before("p"), Mod("a").dep("b"), Mod("b").dep("a")},
       {},
       {failed("a", ab), failed("b", ab),
        failed("p", "dependency cycle: p -> q -> p (each must load after the next)"),
        failed("q", "dependency cycle: p -> q -> p (each must load after the next)")}},
  };
  for (const Case& c : cases) {
    LoadResolution r = resolve(c.mods);
    EXPECT_EQ(r.order, c.order) << c.what;
    EXPECT_EQ(r.outcomes, c.outcomes) << c.what;
  }
}

// Malformed versions and ranges fail the whole call with an error instead of refusing one mod. A
// bad environment value is InvalidArgument and bad manifest text is Schema, with the mod and field
// named.
TEST(Resolver, WholeCallFailures) {
  // The text is set after manifest_of has run, since that function could not parse it. The version
  // field stays "1.0.0", so the expected messages show that normalized_version is the field being
  // read.
  auto bad = [](std::string_view text) {
    ModManifest m = manifest_of("m");
    m.normalized_version = std::string(text);
    return m;
  };
  struct Case {
    const char* what;
    // The "quol" and "api" rows pass no mods, so the environment is checked even with nothing to
    // load. The ranges for the absent b fail as malformed before its absence could matter.
    std::vector<ResolverMod> mods;
    ResolverEnv env;
    ErrorCode code;
    // Two rows hold two faults each to fix the order of checks: env.quol is reported before
    // env.api, and a loaded mod's version before an input mod's apiVersion.
    std::string message;
  } cases[] = {
      {"quol", {}, [] { auto e = server_env(); e.quol = "x"; e.api = "y"; return e; }(),
       ErrorCode::InvalidArgument, "env.quol: 'x' is not a semantic version"},
      {"api", {}, [] { auto e = server_env(); e.api = "1.*"; return e; }(),
       ErrorCode::InvalidArgument, "env.api: '1.*' is not a semantic version"},
      {"version", {ResolverMod{"/m", bad("1.0.x"), {}}}, server_env(), ErrorCode::Schema,
       "mod m: version: '1.0.x' is not a semantic version"},
      {"loaded first", {Mod("a").api("?!")},
       [&] { auto e = server_env(); e.loaded = {bad("no")}; return e; }(), ErrorCode::Schema,
       "mod m: version: 'no' is not a semantic version"},
      {"apiVersion", {Mod("a").api("?!")}, server_env(), ErrorCode::Schema,
       "mod a: apiVersion: version range '?!': '?!' is not a version or comparator"},
      {"dependency", {Mod("a").dep("b", "x.y")}, server_env(), ErrorCode::Schema,
       "mod a: dependency: version range 'x.y': 'x.y' is not a version or comparator"},
      {"incompatible", {Mod("a").incompatible("b", "?")}, server_env(), ErrorCode::Schema,
       "mod a: incompatible: version range '?': '?' is not a version or comparator"},
  };
  for (const Case& c : cases) {
    auto result = resolver::resolve_load_order(c.mods, c.env);
    // Fatal, because error() may be read only when the call failed; the remaining rows are then
    // not run.
    ASSERT_FALSE(result) << c.what;
    EXPECT_EQ(result.error().code, c.code) << c.what;
    EXPECT_EQ(result.error().message, c.message) << c.what;
  }
}

}  // namespace
}  // namespace quol::resolver_test
