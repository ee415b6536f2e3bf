/*
 * Compares a game folder with its install receipt and with the runtime store to report the state
 * of the installed runtime. The receipt drives the work: without one, only the proxy state is
 * filled in. The receipt's version picks the stored bundle, and that one pointer then serves both
 * the component check and the search for a newer runtime.
 */
#include "manage/install/installed_runtime.hpp"

#include <algorithm>

#include "manage/formats/semver.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/install/components.hpp"
#include "manage/install/receipt.hpp"
#include "manage/install/receipt_check.hpp"

namespace quol::install {

namespace {

ProxyFileState proxy_state(const std::filesystem::path& game_folder) {
  auto identity = pe::identify_dll_file_cached(game_folder / "dinput8.dll");
  if (!identity)
    return ProxyUnreadable{};
  // A successful lookup with neither size nor digest means no file; a failed lookup was reported
  // as unreadable above.
  if (!identity->size && !identity->sha256)
    return ProxyAbsent{};
  return std::move(*identity);
}

// The result points into `store`, so it must not outlive it; null when no entry has exactly this
// version text.
const StoredRuntime* stored_of_version(std::span<const StoredRuntime> store,
                                       std::string_view version) {
  auto found = std::ranges::find(store, version, &StoredRuntime::version);
  return found == store.end() ? nullptr : &*found;
}

// An empty result can also mean the answer is unknown: no stored bundle, an unreadable manifest or
// a failed selection.
std::vector<std::string> missing_components(const StoredRuntime* installed, InstallSide side,
                                            const InstallReceipt& receipt) {
  if (!installed)
    return {};
  auto manifest = bundle::load_bundle_manifest(installed->path);
  if (!manifest)
    return {};
  auto selection = select_components(*manifest, side, &receipt, std::nullopt);
  if (!selection)
    return {};
  std::vector<std::string> missing;
  for (const std::string& name : selection->selected) {
    if (std::ranges::find(receipt.runtime.components, name) == receipt.runtime.components.end())
      missing.push_back(name);
  }
  return missing;
}

}  // namespace

std::vector<std::string> changed_receipt_files(const std::filesystem::path& game_folder,
                                               std::span<const ReceiptFile> files) {
  std::vector<std::string> changed;
  for (const ReceiptFile& file : files) {
    if (!file.config && receipt_file_changed(game_folder, file.path, file.sha256, file.size))
      changed.push_back(file.path);
  }
  return changed;
}

std::optional<StoredRuntime> find_newer_candidate(std::span<const StoredRuntime> store,
                                                  InstallSide side, const InstallReceipt& receipt,
                                                  const StoredRuntime* matching) {
  const std::string& installed = receipt.runtime.version;
  for (const StoredRuntime& entry : store) {
    // Only the identical text is skipped here; a different text that compares equal still reaches
    // the created-time check below.
    if (std::ranges::find(entry.sides, side) == entry.sides.end() || entry.version == installed)
      continue;
    bool newer = false;
    if (matching) {
      const auto order = semver::cmp_version_texts(entry.version, matching->version);
      if (order > 0) {
        newer = true;
      } else if (order == 0 && entry.created) {
        // On a tie, an entry created at 200 beats a match created at 100 or one without a time; an
        // entry without a time never wins a tie.
        newer = !matching->created || *entry.created > *matching->created;
      }
    } else {
      // With no stored bundle to take a created time from, a tie does not count as newer.
      newer = semver::cmp_version_texts(entry.version, installed) > 0;
    }
    // Stopping at the first hit gives the newest runtime only because the store is ordered newest
    // first.
    if (newer)
      return entry;
  }
  return std::nullopt;
}

Result<InstalledRuntime> inspect_installed_runtime(const std::filesystem::path& data_folder,
                                                   const GameInstall& game) {
  InstalledRuntime result;
  result.receipt = QUOL_TRY(read_receipt(game.path));
  result.has_receipt = result.receipt.has_value();
  result.proxy = proxy_state(game.path);
  const InstallSide side =
      game.kind == GameKind::Server ? InstallSide::Server : InstallSide::Client;
  if (result.receipt) {
    const InstallReceipt& receipt = *result.receipt;
    result.changed_files = changed_receipt_files(game.path, receipt.files);
    // A store that cannot be listed leaves both fields below empty instead of failing the
    // inspection.
    if (auto store = bundle::list_stored_runtimes(data_folder)) {
      const StoredRuntime* installed = stored_of_version(*store, receipt.runtime.version);
      result.missing_components = missing_components(installed, side, receipt);
      if (auto newer = find_newer_candidate(*store, side, receipt, installed))
        result.newer_version = newer->version;
    }
  }
  hash::save_file_hash_cache();
  return result;
}

}  // namespace quol::install
