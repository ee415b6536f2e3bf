/*
 * Carries out the profile commands by calling the profile store and the library, then prints the
 * outcome. Each handler resolves the data folder first, and a step that fails inside QUOL_TRY
 * returns its error before the later steps run. Adding works on a Profile held in memory: the
 * references edit its lists one after another, and a single save writes the result. Showing prints
 * what the stored profile holds, then what the load order computed from it for one side says.
 */
#include "quolctl/commands/profile.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "host/unicode.hpp"
#include "manage/foundation/shown_text.hpp"
#include "manage/foundation/util.hpp"
#include "manage/library/items.hpp"
#include "manage/mods/kinds.hpp"
#include "manage/profiles/load_order.hpp"
#include "manage/profiles/store.hpp"
#include "manage/records/data_folder.hpp"
#include "quolctl/commands/library.hpp"

namespace quol::cli::profile_cmd {

namespace stdfs = std::filesystem;

namespace {

// Resolves one `kind:id[@version]` reference against the library into the profile's lists: the
// entry replaces any of the same id and stands last in its kind's list.
Result<void> add_reference(const stdfs::path& data_folder, Profile& profile,
                           std::string_view reference, AddAs as) {
  // The first colon ends the kind, so a later one stays in the rest: "quol:a:b@1" gives the kind
  // "quol", the id "a:b" and the version "1".
  const std::size_t colon = reference.find(':');
  if (colon == std::string_view::npos) {
    return std::unexpected(util::invalid_argument(
        fmt::format("{}: use kind:id[@version]", util::quoted(reference))));
  }
  const ModKind kind = QUOL_TRY(library_cmd::parse_mod_kind(reference.substr(0, colon)));
  std::string_view id = reference.substr(colon + 1);
  std::optional<std::string_view> version;
  if (const std::size_t at = id.find('@'); at != std::string_view::npos) {
    version = id.substr(at + 1);
    id = id.substr(0, at);
  }
  // Only mods of the named kind are listed, so an id stored under another kind is not found. `mod`
  // and `chosen` point into this vector, which has to stay alive and unchanged until the entry is
  // built.
  const std::vector<library::LibraryMod> listed = library::list_library(data_folder, kind);
  auto mod = std::ranges::find(listed, id, &library::LibraryMod::id);
  if (mod == listed.end() || mod->versions.empty()) {
    return std::unexpected(util::error_new(
        ErrorCode::NotFound, fmt::format("{} {} is not in the library (quolctl library import)",
                                         manifest::mod_kind_name(kind), id)));
  }
  // The library lists versions newest first, so the first one is the default. The emptiness check
  // above is what makes this iterator valid to read.
  auto chosen = mod->versions.begin();
  if (version) {
    // The version has to equal the stored text: "1.2" does not find "1.2.0".
    chosen = std::ranges::find(mod->versions, *version, &library::LibraryVersion::version);
    if (chosen == mod->versions.end()) {
      return std::unexpected(
          util::error_new(ErrorCode::NotFound, fmt::format("{}: no version {}", id, *version)));
    }
  }
  std::vector<ProfileMod>& list = profile.mods.of(kind);
  // Erasing before appending keeps one entry per id within the kind and moves a mod that is added
  // again to the end: a, b with a added becomes b, a. Entries of other kinds stay, even with the
  // same id.
  std::erase_if(list, [&](const ProfileMod& entry) { return entry.id == id; });
  // The entry records the hash beside the version. A replaced entry keeps nothing of its old
  // state, so adding a disabled mod again as Enabled switches it on.
  list.push_back(
      ProfileMod{std::string(id), chosen->version, chosen->hash, as == AddAs::Enabled});
  return {};
}

// The capitalised display form of a native phase.
std::string_view phase_display(NativePhase phase) {
  switch (phase) {
    case NativePhase::DllMain:
      return "Dllmain";
    case NativePhase::Early:
      return "Early";
    case NativePhase::Boot:
      return "Boot";
    case NativePhase::World:
      return "World";
  }
  // Reached only by a value outside the cases above; it is shown as the early phase.
  return "Early";
}

}  // namespace

HandlerResult create(Output& output, const std::string& name,
                     const std::optional<std::string>& copy_from) {
  const stdfs::path data_folder = QUOL_TRY(paths::resolve_data_folder());
  const Profile profile = QUOL_TRY(profile::create_profile(data_folder, name, copy_from));
  // The id comes from the profile the store returned, and the folder is built from that id, not
  // from the name given.
  print(output, "profile {} ({}) in {}\n", profile.id, profile.name,
        util::path_display(paths::profile_dir(data_folder, profile.id)));
  return 0;
}

HandlerResult add_mod(Output& output, const std::string& profile_id,
                      const std::vector<std::string>& mods, AddAs as) {
  const stdfs::path data_folder = QUOL_TRY(paths::resolve_data_folder());
  // Held from the load to the save: another run's add waits, then loads what this one saved.
  const profile::ProfileLock lock = QUOL_TRY(profile::lock_profile(data_folder, profile_id));
  Profile profile = QUOL_TRY(profile::load_profile(data_folder, profile_id));
  // References apply in the order given, so a later one wins over an earlier one with the same
  // kind and id. With no references the save below still runs.
  for (const std::string& reference : mods)
    QUOL_TRY(add_reference(data_folder, profile, reference, as));
  const Profile saved = QUOL_TRY(profile::save_profile(data_folder, profile));
  // Generation and fingerprint are taken from the profile the save returned, not from the copy
  // edited here.
  print(output, "profile {} saved (generation {}, fingerprint {})\n", saved.id, saved.generation,
        profile::profile_fingerprint(saved));
  return 0;
}

HandlerResult show(Output& output, const std::string& profile_id, const std::string& side_text) {
  using host::unicode::pad_right;
  // The profile's texts come from its file and the Library's records: each is shown on its
  // line, a line feed or an escape sequence in it replaced.
  const stdfs::path data_folder = QUOL_TRY(paths::resolve_data_folder());
  const Profile profile = QUOL_TRY(profile::load_profile(data_folder, profile_id));
  const InstallSide side = side_text == "server" ? InstallSide::Server : InstallSide::Client;
  print(output, "profile {} ({}), generation {}, updated {}\n",
        util::without_control_characters(profile.id),
        util::without_control_characters(profile.name), profile.generation,
        util::without_control_characters(profile.updated));
  for (ModKind kind : manifest::kAllModKinds) {
    for (const ProfileMod& mod : profile.mods.of(kind)) {
      // Control characters are replaced before padding, so the column widths are measured on the
      // text that is shown.
      print(output, "  {} {} {} {}{}\n", pad_right(manifest::mod_kind_name(kind), 7),
            pad_right(util::without_control_characters(mod.id), 24),
            pad_right(util::without_control_characters(mod.version), 10),
            util::without_control_characters(mod.hash), mod.enabled ? "" : "  (disabled)");
    }
  }
  const profile::LoadOrderView view =
      QUOL_TRY(profile::profile_load_order(data_folder, profile, side));
  // The names are joined first and cleaned as one text, which covers each of them in a single
  // pass.
  print(output, "load order ({}): {}\n", side == InstallSide::Server ? "server" : "client",
        util::without_control_characters(fmt::format("{}", fmt::join(view.order, ", "))));
  for (const resolver::ModOutcome& outcome : view.outcomes) {
    print(output, "  not loaded {} ({}): {}\n", util::without_control_characters(outcome.name),
          resolver::status_name(outcome.status), util::without_control_characters(outcome.reason));
  }
  for (const profile::NativeLine& line : view.natives) {
    print(output, "  native {} {} {}{}\n", util::without_control_characters(line.id),
          util::without_control_characters(line.version), phase_display(line.phase),
          line.detail ? ": " + util::without_control_characters(*line.detail) : std::string());
  }
  for (const std::string& warning : view.warnings)
    print(output, "  warning: {}\n", util::without_control_characters(warning));
  return 0;
}

}  // namespace quol::cli::profile_cmd
