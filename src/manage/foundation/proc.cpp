#include "manage/foundation/proc.hpp"

#include <algorithm>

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

// The host path of a Wine program's argv[0]: the drive's link in the prefix's dosdevices folder
// followed by the rest of the path.
std::optional<std::filesystem::path> wine_image_path(std::uint32_t pid, std::string_view argv0) {
  std::optional<std::string> prefix = host::procfs::environ_var(pid, "WINEPREFIX");
  if (!prefix || prefix->empty()) {
    auto home = host::procfs::environ_var(pid, "HOME");
    if (!home || home->empty())
      return std::nullopt;
    prefix = *home + "/.wine";
  }
  if (!prefix->starts_with('/'))
    return std::nullopt;
  auto mapped = data_folder::wine_drive_path(*prefix, argv0);
  if (!mapped)
    return std::nullopt;
  return paths::canonicalize_existing_prefix(mapped->joined());
}

}  // namespace

Result<std::vector<ProcessInfo>> list_processes(std::optional<std::string_view> name) {
  auto pids = host::procfs::list_pids();
  if (!pids)
    return std::unexpected(util::error_from_io(pids.error()));
  std::vector<ProcessInfo> out;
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
    if (wine)
      exe = wine_image_path(pid, argv0);
    out.push_back({host::unicode::lossy_utf8(exe_name), std::move(exe), pid});
  }
  return out;
}

Result<std::optional<ProcessInfo>> find_process_in_folder(const std::filesystem::path& folder,
                                                          std::string_view exe_name) {
  auto processes = QUOL_TRY(list_processes(exe_name));
  const std::filesystem::path expected = paths::canonical_or_clean(folder) / std::string(exe_name);
  for (ProcessInfo& process : processes) {
    if (!process.exe)
      continue;
    if (paths::same_path(paths::canonical_or_clean(*process.exe), expected)) {
      return std::optional<ProcessInfo>(std::move(process));
    }
  }
  return std::optional<ProcessInfo>();
}

std::optional<util::SystemTime> process_start_time(std::uint32_t pid) {
  return host::procfs::start_time(pid);
}

bool is_alive(std::uint32_t pid) {
  return host::procfs::is_alive(pid);
}

}  // namespace quol::proc
