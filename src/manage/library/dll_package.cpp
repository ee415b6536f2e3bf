/*
 * Answers questions about a DLL mod's folder from directory listings: which settings folders go
 * with the DLL, and which id and name the mod gets. Both answers go through the same two helpers:
 * one finds the "mods" sub-folders, the other lists their entries, filters them with a predicate
 * and sorts what is left. A folder that cannot be listed simply adds nothing, so callers see no
 * errors. The slot search keeps its position in the caller's span, not here.
 */
#include "manage/library/dll_package.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "host/fs.hpp"
#include "host/mapped_file.hpp"
#include "host/unicode.hpp"
#include "manage/engines/mod_dll.hpp"
#include "manage/foundation/util.hpp"
#include "manage/library/dll_class.hpp"
#include "manage/library/companions.hpp"
#include "manage/library/names.hpp"

namespace quol::library {

namespace fs = host::fs;
namespace stdfs = std::filesystem;

namespace {

// The folder's sub-folders named "mods" in any ASCII case. With `Links::follow` a link to a
// folder counts; otherwise only a folder that is no link.
enum class Links { follow, refuse };
std::vector<stdfs::path> mods_subfolders(const stdfs::path& folder, Links links) {
  std::vector<stdfs::path> out;
  auto entries = fs::list_dir(folder);
  if (!entries)
    return out;
  for (const fs::DirEntry& entry : *entries) {
    // The lossy text serves the comparison only; the path below is built from the entry's own
    // name, so a name that is not valid UTF-8 still leads to its file.
    if (!util::eq_ignore_ascii_case(host::unicode::lossy_utf8(entry.name), "mods"))
      continue;
    const stdfs::path path = folder / entry.name;
    if (links == Links::refuse) {
      // lstat reports a link as a link, so a linked "mods" folder fails the Directory test here.
      const auto own = fs::lstat(path);
      if (!own || own->type != fs::FileType::Directory)
        continue;
    } else if (!util::is_folder(path)) {
      continue;
    }
    out.push_back(path);
  }
  return out;
}

// The entries of every folder in `folders` that pass `keep`, sorted by path.
template <typename Keep>
std::vector<stdfs::path> entries_passing(const std::vector<stdfs::path>& folders, Keep keep) {
  std::vector<stdfs::path> out;
  for (const stdfs::path& folder : folders) {
    auto entries = fs::list_dir(folder);
    if (!entries)
      continue;
    for (const fs::DirEntry& entry : *entries) {
      stdfs::path path = folder / entry.name;
      if (keep(path))
        out.push_back(std::move(path));
    }
  }
  // One sort over the entries of all folders makes the result independent of listing order;
  // dll_mod_identity joins these names into an id, which has to come out the same each time.
  std::ranges::sort(out);
  return out;
}

std::string name_text(const stdfs::path& path) {
  return util::file_name_text(path).value_or("");
}

bool is_xhl_host_file(const stdfs::path& dll) {
  const auto host = fs::read_mapped(dll, [](std::span<const std::byte> bytes) {
    return is_xhl_plugin_host(
        pe::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  });
  return host.value_or(false);
}

}  // namespace

std::vector<stdfs::path> settings_folders(const stdfs::path& folder) {
  return entries_passing(mods_subfolders(folder, Links::follow), [](const stdfs::path& entry) {
    return is_settings_folder_entry(entry);
  });
}

std::pair<std::string, std::string> dll_mod_identity(const stdfs::path& dll,
                                                     const stdfs::path& folder,
                                                     std::string_view source_name) {
  // The host test comes first, so sub-folder names and the download's name have no influence on
  // the host's id.
  if (is_xhl_host_file(dll))
    return {"xhl-core", "XHL-Core"};

  std::vector<std::string> names;
  // Links are refused here although settings_folders follows them, so folders reached through a
  // linked "mods" do not shape the id.
  for (const stdfs::path& path :
       entries_passing(mods_subfolders(folder, Links::refuse),
                       [](const stdfs::path& entry) { return is_named_folder_entry(entry); })) {
    names.push_back(name_text(path));
  }
  const std::string stem = file_stem_text(dll).value_or("");
  const std::string mod_name = name_from_download(source_name);
  if (!names.empty()) {
    // With mods/alpha and mods/beta beside dinput8.dll, the id is made from "alpha-beta" and the
    // name ends in "(dinput8.dll)".
    return {ascii_or_hashed_id(fmt::format("{}", fmt::join(names, "-")), stem),
            fmt::format("{} ({})", mod_name, name_text(dll))};
  }
  return {ascii_or_hashed_id(mod_name, stem), std::string(source_name)};
}

bool any_dll_not_plain(std::span<const stdfs::path> dlls) {
  return std::ranges::any_of(dlls, [](const stdfs::path& dll) {
    return classify_dll(dll).detected_class != FoundKind::NativeDllMod;
  });
}

FoundMod* find_slot_dll_mod(std::span<FoundMod>& rest, const stdfs::path& folder) {
  while (!rest.empty()) {
    FoundMod& found = rest.front();
    // The span moves on before the tests, so entries that do not match are used up too; the
    // returned pointer refers to the caller's own element.
    rest = rest.subspan(1);
    if (found.detected_class != FoundKind::NativeDllMod)
      continue;
    const stdfs::path path(found.path);
    if (util::same_components(path.parent_path(), folder) &&
        engines::is_loader_slot_dll_name(name_text(path))) {
      return &found;
    }
  }
  return nullptr;
}

bool any_lua_entry(const stdfs::path& folder) {
  auto entries = fs::list_dir(folder);
  if (!entries)
    return false;
  return std::ranges::any_of(*entries, [&](const fs::DirEntry& entry) {
    return is_lua_file(folder / entry.name);
  });
}

}  // namespace quol::library
