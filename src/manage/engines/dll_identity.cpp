/*
 * Works out what a DLL is from its bytes and collects the answer in one DllIdentity. identify_dll
 * records size and hash, turns away what is not a 64-bit DLL and hands the rest to
 * identify_x64_dll, where the first matching test decides. identify_dll_file runs this over a
 * mapped file, and the cached form uses that function as its loader.
 */
#include "manage/engines/dll_identity.hpp"

#include <algorithm>
#include <cstring>

#include <fmt/format.h>

#include "host/mapped_file.hpp"
#include "manage/engines/detect.hpp"
#include "manage/engines/table.hpp"
#include "manage/foundation/hash.hpp"

namespace quol::pe {

namespace {

constexpr std::string_view kProxyExport = "QuolProxyInfo";
constexpr std::uint32_t kProxyAbiWithoutMarker = 2;
constexpr std::uint32_t kOlderProxyAbi = 1;
constexpr std::string_view kEmfExports[] = {"emf_loader_identity", "emf_loader_play_once"};
constexpr std::string_view kWineStamp = "Wine builtin DLL";
constexpr std::size_t kWineStampOffset = 64;

bool exports_name(const PeImage& image, std::string_view name) {
  return std::ranges::find(image.export_names, name) != image.export_names.end();
}

// memmem takes lengths, so the zero bytes inside UTF-16 text don't end the search as they would
// with strstr.
bool contains(Bytes image, std::string_view needle) {
  return image.size() >= needle.size() &&
         ::memmem(image.data(), image.size(), needle.data(), needle.size()) != nullptr;
}

bool has_wine_stamp(Bytes image) {
  // The stamp is 16 bytes long, so the image must hold at least 64 + 16 = 80 bytes before the
  // compare may read them.
  return image.size() >= kWineStampOffset + kWineStamp.size() &&
         std::memcmp(image.data() + kWineStampOffset, kWineStamp.data(), kWineStamp.size()) == 0;
}

void set_proxy(DllIdentity& id, std::uint32_t abi, std::optional<std::string> version,
               std::string description) {
  id.kind = EngineKind::Quol;
  id.proxy_abi = abi;
  id.proxy_version = std::move(version);
  id.description = std::move(description);
}

// Steps after the checks that the image is a 64-bit DLL.
void identify_x64_dll(Bytes image, const PeImage& pe, DllIdentity& id) {
  if (exports_name(pe, kProxyExport)) {
    // The export alone settles the kind; the marker only supplies the ABI and version. Without a
    // marker the ABI is reported as 2.
    ProxyMarker marker = find_proxy_marker(image).value_or(ProxyMarker{kProxyAbiWithoutMarker});
    set_proxy(id, marker.abi, std::move(marker.version), fmt::format("export {}", kProxyExport));
    return;
  }
  if (std::optional<ProxyMarker> marker = find_proxy_marker(image)) {
    set_proxy(id, marker->abi, std::move(marker->version),
              fmt::format("marker QuolProxy/{}", marker->abi));
    return;
  }
  if (contains(image, bytes::utf16le("\\quol\\quol-core.dll"))) {
    set_proxy(id, kOlderProxyAbi, std::nullopt,
              "UTF-16 marker \\quol\\quol-core.dll (older proxy)");
    return;
  }
  for (std::string_view name : kEmfExports) {
    if (exports_name(pe, name)) {
      id.kind = EngineKind::Emf;
      id.description = fmt::format("export {}", name);
      return;
    }
  }
  // From here the kind stays Unknown unless engine detection proves a loader; the other branches
  // differ only in the description. The Wine test comes before the DirectInput8Create test, so a
  // stamped builtin that has this export is not described as another proxy.
  id.kind = EngineKind::Unknown;
  if (has_wine_stamp(image)) {
    id.description = "Wine builtin DLL";
  } else if (auto detection = engines::detect_engine_in_dll(image, pe.export_names)) {
    id.kind = engines::kind_of_engine(detection->engine);
    id.description = std::move(detection->evidence);
  } else if (exports_name(pe, "DirectInput8Create")) {
    id.description = "another dinput8 proxy (exports DirectInput8Create)";
  } else {
    id.description = "a 64-bit DLL without known markers";
  }
}

}  // namespace

DllIdentity identify_dll(Bytes image) {
  DllIdentity id;
  // Size and hash are set before the checks, so the early returns for NotDll carry them too.
  id.size = image.size();
  hash::Sha256 sha;
  sha.update(image.data(), image.size());
  id.sha256 = sha.hex();

  auto parsed = parse_pe(image);
  if (!parsed) {
    id.kind = EngineKind::NotDll;
    id.description = std::move(parsed.error().message);
    return id;
  }
  if (!is_x64_dll(*parsed)) {
    id.kind = EngineKind::NotDll;
    id.description =
        fmt::format("not a 64-bit DLL (machine {:#06x}, magic {:#x}, characteristics {:#06x})",
                    parsed->machine, parsed->magic, parsed->characteristics);
    return id;
  }
  identify_x64_dll(image, *parsed, id);
  return id;
}

Result<DllIdentity> identify_dll_file(const std::filesystem::path& path) {
  // The identity owns its strings, so it stays valid after the mapping is gone.
  auto id = host::fs::read_mapped(path, [](std::span<const std::byte> raw) {
    return identify_dll(Bytes(reinterpret_cast<const std::uint8_t*>(raw.data()), raw.size()));
  });
  // A missing file is a successful result, so callers have to look at the kind or the size to tell
  // it from a file that was read.
  if (!id) {
    if (id.error().kind == host::IoKind::NotFound)
      return DllIdentity{};
    return std::unexpected(util::io_error("reading", path, id.error()));
  }
  return std::move(*id);
}

util::FileStampCache<DllIdentity>& dll_identity_cache() {
  // A function-local static is constructed on the first call, and only once even when several
  // threads arrive together.
  static util::FileStampCache<DllIdentity> cache(util::kDllIdentityCacheLimit);
  return cache;
}

Result<DllIdentity> identify_dll_file_cached(const std::filesystem::path& path) {
  return dll_identity_cache().get_or_load(path, identify_dll_file);
}

}  // namespace quol::pe
