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

namespace quol::profile {

Result<std::optional<ProfileFile>> read_profile_file(const std::filesystem::path& game_folder) {
  std::optional<ProfileFile> file = QUOL_TRY(util::read_json<ProfileFile>(game_folder / "quol/profile.json"));
  if (file && file->format > 1) {
    return std::unexpected(Error(
        ErrorCode::Unsupported,
        fmt::format("quol/profile.json format {} (this Quol reads format 1)", file->format)));
  }
  return file;
}

}  // namespace quol::profile
