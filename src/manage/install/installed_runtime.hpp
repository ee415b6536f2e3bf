// What runtime a game folder holds and in what state: the receipt, what lies in the proxy slot,
// which placed files changed since the install, which components the installed bundle would add
// on the next install, and whether the runtime store holds a newer runtime for the folder's side.
// Only reads; digests, DLL identities and manifests come from the stamp-keyed caches, so asking
// again about an unchanged folder reads no file content.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <variant>
#include <vector>

#include "manage/bundle/store.hpp"
#include "manage/engines/dll_identity.hpp"
#include "manage/foundation/error.hpp"
#include "manage/records/install_records.hpp"

namespace quol::install {

// What lies at dinput8.dll in the game folder.
struct ProxyAbsent {
  bool operator==(const ProxyAbsent&) const = default;
};
struct ProxyUnreadable {
  bool operator==(const ProxyUnreadable&) const = default;
};
using ProxyFileState = std::variant<ProxyAbsent, pe::DllIdentity, ProxyUnreadable>;

struct InstalledRuntime {
  ProxyFileState proxy;
  // Receipt files (never configuration files) missing, unreadable or not as placed, in the
  // receipt's order.
  std::vector<std::string> changed_files;
  // Components an install of the installed bundle would select now that the receipt lacks.
  std::vector<std::string> missing_components;
  std::optional<InstallReceipt> receipt;
  std::optional<std::string> newer_version;  // the newest stored runtime newer than the installed
  bool has_receipt = false;
};

// Inspects the folder of `game` against the data folder's runtime store. Fails only with the
// receipt's read error; every other failure leaves its part of the result empty.
Result<InstalledRuntime> inspect_installed_runtime(const std::filesystem::path& data_folder,
                                                   const GameInstall& game);

// The paths of the receipt files that changed since the install (configuration files left out).
std::vector<std::string> changed_receipt_files(const std::filesystem::path& game_folder,
                                               std::span<const ReceiptFile> files);

// The first stored runtime, in store order (newest first), that serves `side` and is newer than
// the receipt's runtime: by version text, and between two texts of one version and build by the
// created time, when `matching` (the stored bundle of the installed version) is known.
std::optional<StoredRuntime> find_newer_candidate(std::span<const StoredRuntime> store,
                                                  InstallSide side, const InstallReceipt& receipt,
                                                  const StoredRuntime* matching);

}  // namespace quol::install
