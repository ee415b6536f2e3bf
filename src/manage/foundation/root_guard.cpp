/*
 * Works out whether a run with effective uid 0 would write into a folder that another account
 * owns, and words the refusal. `check` and `may_create_in` both rest on `first_foreign`, which
 * takes each folder's owner from `owner_of` and stops at the first one that is not uid 0; only
 * `check` turns that finding into an error. Nothing is kept between calls, so each call looks at
 * the file system afresh.
 */
#include "manage/foundation/root_guard.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "host/env.hpp"
#include "host/fs.hpp"

namespace quol::root_guard {

namespace stdfs = std::filesystem;

bool runs_as_root() {
  return host::env::effective_uid() == 0;
}

std::optional<ForeignFolder> owner_of(const stdfs::path& folder) {
  for (stdfs::path at = folder;;) {
    const stdfs::path looked = at.empty() ? stdfs::path(".") : at;
    auto status = host::fs::stat(looked);
    if (status)
      return ForeignFolder{folder, looked, status->uid, std::nullopt};
    // Only a name that is not there yet sends the look one folder up; any other failure leaves
    // the owner unknown.
    const int code = status.error().os_code;
    // The last two tests end the climb, as the parent of "/" is "/" and the parent of an empty
    // path is empty. A relative "a/b" is tried as "a/b", "a" and then "", which is looked at as
    // ".".
    if ((code != ENOENT && code != ENOTDIR) || at.empty() || at == at.root_path())
      return std::nullopt;
    at = at.parent_path();
  }
}

std::optional<ForeignFolder> first_foreign(std::span<const stdfs::path> folders) {
  if (!runs_as_root())
    return std::nullopt;
  for (const stdfs::path& folder : folders) {
    std::optional<ForeignFolder> found = owner_of(folder);
    if (found && found->owner != 0) {
      // `owner_of` leaves the login empty; it is looked up just for the folder that is returned.
      found->login = host::env::account_name(found->owner);
      return found;
    }
  }
  return std::nullopt;
}

Error refusal(const ForeignFolder& foreign) {
  const std::string owner = foreign.login ? *foreign.login : fmt::format("uid {}", foreign.owner);
  const std::string account =
      foreign.login ? *foreign.login : fmt::format("the account with uid {}", foreign.owner);
  const std::string where =
      foreign.existing == foreign.folder
          ? fmt::format("{} belongs to {}", util::path_display(foreign.folder), owner)
          : fmt::format("{} would be made in {}, which belongs to {}",
                        util::path_display(foreign.folder), util::path_display(foreign.existing),
                        owner);
  return util::error_new(
      ErrorCode::Refused,
      fmt::format("running as root, but {}: run quolctl as {} without sudo", where, account));
}

Result<void> check(std::span<const stdfs::path> folders) {
  if (auto foreign = first_foreign(folders))
    return std::unexpected(refusal(*foreign));
  return {};
}

bool may_create_in(const stdfs::path& folder) {
  return !first_foreign(std::span(&folder, 1)).has_value();
}

}  // namespace quol::root_guard
