/*
 * Explains why a folder cannot be imported and finds a second package with the same id. The
 * explanation goes from the most specific finding to the least: a mod.json that cannot be read, a
 * recognised package, an unrecognised mod.json, then file extensions, and finally a general
 * sentence. The id search compares leniently read ids over the sorted neighbours of a destination
 * folder. Failed reads and listings turn into a sentence, a false or an empty result.
 */
#include "manage/engines/shroudforge_explain.hpp"

#include <algorithm>
#include <vector>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/engines/shroudforge_package.hpp"
#include "manage/foundation/util.hpp"

namespace quol::shroudforge {

namespace {

// The text `id` of a mod.json read leniently, or nothing.
std::optional<std::string> lenient_id(const std::filesystem::path& folder) {
  // Lenient reading lets a package that strict validation would refuse still take part in the id
  // comparison.
  const auto document = read_package_json(folder / "mod.json", Strictness::Lenient);
  if (!document)
    return std::nullopt;
  const jsonc::JsoncNode* id = jsonc::object_get(document->root, "id");
  if (id == nullptr || id->as_string() == nullptr)
    return std::nullopt;
  return *id->as_string();
}

}  // namespace

bool folder_has_extension(const std::filesystem::path& folder, std::string_view extension) {
  const auto entries = host::fs::list_dir(folder);
  if (!entries)
    return false;
  return std::ranges::any_of(*entries, [&](const host::fs::DirEntry& entry) {
    const std::string name = host::unicode::lossy_utf8(entry.name);
    const std::size_t dot = name.rfind('.');
    return dot != std::string::npos && dot != 0 &&
           util::eq_ignore_ascii_case(std::string_view(name).substr(dot + 1), extension);
  });
}

std::string explain_not_importable(const std::filesystem::path& folder) {
  if (is_package_file(folder / "mod.json")) {
    // This must come before `is_package`, which also answers false for an unreadable mod.json; the
    // parse error would then be lost behind the "does not describe" sentence.
    if (auto read = read_package_json(folder / "mod.json", Strictness::Lenient); !read)
      return fmt::format("unreadable mod.json: {}", read.error().message);
    if (is_package(folder)) {
      // `is_package` reads leniently and `validate_package` strictly, so a recognised package can
      // still fail here, for instance over its version or its extended.mod.json.
      const auto package = validate_package(folder);
      if (!package)
        return fmt::format("a ShroudForge mod with an unreadable mod.json or extended.mod.json: {}",
                           package.error().message);
      return fmt::format(
          "{} {} is a ShroudForge Lua mod: it runs through ShroudForge, which Quol hosts when "
          "ShroudForge is installed in the game folder",
          package->name, package->version);
    }
    return "mod.json does not describe a recognised mod package (EML needs id, name, version and "
           "src/mod.lua); helper DLLs are not imported separately";
  }
  if (folder_has_extension(folder, "lua"))
    return "has Lua files but no mod.json: not a mod package (ShroudForge mods need mod.json with "
           "id, name and version)";
  if (folder_has_extension(folder, "pak") || folder_has_extension(folder, "kfc"))
    return "game data files (.pak/.kfc): not a mod Quol can load";
  return "no supported mod manifest or identifiable mod entry point";
}

std::optional<std::filesystem::path> find_packages_with_same_id(
    const std::filesystem::path& mods_folder, const std::filesystem::path& package_folder,
    const std::filesystem::path& destination) {
  const auto id = lenient_id(package_folder);
  if (!id)
    return std::nullopt;
  const auto entries = host::fs::list_dir(mods_folder);
  if (!entries)
    return std::nullopt;
  std::error_code ignored;
  // Both sides are made absolute before `is_other_existing_dir` compares them, so a relative
  // destination can still be matched with its own entry in the listing.
  const std::filesystem::path own = std::filesystem::absolute(destination, ignored);
  std::vector<std::filesystem::path> others;
  for (const host::fs::DirEntry& entry : *entries) {
    std::filesystem::path candidate = std::filesystem::absolute(mods_folder / entry.name, ignored);
    if (util::is_other_existing_dir(own, candidate))
      others.push_back(std::move(candidate));
  }
  // Sorting makes the answer independent of the listing order when several folders share the id.
  std::ranges::stable_sort(others);
  for (const std::filesystem::path& other : others) {
    // `id` holds a value here, so a folder whose own id cannot be read yields an empty optional
    // and does not match.
    if (lenient_id(other) == id)
      return other;
  }
  return std::nullopt;
}

}  // namespace quol::shroudforge
