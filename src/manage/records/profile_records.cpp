/*
 * Picks a profile's mod list by kind, converts the two-shaped drop-in setting to and from JSON,
 * words the note on folders a removal kept, and loads a game folder's profile file. The codec
 * takes part in that load, because the field table of `ProfileFile` names it for the `dropins`
 * key. No state is kept between calls.
 */
#include "manage/records/profile_records.hpp"

#include <array>

#include <fmt/format.h>

namespace quol {

namespace {

using ModList = std::vector<ProfileMod> ProfileMods::*;

// The lists in `ModKind` order.
constexpr std::array<ModList, 14> kLists = {
    &ProfileMods::quol,     &ProfileMods::native,      &ProfileMods::plugin,
    &ProfileMods::emf,      &ProfileMods::eml,         &ProfileMods::xhl,
    &ProfileMods::shroudforge, &ProfileMods::set,      &ProfileMods::greeneye,
    &ProfileMods::flame,    &ProfileMods::shroudtopia, &ProfileMods::enshwick,
    &ProfileMods::shroudlink, &ProfileMods::ember};

}  // namespace

// The kind's numeric value indexes `kLists`, so enum and table must change together: value 3 gives
// `emf`, and 14 or more makes `at` throw `std::out_of_range`.
std::vector<ProfileMod>& ProfileMods::of(ModKind kind) {
  return this->*kLists.at(static_cast<std::size_t>(kind));
}

const std::vector<ProfileMod>& ProfileMods::of(ModKind kind) const {
  return this->*kLists.at(static_cast<std::size_t>(kind));
}

}  // namespace quol

namespace quol::json {

bool DropinsCodec::read(Reader& r, Dropins& out) {
  return read_untagged(
      r, out, "Dropins",
      [](Reader& sub, Dropins& v) {
        // Each try parses into a local and assigns only on success, so a failed try leaves `v` as
        // it was.
        bool all = false;
        if (!Codec<bool>::read(sub, all))
          return false;
        v = all;
        return true;
      },
      [](Reader& sub, Dropins& v) {
        std::vector<ModKind> kinds;
        if (!Codec<std::vector<ModKind>>::read(sub, kinds))
          return false;
        // An empty array is kept as an empty list, which does not compare equal to `false`.
        v = std::move(kinds);
        return true;
      });
}

void DropinsCodec::write(Writer& w, const Dropins& value) {
  if (const bool* all = std::get_if<bool>(&value)) {
    w.boolean(*all);
  } else {
    Codec<std::vector<ModKind>>::write(w, std::get<std::vector<ModKind>>(value));
  }
}

}  // namespace quol::json

namespace quol::engine_mods {

std::optional<std::string> kept_folders_note(const RemovalOutcome& outcome) {
  if (outcome.retained.empty())
    return std::nullopt;
  std::vector<std::string> entries;
  entries.reserve(outcome.retained.size());
  for (const RetainedPlacement& entry : outcome.retained)
    entries.push_back(fmt::format("{} ({})", util::path_display(entry.path), entry.reason));
  return fmt::format(
      "Kept mod folders to preserve player files: {}. These mods may still run through Quol or "
      "another loader; review or move these folders with the game closed.",
      fmt::join(entries, "; "));
}

}  // namespace quol::engine_mods

namespace quol::profile {

Result<std::optional<ProfileFile>> read_profile_file(const std::filesystem::path& game_folder) {
  std::optional<ProfileFile> file = QUOL_TRY(util::read_json<ProfileFile>(game_folder / "quol/profile.json"));
  // Checked only after the whole file has parsed, so a format 2 file that breaks the record's
  // rules fails with the parse error instead of Unsupported.
  if (file && file->format > 1) {
    return std::unexpected(Error(
        ErrorCode::Unsupported,
        fmt::format("quol/profile.json format {} (this Quol reads format 1)", file->format)));
  }
  return file;
}

}  // namespace quol::profile
