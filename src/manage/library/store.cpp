#include "manage/library/store.hpp"

#include <fmt/format.h>

#include <utility>

#include "host/fs.hpp"
#include "manage/formats/json_file.hpp"
#include "manage/foundation/paths.hpp"
#include "manage/foundation/tree_flush.hpp"
#include "manage/foundation/util.hpp"
#include "manage/library/items.hpp"
#include "manage/library/limits.hpp"
#include "manage/library/names.hpp"
#include "manage/library/work_folder.hpp"
#include "manage/mods/kinds.hpp"

namespace quol::library {

namespace fs = host::fs;
namespace stdfs = std::filesystem;

namespace {

Error content_mismatch() {
  return util::error_new(ErrorCode::HashMismatch,
                         "Prepared library content does not match its import record.");
}

bool is_kind(const stdfs::path& path, fs::FileType type) {
  auto meta = fs::stat(path);
  return meta && meta->type == type;
}

}  // namespace

Result<void> store_library_item(const stdfs::path& data_folder, const stdfs::path& prepared,
                                records::ImportRecord record, ImportReport& report) {
  QUOL_TRY(quick::check_import_limits(prepared));
  const LibraryItemKey key = key_of(record);
  const stdfs::path item = QUOL_TRY(checked_item_dir(data_folder, key));
  if (record.format != 1)
    return std::unexpected(content_mismatch());
  if (QUOL_TRY(item_content_digest(prepared, record)) != record.hash)
    return std::unexpected(content_mismatch());

  const std::string kind_name(manifest::mod_kind_name(record.kind));
  std::string label =
      non_blank(record.name) ? *record.name : record.manifest_id.value_or(record.id);
  report.labels.insert_or_assign(fmt::format("{}/{}", kind_name, record.id), std::move(label));

  const stdfs::path id_folder = item.parent_path();
  // The folders whose entries a new item adds to: the id folder (the item folder and its
  // record) and those above it up to the nearest that stands before the id folder is made.
  const stdfs::path existing = util::nearest_existing(id_folder);
  QUOL_TRY(util::in_context(fs::create_dirs(id_folder), "creating", id_folder));
  // Stores of the same mod by other runs wait here: for each of them the presence test, the
  // move aside, the rename in and the record write are one step.
  const fs::Fd held = QUOL_TRY(lock_id_folder(id_folder));

  const stdfs::path record_path = util::path_with_suffix(item, ".json");
  if (is_kind(item, fs::FileType::Directory) && is_kind(record_path, fs::FileType::Regular)) {
    records::ImportRecord present = QUOL_TRY(read_import_record(data_folder, key));
    if (QUOL_TRY(item_content_digest(item, present)) != key.hash) {
      return std::unexpected(
          util::error_new(ErrorCode::HashMismatch,
                          fmt::format("{}: existing library content does not match its hash",
                                      util::path_display(item))));
    }
    if (record.game_folder && !present.game_folder) {
      present.game_folder = std::move(record.game_folder);
      QUOL_TRY(util::write_json(record_path, present));
    }
    report.already.push_back(key);
    return {};
  }

  // The content reaches the disk before the rename that makes it the item, and the names of the
  // item folder and its record before the store counts: the record then never vouches for files
  // whose bytes a power loss took. A failed flush of the content leaves the library as it was.
  QUOL_TRY(util::flush_tree(prepared));
  // A folder left there without its record (a store stopped before its record write) is no
  // item: it makes way for this one, moved aside first so that a stop half-way never leaves a
  // half-removed folder under the item's name. An item path with a record beside it is never
  // removed.
  if (fs::exists_nofollow(item) && !fs::exists_nofollow(record_path))
    QUOL_TRY(move_aside_and_remove(item));
  QUOL_TRY(util::in_context(fs::rename(prepared, item), "moving into the library", item));
  // The record's write flushes the id folder, which holds the item's name too; the folders above
  // it that this store made follow.
  QUOL_TRY(util::write_json(record_path, record));
  if (!util::same_components(existing, id_folder))
    QUOL_TRY(util::flush_folders_up_to(id_folder.parent_path(), existing));
  report.imported.push_back(key);
  return {};
}

}  // namespace quol::library
