#include "manage/foundation/proc.hpp"

#include <algorithm>

#include "host/fs.hpp"
#include "host/procfs.hpp"
#include "host/unicode.hpp"
#include "manage/foundation/paths.hpp"

namespace quol::proc {

namespace {

bool ascii_iequal(std::string_view a, std::string_view b) {
  auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(),
                                            [&](char x, char y) { return lower(x) == lower(y); });
}

// Whether argv[0] is a Windows path with a drive and a root: the mark of a program run by Wine.
bool is_wine_argv0(std::string_view argv0) {
  return data_folder::parse_drive(argv0) && data_folder::is_drive_or_unc_path(argv0);
}

// What a Wine program's environment tells about its image: the path of the image in the program's
// own view of the file system (the drive's link in its prefix's dosdevices folder, WINEPREFIX of
// its environment else ~/.wine of its HOME, followed by the rest of argv[0]), absent when the
// environment names no absolute prefix or cannot be read; and whether the kernel refused the
// environment.
struct WineImage {
  std::optional<std::filesystem::path> in_view;
  bool environ_refused = false;
};

WineImage wine_image(std::uint32_t pid, std::string_view argv0) {
  const host::procfs::Environ environment = host::procfs::read_environ(pid);
  WineImage image{std::nullopt, environment.access == host::procfs::EnvironAccess::refused};
  std::optional<std::string> prefix =
      host::procfs::environ_value(environment.entries, "WINEPREFIX");
  if (!prefix || prefix->empty()) {
    auto home = host::procfs::environ_value(environment.entries, "HOME");
    if (!home || home->empty())
      return image;
    prefix = *home + "/.wine";
  }
  if (!prefix->starts_with('/'))
    return image;
  if (auto mapped = data_folder::wine_drive_path(*prefix, argv0))
    image.in_view = mapped->joined();
  return image;
}

// A listed process with its argv[0] and, when Wine runs it, what its environment tells.
struct Listed {
  ProcessInfo info;
  std::string argv0;
  bool wine = false;
  WineImage wine_image;
};

Result<std::vector<Listed>> list_with_argv0(std::optional<std::string_view> name) {
  auto pids = host::procfs::list_pids();
  if (!pids)
    return std::unexpected(util::error_from_io(pids.error()));
  std::vector<Listed> out;
  for (std::uint32_t pid : *pids) {
    auto argv = host::procfs::cmdline(pid);
    std::string argv0 = argv && !argv->empty() ? (*argv)[0] : std::string();
    const bool wine = is_wine_argv0(argv0);
    std::optional<std::filesystem::path> exe;
    std::string exe_name;
    if (wine) {
      exe_name = util::last_path_segment(argv0);
    } else if ((exe = host::procfs::exe(pid))) {
      exe_name = exe->filename().native();
    } else if (!argv0.empty()) {
      exe_name = util::last_path_segment(argv0);
    } else if (auto comm = host::procfs::comm(pid)) {
      exe_name = *comm;
    } else {
      continue;  // ended while we looked
    }
    if (name && !ascii_iequal(exe_name, *name))
      continue;
    WineImage image;
    if (wine) {
      // Its image path read as a host path.
      image = wine_image(pid, argv0);
      if (image.in_view)
        exe = paths::canonicalize_existing_prefix(*image.in_view);
    }
    out.push_back({{host::unicode::lossy_utf8(exe_name), std::move(exe), pid},
                   std::move(argv0),
                   wine,
                   std::move(image)});
  }
  return out;
}

// The file the process runs, looked up in its own view of the file system: a Wine program's
// argv[0] through its prefix, with every link (dosdevices/z: leads to "/") resolved inside the
// process's root; else the executable the kernel names. Nothing when its view cannot be read.
std::optional<host::fs::Metadata> image_in_own_view(const Listed& process) {
  if (!process.wine)
    return host::procfs::exe_metadata(process.info.pid);
  if (!process.wine_image.in_view)
    return std::nullopt;
  return host::procfs::stat_in_own_view(process.info.pid, *process.wine_image.in_view);
}

// Whether a Wine program whose prefix we may not know runs the game's file by Wine's default
// drive z:, which every prefix gets as a link to "/". Its environment being refused (another
// user's process, or every host process seen from a rootless container, which runs in a user
// namespace of its own) leaves no prefix to map argv[0] through; an argv[0] on drive Z: is then
// read as a host path ("." and ".." taken by name, as Wine reads them) and counts when that path
// is the game's file on our side (device and inode, the file looked at, never opened), so a path
// that names another copy here does not. A process in a pid namespace below ours (a sandbox) may
// see other files at that path: it is left out, and so is every process where the kernel does not
// tell (a status without the NSpid line).
bool runs_file_on_default_z(const Listed& process, const host::fs::Metadata& game_file) {
  if (!process.wine || !process.wine_image.environ_refused)
    return false;
  auto drive = data_folder::parse_drive(process.argv0);
  if (!drive || drive->first != 'Z')
    return false;
  auto namespace_pids = host::procfs::namespace_pids(process.info.pid);
  if (!namespace_pids || namespace_pids->size() != 1)
    return false;
  // Only the names after the drive are used: the drive is the root folder.
  auto mapped = data_folder::wine_drive_path("/", process.argv0);
  if (!mapped)
    return false;
  auto image = host::fs::stat(std::filesystem::path("/") / mapped->rest);
  return image && host::fs::same_file(*image, game_file);
}

// How a process was found to run the game's file.
enum class Match { none, by_path, by_file };

// Whether the process runs the game file `expected` (`game_file` its metadata, when it can be
// read). Its image path counts when the process sees the file system as we do (or we may not
// tell): then its paths are host paths. Whatever its view, its image found in that view being the
// same file (device and inode) counts too, so a game in a sandbox with a home of its own is seen,
// and one whose paths name another copy of the game on this host is not taken for it. Where the
// kernel cannot look a path up inside another root, its paths count as host paths as before.
// Last, a Wine program whose environment we may not read is read with the default drive z:.
Match runs_file(const Listed& process, const std::filesystem::path& expected,
                const std::optional<host::fs::Metadata>& game_file) {
  const bool host_paths = host::procfs::shares_our_view(process.info.pid).value_or(true) ||
                          !host::fs::can_stat_in_root();
  if (host_paths && process.info.exe &&
      paths::same_path(paths::canonical_or_clean(*process.info.exe), expected))
    return Match::by_path;
  if (!game_file)
    return Match::none;
  auto image = image_in_own_view(process);
  if (image && host::fs::same_file(*image, *game_file))
    return Match::by_file;
  if (runs_file_on_default_z(process, *game_file))
    return Match::by_file;
  return Match::none;
}

}  // namespace

Result<std::vector<ProcessInfo>> list_processes(std::optional<std::string_view> name) {
  auto listed = QUOL_TRY(list_with_argv0(name));
  std::vector<ProcessInfo> out;
  out.reserve(listed.size());
  for (Listed& process : listed)
    out.push_back(std::move(process.info));
  return out;
}

Result<std::optional<ProcessInfo>> find_process_in_folder(const std::filesystem::path& folder,
                                                          std::string_view exe_name) {
  auto processes = QUOL_TRY(list_with_argv0(exe_name));
  const std::filesystem::path expected = paths::canonical_or_clean(folder) / std::string(exe_name);
  std::optional<host::fs::Metadata> game_file;
  if (auto metadata = host::fs::stat(expected))
    game_file = *metadata;
  for (Listed& process : processes) {
    const Match match = runs_file(process, expected, game_file);
    if (match == Match::none)
      continue;
    // A process known by its file names it in its own view: the host path is the game's.
    if (match == Match::by_file)
      process.info.exe = expected;
    return std::optional<ProcessInfo>(std::move(process.info));
  }
  return std::optional<ProcessInfo>();
}

std::optional<util::SystemTime> process_start_time(std::uint32_t pid) {
  return host::procfs::start_time(pid);
}

std::vector<std::uint32_t> namespace_pids(std::uint32_t pid) {
  return host::procfs::namespace_pids(pid).value_or(std::vector<std::uint32_t>{pid});
}

bool is_alive(std::uint32_t pid) {
  return host::procfs::is_alive(pid);
}

}  // namespace quol::proc
