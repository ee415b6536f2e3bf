/*
 * Turns offered paths into library items in two stages: classification builds a DetectedMod tree,
 * then a recursive walk hands its leaves to import_folder_into_library. Archives pass through a
 * work folder, so their paths are translated twice: rebase_found_sources puts the archive's path
 * into the tree for display, and import_found_mods maps it back to the unpacked content for
 * reading. The work folder must therefore outlive the walk. One ImportReport is shared by the
 * whole run and collects the skips, while a returned error ends the run without a report.
 */
#include "manage/library/import.hpp"

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/engines/non_mod.hpp"
#include "manage/foundation/paths.hpp"
#include "manage/foundation/util.hpp"
#include "manage/library/dll_class.hpp"
#include "manage/library/classify_folder.hpp"
#include "manage/library/import_core.hpp"
#include "manage/library/limits.hpp"
#include "manage/library/names.hpp"
#include "manage/library/unpack.hpp"
#include "manage/library/work_folder.hpp"

namespace quol::library {

namespace stdfs = std::filesystem;
namespace fs = host::fs;
using engines::DetectedClass;
using engines::DetectedMod;

namespace {

// The result has no inner mods, which is what makes is_skip take it for a skip and not for a
// container to walk.
DetectedMod refused(const stdfs::path& path, std::string note) {
  DetectedMod mod;
  mod.path = util::path_display(path);
  mod.description = std::move(note);
  mod.detected_class = DetectedClass::Refused;
  return mod;
}

// A refused container that still has children is not a skip: the walk goes on into them, and each
// gets its own import attempt.
bool is_skip(const DetectedMod& found) {
  return found.detected_class == DetectedClass::Refused && found.inner.empty();
}

// The rest of `path` after `base` when `path` begins with `base` by components. A trailing
// separator ("Container/", as shell completion writes it) names no component of its own.
std::optional<stdfs::path> rest_after(const stdfs::path& path, const stdfs::path& base) {
  // The comparison is lexical and by whole components: "/tmp/w/Mods/A" after "/tmp/w/" gives
  // "Mods/A", while "/tmp/w2" does not match "/tmp/w". Equal paths give an empty path, which
  // callers must tell apart from no match.
  auto p = path.begin();
  for (const stdfs::path& b : base) {
    if (b.empty())
      continue;
    while (p != path.end() && p->empty())
      ++p;
    if (p == path.end() || *p != b)
      return std::nullopt;
    ++p;
  }
  stdfs::path rest;
  for (; p != path.end(); ++p) {
    if (!p->empty())
      rest /= *p;
  }
  return rest;
}

bool is_folder(const stdfs::path& path) {
  auto meta = fs::stat(path);
  return meta && meta->type == fs::FileType::Directory;
}
}  // namespace

records::ImportSource import_source_for(const stdfs::path& offered, std::string_view type) {
  return {std::string(type), util::path_display(offered)};
}

// With work folder "/tmp/w" and archive "/home/pack.zip", a found "/tmp/w/Mods/A" becomes
// "/home/pack.zip/Mods/A". Paths outside the work folder stay as they are.
void rebase_found_sources(DetectedMod& found, const stdfs::path& work, const stdfs::path& offered) {
  // Joining an empty rest would leave a trailing separator on the archive's path, so the root
  // takes `offered` itself.
  if (auto rest = rest_after(stdfs::path(found.path), work))
    found.path = util::path_display(rest->empty() ? offered : offered / *rest);
  for (DetectedMod& child : found.inner)
    rebase_found_sources(child, work, offered);
}

Result<DetectedMod> classify_import_source(const stdfs::path& offered) {
  // Read without a trailing separator: "link/" would name what the link leads to.
  const fs::Metadata meta =
      QUOL_TRY(util::in_context(fs::lstat(util::clean_path(offered)), "reading", offered));
  if (meta.type == fs::FileType::Symlink)
    return refused(offered, "links are not mod imports");
  // Anything else is read as written: "mod.zip/" naming a file is the system's "Not a directory".
  if (util::clean_path(offered).native() != offered.native())
    QUOL_TRY(util::in_context(fs::lstat(offered), "reading", offered));
  // The limits come before any classifier opens the content. For a .zip this already expands the
  // entries once to measure them.
  QUOL_TRY(quick::check_import_limits(offered));
  if (meta.type == fs::FileType::Directory)
    return classify_folder(offered, 0, util::file_name_text(offered));
  if (util::ascii_lower(util::path_display(offered)).ends_with(".dll"))
    return classify_dll(offered);
  if (!archive_kind_of(offered)) {
    if (auto known = engines::recognise_non_mod_file(offered))
      return std::move(*known);
    return refused(offered, "not a folder, .zip, .7z, .rar or .dll");
  }
  const WorkFolder work =
      QUOL_TRY(unpack_archive(offered, stdfs::temp_directory_path()));
  // The archive's stem is passed as the name because the work folder's own name says nothing about
  // the mod.
  DetectedMod found = classify_folder(work.path(), 0, file_stem_text(offered));
  // The tree outlives `work`, so its paths must be rewritten before the return.
  rebase_found_sources(found, work.path(), offered);
  return found;
}

Result<void> import_found_mods(const stdfs::path& data_folder, const DetectedMod& found,
                               const stdfs::path& offered, const stdfs::path& content,
                               const records::ImportSource& import_source, ImportReport& report,
                               ImportProgress& progress) {
  // Checked at every node, so a cancel takes effect between mods. Leaves imported earlier are not
  // undone here.
  if (progress.canceled())
    return std::unexpected(util::error_new(ErrorCode::Canceled, "canceled"));
  if (!found.inner.empty()) {
    for (const DetectedMod& child : found.inner)
      QUOL_TRY(import_found_mods(data_folder, child, offered, content, import_source, report,
                                 progress));
    return {};
  }
  // Reverses the rebasing: "/home/pack.zip/Mods/A" is read from `content`/Mods/A. For a folder or
  // DLL `content` equals `offered`, and the path comes out unchanged.
  stdfs::path source(found.path);
  if (auto rest = rest_after(source, offered))
    source = rest->empty() ? content : content / *rest;
  progress.report(std::nullopt, fmt::format("importing {}", found.path));
  if (auto imported = import_folder_into_library(data_folder, found, source, import_source, report);
      !imported) {
    report.skipped.emplace_back(found.path, std::move(imported.error().message));
  }
  return {};
}

Result<ImportReport> import_into_library(const stdfs::path& data_folder,
                                         std::span<const stdfs::path> paths,
                                         ImportProgress& progress) {
  ImportReport report;
  // What imports that were stopped left in the library goes first; live runs' folders stay.
  remove_stale_work(data_folder / "library");
  for (const stdfs::path& offered : paths) {
    auto meta = fs::stat(offered);
    // The name alone is not enough: a folder called "x.zip" falls through to
    // classify_import_source and is handled as a folder.
    if (archive_kind_of(offered) && meta && meta->type == fs::FileType::Regular) {
      const stdfs::path library = data_folder / "library";
      QUOL_TRY(util::in_context(fs::create_dirs(library), "creating", library));
      progress.report(std::nullopt,
                      fmt::format("unpacking {}", util::file_name_text(offered).value_or("")));
      auto work = unpack_archive(offered, library);
      if (!work) {
        const ErrorCode code = work.error().code;
        // These two codes concern this one archive, so the run goes on with the next path. Other
        // codes end the run.
        if (code != ErrorCode::Parse && code != ErrorCode::Unsupported)
          return std::unexpected(std::move(work).error());
        report.skipped.emplace_back(util::path_display(offered), std::move(work.error().message));
        continue;
      }
      DetectedMod found = classify_folder(work->path(), 0, file_stem_text(offered));
      rebase_found_sources(found, work->path(), offered);
      const records::ImportSource source = import_source_for(
          offered, found.detected_class == DetectedClass::ServerModpack ? "modpack" : "file");
      if (is_skip(found)) {
        report.skipped.emplace_back(found.path, found.description);
        continue;
      }
      // `work` lives until the end of this iteration, so the content is still on disk while the
      // leaves are imported from it.
      QUOL_TRY(import_found_mods(data_folder, found, offered, work->path(), source, report,
                                 progress));
      continue;
    }
    const DetectedMod found = QUOL_TRY(classify_import_source(offered));
    const records::ImportSource source =
        import_source_for(offered, is_folder(offered) ? "folder" : "file");
    if (is_skip(found)) {
      report.skipped.emplace_back(found.path, found.description);
      continue;
    }
    // Nothing was unpacked here, so `offered` also serves as the content folder.
    QUOL_TRY(import_found_mods(data_folder, found, offered, offered, source, report, progress));
  }
  progress.report(1.0f, fmt::format("{} imported, {} already there, {} skipped",
                                    report.imported.size(), report.already.size(),
                                    report.skipped.size()));
  return report;
}

}  // namespace quol::library
