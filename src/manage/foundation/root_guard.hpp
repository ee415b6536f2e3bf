// Runs as root on another account's folders: quolctl writes as the player, and a run under sudo,
// pkexec or a root shell would leave root's files in the player's data, configuration, state,
// game and server folders, which the player's later runs, the framework and the game could no
// longer change. Such a run stops before its first change, naming the folder and its owner.
//
// Owners are taken as the file system reports them (stat, links followed): a rootless container
// that maps the player to uid 0 sees the player's files as root's, and is let through; a file
// system that reports one owner for every file (FAT, exFAT, NTFS mounted with `uid=`) is judged
// by that owner. A folder not made yet is judged by its nearest existing parent, where the run
// would make it. An owner that cannot be read (EACCES from another account's FUSE mount) is no
// reason to refuse: the command fails there as it would anyway. Not running as root, nothing is
// looked at.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <span>
#include <string>

#include "manage/foundation/error.hpp"

namespace quol::root_guard {

// A folder a run as root would write into while another account owns it (or owns the folder
// where it would be made).
struct ForeignFolder {
  std::filesystem::path folder;      // the folder the command writes into
  std::filesystem::path existing;    // where the owner was read: `folder`, or its nearest parent
  std::uint32_t owner = 0;           // the owner's user id
  std::optional<std::string> login;  // the owner's name in the password database, if it has one
};

// Whether this process runs with effective uid 0.
bool runs_as_root();

// The folder, else its nearest existing parent (the working folder for a relative path), with
// its owner's user id as the file system reports it; nothing when no owner can be read there.
std::optional<ForeignFolder> owner_of(const std::filesystem::path& folder);

// When this process runs as root: the first of `folders` that another account owns (by
// `owner_of`), with the owner's login name. Nothing otherwise; not running as root, nothing is
// looked at.
std::optional<ForeignFolder> first_foreign(std::span<const std::filesystem::path> folders);

// The refusal of a run as root in another account's folder (Refused): "running as root, but
// <folder> belongs to <owner>: run quolctl as <owner> without sudo", or for a folder not made
// yet "running as root, but <folder> would be made in <existing>, which belongs to <owner>: ...".
// The owner is its login name, or "uid N" ("the account with uid N" in the advice).
Error refusal(const ForeignFolder& foreign);

// Succeeds unless this process runs as root and one of `folders` belongs to another account;
// then fails with the `refusal` of the first such folder.
Result<void> check(std::span<const std::filesystem::path> folders);

// Whether this run may make a file in the existing folder `folder`: not running as root, or the
// folder is root's (or its owner cannot be read). For files a command makes on the side, such as
// a lock file, where it changes nothing else.
bool may_create_in(const std::filesystem::path& folder);

}  // namespace quol::root_guard
