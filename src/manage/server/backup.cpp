#include "manage/server/backup.hpp"

#include <thread>
#include <vector>

#include <fmt/format.h>

#include "host/clock.hpp"
#include "host/fs.hpp"
#include "host/process.hpp"
#include "manage/foundation/time_text.hpp"
#include "manage/foundation/util.hpp"
#include "manage/server/probes.hpp"
#include "manage/server/status.hpp"

namespace quol::ops {

namespace stdfs = std::filesystem;

namespace {

constexpr int kTarRuns = 3;

bool is_dir(const stdfs::path& path) {
  auto meta = host::fs::stat(path);
  return meta && meta->type == host::fs::FileType::Directory;
}

// "<name>-savegame-<stamp>.tar.gz", or with "-1", "-2", ... before the extension when taken.
stdfs::path free_archive_path(const instance::Instance& instance) {
  const std::string stem =
      fmt::format("{}-savegame-{}", instance.name, util::format_stamp_for_name(host::clock::now()));
  stdfs::path path = instance.backup_dir / fmt::format("{}.tar.gz", stem);
  for (unsigned counter = 1; host::fs::exists_nofollow(path); ++counter)
    path = instance.backup_dir / fmt::format("{}-{}.tar.gz", stem, counter);
  return path;
}

}  // namespace

Result<stdfs::path> backup(const instance::Instance& instance, const TextSink& out,
                           std::chrono::milliseconds retry_delay) {
  const stdfs::path save = savegame_folder(instance);
  if (!is_dir(save)) {
    return std::unexpected(util::error_new(
        ErrorCode::NotFound, fmt::format("no savegame folder yet ({})", util::path_display(save))));
  }
  if (!save.has_parent_path() || save.parent_path() == save)
    return std::unexpected(
        util::error_new(ErrorCode::InvalidArgument, "savegame folder has no parent"));
  const std::string name = save.filename().native();
  if (name.empty())
    return std::unexpected(util::error_new(ErrorCode::InvalidArgument, "savegame folder name"));
  // tar reads an argument that begins with "-" as an option, whatever -C says before it.
  if (name.starts_with('-')) {
    return std::unexpected(util::error_new(
        ErrorCode::Refused,
        fmt::format("savegame folder name {} begins with \"-\", which tar would read as an "
                    "option; rename the folder (saveDirectory in enshrouded_server.json)",
                    util::quoted(name))));
  }

  if (auto pid = proc::server_pid_for_prefix(instance.prefix)) {
    out(fmt::format(
        "note: {} is running (pid {}); a save the game is writing right now is retried\n",
        instance.name, *pid));
  }
  if (auto made = host::fs::create_dirs(instance.backup_dir); !made)
    return std::unexpected(util::error_from_io(made.error()));
  const stdfs::path archive = free_archive_path(instance);
  const bool with_data = is_dir(instance.dir / "quol/data");

  host::process::Command tar("tar");
  tar.arg("-czf").arg(archive.native()).arg("--exclude=*.tmp-*");
  tar.arg("-C").arg(save.parent_path().native()).arg(name);
  if (with_data)
    tar.arg("-C").arg(instance.dir.native()).arg("quol/data");

  // A failed backup leaves nothing behind, not even what an earlier run of tar wrote.
  const auto failed = [&archive](Error error) {
    (void)host::fs::remove_file(archive);
    return std::unexpected(std::move(error));
  };
  for (int run = 1;; ++run) {
    auto child = host::process::spawn(tar);
    if (!child)
      return failed(util::error_from_io(child.error()).with_context("running tar"));
    auto status = child->wait();
    if (!status)
      return failed(util::error_from_io(status.error()).with_context("running tar"));
    if (status->success())
      break;
    if (status->code == 1 && run < kTarRuns) {
      out("the save changed during the backup; retrying\n");
      std::this_thread::sleep_for(retry_delay);
      continue;
    }
    return failed(util::error_new(ErrorCode::Io, fmt::format("tar failed ({})", status->text())));
  }

  const auto meta = host::fs::stat(archive);
  const std::uint64_t size = meta ? meta->size : 0;
  out(fmt::format("backup {} ({}, {})\n", util::path_display(archive), util::format_size(size),
                  with_data ? "savegame + quol/data" : "savegame"));
  return archive;
}

}  // namespace quol::ops
