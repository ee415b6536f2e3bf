#include "manage/placement/receipt_write.hpp"

#include <cstddef>
#include <string>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/formats/json_file.hpp"
#include "manage/formats/json_record.hpp"
#include "manage/formats/json_write.hpp"
#include "manage/foundation/safe_path.hpp"
#include "manage/foundation/tree_flush.hpp"
#include "manage/foundation/util.hpp"
#include "manage/placement/receipts.hpp"

namespace quol::engine_mods {

namespace stdfs = std::filesystem;

namespace {

// The receipt file's text goes to the disk in pieces of about this size.
constexpr std::size_t kWritePiece = 64 * 1024;

// Writes the receipts of `list`, without those for the folder `left_out` when it is given and
// with `added` last when it is given, as the receipt file's text into the new file `file`, a piece
// at a time: the text of the whole list is never held. A receipt that cannot be written (a text
// or path that is not UTF-8) is a Parse error, found before the file is used.
Result<void> stream_receipts(const stdfs::path& file, const records::PlacementList& list,
                             const stdfs::path* left_out, const records::Placement* added) {
  host::fs::Fd out = QUOL_TRY(
      util::in_context(host::fs::open_write(file, host::fs::Create::Exclusive), "writing", file));
  json::Writer writer(json::Layout::Pretty);
  const auto drain = [&](std::size_t at_least) -> Result<void> {
    std::string& text = writer.text();
    if (writer.failed() || text.size() < at_least)
      return {};
    QUOL_TRY(util::in_context(host::fs::write_all(out.get(), text), "writing", file));
    text.clear();
    return {};
  };
  writer.begin_array();
  for (const records::Placement& receipt : list) {
    if (left_out != nullptr && util::same_components(receipt.path, *left_out))
      continue;
    json::Codec<records::Placement>::write(writer, receipt);
    QUOL_TRY(drain(kWritePiece));
  }
  if (added != nullptr)
    json::Codec<records::Placement>::write(writer, *added);
  writer.end_array();
  writer.text() += '\n';
  if (writer.failed())
    return std::unexpected(util::error_from_parse(writer.failure()));
  QUOL_TRY(drain(0));
  return util::flush_with_context(out.get(), file);
}

// Keeps the receipt file `target` as it stands under the name `kept` (a hard link, or a copy
// where the file system has no hard links), so that a write whose folder flush fails after its
// rename can put it back. False when there is no receipt file yet.
Result<bool> keep_previous_file(const stdfs::path& target, const stdfs::path& kept) {
  auto linked = host::fs::hard_link(target, kept);
  if (!linked && host::fs::hard_links_unsupported(linked.error())) {
    if (auto copied = host::fs::copy_file(target, kept, host::fs::CopyModes::Original))
      linked = {};
    else
      linked = std::unexpected(copied.error());
  }
  if (!linked && linked.error().kind == host::IoKind::NotFound)
    return false;
  QUOL_TRY(util::in_context(std::move(linked), "writing", kept));
  return true;
}

// The receipt file replaced by the list `stream_receipts` writes: the text goes into a fresh work
// folder quol/state/.receipt-<hex>, flushed, and is renamed over the file; then the folder is
// flushed (with the folders above it that this write made), so that the receipts are on the disk
// under their name when the write returns. When that flush fails, the previous file, kept in the
// work folder before the rename, goes back (or the new file goes, when there was none): a failed
// write leaves the file as it was.
Result<void> replace_receipt_file(const stdfs::path& game, const records::PlacementList& list,
                                  const stdfs::path* left_out, const records::Placement* added) {
  const stdfs::path target = placements_file(game);
  QUOL_TRY(check_safe_path(game, target));
  const stdfs::path state = target.parent_path();
  const stdfs::path existing = util::nearest_existing(state);
  QUOL_TRY(util::in_context(host::fs::create_dirs(state), "creating", state));
  const stdfs::path work = QUOL_TRY(util::create_random_folder(state, "receipt"));
  const stdfs::path written = work / "receipt.json";
  const stdfs::path previous = work / "previous.json";
  bool kept = false;
  Result<void> result = stream_receipts(written, list, left_out, added);
  if (result) {
    auto keeping = keep_previous_file(target, previous);
    if (keeping)
      kept = *keeping;
    else
      result = std::unexpected(std::move(keeping).error());
  }
  if (result) {
    result = util::rename_with_context(written, target);
    if (result) {
      result = util::flush_folders_up_to(state, existing);
      if (!result) {
        Result<void> put_back =
            kept ? util::rename_with_context(previous, target)
                 : util::in_context(host::fs::remove_file(target), "removing", target);
        if (!put_back)
          result = std::unexpected(
              util::error_new(result.error().code,
                              fmt::format("{}; the previous receipts could not be put back: {}",
                                          result.error().message, put_back.error().message)));
      }
    }
  }
  (void)host::fs::remove_tree(work);
  return result;
}

}  // namespace

Result<void> write_placements(const stdfs::path& game, const records::PlacementList& list) {
  return replace_receipt_file(game, list, nullptr, nullptr);
}

Result<void> write_placements_without(const stdfs::path& game, const records::PlacementList& list,
                                      const stdfs::path& folder) {
  return replace_receipt_file(game, list, &folder, nullptr);
}

void erase_receipts_at(records::PlacementList& list, stdfs::path folder) {
  // `folder` is held by value: a caller may name the folder by a receipt of `list` itself, which
  // the erase moves over.
  std::erase_if(list, [&](const records::Placement& receipt) {
    return util::same_components(receipt.path, folder);
  });
}

Result<void> record_placement(const stdfs::path& game, records::PlacementList& list,
                              const records::Placement& placement) {
  // The file is written from the list as it stands and the new receipt; the list itself changes
  // only after the write, in place, so that no second copy of it is ever held.
  QUOL_TRY(replace_receipt_file(game, list, &placement.path, &placement));
  // Copied before the erase, which may move over `placement` when it is a receipt of `list`.
  records::Placement added = placement;
  erase_receipts_at(list, added.path);
  list.push_back(std::move(added));
  return {};
}

Result<void> write_marker(const stdfs::path& folder, const records::Marker& marker) {
  return util::write_json(folder / ".quol-library.json", marker);
}

}  // namespace quol::engine_mods
