#include "manage/placement/xhl_core.hpp"

#include <algorithm>
#include <cstdint>

#include "host/mapped_file.hpp"
#include "manage/foundation/util.hpp"
#include "manage/library/dll_class.hpp"
#include "manage/mods/native_manifest.hpp"

namespace quol::engine_mods {

namespace stdfs = std::filesystem;
namespace fs = host::fs;

namespace {

// The largest host DLL that is looked at.
constexpr std::uint64_t kHostSizeLimit = 128ull * 1024 * 1024;

bool is_host_dll(const stdfs::path& path) {
  auto meta = fs::stat(path);
  if (!meta || meta->type != fs::FileType::Regular || meta->size > kHostSizeLimit)
    return false;
  auto host = fs::read_mapped(path, [](std::span<const std::byte> bytes) {
    return library::is_xhl_plugin_host(
        pe::Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
  });
  return host && *host;
}

}  // namespace

bool folder_has_xhl_core_dll(std::span<const fs::DirEntry> entries) {
  return std::ranges::any_of(entries, [](const fs::DirEntry& entry) {
    return util::eq_ignore_ascii_case(entry.name, "xhl-core.dll");
  });
}

std::optional<std::vector<DllTarget>> xhl_core_dll_of(const stdfs::path& mod_folder) {
  auto manifest = manifest::read_native_manifest(mod_folder);
  if (!manifest || manifest->phase != NativePhase::DllMain)
    return std::nullopt;
  std::vector<DllTarget> targets;
  bool host_found = false;
  for (const std::string& entry : manifest->dlls) {
    const std::size_t slash = entry.rfind('/');
    const std::string folder = slash == std::string::npos ? "" : entry.substr(0, slash);
    const std::string name = slash == std::string::npos ? entry : entry.substr(slash + 1);
    if (util::eq_ignore_ascii_case(name, "dinput8.dll") && is_host_dll(mod_folder / entry)) {
      if (auto listing = fs::list_dir(mod_folder / folder);
          listing && folder_has_xhl_core_dll(*listing))
        return std::nullopt;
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

}  // namespace quol::engine_mods
