// Storing a library item: a folder prepared with one mod's content and the import record built
// for it become `<data>/library/<kind>/<id>/<version>+<hash8>` and its ".json" record.
//
// The content must pass the import limits and match the record's hash. A folder is renamed into
// place whole and its record written afterwards, so an interrupted store leaves at most a folder
// without a record, which is no item and is moved aside and removed by the next store of its
// key; an item path with a record beside it is never removed. A new item's files and folders are
// flushed to the disk before the rename, and the folders that hold its new names after the
// record is written, so that a power loss never leaves a record beside empty files. Storing what
// is already there (same key, content still matching) changes nothing but a missing
// `gameFolder`, and flushes nothing but that record. Everything after the id folder is made
// happens under the id folder's exclusive lock, so concurrent stores of one mod, also by several
// processes, store it once and find it present afterwards.
#pragma once

#include <filesystem>

#include "manage/foundation/error.hpp"
#include "manage/library/report.hpp"
#include "manage/records/import_record.hpp"

namespace quol::library {

// Stores the prepared folder as the record's item and adds its key to `report.imported` (moved
// in; the prepared folder is gone) or `report.already` (present; the prepared folder is left for
// the caller to remove). The mod's label goes into `report.labels` under "<kind>/<id>" before
// the library is touched. Fails with the import limits' errors, `checked_item_dir`'s errors,
// "Prepared library content does not match its import record." (HashMismatch) for another
// format or digest, "<item folder>: existing library content does not match its hash"
// (HashMismatch) for a stored item that was changed, `read_import_record`'s errors for a
// stored record of another key, "creating <id folder>: ...", "locking <id folder>: ...",
// "flushing <file or folder>: ..." for a new item's content (before anything in the library
// changes) or for a folder that holds its names (the item then stays stored), "moving aside
// <item folder>: ...", "moving into the library <item folder>: ...", or the record write's
// error.
Result<void> store_library_item(const std::filesystem::path& data_folder,
                                const std::filesystem::path& prepared, records::ImportRecord record,
                                ImportReport& report);

}  // namespace quol::library
