/*
 * Keeps one JSON record per install id in the data folder. Writing goes through reading: the
 * earlier record supplies the time it was first added, the new one replaces it, and then records
 * under other ids for the same folder are deleted. A game folder whose id has changed therefore
 * does not stay listed twice.
 */
#include "manage/install/install_record.hpp"

#include <memory>
#include <string>

#include "host/fs.hpp"
#include "manage/formats/json_file.hpp"
#include "manage/formats/json_record.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/paths.hpp"
#include "manage/foundation/time_text.hpp"
#include "manage/game/game_install.hpp"
#include "manage/game/steam.hpp"

namespace quol::install {

namespace stdfs = std::filesystem;

namespace {

// Deletes the records of other ids that name the same folder as `kept`.
Result<void> sweep_stale_records(const stdfs::path& data_folder, const GameInstall& kept) {
  const std::vector<InstallRecord> records = QUOL_TRY(game::load_install_records(data_folder));
  const stdfs::path kept_path = steam::normalize_path(kept.path);
  for (const InstallRecord& record : records) {
    // The id test comes first because the record just written names this same folder and would
    // otherwise be deleted too. Both paths are normalized, so different spellings of one folder
    // can match.
    if (record.install.id == kept.id ||
        !paths::same_path(steam::normalize_path(record.install.path), kept_path))
      continue;
    const stdfs::path stale = QUOL_TRY(game::install_record_path(data_folder, record.install.id));
    (void)host::fs::remove_file(stale);
  }
  return {};
}

}  // namespace

Result<std::optional<InstallRecord>> read_install_record(const stdfs::path& data_folder,
                                                         std::string_view install_id) {
  const stdfs::path path = QUOL_TRY(game::install_record_path(data_folder, install_id));
  auto text = util::read_utf8_text(path);
  if (!text) {
    // Only a missing file counts as no record. Any other read error is passed on, which stops
    // write_install_record from replacing a record it could not read.
    if (text.error().os_code == ENOENT)
      return std::optional<InstallRecord>();
    return std::unexpected(util::error_from_io(text.error()));
  }
  Result<InstallRecord> record = json::from_text<InstallRecord>(*text);
  if (!record) {
    record.error().detail =
        std::make_shared<const json::Value>(json::Value(util::path_display(path)));
    return std::unexpected(std::move(record.error()));
  }
  return std::optional<InstallRecord>(std::move(*record));
}

Result<InstallRecord> write_install_record(const stdfs::path& data_folder,
                                           const GameInstall& install,
                                           std::optional<json::Value> receipt) {
  const std::string now = util::now_rfc3339();
  // Read before the write below, which replaces the file that holds the earlier "added" time.
  const std::optional<InstallRecord> existing =
      QUOL_TRY(read_install_record(data_folder, install.id));
  InstallRecord record;
  record.format = 1;
  record.install = install;
  record.receipt = std::move(receipt);
  // A first record, or an earlier one without the time, gets now, so "added" and "updated" are
  // then equal.
  record.added = existing && existing->added ? existing->added : now;
  record.updated = now;
  const stdfs::path target = QUOL_TRY(game::install_record_path(data_folder, install.id));
  // The new record is in place before the sweep starts, so a failed write leaves the folder's
  // older records under other ids untouched.
  QUOL_TRY(util::write_json(target, record));
  QUOL_TRY(sweep_stale_records(data_folder, install));
  return record;
}

}  // namespace quol::install
