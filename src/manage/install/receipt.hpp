// The install receipt `quol/.install.json` of a game folder: which files an install placed there
// and what it did with each game file in its way.
//
// The records themselves (`InstallReceipt`, `ReceiptRuntime`, `ReceiptGame`, `ReceiptFile`,
// `ReplacedFile`, with `ReplacedClass` and `ReplaceAction`) are declared for the record layer in
// records/install_records.hpp; this module reads and writes the receipt file for installs,
// uninstalls and the inspection (the client status keeps a plain reading of its own).
// `json::to_value` of a receipt gives the copy an install record keeps: the same keys and
// omissions, every object's keys in ascending byte order.
#pragma once

#include <filesystem>
#include <optional>
#include <string_view>

#include "manage/formats/json_value.hpp"
#include "manage/foundation/error.hpp"
#include "manage/records/install_records.hpp"

namespace quol::install {

// The receipt's path relative to the game folder.
inline constexpr std::string_view kReceiptPath = "quol/.install.json";

// <game folder>/quol/.install.json.
std::filesystem::path receipt_path(const std::filesystem::path& game_folder);

// The game folder's checked receipt, or none when it has no receipt file. A leading UTF-8
// byte-order mark is skipped. Fails with "reading <path>: ..." when the file cannot be read,
// "<path>: <reader message> at line L column C" (Parse) for a document that is no receipt,
// "quol/.install.json format N (this Quol reads format 1)" (Unsupported) for a format above 1,
// and the bundle entry-name error (Refused) for the first path that is not a safe relative path:
// each file's path, then each replaced entry's path, chain path and backup.
Result<std::optional<InstallReceipt>> read_receipt(const std::filesystem::path& game_folder);

// The whole receipt file as a plain JSON value, or none when it is missing, unreadable, not
// UTF-8 (a byte-order mark counts as not being JSON) or not one JSON value. Never fails.
std::optional<json::Value> read_receipt_value(const std::filesystem::path& game_folder);

// Writes the receipt to the game folder atomically, pretty-printed in its declared key order
// with a final line feed, creating `quol` when missing. Fails like `util::write_file_atomic`, or
// with a Parse error when a text of the receipt is not UTF-8 (nothing is written then).
Result<void> write_receipt(const std::filesystem::path& game_folder, const InstallReceipt& receipt);

}  // namespace quol::install
