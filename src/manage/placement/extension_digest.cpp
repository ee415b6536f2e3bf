/*
 * Computes digests of a placed extended.mod.json that stay the same when only its switch or
 * settings values change. The file is read as JSON with comments, stripped of those top-level
 * members and hashed as canonical text; for eml a plain file hash stands in when that reading
 * fails. The relaxed digest drops one member more, so it is a different value from the strict one
 * even for the same file. Receipts that still hold a plain hash are upgraded on a copy, and the
 * caller's receipt is not touched.
 */
#include "manage/placement/extension_digest.hpp"

#include <array>
#include <string_view>

#include "manage/formats/json_write.hpp"
#include "manage/formats/jsonc.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/foundation/safe_path.hpp"

namespace quol::engine_mods {

namespace stdfs = std::filesystem;

namespace {

constexpr std::string_view kByteOrderMark = "\xEF\xBB\xBF";

// The object without the named top-level members (every copy of a repeated key goes).
json::Value without_members(json::Value value, std::initializer_list<std::string_view> keys) {
  // The value must hold an object, since the pointer is dereferenced untested; the callers check
  // this first. Only the outer level is filtered, so an `enabled` inside a nested object still
  // counts towards the digest.
  json::Object& object = *value.as_object();
  std::erase_if(object, [&](const json::Member& member) {
    for (std::string_view key : keys) {
      if (member.key == key)
        return true;
    }
    return false;
  });
  return value;
}

Result<std::string> plain_digest(const stdfs::path& file) {
  hash::FileDigest digest = QUOL_TRY(hash::sha256_file(file));
  return std::move(digest.sha256);
}

bool targets_are_default(const json::Value& object) {
  const json::Value* launcher = object.find("launcher");
  // The match is exact: a missing launcher, one that is not a string, or "eml" in lower case
  // selects the one-entry list.
  const bool eml =
      launcher != nullptr && launcher->as_string() != nullptr && *launcher->as_string() == "EML";
  static constexpr std::array<std::string_view, 2> kEml = {"client", "server"};
  static constexpr std::array<std::string_view, 1> kOther = {"client"};
  const std::span<const std::string_view> wanted =
      eml ? std::span<const std::string_view>(kEml) : std::span<const std::string_view>(kOther);
  const json::Value* targets = object.find("targets");
  const json::Array* list = targets == nullptr ? nullptr : targets->as_array();
  // Equal sizes also keep the index below within the list. Order counts: ["server", "client"] is
  // not the default.
  if (list == nullptr || list->size() != wanted.size())
    return false;
  for (std::size_t i = 0; i < wanted.size(); ++i) {
    const std::string* text = (*list)[i].as_string();
    if (text == nullptr || *text != wanted[i])
      return false;
  }
  return true;
}

}  // namespace

Result<std::optional<json::Value>> read_jsonc_file(const stdfs::path& root,
                                                   const stdfs::path& file) {
  QUOL_TRY(check_safe_path(root, file));
  auto read = util::read_utf8_text(file, kMaxJsoncFileBytes);
  if (!read) {
    // Only a missing file gives the empty result, so callers can tell it from one that cannot be
    // read.
    if (read.error().kind == host::IoKind::NotFound)
      return std::optional<json::Value>();
    return std::unexpected(util::io_error("reading", file, read.error()));
  }
  std::string_view text = *read;
  // Each pass drops three bytes, so two marks cost six. Only the view moves; `read` still owns the
  // text and must outlive it.
  while (text.starts_with(kByteOrderMark))
    text.remove_prefix(kByteOrderMark.size());
  json::Value value = QUOL_TRY(jsonc::parse_to_value(text));
  return std::optional<json::Value>(std::move(value));
}

std::string canonical_digest(const json::Value& value) {
  hash::Sha256 sha;
  sha.update(json::to_compact_text(value));
  return sha.hex();
}

Result<std::string> extension_digest(const stdfs::path& root, const stdfs::path& file,
                                     ModKind kind) {
  if (kind == ModKind::ShroudForge) {
    std::optional<json::Value> value = QUOL_TRY(read_jsonc_file(root, file));
    if (!value)
      return std::unexpected(util::invalid_argument("missing SF extension"));
    if (value->as_object() == nullptr)
      return std::unexpected(util::invalid_argument("SF extension must be an object"));
    return canonical_digest(without_members(std::move(*value), {"enabled", "settings"}));
  }
  if (kind == ModKind::Eml) {
    // Unlike the ShroudForge branch, a reader's error is not passed on: a file that does not
    // parse, or holds an array, falls through to the plain hash.
    auto value = read_jsonc_file(root, file);
    if (value && *value && (*value)->as_object() != nullptr)
      return canonical_digest(without_members(std::move(**value), {"enabled", "settings"}));
  }
  return plain_digest(file);
}

std::optional<std::string> relaxed_extension_digest(const stdfs::path& folder) {
  auto value = read_jsonc_file(folder, folder / "extended.mod.json");
  if (!value || !*value || (*value)->as_object() == nullptr)
    return std::nullopt;
  // This test must come before the stripping, which removes `targets` and moves the value away.
  if (!targets_are_default(**value))
    return std::nullopt;
  return canonical_digest(without_members(std::move(**value), {"targets", "enabled", "settings"}));
}

records::Placement refresh_placement_digests(const stdfs::path& folder,
                                             const records::Placement& receipt) {
  records::Placement copy = receipt;
  // A receipt with extension text counts as upgraded already, so a second call changes nothing.
  if (receipt.marker.kind != ModKind::Eml || receipt.extension)
    return copy;
  auto recorded = receipt.files.find("extended.mod.json");
  if (recorded == receipt.files.end())
    return copy;
  const stdfs::path file = folder / "extended.mod.json";
  auto plain = hash::sha256_file(file);
  // The recorded hash must still match the file; otherwise an edited file would enter the receipt
  // as the one Quol placed.
  if (!plain || plain->sha256 != recorded->second)
    return copy;
  auto digest = extension_digest(folder, file, ModKind::Eml);
  auto text = util::read_utf8_text(file);
  // Both results are needed before the copy is changed, so the new digest and its text are set
  // together or not at all.
  if (!digest || !text)
    return copy;
  copy.files["extended.mod.json"] = std::move(*digest);
  copy.extension = std::move(*text);
  return copy;
}

}  // namespace quol::engine_mods
