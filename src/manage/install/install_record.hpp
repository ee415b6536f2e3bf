// The install records of the data folder, `installs/<installId>.json`: every game folder an
// install has touched, with its `GameInstall`, a copy of its current receipt and when the record
// was first and last written. The records outlive the runtime: an uninstall writes the record
// again without a receipt.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "manage/formats/json_value.hpp"
#include "manage/foundation/error.hpp"
#include "manage/records/install_records.hpp"

namespace quol::install {

// The data folder's record of an install id, or none when there is no record file. The file is
// read as UTF-8 text without skipping a byte-order mark; its "format" is not checked. Fails with
// the install-id error for an id that cannot name a record, the system's message for a file that
// cannot be read (or is not UTF-8), or a Parse error with the reader's message and the record's
// path as the error's detail.
Result<std::optional<InstallRecord>> read_install_record(const std::filesystem::path& data_folder,
                                                         std::string_view install_id);

// Writes the record of `install` (whose id names it) with `receipt` as its receipt copy (none:
// no "receipt" key), keeping the existing record's "added" and setting "updated" to now; then
// deletes the records of other ids whose install names the same game folder. Returns the record
// written. Fails, writing nothing, when the id cannot name a record, the existing record cannot
// be read, or the record cannot be written; a failure to list the records for the sweep, or a
// listed record with an id that cannot name a file, fails after the new record was written.
Result<InstallRecord> write_install_record(const std::filesystem::path& data_folder,
                                           const GameInstall& install,
                                           std::optional<json::Value> receipt);

}  // namespace quol::install
