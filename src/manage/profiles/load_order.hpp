// What would load from a stored profile on one side of the game: its Quol mods in load order
// with the reason each other one does not start, its native mods, and warnings about mods the
// library lacks or that are other loaders. Reads the library and the mods' manifests, writes
// nothing; the deciding work is the load-order resolver's.
//
// For a client the resolver runs three times: the client's own view, a hosting run for the
// server-side mods it skipped, and a run for mods that failed only because they depend on those.
// The client's outcomes are then reworded for the player ("Starts with your own world, ...").
// The native mods are resolved in a run of their own from manifests derived from `native.json`.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "manage/foundation/error.hpp"
#include "manage/mods/native_manifest.hpp"
#include "manage/mods/resolver.hpp"
#include "manage/records/enums.hpp"
#include "manage/records/profile_records.hpp"

namespace quol::profile {

// The framework version and mod API version the load order is resolved against.
inline constexpr std::string_view kQuolVersion = "0.2.0-dev";
inline constexpr std::string_view kApiVersion = "0.2.1";

// One native mod of the profile and how it fares.
struct NativeLine {
  std::string id;
  std::string version;
  std::optional<std::string> detail;
  bool loaded = false;
  NativePhase phase = NativePhase::Early;
  bool operator==(const NativeLine&) const = default;
};

// The load order of a profile on one side.
struct LoadOrderView {
  std::vector<std::string> order;                 // the Quol mods that load, first first
  std::vector<resolver::ModOutcome> outcomes;     // the others, then the disabled ones
  std::vector<NativeLine> natives;
  std::vector<std::string> warnings;
  InstallSide side = InstallSide::Client;
  bool operator==(const LoadOrderView&) const = default;
};

// The resolver's environment for a side: this framework and API version, no features, nothing
// loaded, not hosting.
resolver::ResolverEnv resolver_env_for(InstallSide side);

// The resolver's view of a native manifest: its id, name, first author, version, its `requires`
// (any version) and `quol` range as dependencies, incompatibilities, order hints, side and
// clients (none for a server mod, mod otherwise, when it names none); the API always passes.
manifest::ModManifest derived_manifest(const manifest::NativeManifest& native);

// The note for an enabled native mod whose library item holds Shrouded Engine Tweaks' own loader
// (a mod that Quol skips); nothing when its item cannot be found or holds no such loader.
std::optional<std::string> own_set_loader_note(const std::filesystem::path& data_folder,
                                               const ProfileMod& mod);
// The notes of the profile's enabled native mods, in list order.
std::vector<std::string> own_set_loader_notes(const std::filesystem::path& data_folder,
                                              const Profile& profile);

// The load order of a profile on a side. Fails on a library lookup of a Quol or native mod that
// fails (a malformed key) and on an error of a resolver run; everything else becomes a reason or
// a warning.
Result<LoadOrderView> profile_load_order(const std::filesystem::path& data_folder,
                                         const Profile& profile, InstallSide side);

}  // namespace quol::profile
