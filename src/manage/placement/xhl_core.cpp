/*
 * Tells whether a dinput8.dll is an XHL-Core host by mapping it and passing its bytes to the
 * library's check, and applies that test from two sides. For a mod folder, the manifest's DLL
 * entries become copy targets, with the host renamed. For a game folder, loader-slot DLLs and
 * chain-list entries are gathered as candidate paths first and then tested in that order until one
 * passes. Read failures on either side end as "no host" or a skipped candidate, not as an error.
 */
#include "manage/placement/xhl_core.hpp"

#include <algorithm>
#include <cstdint>

#include "host/mapped_file.hpp"
#include "manage/chain/list.hpp"
#include "manage/engines/mod_dll.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/paths.hpp"
#include "manage/foundation/util.hpp"
#include "manage/library/dll_class.hpp"
#include "manage/mods/native_manifest.hpp"

namespace quol::engine_mods {

namespace stdfs = std::filesystem;
namespace fs = host::fs;

namespace {

// The largest host DLL that is looked at.
constexpr std::uint64_t kHostSizeLimit = 128ull * 1024 * 1024;

enum class Links { Follow, Refuse };

// The type and size checks come before the mapping, so a folder or an oversized file is never
// opened. With Refuse, lstat describes the link itself, which is not a regular file, so a linked
// DLL fails here.
bool is_host_dll(const stdfs::path& path, Links links) {
  auto meta = links == Links::Follow ? fs::stat(path) : fs::lstat(path);
  if (!meta || meta->type != fs::FileType::Regular || meta->size > kHostSizeLimit)
    return false;
  auto host = fs::read_mapped(path, [](std::span<const std::byte> bytes) {
    return library::is_xhl_plugin_host(
        pe::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  });
  // The first test covers a file that could not be mapped, the second is the verdict on its bytes.
  return host && *host;
}

// The host candidate of a relative chain entry: <game>/quol/<entry> when the entry, with '/' for
// '\\', is plain names only (repeated separators and inner "." dropped); none for a drive, a
// root, a ".." anywhere or a leading ".".
std::optional<stdfs::path> relative_chain_candidate(const stdfs::path& game,
                                                    std::string_view entry) {
  const std::string text = util::replace_byte_char(entry, '\\', '/');
  // Backslashes are already slashes here, so this one test also catches UNC entries: "\\server\x"
  // has become "//server/x".
  if (text.starts_with('/') || data_folder::parse_drive(text))
    return std::nullopt;
  stdfs::path candidate = game / "quol";
  bool first = true;
  // For example, "mods\.\a//b.dll" splits into mods, ".", a, an empty part and b.dll, and gives
  // <game>/quol/mods/a/b.dll.
  for (std::string_view component : paths::split_all(text, '/')) {
    if (component.empty())
      continue;
    if (component == ".." || (first && component == "."))
      return std::nullopt;
    first = false;
    if (component != ".")
      candidate /= std::string(component);
  }
  // Still true only when the entry held no name at all; without this the candidate would be the
  // quol folder itself.
  if (first)
    return std::nullopt;
  return candidate;
}

}  // namespace

bool folder_has_xhl_core_dll(std::span<const fs::DirEntry> entries) {
  return std::ranges::any_of(entries, [](const fs::DirEntry& entry) {
    return util::eq_ignore_ascii_case(entry.name, "xhl-core.dll");
  });
}

Result<std::string> read_native_json_text(const stdfs::path& mod_folder) {
  const stdfs::path file = mod_folder / "native.json";
  std::string text = QUOL_TRY(util::in_context(util::read_utf8_text(file), "reading", file));
  if (text.starts_with("\xEF\xBB\xBF"))
    text.erase(0, 3);
  return text;
}

std::optional<std::vector<DllTarget>> xhl_core_dll_of(const stdfs::path& mod_folder) {
  if (!read_native_json_text(mod_folder))
    return std::nullopt;
  auto manifest = manifest::read_native_manifest(mod_folder);
  if (!manifest || manifest->phase != NativePhase::DllMain)
    return std::nullopt;
  std::vector<DllTarget> targets;
  bool host_found = false;
  for (const std::string& entry : manifest->dlls) {
    const std::size_t slash = entry.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : entry.substr(0, slash);
    const std::string name = slash == std::string::npos ? entry : entry.substr(slash + 1);
    // The name is compared first, so only entries called dinput8.dll are mapped.
    if (util::eq_ignore_ascii_case(name, "dinput8.dll") && is_host_dll(mod_folder / entry, Links::Follow)) {
      // The host's new name would collide with a file already in that folder, so the whole mod is
      // turned down.
      if (auto listing = fs::list_dir(mod_folder / folder);
          listing && folder_has_xhl_core_dll(*listing))
        return std::nullopt;
      // "bin/dinput8.dll" becomes "bin/xhl-core.dll"; a host at the mod's root gets no leading
      // slash.
      targets.push_back({entry, folder.empty() ? "xhl-core.dll" : folder + "/xhl-core.dll"});
      host_found = true;
    } else {
      targets.push_back({entry, entry});
    }
  }
  if (!host_found)
    return std::nullopt;
  return targets;
}


XhlCoreHostNote xhl_core_host_note(const stdfs::path& game_folder) {
  std::vector<stdfs::path> candidates;
  for (const engines::FolderDll& dll : engines::identify_folder_dlls(game_folder))
    candidates.push_back(game_folder / dll.file_name);
  // A chain list that cannot be read leaves just the loader-slot DLLs as candidates.
  if (const auto list = chain::read_chain_list(game_folder)) {
    for (const auto* section : {&list->chain, &list->profile, &list->late}) {
      for (const chain::ChainEntry& entry : *section) {
        // A drive-letter or UNC entry names no host file here: no prefix maps it.
        if (entry.over_limit || !entry.relative)
          continue;
        if (auto candidate = relative_chain_candidate(game_folder, entry.path))
          candidates.push_back(std::move(*candidate));
      }
    }
  }
  const bool found = find_xhl_core_host_dll(candidates);
  return {std::string(found ? kXhlCoreHostFoundNote : kXhlCoreNoHostNote), found};
}

bool find_xhl_core_host_dll(std::span<const stdfs::path> candidates) {
  return std::ranges::any_of(candidates,
                             [](const stdfs::path& path) { return is_host_dll(path, Links::Refuse); });
}

}  // namespace quol::engine_mods
