// The import record written beside each library item (`<item>.json`): what the item is, where it
// came from and when it was imported. Written by the library import, read by the library
// listing and lookup, profiles, placement, the mod inventory and the support report.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>

#include "manage/formats/json_record.hpp"
#include "manage/records/enums.hpp"

namespace quol::records {

// Where a library item came from: the kind of source ("folder", "zip", "modpack", ...) and the
// path it was offered as, for display.
struct ImportSource {
  std::string type;
  std::string from;

  bool operator==(const ImportSource&) const = default;
};

struct ImportRecord {
  std::uint32_t format = 1;
  ModKind kind = ModKind::Quol;
  std::string id;
  std::string version;
  std::string hash;
  std::string imported;  // RFC 3339 UTC time text
  std::optional<ImportSource> source;
  std::uint64_t size = 0;
  std::optional<std::string> name;
  std::optional<Side> side;
  std::optional<Clients> clients;
  std::optional<std::string> file;
  std::optional<std::string> manifest_id;
  std::optional<std::string> game_folder;

  bool operator==(const ImportRecord&) const = default;
};

}  // namespace quol::records

namespace quol::json {

template <>
struct RecordOf<records::ImportSource> {
  static constexpr std::string_view name = "ImportSource";
  static constexpr auto fields = std::tuple{
      required("type", &records::ImportSource::type),
      required("from", &records::ImportSource::from),
  };
};

template <>
struct RecordOf<records::ImportRecord> {
  using R = records::ImportRecord;
  static constexpr std::string_view name = "ImportRecord";
  static constexpr auto fields = std::tuple{
      required("format", &R::format),
      required("kind", &R::kind),
      required("id", &R::id),
      required("version", &R::version),
      required("hash", &R::hash),
      required("imported", &R::imported),
      optional("source", &R::source),
      required("size", &R::size),
      optional("name", &R::name),
      optional("side", &R::side),
      optional("clients", &R::clients),
      optional("file", &R::file),
      optional("manifestId", &R::manifest_id),
      optional("gameFolder", &R::game_folder),
  };
};

}  // namespace quol::json
