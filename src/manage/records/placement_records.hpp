// The records that prove a mod folder placed into another loader's folder is ours: `Marker`, the
// ownership marker written as `.quol-library.json` into every placed folder and repeated in its
// receipt, and `Placement`, one receipt of a placed folder; a game folder's receipts form one
// `PlacementList` (the bare JSON array of `quol/state/library-placements.json`).
//
// Declared once for the record layer: undeclared keys are skipped, a declared key given twice, a
// missing required key or a value of the wrong type refuses the whole document; the positional
// array form of a record is read too. `game_folder` is the one snake_case key; a receipt's
// `extensionBeforeCarry`, written last and only when set, is unknown to older readers, which skip
// it.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "manage/formats/json_record.hpp"
#include "manage/records/enums.hpp"

namespace quol::records {

// The ownership marker of a placed folder; writers always put format 1.
struct Marker {
  std::uint32_t format = 1;
  ModKind kind = ModKind::Quol;
  std::string id;
  std::string version;
  std::string hash;
  bool operator==(const Marker&) const = default;
};

// The receipt of one placed mod folder.
struct Placement {
  std::filesystem::path path;  // the placed folder, as placement built it
  Marker marker;
  // Relative path ("/" separators) to the file's SHA-256 (64 lowercase hex digits); a folder as
  // its path and "/" with the empty text. Kept, and so written, in byte order of the keys.
  std::map<std::string, std::string> files;
  std::optional<std::string> extension;  // the placed extended.mod.json's whole text
  bool game_folder = false;  // placed into <game>/mods under a name taken from the library
  // When setting values of an older copy were carried into this one: the copy's extended.mod.json
  // as it was before they went in (the Library's text with the switch set). The carried values
  // are the player's, which a removal must not take for Quol's.
  std::optional<std::string> extension_before_carry;
  bool operator==(const Placement&) const = default;
};

// A game folder's receipts, in the order they were recorded.
using PlacementList = std::vector<Placement>;

// Whether two markers are equal: format and kind as values, id, version and hash byte for byte.
bool marker_eq(const Marker& a, const Marker& b);

}  // namespace quol::records

namespace quol::json {

template <>
struct RecordOf<records::Marker> {
  using R = records::Marker;
  static constexpr std::string_view name = "Marker";
  static constexpr auto fields = std::tuple{
      required("format", &R::format),   required("kind", &R::kind), required("id", &R::id),
      required("version", &R::version), required("hash", &R::hash),
  };
};

template <>
struct RecordOf<records::Placement> {
  using R = records::Placement;
  static constexpr std::string_view name = "Placement";
  static constexpr auto fields = std::tuple{
      required("path", &R::path),
      required("marker", &R::marker),
      required("files", &R::files),
      optional("extension", &R::extension),
      defaulted("game_folder", &R::game_folder, Write::OmitWhenFalse),
      optional("extensionBeforeCarry", &R::extension_before_carry),
  };
};

}  // namespace quol::json
