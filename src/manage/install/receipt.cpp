/*
 * Loads and saves the install receipt. The checked reader parses, then tests the format, then the
 * paths, because installs join those paths to the game folder and move or copy files there. The
 * plain reader does none of the format or path checks, so its callers must not rely on them.
 */
#include "manage/install/receipt.hpp"

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/bundle/rules.hpp"
#include "manage/formats/json_file.hpp"
#include "manage/formats/json_read.hpp"
#include "manage/formats/json_record.hpp"
#include "manage/foundation/atomic_file.hpp"

namespace quol::install {

namespace stdfs = std::filesystem;

namespace {

// Every path a receipt holds, in the order they are checked.
Result<void> check_receipt_paths(const InstallReceipt& receipt) {
  for (const ReceiptFile& file : receipt.files)
    QUOL_TRY(bundle::check_entry_name(file.path));
  for (const ReplacedFile& entry : receipt.replaced) {
    QUOL_TRY(bundle::check_entry_name(entry.path));
    if (entry.chain_path)
      QUOL_TRY(bundle::check_entry_name(*entry.chain_path));
    if (entry.backup)
      QUOL_TRY(bundle::check_entry_name(*entry.backup));
  }
  return {};
}

}  // namespace

stdfs::path receipt_path(const stdfs::path& game_folder) {
  return game_folder / kReceiptPath;
}

Result<std::optional<InstallReceipt>> read_receipt(const stdfs::path& game_folder) {
  std::optional<InstallReceipt> receipt =
      QUOL_TRY(util::read_json<InstallReceipt>(receipt_path(game_folder)));
  if (!receipt)
    return receipt;
  // Tested before the paths, so that a receipt of a later format is reported as unsupported and
  // not for a path.
  if (receipt->format > 1) {
    return std::unexpected(util::error_new(
        ErrorCode::Unsupported,
        fmt::format("{} format {} (this Quol reads format 1)", kReceiptPath, receipt->format)));
  }
  QUOL_TRY(check_receipt_paths(*receipt));
  return receipt;
}

// Every failure becomes none, so a caller cannot tell a missing receipt from a damaged one.
std::optional<json::Value> read_receipt_value(const stdfs::path& game_folder) {
  auto text = util::read_utf8_text(receipt_path(game_folder));
  if (!text)
    return std::nullopt;
  auto value = json::parse(*text);
  if (!value)
    return std::nullopt;
  return std::move(*value);
}

// Paths are not checked here: one that `check_entry_name` rejects would make the next
// `read_receipt` fail.
Result<void> write_receipt(const stdfs::path& game_folder, const InstallReceipt& receipt) {
  return util::write_json(receipt_path(game_folder), receipt);
}

}  // namespace quol::install
