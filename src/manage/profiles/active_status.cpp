/*
 * Answers questions about the profile a game folder runs with, by reading files and records and
 * changing nothing. One path classifies the folder's profile file against a data folder. The other
 * starts at active_profile_summary, which loads the stored profile, works out the installed
 * runtime's build and passes both to the mod check. Nothing is shared between calls, so each
 * answer reflects the disk at that moment.
 */
#include "manage/profiles/active_status.hpp"

#include "manage/bundle/store.hpp"
#include "manage/library/items.hpp"
#include "manage/mods/quol_manifest.hpp"
#include "manage/profiles/activation_record.hpp"
#include "manage/profiles/store.hpp"

namespace quol::profile {

namespace stdfs = std::filesystem;

Result<ActiveProfileStatus> active_profile_status(const stdfs::path& data_folder,
                                                  const GameInstall& install) {
  std::optional<ProfileFile> file = QUOL_TRY(read_profile_file(install.path));
  // A missing file is an ordinary state, not an error, and must be ruled out before the
  // dereferences below.
  if (!file)
    return ActiveProfileStatus(NoProfileFile{});
  if (profile_file_belongs_here(data_folder, install, *file))
    return ActiveProfileStatus(ActiveHere{file->id});
  return ActiveProfileStatus(ActiveElsewhere{file->id, profile_file_data_folder(*file, install)});
}

std::optional<manifest::QuolBuild> runtime_quol_version(const stdfs::path& data_folder,
                                                        const InstallReceipt& receipt) {
  // Stays empty when the bundle is not stored or its manifest does not load; the version is still
  // parsed, giving a build without a time.
  std::optional<std::string> created;
  if (auto stored = bundle::find_stored_runtime(data_folder, receipt.runtime.version)) {
    if (auto bundle_manifest = bundle::load_bundle_manifest(stored->path))
      created = std::move(bundle_manifest->created);
  }
  return manifest::parse_build_version(receipt.runtime.version, created);
}

std::vector<std::string> mods_needing_newer_quol(const stdfs::path& data_folder,
                                                 const Profile& profile,
                                                 const manifest::QuolBuild& runtime) {
  std::vector<std::string> ids;
  for (const ProfileMod& mod : profile.mods.quol) {
    if (!mod.enabled)
      continue;
    auto folder = library::find_library_item(data_folder, library::key_of(ModKind::Quol, mod));
    if (!folder)
      continue;
    auto mod_manifest = manifest::read_mod_manifest(*folder);
    // Both the manifest and its build must be present before the comparison, so an unreadable mod
    // is passed over and the loop goes on.
    if (mod_manifest && mod_manifest->quol_build &&
        manifest::build_is_newer(*mod_manifest->quol_build, runtime))
      ids.push_back(mod_manifest->id);
  }
  return ids;
}

std::vector<std::string> active_profile_summary(const stdfs::path& data_folder,
                                                const std::optional<InstallReceipt>& receipt,
                                                const std::optional<std::string>& profile_id) {
  if (!receipt || !profile_id)
    return {};
  auto profile = load_profile(data_folder, *profile_id);
  if (!profile)
    return {};
  // Without a build there is nothing to compare against, so the answer is the same empty list as
  // when no mod needs a newer one.
  std::optional<manifest::QuolBuild> runtime = runtime_quol_version(data_folder, *receipt);
  if (!runtime)
    return {};
  return mods_needing_newer_quol(data_folder, *profile, *runtime);
}

}  // namespace quol::profile
