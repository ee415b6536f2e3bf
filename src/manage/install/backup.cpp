/*
 * Copies game files aside under names that must still be free, and checks files by hash. The copy
 * functions rest on `util::copy_whole` and differ in how they word a failure. `backup_game_file`
 * joins folder creation and copying for the backup and then for the mirror, stopping at the first
 * failure.
 */
#include "manage/install/backup.hpp"

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/foundation/hash.hpp"
#include "manage/foundation/whole_copy.hpp"

namespace quol::install {

namespace fs = host::fs;

Result<void> create_parent(const std::filesystem::path& file) {
  const std::filesystem::path parent = file.parent_path();
  return util::in_context(fs::create_dirs(parent), "creating", parent);
}

Result<void> copy_file_new(const std::filesystem::path& source,
                           const std::filesystem::path& destination) {
  auto copied =
      util::copy_whole(source, destination, util::Existing::Refuse, fs::CopyModes::Original);
  if (copied)
    return {};
  const util::CopyFailure& failure = copied.error();
  // Opening and creating have wording of their own; failures while reading or writing leave the
  // switch and share the message below.
  switch (failure.step) {
    case util::CopyStep::OpenSource:
      return std::unexpected(util::io_error("reading", source, failure.error));
    case util::CopyStep::CreateTarget:
      return std::unexpected(util::io_error("creating", destination, failure.error));
    case util::CopyStep::ReadSource:
    case util::CopyStep::WriteTarget:
      break;
  }
  return std::unexpected(util::io_error("copying to", destination, failure.error));
}

Result<void> copy_for_restore(const std::filesystem::path& source, const std::filesystem::path& copy,
                              const std::filesystem::path& target) {
  // Failures name `target`, the file the user is waiting for, rather than the intermediate copy.
  if (auto made = fs::create_dirs(copy.parent_path()); !made)
    return std::unexpected(util::io_error("restoring", target, made.error()));
  auto copied = util::copy_whole(source, copy, util::Existing::Refuse, fs::CopyModes::Original);
  if (!copied)
    return std::unexpected(util::io_error("restoring", target, copied.error().error));
  return {};
}

Result<std::string> backup_game_file(const std::filesystem::path& game_folder,
                                     std::string_view backup_folder, std::string_view file,
                                     const std::optional<std::filesystem::path>& mirror) {
  const std::filesystem::path source = game_folder / file;
  const std::string backup = fmt::format("{}/{}", backup_folder, file);
  const std::filesystem::path copy = game_folder / backup;
  QUOL_TRY(create_parent(copy));
  QUOL_TRY(copy_file_new(source, copy));
  // The mirror is copied from the game file again, so that file must stay in place until this
  // returns. If the mirror fails, the first copy remains, and a repeat with the same backup folder
  // is refused because its name is taken.
  if (mirror) {
    const std::filesystem::path mirrored = *mirror / file;
    QUOL_TRY(create_parent(mirrored));
    QUOL_TRY(copy_file_new(source, mirrored));
  }
  return backup;
}

bool has_expected_sha256(const std::filesystem::path& candidate, std::string_view expected_sha256) {
  auto digest = hash::sha256_file(candidate);
  // The comparison is by exact text, so a digest in upper case does not match. False covers both a
  // differing and an unreadable file.
  return digest && digest->sha256 == expected_sha256;
}

}  // namespace quol::install
