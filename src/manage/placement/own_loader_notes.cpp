/*
 * Builds the texts that say which loader other than Quol's own runs each mod kind and what that
 * means for the profile's enabled mods. `own_loader_notes` goes through the kinds, splits the
 * enabled ids by whether a folder with a matching marker lies in the run folder, and for EML mods
 * under ShroudForge asks about each copy found. `note_text` then turns the filled note into one
 * text, so the lists must be complete before it is called. No state outlives a call: markers and
 * folders are read from disk each time.
 */
#include "manage/placement/own_loader_notes.hpp"

#include <algorithm>

#include <fmt/format.h>

#include "manage/engines/shroudforge_switch.hpp"
#include "manage/foundation/util.hpp"
#include "manage/game/game_install.hpp"
#include "manage/mods/kinds.hpp"
#include "manage/placement/receipts.hpp"
#include "manage/placement/run_folders.hpp"

namespace quol::engine_mods {

namespace stdfs = std::filesystem;
namespace fs = host::fs;

namespace {

// A folder without a readable marker is no match, and the folder's own name plays no part here.
bool marker_names(const stdfs::path& folder, ModKind kind, std::string_view id) {
  const auto marker = read_marker(folder);
  return marker && marker->kind == kind && marker->id == id;
}

// What ShroudForge makes of the EML copies it runs.
struct ShroudForgeVerdicts {
  // Each id lands in at most one of the three lists, in the order of `copied`; a mod that
  // ShroudForge runs is in none.
  std::vector<std::string> off;
  std::vector<std::string> other_side;
  std::vector<std::string> unreadable;
  // Only one message is kept because the note quotes a single reason; further refused packages
  // show up by id alone.
  std::string first_refusal;  // "{id}: {message}" of the first refused package
};

ShroudForgeVerdicts shroudforge_verdicts(const stdfs::path& run_folder,
                                         std::span<const std::string> copied,
                                         shroudforge::Side side) {
  ShroudForgeVerdicts verdicts;
  for (const std::string& id : copied) {
    const auto copy = find_placed_copy(run_folder, ModKind::Eml, id);
    // `partition_items` found this copy a moment earlier, but the folder is read again here, so a
    // copy that has gone since is left out of every list.
    if (!copy)
      continue;
    const auto reason = shroudforge::why_package_off(*copy, side);
    if (!reason)
      continue;
    switch (reason->reason) {
      case shroudforge::PackageOffReason::Case::SwitchedOff:
        verdicts.off.push_back(id);
        break;
      case shroudforge::PackageOffReason::Case::OtherSideOnly:
        verdicts.other_side.push_back(id);
        break;
      case shroudforge::PackageOffReason::Case::Refused:
        // The empty list marks the first refused package, so this test has to come before the
        // `push_back` below; the other way round, `first_refusal` would stay empty.
        if (verdicts.unreadable.empty())
          verdicts.first_refusal = fmt::format("{}: {}", id, reason->text);
        verdicts.unreadable.push_back(id);
        break;
    }
  }
  return verdicts;
}

// Brings the folder to exactly one trailing slash: "mods", "mods/" and "mods//" all become
// "mods/".
std::string folder_text(const OwnLoader& loader) {
  std::string_view folder = loader.folder;
  while (folder.ends_with('/'))
    folder.remove_suffix(1);
  return fmt::format("{}/", folder);
}

// Joins up to three parts: who runs the kind, how the enabled mods stand, and ShroudForge's
// exceptions. Each later part brings its own leading "; " or ". ", and no part ends in a full
// stop, so a new part must keep to that or the punctuation doubles.
std::string note_text(const OwnLoaderNote& note, bool server, const std::string& first_refusal) {
  const OwnLoader& loader = note.loader;
  const std::string host = run_folder_host_label(loader);
  const std::string_view kind = mod_kind_label(loader.kind);
  const std::string folder = folder_text(loader);
  std::string text;
  // Tested before the installed cases, because an EML loader with the ShroudForge engine would
  // otherwise match the next branch and be described as installed.
  if (loader.via == Via::HostedShroudForge) {
    text = fmt::format(
        "Quol hosts ShroudForge for this profile's ShroudForge mods: ShroudForge then runs the {} "
        "mods in {}",
        kind, folder);
  } else if (loader.kind == ModKind::Eml && loader.engine == Engine::ShroudForge) {
    text = fmt::format("{} ({}) is installed: it carries EML and runs the {} mods in {}", host,
                       loader.file, kind, folder);
  } else {
    text = fmt::format("{} ({}) is installed: it runs the {} mods in {}", host, loader.file, kind,
                       folder);
  }

  const std::uint32_t n = note.enabled;
  const std::size_t m = note.not_copied.size();
  // The order of these cases matters. Without this one first, a profile with nothing enabled would
  // have m == 0 and read as "copied this profile's 0 mod(s)". The plugin case comes before the
  // look at m because such copies are made at the start, so missing ones are no problem yet. For a
  // placed loader with n = 5 and m = 2 the text says "2 of this profile's 5".
  if (n == 0) {
    text += fmt::format("; this profile has no enabled {} mods", kind);
  } else if (loader.delivery == Delivery::Plugin) {
    text += fmt::format("; Quol's plugin copies this profile's {} {} mod(s) there before it starts",
                        n, kind);
  } else if (m == 0) {
    text += fmt::format("; Quol copied this profile's {} {} mod(s) into {} for it", n, kind, folder);
  } else if (loader.delivery == Delivery::Placed) {
    text += fmt::format(
        "; {} of this profile's {} {} mod(s) are not in {} and do not load while it runs ({}). "
        "Activate the profile again to copy them",
        m, n, kind, folder, join_names_short(note.not_copied));
  } else {
    text += fmt::format(
        "; it cannot read Quol's Library, so this profile's {} {} mod(s) do not load while it runs "
        "({}). Remove {} to let Quol run them",
        n, kind, join_names_short(note.not_copied), loader.file);
  }

  // The three lists below hold only ids that have a copy, so their counts never overlap with the
  // `not_copied` count above.
  if (!note.off.empty()) {
    text += fmt::format(
        ". ShroudForge has {} of them switched off in ShroudForge's settings and does not run them "
        "({}): activate the profile again to switch them on",
        note.off.size(), join_names_short(note.off));
  }
  // The words are swapped against `server`: on a server the mods left out are those that target
  // the client.
  if (!note.other_side.empty()) {
    text += fmt::format(
        ". {} of them target the {} only, so ShroudForge does not run them {} ({}); nothing needs "
        "doing",
        note.other_side.size(), server ? "client" : "server",
        server ? "on this server" : "in this game", join_names_short(note.other_side));
  }
  if (!note.unreadable.empty()) {
    // `first_refusal` already begins with the id of the first package, so a single one needs no
    // list of names; with two or more, the names come first and the quoted reason after them.
    const std::string lead = note.unreadable.size() == 1
                                 ? std::string()
                                 : fmt::format("{}; ", join_names_short(note.unreadable));
    text += fmt::format(
        ". ShroudForge cannot read {} of them, so it does not run them and no switch changes that "
        "({}{}): a version of the mod whose files ShroudForge reads does, or a profile without "
        "ShroudForge mods (Quol then runs them itself)",
        note.unreadable.size(), lead, first_refusal);
  }
  return text;
}

}  // namespace

std::vector<OwnLoaderNote> own_loader_notes(const stdfs::path& game,
                                            std::span<const OwnLoader> plan,
                                            const ProfileModList* mods) {
  std::vector<OwnLoaderNote> notes;
  const auto game_kind = game::detect_game_kind(game);
  // A game folder whose kind is not detected is treated as a client.
  const bool server = game_kind && game_kind->kind == GameKind::Server;
  for (ModKind kind : manifest::kAllModKinds) {
    // Only the first run folder of the kind counts: a copy lying in a later one of the plan is
    // reported as not copied.
    const auto first = std::ranges::find(plan, kind, &OwnLoader::kind);
    if (first == plan.end())
      continue;
    const stdfs::path run_folder = run_folder_path(game, *first);

    std::vector<std::string> enabled;
    if (mods != nullptr) {
      for (const ProfileModEntry& entry : mods->entries) {
        if (entry.kind == kind && entry.enabled)
          enabled.push_back(entry.id);
      }
    }
    OwnLoaderNote note;
    note.loader = *first;
    note.enabled = static_cast<std::uint32_t>(enabled.size());
    // Every enabled id goes into exactly one of the two lists, so their sizes add up to
    // `note.enabled`.
    std::tie(note.copied, note.not_copied) = partition_items(enabled, run_folder, kind);

    std::string first_refusal;
    // For other engines the three lists stay empty, and `note_text` then writes nothing about
    // ShroudForge's exceptions.
    if (kind == ModKind::Eml && first->engine == Engine::ShroudForge) {
      ShroudForgeVerdicts verdicts =
          shroudforge_verdicts(run_folder, note.copied,
                               server ? shroudforge::Side::Server : shroudforge::Side::Client);
      note.off = std::move(verdicts.off);
      note.other_side = std::move(verdicts.other_side);
      note.unreadable = std::move(verdicts.unreadable);
      first_refusal = std::move(verdicts.first_refusal);
    }
    note.text = note_text(note, server, first_refusal);
    notes.push_back(std::move(note));
  }
  return notes;
}

std::optional<stdfs::path> find_placed_copy(const stdfs::path& folder, ModKind kind,
                                            std::string_view id) {
  // The folder named after the id is tried first, so it wins over another folder with the same
  // marker, and the listing is read only when this fails.
  const stdfs::path named = folder / std::string(id);
  if (marker_names(named, kind, id))
    return named;
  const auto entries = fs::list_dir(folder);
  if (!entries)
    return std::nullopt;
  return find_marked_folder(folder, *entries, kind, id);
}

std::optional<stdfs::path> find_marked_folder(const stdfs::path& folder,
                                              std::span<const fs::DirEntry> entries, ModKind kind,
                                              std::string_view id) {
  for (const fs::DirEntry& entry : entries) {
    const stdfs::path path = folder / entry.name;
    // The folder test comes first, so no marker is looked for under a plain file.
    if (util::is_folder(path) && marker_names(path, kind, id))
      return path;
  }
  return std::nullopt;
}

// An id without a folder of its own name costs a listing and a marker read for each subfolder
// until one fits.
std::pair<std::vector<std::string>, std::vector<std::string>> partition_items(
    std::span<const std::string> ids, const stdfs::path& folder, ModKind kind) {
  std::pair<std::vector<std::string>, std::vector<std::string>> lists;
  for (const std::string& id : ids) {
    if (find_placed_copy(folder, kind, id))
      lists.first.push_back(id);
    else
      lists.second.push_back(id);
  }
  return lists;
}

}  // namespace quol::engine_mods
