#include "quolctl/commands/library.hpp"

#include <fmt/format.h>

#include "manage/foundation/shown_text.hpp"
#include "manage/foundation/util.hpp"
#include "manage/library/import.hpp"
#include "manage/library/items.hpp"
#include "manage/mods/kinds.hpp"
#include "manage/records/data_folder.hpp"
#include "quolctl/commands/bundle.hpp"

namespace quol::cli::library_cmd {

namespace stdfs = std::filesystem;

Result<ModKind> parse_mod_kind(std::string_view text) {
  if (auto kind = manifest::parse_mod_kind(text))
    return *kind;
  std::string names;
  for (ModKind kind : manifest::kAllModKinds) {
    if (!names.empty())
      names += ", ";
    names += manifest::mod_kind_name(kind);
  }
  return std::unexpected(
      Error(ErrorCode::InvalidArgument, fmt::format("kind {}: {}", util::quoted(text), names)));
}

namespace {

// One item of an import's report, "imported" or "already" before it. Ids, versions and paths in
// archives come from the mods, as do the manifest texts a skip quotes: each is shown on its
// line, a line break or an escape sequence in it replaced.
void print_item(Output& output, std::string_view word, const library::LibraryItemKey& key) {
  print(output, "{:<8} {} {} {} ({})\n", word, manifest::mod_kind_name(key.kind),
        util::without_control_characters(key.id), util::without_control_characters(key.version),
        util::without_control_characters(key.hash));
}

}  // namespace

HandlerResult import(Output& output, const std::vector<stdfs::path>& paths) {
  const stdfs::path data_folder = QUOL_TRY(paths::resolve_data_folder());
  std::int32_t shown = -1;
  library::ImportProgress progress = bundle_cmd::print_progress(output, shown);
  const library::ImportReport report =
      QUOL_TRY(library::import_into_library(data_folder, paths, progress));
  for (const library::LibraryItemKey& key : report.imported)
    print_item(output, "imported", key);
  for (const library::LibraryItemKey& key : report.already)
    print_item(output, "already", key);
  for (const auto& [subject, message] : report.skipped) {
    print(output, "skipped  {}: {}\n", util::without_control_characters(subject),
          util::without_control_characters(message));
  }
  return report.skipped.empty() ? 0 : 1;
}

HandlerResult list(Output& output, const std::optional<std::string>& kind) {
  const stdfs::path data_folder = QUOL_TRY(paths::resolve_data_folder());
  std::optional<ModKind> only;
  if (kind)
    only = QUOL_TRY(parse_mod_kind(*kind));
  for (const library::LibraryMod& mod : library::list_library(data_folder, only)) {
    for (const library::LibraryVersion& version : mod.versions) {
      // Ids, versions and digests are the Library's folder and file names and record texts,
      // shown each on its line whatever they hold.
      print(output, "{:<7} {:<24} {:<14} {}  {}\n", manifest::mod_kind_name(mod.kind),
            util::without_control_characters(mod.id),
            util::without_control_characters(version.version),
            util::without_control_characters(version.hash),
            util::without_control_characters(util::path_display(version.folder)));
    }
  }
  return 0;
}

}  // namespace quol::cli::library_cmd
