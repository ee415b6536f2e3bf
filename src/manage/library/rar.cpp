#include "manage/library/rar.hpp"

#include <array>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/process.hpp"
#include "host/tree.hpp"
#include "manage/foundation/util.hpp"
#include "manage/library/limits.hpp"
#include "manage/library/work_folder.hpp"

namespace quol::library {

namespace fs = host::fs;
namespace process = host::process;
namespace stdfs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

constexpr std::string_view kNoProgram =
    "Quol can't open .rar files on this PC. Extract this .rar first, then drop the folder.";
constexpr std::string_view kFailed =
    "Quol couldn't unpack this .rar. It may be damaged, split in parts or password-protected: "
    "extract it first, then drop the folder.";
constexpr std::string_view kTooLong = "This .rar took too long to unpack.";
constexpr std::string_view kTooMuch =
    "Expanded .rar exceeds the import limits (10000 entries, 1 GiB).";
constexpr std::string_view kWroteOutside = "This .rar wrote outside its folder.";
constexpr std::chrono::milliseconds kLookInterval{50};
// The plain name, in the tool folder, of a link to an archive whose name a program would read as
// a pattern.
constexpr std::string_view kPlainArchiveName = "archive.rar";
constexpr std::string_view kModpack =
    "A modpack must be a .zip, because installing one needs your consent. Drop the modpack's .zip.";

// Program names looked for in the absolute folders of PATH, in this order. Within the 7-Zip
// kind "7z" comes before "7zz": Debian's "7zz" is built without the RAR codec.
struct PathRow {
  std::string_view name;
  RarToolKind kind;
};
constexpr std::array<PathRow, 4> kPathRows{{
    {"unrar", RarToolKind::Unrar},
    {"7z", RarToolKind::SevenZip},
    {"7zz", RarToolKind::SevenZip},
    {"bsdtar", RarToolKind::Tar},
}};

// Programs of Windows installs, below the folder an environment variable names.
struct FolderRow {
  std::string_view variable;
  std::string_view below;
  RarToolKind kind;
};
constexpr std::array<FolderRow, 5> kFolderRows{{
    {"ProgramFiles", "7-Zip/7z.exe", RarToolKind::SevenZip},
    {"ProgramFiles", "WinRAR/UnRAR.exe", RarToolKind::Unrar},
    {"ProgramFiles(x86)", "7-Zip/7z.exe", RarToolKind::SevenZip},
    {"ProgramFiles(x86)", "WinRAR/UnRAR.exe", RarToolKind::Unrar},
    {"SystemRoot", "System32/tar.exe", RarToolKind::Tar},
}};

Error failure(ErrorCode code, std::string_view message) {
  return Error{code, std::string(message), nullptr};
}

bool names_regular_file(const stdfs::path& path) {
  auto meta = fs::stat(path);
  return meta && meta->type == fs::FileType::Regular;
}

std::vector<RarTool> candidates(const host::env::Snapshot& env) {
  std::vector<RarTool> found;
  for (const PathRow& row : kPathRows) {
    if (auto program = util::find_on_path(row.name, env, util::PathFolders::AbsoluteOnly))
      found.push_back({row.kind, std::move(*program)});
  }
  for (const FolderRow& row : kFolderRows) {
    const std::optional<std::string> folder = env.get(row.variable);
    if (!folder || !folder->starts_with('/'))
      continue;
    stdfs::path program = stdfs::path(*folder) / row.below;
    if (names_regular_file(program))
      found.push_back({row.kind, std::move(program)});
  }
  return found;
}

std::vector<std::string> tool_args(RarToolKind kind, const stdfs::path& archive,
                                   const stdfs::path& unpack) {
  switch (kind) {
    case RarToolKind::Unrar: {
      // The trailing separator tells UnRAR that the destination is a folder.
      std::string destination = unpack.native();
      if (!destination.ends_with('/'))
        destination += '/';
      return {"x", "-y", "-idq", "-p-", "-o+", archive.native(), std::move(destination)};
    }
    case RarToolKind::SevenZip: {
      std::vector<std::string> args{"x", "-y", "-aoa", "-bd", "-bso0", "-bsp0", "-p-"};
      // 7-Zip reads "*" and "?" in an archive name as a pattern and would unpack every archive
      // the pattern matches; "-spd" makes it take the name as it is.
      if (archive.native().find_first_of("*?") != std::string::npos)
        args.emplace_back("-spd");
      args.push_back("-o" + unpack.native());
      args.push_back(archive.native());
      return args;
    }
    case RarToolKind::Tar:
      return {"-x", "-f", archive.native(), "-C", unpack.native(), "--no-same-owner",
              "--no-same-permissions"};
  }
  return {};
}

// The path made absolute against the current folder: the program runs in another folder.
Result<stdfs::path> absolute_path(const stdfs::path& path) {
  if (path.is_absolute())
    return path;
  auto current = fs::current_dir();
  if (!current)
    return std::unexpected(util::error_from_io(current.error()));
  return *current / path;
}

// Whether what lies below `top` has passed the limits of a running unpack: more entries or bytes
// than the import limits allow. The tree is walked through descriptors, so entries at any depth
// count, however long their paths; links are counted but never entered, and folders and entries
// that cannot be read are passed over, as the program may be changing them right now.
bool over_unpack_limits(const stdfs::path& top) {
  const host::tree::Size size =
      host::tree::measure(top, quick::kMaxEntries, quick::kMaxTotalBytes);
  return size.entries > quick::kMaxEntries || size.bytes > quick::kMaxTotalBytes;
}

// Runs the program until it ends with exit code 0, or fails; the program has ended or been
// killed when this returns.
Result<void> run_tool(const RarTool& tool, const stdfs::path& archive, const stdfs::path& unpack,
                      const stdfs::path& tool_folder, std::chrono::milliseconds time_limit) {
  process::Command command(tool.program);
  command.args = tool_args(tool.kind, archive, unpack);
  command.cwd = tool_folder;
  command.in = process::Stdio::null();
  command.out = process::Stdio::null();
  command.err = process::Stdio::null();
  // Whatever the program starts goes with it, and all of it dies with quolctl.
  command.group = process::Group::own;
  auto child = process::spawn(command);
  if (!child) {
    return std::unexpected(failure(
        ErrorCode::Unsupported,
        fmt::format("{} did not start ({}). Extract this .rar first, then drop the folder.",
                    util::path_display(tool.program), host::describe(child.error()))));
  }
  const auto started = Clock::now();
  const auto overtime = [&] { return Clock::now() - started > time_limit; };
  // The first look comes at once; each later one after at most one interval, sooner when the
  // program ends before it.
  for (auto wait = std::chrono::milliseconds(0);; wait = kLookInterval) {
    auto ended = child->wait_for(wait);
    if (!ended) {
      (void)child->kill();
      return std::unexpected(util::error_from_io(ended.error()));
    }
    if (*ended) {
      if ((*ended)->success())
        return {};
      return std::unexpected(failure(ErrorCode::Parse, kFailed));
    }
    if (over_unpack_limits(unpack) || overtime()) {
      (void)child->kill();
      (void)child->wait();
      return std::unexpected(failure(ErrorCode::Refused, overtime() ? kTooLong : kTooMuch));
    }
  }
}

// Whether a folder of the unpacked tree, at any depth, holds a modpack manifest (a file or a
// folder of that name, in any letter case). A folder that cannot be read is named as a path in
// the archive: the work folder's name means nothing to the user.
Result<void> refuse_modpack(const stdfs::path& top, const stdfs::path& archive) {
  std::vector<stdfs::path> folders{top};
  while (!folders.empty()) {
    const stdfs::path folder = std::move(folders.back());
    folders.pop_back();
    const auto listing = QUOL_TRY(util::in_context(
        fs::list_dir(folder), "reading", quick::path_in_archive(archive, top, folder)));
    for (const fs::DirEntry& entry : listing) {
      if (util::eq_ignore_ascii_case(entry.name, "quol-modpack.json"))
        return std::unexpected(failure(ErrorCode::ConsentRequired, kModpack));
      if (entry.type == fs::FileType::Directory)
        folders.push_back(folder / entry.name);
    }
  }
  return {};
}

}  // namespace

std::optional<RarTool> choose_rar_tool(const host::env::Snapshot& env) {
  const std::vector<RarTool> found = candidates(env);
  for (RarToolKind kind : {RarToolKind::Unrar, RarToolKind::SevenZip, RarToolKind::Tar}) {
    for (const RarTool& tool : found) {
      if (tool.kind == kind)
        return tool;
    }
  }
  return std::nullopt;
}

Result<void> unpack_rar(const stdfs::path& archive, const stdfs::path& unpack,
                        const stdfs::path& parent) {
  return unpack_rar(archive, unpack, parent, host::env::capture(), kRarTimeLimit);
}

Result<void> unpack_rar(const stdfs::path& archive, const stdfs::path& unpack,
                        const stdfs::path& parent, const host::env::Snapshot& env,
                        std::chrono::milliseconds time_limit) {
  const std::optional<RarTool> tool = choose_rar_tool(env);
  if (!tool)
    return std::unexpected(failure(ErrorCode::Unsupported, kNoProgram));
  const stdfs::path archive_path = QUOL_TRY(absolute_path(archive));
  const stdfs::path unpack_path = QUOL_TRY(absolute_path(unpack));
  // Removed with whatever is in it when the unpacking returns.
  const WorkFolder tool_folder = QUOL_TRY(create_work_folder(parent, "quol-rar-cwd"));
  // UnRAR reads "*" and "?" in an archive name as a pattern and has no switch to stop it (7-Zip
  // gets "-spd"): such an archive is handed over as a link with a plain name in the tool folder,
  // relative to it, so that no part of the name the program sees holds a wildcard. The link goes
  // again before the tool folder is checked for what the program wrote there.
  const bool wildcards = tool->kind != RarToolKind::SevenZip &&
                         archive_path.native().find_first_of("*?") != std::string::npos;
  const stdfs::path link = tool_folder.path() / kPlainArchiveName;
  if (wildcards)
    QUOL_TRY(util::in_context(fs::symlink(archive_path, link), "reading", archive));
  QUOL_TRY(run_tool(*tool, wildcards ? stdfs::path(kPlainArchiveName) : archive_path, unpack_path,
                    tool_folder.path(), time_limit));
  if (wildcards) {
    // Only while it is still the link: whatever the program put in its place is what it wrote.
    if (auto target = fs::read_link(link); target && *target == archive_path)
      QUOL_TRY(util::in_context(fs::remove_file(link), "reading", archive));
  }

  const auto stray =
      QUOL_TRY(util::in_context(fs::list_dir(tool_folder.path()), "reading", archive));
  if (!stray.empty())
    return std::unexpected(failure(ErrorCode::Refused, kWroteOutside));
  // What cannot be read below the unpack folder is named as a path in the archive.
  QUOL_TRY(quick::check_import_limits(unpack, archive));
  return refuse_modpack(unpack, archive);
}

}  // namespace quol::library
