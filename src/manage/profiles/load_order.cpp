#include "manage/profiles/load_order.hpp"

#include <algorithm>
#include <map>
#include <set>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/engines/mod_dll.hpp"
#include "manage/engines/table.hpp"
#include "manage/formats/semver.hpp"
#include "manage/foundation/util.hpp"
#include "manage/library/items.hpp"
#include "manage/mods/kinds.hpp"
#include "manage/mods/quol_manifest.hpp"

namespace quol::profile {

namespace stdfs = std::filesystem;

namespace {

using resolver::ModOutcome;
using resolver::ModStatus;
using resolver::ResolverMod;

constexpr std::string_view kDisabled = "disabled in the profile";
constexpr std::string_view kStartsWithYourWorld =
    "Starts with your own world, when you play alone or friends join you. It does not run in "
    "someone else's world.";

// The kinds whose missing items are only warned about, in the order they are looked at.
constexpr ModKind kOtherKinds[] = {ModKind::Plugin,   ModKind::Eml,         ModKind::Xhl,
                                   ModKind::ShroudForge, ModKind::Set,      ModKind::GreenEye,
                                   ModKind::Flame,    ModKind::Shroudtopia, ModKind::Enshwick,
                                   ModKind::ShroudLink, ModKind::Ember};

bool is_folder(const stdfs::path& path) {
  auto status = host::fs::stat(path);
  return status && status->type == host::fs::FileType::Directory;
}

std::string set_loader_note(std::string_view id, std::string_view file) {
  return fmt::format(
      "Skipped native mod {}: {} is Shrouded Engine Tweaks's own loader, not a mod; Quol runs "
      "SET mods itself. The Library source and saved profile are kept unchanged. Remove this "
      "native entry from the profile and import the SET mod folders instead; to use SET's own "
      "loader deliberately, install it next to the game",
      id, file);
}

bool has_folder(const std::vector<ModOutcome>& outcomes, const std::string& folder,
                ModStatus status) {
  return std::ranges::any_of(outcomes, [&](const ModOutcome& o) {
    return o.folder == folder && o.status == status;
  });
}

bool contains(const std::vector<std::string>& names, const std::string& name) {
  return std::ranges::find(names, name) != names.end();
}

// The manifests of the inputs whose manifest id is in `order`, in input order.
void append_loaded(std::vector<manifest::ModManifest>& loaded,
                   const std::vector<ResolverMod>& inputs,
                   const std::vector<std::string>& order) {
  for (const ResolverMod& input : inputs) {
    if (input.manifest && contains(order, input.manifest->id))
      loaded.push_back(*input.manifest);
  }
}

// The client's hosting and dependents runs, and the rewording of the first run's outcomes.
Result<void> reword_for_client(const std::vector<ResolverMod>& inputs,
                               std::vector<ModOutcome>& outcomes,
                               const std::vector<std::string>& first_order) {
  std::set<std::string> server_side;
  for (const ResolverMod& input : inputs) {
    if (input.manifest && input.manifest->side == Side::Server)
      server_side.insert(input.folder);
  }

  resolver::ResolverEnv env = resolver_env_for(InstallSide::Client);
  env.hosting = true;
  append_loaded(env.loaded, inputs, first_order);
  std::vector<ResolverMod> hosting;
  std::set<std::string> hosting_folders;
  for (const ResolverMod& input : inputs) {
    if (server_side.contains(input.folder) &&
        has_folder(outcomes, input.folder, ModStatus::Skipped)) {
      hosting.push_back(input);
      hosting_folders.insert(input.folder);
    }
  }
  const resolver::LoadResolution hosted = QUOL_TRY(resolver::resolve_load_order(hosting, env));

  std::vector<std::string> started = hosted.order;
  std::set<std::string> dependents;
  for (bool added = true; added;) {
    added = false;
    for (const ResolverMod& input : inputs) {
      if (dependents.contains(input.folder) || !input.manifest)
        continue;
      const bool failed = has_folder(outcomes, input.folder, ModStatus::Failed) ||
                          has_folder(hosted.outcomes, input.folder, ModStatus::Failed);
      const bool needs_started =
          std::ranges::any_of(input.manifest->dependencies, [&](const auto& dependency) {
            return contains(started, dependency.id);
          });
      if (failed && needs_started) {
        dependents.insert(input.folder);
        started.push_back(resolver::mod_display_name(input));
        added = true;
      }
    }
  }
  append_loaded(env.loaded, inputs, hosted.order);
  std::vector<ResolverMod> dependent_inputs;
  for (const ResolverMod& input : inputs) {
    if (dependents.contains(input.folder) && !hosting_folders.contains(input.folder))
      dependent_inputs.push_back(input);
  }
  const resolver::LoadResolution followed =
      QUOL_TRY(resolver::resolve_load_order(dependent_inputs, env));

  std::vector<std::string> host_order = hosted.order;
  host_order.insert(host_order.end(), followed.order.begin(), followed.order.end());
  std::vector<ModOutcome> host_outcomes = hosted.outcomes;
  host_outcomes.insert(host_outcomes.end(), followed.outcomes.begin(), followed.outcomes.end());

  for (ModOutcome& o : outcomes) {
    if (o.status == ModStatus::Disabled)
      continue;
    const bool in_server_side =
        o.status == ModStatus::Skipped && server_side.contains(o.folder);
    auto e = std::ranges::find(host_outcomes, o.folder, &ModOutcome::folder);
    if (e != host_outcomes.end()) {
      if (in_server_side || e->reason != o.reason) {
        o.status = e->status;
        o.reason = "Will not start with your world: " + e->reason;
      }
    } else if (contains(host_order, o.name)) {
      o.status = ModStatus::Skipped;
      o.reason = std::string(kStartsWithYourWorld);
    }
  }
  return {};
}

// The native mods' lines and warnings.
Result<void> resolve_natives(const stdfs::path& data_folder, const Profile& profile,
                             InstallSide side, LoadOrderView& view) {
  struct Known {
    std::string version;
    NativePhase phase = NativePhase::Early;
  };
  std::map<std::string, Known> known;
  std::vector<NativeLine> held_back;
  std::vector<ResolverMod> inputs;
  for (const ProfileMod& mod : profile.mods.native) {
    const stdfs::path item =
        QUOL_TRY(library::find_library_item(data_folder, library::key_of(ModKind::Native, mod)));
    const std::string folder = util::path_display(item);
    auto native = manifest::read_native_manifest(item);
    const NativePhase phase = native ? native->phase : NativePhase::Early;
    if (!mod.enabled) {
      held_back.push_back(NativeLine{mod.id, mod.version, std::string(kDisabled), false, phase});
      continue;
    }
    if (auto loader = engines::find_loader_dll(item)) {
      if (loader->first == Engine::Set) {
        std::string note = set_loader_note(mod.id, loader->second);
        view.warnings.push_back(note);
        held_back.push_back(NativeLine{mod.id, mod.version, std::move(note), false, phase});
        continue;
      }
      const std::string_view engine = engines::engine_short_name(loader->first);
      view.warnings.push_back(fmt::format(
          "native mod {0} is {1}'s own loader ({2}), added before Quol recognised it: Quol loads "
          "it, so Quol's {1} plugin stands aside and the profile's {1} mods do not run through "
          "Quol. Remove {0} from the profile and the Library; Quol runs {1} mods itself",
          mod.id, engine, loader->second));
    }
    if (!native) {
      view.warnings.push_back(fmt::format("native mod {}: {}", mod.id, native.error().message));
      held_back.push_back(
          NativeLine{mod.id, mod.version, native.error().message, false, NativePhase::Early});
      continue;
    }
    known.insert_or_assign(native->id, Known{native->version, native->phase});
    inputs.push_back(ResolverMod{folder, derived_manifest(*native), std::nullopt});
  }
  const resolver::LoadResolution resolved =
      QUOL_TRY(resolver::resolve_load_order(inputs, resolver_env_for(side)));
  auto line = [&](const std::string& name, std::optional<std::string> detail, bool loaded) {
    auto found = known.find(name);
    return NativeLine{name, found != known.end() ? found->second.version : std::string(),
                      std::move(detail), loaded,
                      found != known.end() ? found->second.phase : NativePhase::Early};
  };
  for (const std::string& name : resolved.order)
    view.natives.push_back(line(name, std::nullopt, true));
  view.natives.insert(view.natives.end(), held_back.begin(), held_back.end());
  for (const ModOutcome& outcome : resolved.outcomes)
    view.natives.push_back(line(outcome.name, outcome.reason, false));
  return {};
}

}  // namespace

resolver::ResolverEnv resolver_env_for(InstallSide side) {
  resolver::ResolverEnv env;
  env.quol = std::string(kQuolVersion);
  env.api = std::string(kApiVersion);
  env.side = side;
  env.hosting = false;
  return env;
}

manifest::ModManifest derived_manifest(const manifest::NativeManifest& native) {
  manifest::ModManifest out;
  out.id = native.id;
  out.name = native.name.value_or(native.id);
  if (native.authors) {
    if (const auto* one = std::get_if<std::string>(&native.authors->value)) {
      out.authors = {*one};
    } else if (const auto& many = std::get<std::vector<std::string>>(native.authors->value);
               !many.empty()) {
      out.authors = {many.front()};
    }
  }
  out.version = native.version;
  auto parsed = semver::parse_version(native.version);
  out.normalized_version = parsed ? semver::fmt_version(*parsed) : native.version;
  out.api_version = std::string(kApiVersion);
  for (const std::string& id : native.requires_)
    out.dependencies.push_back(manifest::ModDependency{id, "*", false});
  if (native.quol)
    out.dependencies.push_back(manifest::ModDependency{"quol", *native.quol, false});
  if (const auto* ids = std::get_if<std::vector<std::string>>(&native.incompatible.value)) {
    for (const std::string& id : *ids)
      out.incompatible.push_back(manifest::ModIncompatibility{id, "*"});
  } else {
    for (const auto& [id, range] :
         std::get<std::map<std::string, std::string>>(native.incompatible.value))
      out.incompatible.push_back(manifest::ModIncompatibility{id, range});
  }
  out.load_before = native.before;
  out.load_after = native.after;
  out.side = native.side;
  out.clients = native.clients.value_or(native.side == Side::Server ? Clients::None : Clients::Mod);
  out.advanced = false;
  return out;
}

std::optional<std::string> own_set_loader_note(const stdfs::path& data_folder,
                                               const ProfileMod& mod) {
  auto item = library::find_library_item(data_folder, library::key_of(ModKind::Native, mod));
  if (!item)
    return std::nullopt;
  auto loader = engines::find_loader_dll(*item);
  if (!loader || loader->first != Engine::Set)
    return std::nullopt;
  return set_loader_note(mod.id, loader->second);
}

std::vector<std::string> own_set_loader_notes(const stdfs::path& data_folder,
                                              const Profile& profile) {
  std::vector<std::string> notes;
  for (const ProfileMod& mod : profile.mods.native) {
    if (!mod.enabled)
      continue;
    if (auto note = own_set_loader_note(data_folder, mod))
      notes.push_back(std::move(*note));
  }
  return notes;
}

Result<LoadOrderView> profile_load_order(const stdfs::path& data_folder, const Profile& profile,
                                         InstallSide side) {
  LoadOrderView view;
  view.side = side;
  std::vector<ResolverMod> inputs;
  std::vector<ModOutcome> disabled;
  for (const ProfileMod& mod : profile.mods.quol) {
    const stdfs::path item =
        QUOL_TRY(library::find_library_item(data_folder, library::key_of(ModKind::Quol, mod)));
    const std::string folder = util::path_display(item);
    if (!mod.enabled) {
      disabled.push_back(ModOutcome{mod.id, folder, std::string(kDisabled), ModStatus::Disabled});
      continue;
    }
    if (!is_folder(item)) {
      view.warnings.push_back(fmt::format("quol mod {} {} is not in the library", mod.id, mod.version));
      inputs.push_back(ResolverMod{folder, std::nullopt,
                                   fmt::format("{} {} is not in the library", mod.id, mod.version)});
      continue;
    }
    auto read = manifest::read_mod_manifest(item);
    if (read) {
      inputs.push_back(ResolverMod{folder, std::move(*read), std::nullopt});
    } else {
      inputs.push_back(ResolverMod{folder, std::nullopt, read.error().message});
    }
  }
  resolver::LoadResolution first = QUOL_TRY(resolver::resolve_load_order(inputs, resolver_env_for(side)));
  view.order = std::move(first.order);
  view.outcomes = std::move(first.outcomes);
  if (side == InstallSide::Client)
    QUOL_TRY(reword_for_client(inputs, view.outcomes, view.order));
  view.outcomes.insert(view.outcomes.end(), disabled.begin(), disabled.end());

  QUOL_TRY(resolve_natives(data_folder, profile, side, view));

  for (ModKind kind : kOtherKinds) {
    for (const ProfileMod& mod : profile.mods.of(kind)) {
      auto item = library::find_library_item(data_folder, library::key_of(kind, mod));
      if (!item || !host::fs::stat(*item)) {
        view.warnings.push_back(fmt::format("{} {} {} is not in the library",
                                            manifest::mod_kind_name(kind), mod.id, mod.version));
      }
    }
  }
  return view;
}

}  // namespace quol::profile
