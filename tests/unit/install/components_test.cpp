/*
 * Checks how an install decides which parts of a runtime bundle to put in place, using a small
 * in-memory manifest. A choice of names, or the side's defaults when there is none, is expanded by
 * the components' needs into a sorted list; a previous receipt adds what was installed and what
 * was turned off. The resulting list then picks the files, which must include the proxy and stay
 * off reserved paths. No test here touches the disk.
 */
#include "manage/install/components.hpp"

#include <gtest/gtest.h>

namespace quol::install {
namespace {

using Names = std::vector<std::string>;
constexpr InstallSide kClient = InstallSide::Client;
constexpr InstallSide kServer = InstallSide::Server;

RuntimeComponent component(std::vector<InstallSide> sides, bool on, Names needs = {}) {
  return RuntimeComponent{std::move(sides), on, std::move(needs), std::nullopt};
}

// The tests below look at path, owner and config, so the size and digest are the same for each
// file.
RuntimeFile file(std::string path, std::string owner, bool config = false) {
  return RuntimeFile{std::move(path), 1, std::string(64, 'a'), std::move(owner), config};
}

// core (default, both sides, the proxy), dotnet (default, both), extras (client only, needs
// dotnet), tools (server only), samples (server, needs tools, not default).
RuntimeManifest bundle() {
  RuntimeManifest manifest;
  manifest.version = "1.0.0";
  manifest.components["core"] = component({kServer, kClient}, true);
  manifest.components["dotnet"] = component({kClient, kServer}, true);
  manifest.components["extras"] = component({kClient}, false, {"dotnet"});
  manifest.components["tools"] = component({kServer}, true);
  manifest.components["samples"] = component({kServer}, false, {"tools", "core"});
  manifest.files = {file("dinput8.dll", "core"),           file("quol/dotnet/a.dll", "dotnet"),
                    file("quol/extras/e.dll", "extras"),   file("quol/quol.json", "core", true),
                    file("quol/samples/s.dll", "samples"), file("quol/tools/t.exe", "tools")};
  return manifest;
}

// A deselected value of nullopt builds a receipt without such a list, which is different from one
// holding an empty list.
InstallReceipt receipt(InstallSide side, Names components, std::optional<Names> deselected) {
  InstallReceipt previous;
  previous.format = 1;
  previous.side = side;
  previous.runtime.components = std::move(components);
  previous.runtime.deselected = std::move(deselected);
  return previous;
}

TEST(ResolveComponents, ListsAndRequirements) {
  RuntimeManifest manifest = bundle();
  // These three go into this test's own copy of the manifest, so the other tests still see the
  // plain bundle. "broken" needs a name that does not exist, "crosses" needs one of the other
  // side, and "chain" reaches tools and core through samples.
  manifest.components["broken"] = component({kClient}, false, {"missing"});
  manifest.components["crosses"] = component({kClient}, false, {"tools"});
  manifest.components["chain"] = component({kServer}, false, {"samples"});
  struct Case {
    InstallSide side;
    std::optional<Names> names;
    Names resolved;
    std::string error;
  };
  // Results are sorted by name and free of repeats, whatever order was asked for: extras given
  // twice becomes dotnet, extras. In the last case "crosses" is reported though "broken" sorts
  // before it, so names are walked in the order of the request.
  const Case cases[] = {
      {kClient, std::nullopt, {"core", "dotnet"}, ""},
      {kServer, std::nullopt, {"core", "dotnet", "tools"}, ""},
      {kClient, Names{}, {}, ""},  // an empty choice adds no defaults
      {kClient, Names{"extras", "extras"}, {"dotnet", "extras"}, ""},
      {kServer, Names{"chain"}, {"chain", "core", "samples", "tools"}, ""},  // needs of needs
      {kServer, Names{"extras"}, {}, "component extras is not for the server side"},
      {kClient, Names{"core", "nope"}, {}, "the bundle has no component nope"},
      {kClient, Names{"Core"}, {}, "the bundle has no component Core"},
      {kClient, Names{"broken"}, {}, "component broken requires unknown missing"},
      {kClient,
       Names{"crosses"},
       {},
       "component crosses requires tools, which is not for the client side"},
      // The first failing name in walk order decides.
      {kClient,
       Names{"crosses", "broken"},
       {},
       "component crosses requires tools, which is not for the client side"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.names ? fmt::format("{}", fmt::join(*c.names, ",")) : "defaults");
    auto resolved = resolve_components(manifest, c.side, c.names);
    // An empty error text marks a case that must succeed.
    if (c.error.empty()) {
      ASSERT_TRUE(resolved) << resolved.error().message;
      EXPECT_EQ(*resolved, c.resolved);
    } else {
      ASSERT_FALSE(resolved);
      EXPECT_EQ(resolved.error().code, ErrorCode::InvalidArgument);
      EXPECT_EQ(resolved.error().message, c.error);
    }
  }
}

TEST(SelectComponents, FreshUpgradeAndExplicit) {
  RuntimeManifest manifest = bundle();
  struct Case {
    std::string name;
    InstallSide side;
    std::optional<InstallReceipt> previous;
    std::optional<Names> names;
    ComponentSelection expected;
  };
  // Without explicit names, an upgrade takes the receipt's components that still exist for this
  // side, adds defaults not deselected, then adds needs. For the client receipt {core, gone,
  // tools}, gone is unknown and tools is server only, so core stays and dotnet comes in as a
  // default. With explicit names, the deselected list holds earlier deselections and side defaults
  // that were not selected. A component can be in both lists when another one needs it.
  const Case cases[] = {
      {"fresh client", kClient, std::nullopt, std::nullopt, {{"core", "dotnet"}, {}}},
      {"fresh server", kServer, std::nullopt, std::nullopt, {{"core", "dotnet", "tools"}, {}}},
      // dotnet stays deselected, but extras needs it; tools is a new default of the server side
      // only, so the client gets nothing new.
      {"upgrade keeps the deselected off",
       kClient,
       receipt(kClient, {"core", "extras"}, Names{"dotnet"}),
       std::nullopt,
       {{"core", "dotnet", "extras"}, {"dotnet"}}},
      {"upgrade adds new defaults",
       kServer,
       receipt(kServer, {"core"}, Names{"dotnet"}),
       std::nullopt,
       {{"core", "tools"}, {"dotnet"}}},
      {"upgrade drops what the bundle lost",
       kClient,
       receipt(kClient, {"core", "gone", "tools"}, std::nullopt),
       std::nullopt,
       {{"core", "dotnet"}, {}}},
      {"deselected list is sorted without repeats",
       kClient,
       receipt(kClient, {"core"}, Names{"zeta", "dotnet", "dotnet"}),
       std::nullopt,
       {{"core"}, {"dotnet", "zeta"}}},
      {"receipt of the other side is not used",
       kClient,
       receipt(kServer, {"core", "tools"}, Names{"dotnet"}),
       std::nullopt,
       {{"core", "dotnet"}, {}}},
      {"explicit records every default left out",
       kServer,
       std::nullopt,
       Names{"core"},
       {{"core"}, {"dotnet", "tools"}}},
      {"explicit keeps earlier deselections it does not select",
       kClient,
       receipt(kClient, {"core"}, Names{"extras", "dotnet"}),
       Names{"core", "dotnet"},
       {{"core", "dotnet"}, {"extras"}}},
      {"explicit empty", kClient, std::nullopt, Names{}, {{}, {"core", "dotnet"}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A null receipt pointer means a fresh install; otherwise it points into the case, which
    // outlives the call.
    auto selection =
        select_components(manifest, c.side, c.previous ? &*c.previous : nullptr, c.names);
    ASSERT_TRUE(selection) << selection.error().message;
    EXPECT_EQ(selection->selected, c.expected.selected);
    EXPECT_EQ(selection->deselected, c.expected.deselected);
  }

  auto refused = select_components(manifest, kServer, nullptr, Names{"extras"});
  ASSERT_FALSE(refused);
  EXPECT_EQ(refused.error().message, "component extras is not for the server side");
}

TEST(SelectComponents, ExtraComponentsOfADeployment) {
  const RuntimeManifest manifest = bundle();
  ComponentSelection selection{{"core", "dotnet"}, {"samples", "tools"}};
  // Adding samples also brings in tools, which it needs, while core is already there. Only samples
  // leaves the deselected list, because it was named; tools stays listed there although it is now
  // selected.
  ASSERT_TRUE(add_extra_components(selection, manifest, kServer, Names{"samples"}));
  EXPECT_EQ(selection.selected, (Names{"core", "dotnet", "samples", "tools"}));
  EXPECT_EQ(selection.deselected, (Names{"tools"}));
  EXPECT_EQ(add_extra_components(selection, manifest, kServer, Names{"extras"}).error().message,
            "component extras is not for the server side");
}

TEST(SelectedFiles, FollowTheResolvedComponentsInBundleOrder) {
  const RuntimeManifest manifest = bundle();
  // The request order does not matter: files keep the manifest's order. The dotnet file comes
  // along because extras needs it, and core's config file is included like any other.
  auto files = selected_files(manifest, kClient, Names{"extras", "core"});
  ASSERT_TRUE(files);
  Names paths;
  for (const RuntimeFile& f : *files)
    paths.push_back(f.path);
  EXPECT_EQ(paths,
            (Names{"dinput8.dll", "quol/dotnet/a.dll", "quol/extras/e.dll", "quol/quol.json"}));
  EXPECT_TRUE(has_proxy_file(*files));

  // The choice of extras alone resolves to dotnet and extras: no proxy among the files.
  auto without_core = selected_files(manifest, kClient, Names{"extras"});
  ASSERT_TRUE(without_core);
  EXPECT_EQ(without_core->size(), 2u);
  auto missing = require_proxy_file(*without_core);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::InvalidArgument);
  EXPECT_EQ(missing.error().message, "the selected components have no dinput8.dll; select core");
  // An empty file list is refused too, so choosing no components cannot pass as a complete
  // install.
  EXPECT_FALSE(require_proxy_file({}));
}

TEST(ReservedPaths, OtherSlotsAndRecoveryPaths) {
  struct Case {
    std::string path;
    bool config;
    bool refused;
  };
  // Reserved names match without case and by whole folder names: "quol/chain/x.dll" in any case is
  // refused, while "quol/chainx/a" and "quol/chain" itself pass. The config flag matters for
  // "quol/chain.ini", which is accepted only as a config file; it does not help
  // "quol/.install.json".
  const Case cases[] = {
      {"dinput8.dll", false, false},
      {"DINPUT8.DLL", false, false},  // passes here, but is no proxy
      {"version.dll", false, true},
      {"XInput9_1_0.dll", false, true},
      {"plugins/version.dll", false, false},  // only the top level holds loader slots
      {"Quol/Chain/x.dll", false, true},
      {"quol/backups/a", false, true},
      {"quol/.install.json", true, true},
      {"quol/.install.lock", false, true},
      {"quol/.installer/x", false, true},
      {"quol/.staging-1a2b3c4d5e6f/new/x", false, true},
      {"quol/chain.ini", true, false},
      {"quol/chain.ini", false, true},
      {"QUOL/CHAIN.INI", false, true},
      {"quol/chain", false, false},
      {"quol/chainx/a", false, false},
      {"quol/staging-x", false, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.path);
    // An acceptable file comes first, so the check has to look past the first entry to find the
    // reserved one.
    const std::vector<RuntimeFile> files{file("quol/ok.dll", "core"),
                                         file(c.path, "core", c.config)};
    auto checked = check_reserved_paths(files);
    ASSERT_EQ(checked.has_value(), !c.refused);
    if (c.refused) {
      // Reserved paths give Refused, unlike the InvalidArgument used for a bad choice of
      // components, and the message keeps the path's own spelling.
      EXPECT_EQ(checked.error().code, ErrorCode::Refused);
      EXPECT_EQ(checked.error().message,
                "a runtime cannot own " + c.path +
                    ": other proxy slots and installer recovery paths are reserved");
    }
  }
  // The proxy's name is matched with exact case, unlike the reserved paths above.
  EXPECT_FALSE(has_proxy_file(std::vector<RuntimeFile>{file("DINPUT8.DLL", "core")}));
}

}  // namespace
}  // namespace quol::install
