/*
 * Puts on disk the state that tests of profile writing start from. `install_profile_reader` stores
 * a runtime bundle, then gives the game folder a core file and a receipt that agree with it.
 * `place_copy` records one marker twice, in the game's placement list and in the placed folder.
 */
#include "support/game_profiles.hpp"

#include <gtest/gtest.h>

#include "manage/bundle/store.hpp"
#include "manage/formats/json_file.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/install/receipt.hpp"
#include "manage/placement/receipts.hpp"
#include "support/runtime_bundle.hpp"
#include "support/temp_dir.hpp"

namespace quol::test {

Profile valid_profile(std::string id) {
  Profile p;
  p.id = std::move(id);
  p.name = "Profile " + p.id;
  p.created = p.updated = "2026-01-01T00:00:00Z";
  return p;
}

void install_profile_reader(const stdfs::path& root, const stdfs::path& data,
                            const stdfs::path& game, std::uint32_t level) {
  BundleSpec spec;
  spec.extra = ", \"profileReader\": " + std::to_string(level);
  // The level is part of the content, so two levels give different files; the copy written into
  // the game below must use the same text.
  spec.files = {{"core", "quol/quol-core.dll", "core " + std::to_string(level)}};
  build_runtime_bundle(root, spec, data / "runtime");
  const auto stored = bundle::list_stored_runtimes(data).value();
  // Guards `stored.at(0)` below; a failed ASSERT leaves only this function, and the caller runs
  // on.
  ASSERT_FALSE(stored.empty());
  write_file(game / "quol/quol-core.dll", "core " + std::to_string(level));
  InstallReceipt receipt;
  receipt.format = 1;
  receipt.install_id = "g";
  receipt.installed = "2026-01-01T00:00:00Z";
  receipt.runtime.version = stored.at(0).version;
  // Hashes the file as it lies in the game, so the file has to be written first.
  receipt.files = {ReceiptFile{"quol/quol-core.dll",
                               hash::sha256_file(game / "quol/quol-core.dll").value().sha256}};
  ASSERT_TRUE(install::write_receipt(game, receipt));
}

void place_copy(const stdfs::path& game, const stdfs::path& folder, ModKind kind,
                const ProfileMod& mod) {
  stdfs::create_directories(folder);
  const records::Marker marker{1, kind, mod.id, mod.version, mod.hash};
  // Reads the list and appends to it, so that placements recorded by earlier calls stay.
  auto list = engine_mods::read_placements(game).value();
  list.push_back({folder, marker, {}, std::nullopt, false});
  ASSERT_TRUE(util::write_json(engine_mods::placements_file(game), list));
  ASSERT_TRUE(util::write_json(folder / std::string(engine_mods::kMarkerFileName), marker));
}

}  // namespace quol::test
