// The own-loader notes: for each mod kind that another loader runs (the first run folder of the
// kind in the run-folder plan), which loader reads which folder, which of the profile's enabled
// mods of the kind have Quol's copy there, and, for EML mods that ShroudForge runs, which of
// them ShroudForge keeps off, leaves to the other side or cannot read. Building them only reads.
#pragma once

#include <filesystem>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "host/fs.hpp"
#include "manage/placement/run_values.hpp"
#include "manage/records/enums.hpp"
#include "manage/records/profile_records.hpp"

namespace quol::engine_mods {

// One note per kind with a run folder in `plan`, in `ModKind` order; `mods` may be null (no
// profile: nothing enabled). A game folder holding enshrouded_server.exe is a server's. Never
// fails: unreadable markers and folders count as no copies.
std::vector<OwnLoaderNote> own_loader_notes(const std::filesystem::path& game,
                                            std::span<const OwnLoader> plan,
                                            const ProfileModList* mods);

// The mod's placed copy in `folder`: <folder>/<id> when its marker names the kind and id
// exactly, else the first folder of the listing carrying such a marker; none otherwise.
std::optional<std::filesystem::path> find_placed_copy(const std::filesystem::path& folder,
                                                      ModKind kind, std::string_view id);

// The first entry of `folder`'s listing that is a folder (links followed) whose marker names the
// kind and id exactly; none when there is none.
std::optional<std::filesystem::path> find_marked_folder(const std::filesystem::path& folder,
                                                        std::span<const host::fs::DirEntry> entries,
                                                        ModKind kind, std::string_view id);

// The ids with a placed copy in `folder` and those without, each in the given order.
std::pair<std::vector<std::string>, std::vector<std::string>> partition_items(
    std::span<const std::string> ids, const std::filesystem::path& folder, ModKind kind);

}  // namespace quol::engine_mods
