/*
 * Decides whether an entry name may become a path below a target folder and whether a manifest is
 * well formed. A name is tested as a whole first, then component by component, and the first fault
 * becomes the error's reason. The manifest check runs the same name test on its file paths, but
 * gathers the breaches it finds and reports them together. Code that searches the manifest's files
 * by binary search relies on the path order enforced here.
 */
#include "manage/bundle/rules.hpp"

#include <algorithm>
#include <memory>

#include <fmt/format.h>

#include "host/unicode.hpp"
#include "manage/foundation/util.hpp"
#include "manage/formats/json_value.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/foundation/shown_text.hpp"

namespace quol::bundle {

namespace {

// The first reason the name fails, or nullptr.
const char* entry_name_fault(std::string_view name) {
  if (name.empty())
    return "empty";
  if (name.front() == '/')
    return "absolute";
  if (name.find('\\') != std::string_view::npos)
    return "backslash";
  for (char c : name) {
    // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be negative there and
    // wrongly count as a control character.
    if (static_cast<unsigned char>(c) < 0x20 || c == ':') {
      return "drive letter, stream name or control character";
    }
  }
  std::size_t start = 0;
  for (;;) {
    const std::size_t slash = name.find('/', start);
    const std::string_view part = name.substr(
        start, slash == std::string_view::npos ? std::string_view::npos : slash - start);
    // Two slashes in a row or a trailing one give an empty part: for "a/" the next start equals
    // the length, and substr returns empty text there. Folder entries must therefore lose their
    // final slash before they are checked.
    if (part.empty() || part == "." || part == "..")
      return "empty, . or .. component";
    if (part.back() == '.' || part.back() == ' ') {
      return "a name ending in a dot or a space (Windows would turn it into another name)";
    }
    if (slash == std::string_view::npos)
      return nullptr;
    start = slash + 1;
  }
}

}  // namespace

Result<std::string> check_entry_name(std::string_view name) {
  if (const char* reason = entry_name_fault(name)) {
    return std::unexpected(
        util::error_new(ErrorCode::Refused,
                        fmt::format("unsafe path {} in the bundle: {}", util::quoted(name), reason)));
  }
  return std::string(name);
}

Result<void> check_manifest_rules(const RuntimeManifest& manifest) {
  // A path or name the manifest gives is shown with its control characters replaced: the error
  // is printed as one line, where a line feed in a name would start a line of its own.
  using util::without_control_characters;
  // Another format may give the fields other meanings, so the remaining rules are not applied to
  // it.
  if (manifest.format != 1) {
    return std::unexpected(util::error_new(
        ErrorCode::Unsupported,
        fmt::format("quol-runtime.json format {} (this Quol reads format 1)", manifest.format)));
  }
  std::vector<std::string> breaches;
  const RuntimeFile* previous = nullptr;
  for (const RuntimeFile& file : manifest.files) {
    if (auto name = check_entry_name(file.path); !name)
      breaches.push_back(name.error().message);
    if (!manifest.components.contains(file.component)) {
      breaches.push_back(fmt::format("{}: unknown component {}",
                                     without_control_characters(file.path),
                                     without_control_characters(file.component)));
    }
    if (file.sha256.size() != 64 || !hash::is_lower_hex(file.sha256))
      breaches.push_back(fmt::format("{}: bad sha256", without_control_characters(file.path)));
    // The strict comparison catches disorder and duplicates alike. Each file is compared with its
    // direct neighbour only: the paths a, c, b, d give one breach, for b.
    if (previous != nullptr && !(previous->path < file.path)) {
      breaches.push_back(fmt::format("{}: files are not sorted or not unique",
                                     without_control_characters(file.path)));
    }
    // The bundle stores its manifest under this name, so a runtime file there would claim the same
    // entry.
    if (file.path == "quol-runtime.json") {
      breaches.emplace_back("quol-runtime.json cannot be a runtime file");
    }
    previous = &file;
  }
  for (const auto& [name, component] : manifest.components) {
    for (const std::string& required : component.requires_) {
      if (!manifest.components.contains(required)) {
        breaches.push_back(fmt::format("component {} requires unknown component {}",
                                       without_control_characters(name),
                                       without_control_characters(required)));
      }
    }
    if (component.sides.empty())
      breaches.push_back(
          fmt::format("component {} has no sides", without_control_characters(name)));
  }
  if (breaches.empty())
    return {};

  std::string joined;
  json::Array detail;
  for (const std::string& breach : breaches) {
    if (!joined.empty())
      joined += "; ";
    joined += breach;
    // The detail keeps the breaches apart, as a path may itself contain the separator used in the
    // joined message.
    detail.emplace_back(breach);
  }
  Error error = util::error_new(
      ErrorCode::Schema, fmt::format("quol-runtime.json breaks the format's rules: {}", joined));
  error.detail = std::make_shared<const json::Value>(std::move(detail));
  return std::unexpected(std::move(error));
}

}  // namespace quol::bundle
