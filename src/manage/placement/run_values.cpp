/*
 * Flattens the two forms of a profile, the stored one and the one written into a game folder, into
 * the same list, so that later steps need not know which they were given. The other functions word
 * notes and errors. The place of files that could not be moved back travels inside an error's
 * detail: one helper writes it there, another reads it, and the last two turn it into text for a
 * message.
 */
#include "manage/placement/run_values.hpp"

#include <memory>

#include <fmt/format.h>

#include "manage/engines/dropins.hpp"
#include "manage/formats/json_write.hpp"
#include "manage/mods/kinds.hpp"

namespace quol::engine_mods {

namespace {

// The setting is either one bool that answers for every kind or a list of the kinds to keep; an
// empty list keeps none.
bool dropins_keep_shroudforge(const Dropins& dropins) {
  if (const bool* all = std::get_if<bool>(&dropins))
    return *all;
  for (ModKind kind : std::get<std::vector<ModKind>>(dropins)) {
    if (kind == ModKind::ShroudForge)
      return true;
  }
  return false;
}

// Some entry types have an optional id. A missing one becomes the empty string, so the mod still
// appears in the list.
template <typename Entry>
std::string entry_id(const Entry& entry) {
  if constexpr (std::is_same_v<decltype(entry.id), std::optional<std::string>>) {
    return entry.id.value_or(std::string());
  } else {
    return entry.id;
  }
}

}  // namespace

ProfileModList collect_profile_mods(const Profile& profile) {
  ProfileModList list;
  for (ModKind kind : manifest::kAllModKinds) {
    for (const ProfileMod& mod : profile.mods.of(kind))
      list.entries.push_back({mod.id, kind, mod.enabled});
  }
  list.shroudforge_dropins = dropins_keep_shroudforge(engines::dropins_value(profile));
  return list;
}

ProfileModList collect_profile_file_mods(const ProfileFile& file) {
  ProfileModList list;
  const ProfileFileMods& mods = file.mods;
  // Generic because the lists of the kinds differ in entry type. The calls below fix the order of
  // the result, and a kind without a call would be missing from it.
  auto add = [&](ModKind kind, const auto& entries) {
    for (const auto& entry : entries)
      list.entries.push_back({entry_id(entry), kind, entry.enabled});
  };
  add(ModKind::Quol, mods.quol);
  add(ModKind::Native, mods.native);
  add(ModKind::Plugin, mods.plugin);
  add(ModKind::Emf, mods.emf);
  add(ModKind::Eml, mods.eml);
  add(ModKind::Xhl, mods.xhl);
  add(ModKind::ShroudForge, mods.shroudforge);
  add(ModKind::Set, mods.set);
  add(ModKind::GreenEye, mods.greeneye);
  add(ModKind::Flame, mods.flame);
  add(ModKind::Shroudtopia, mods.shroudtopia);
  add(ModKind::Enshwick, mods.enshwick);
  add(ModKind::ShroudLink, mods.shroudlink);
  add(ModKind::Ember, mods.ember);
  list.shroudforge_dropins = dropins_keep_shroudforge(file.dropins);
  return list;
}

std::string mod_label(ModKind kind, std::string_view id) {
  return fmt::format("{}:{}", json::enum_name(kind), id);
}

void record_retained(PlacementOutcome& outcome, const std::filesystem::path& folder,
                     std::string_view reason, bool off) {
  // The folder is stored in its own field, so a reason that begins with it would name it twice.
  outcome.retained.push_back({folder, strip_path_prefix(folder, reason), true, off});
}

// For "/g/mods/a" the note "/g/mods/a: in use" becomes "in use". A note on "/g/mods/ab" stays
// whole, because the prefix includes the colon and the space.
std::string strip_path_prefix(const std::filesystem::path& path, std::string_view note) {
  const std::string prefix = fmt::format("{}: ", util::path_display(path));
  if (note.starts_with(prefix))
    return std::string(note.substr(prefix.size()));
  return std::string(note);
}

// Five names a to e give "a, b, c and 2 more"; three are listed in full, and none give an empty
// text.
std::string join_names_short(std::span<const std::string> names) {
  std::string joined;
  const std::size_t shown = std::min<std::size_t>(names.size(), 3);
  for (std::size_t i = 0; i < shown; ++i) {
    if (i > 0)
      joined += ", ";
    joined += names[i];
  }
  if (names.size() > 3)
    joined = fmt::format("{} and {} more", joined, names.size() - 3);
  return joined;
}

// The key must stay the one `recovery_path_of` looks up. Any detail the error had before is lost.
Error note_recovery_path(const std::filesystem::path& work_folder, Error error) {
  json::Value detail = json::Object{};
  detail.set("recovery", util::path_display(work_folder));
  error.detail = std::make_shared<const json::Value>(std::move(detail));
  return error;
}

// A "recovery" member that is not a string counts as none.
std::optional<std::string> recovery_path_of(const Error& error) {
  if (!error.detail)
    return std::nullopt;
  const json::Value* recovery = error.detail->find("recovery");
  if (recovery == nullptr || recovery->as_string() == nullptr)
    return std::nullopt;
  return *recovery->as_string();
}

// Starts with "; " so that it can be appended to a finished message as it is.
std::string recovery_words(const Error& error) {
  if (const auto recovery = recovery_path_of(error))
    return fmt::format("; the files that could not be moved back are in {}", *recovery);
  return {};
}

std::string message_naming_recovery(const Error& error) {
  return error.message + recovery_words(error);
}

Result<std::string> to_pretty_json(const json::Value& value) {
  return json::to_pretty_text(value);
}

}  // namespace quol::engine_mods
