/*
 * Probes a folder's listing for a name not yet taken, and turns a game-relative path into the text
 * of a list entry. The name search lists the folder again for each candidate and creates nothing,
 * so its answer holds only until something else adds that file.
 */
#include "manage/install/chain_slot.hpp"

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/foundation/util.hpp"

namespace quol::install {

Result<bool> file_exists_nocase(const std::filesystem::path& path) {
  if (!path.has_parent_path())
    return std::unexpected(util::invalid_argument("path has no parent"));
  if (!path.has_filename())
    return std::unexpected(util::invalid_argument("path has no name"));
  const std::filesystem::path folder = path.parent_path();
  const std::string name = path.filename().string();
  auto entries = host::fs::list_dir(folder);
  if (!entries) {
    // Without the folder no name in it can be taken, so the first candidate is free.
    if (entries.error().kind == host::IoKind::NotFound)
      return false;
    return std::unexpected(util::io_error("reading", folder, entries.error()));
  }
  for (const host::fs::DirEntry& entry : *entries) {
    if (util::eq_ignore_ascii_case(entry.name, name))
      return true;
  }
  return false;
}

Result<std::string> free_chain_name(const std::filesystem::path& game_folder,
                                    std::string_view engine_id) {
  std::string name = fmt::format("quol/chain/{}-dinput8.dll", engine_id);
  // The first pass tests the unnumbered name; n is the suffix of the candidate for the next pass.
  for (std::uint64_t n = 2;; ++n) {
    if (!QUOL_TRY(file_exists_nocase(game_folder / name)))
      return name;
    name = fmt::format("quol/chain/{}-dinput8-{}.dll", engine_id, n);
  }
}

std::string chain_entry_text(std::string_view game_relative) {
  constexpr std::string_view kQuol = "quol/";
  // The prefix is matched in exact case: "Quol/a.dll" gives "..\Quol\a.dll".
  std::string text = game_relative.starts_with(kQuol)
                         ? std::string(game_relative.substr(kQuol.size()))
                         : fmt::format("..\\{}", game_relative);
  return util::replace_byte_char(text, '/', '\\');
}

}  // namespace quol::install
