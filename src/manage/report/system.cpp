/*
 * Describes the Linux system a report comes from: its name, its kernel and the signs that it is a
 * Steam Deck. Reading and judging are kept apart: one step collects raw values from system files,
 * the kernel release and the environment, and another derives the description from those values
 * alone, so it can be run on made-up sources. A source that cannot be read stays empty and the
 * rest still count.
 */
#include "manage/report/system.hpp"

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/system_info.hpp"
#include "host/unicode.hpp"
#include "manage/foundation/util.hpp"

namespace quol::report {

namespace {

bool is_quote(char c) {
  return c == '"' || c == '\'';
}

// A small file of the system read as valid UTF-8 text, or none.
std::optional<std::string> read_utf8(const char* path, std::size_t limit) {
  auto bytes = host::fs::read_file(path, limit);
  if (!bytes || !host::unicode::is_valid_utf8(*bytes))
    return std::nullopt;
  return std::move(*bytes);
}

// A DMI name: the file's first line, trimmed; none when it is missing or empty.
std::optional<std::string> read_dmi(const char* path) {
  // The view below points into `text`, so the name is copied out before returning.
  auto text = read_utf8(path, 4096);
  if (!text)
    return std::nullopt;
  std::string_view line(*text);
  line = line.substr(0, line.find('\n'));
  line = host::unicode::trim(line);
  if (line.empty())
    return std::nullopt;
  return std::string(line);
}

}  // namespace

// The first line that holds `key` directly followed by `=` decides: `NAME` matches neither
// `PRETTY_NAME=` nor `NAME_X=`. An empty value there gives none, without a look at later lines.
std::optional<std::string> os_release_value(std::string_view text, std::string_view key) {
  std::size_t start = 0;
  while (start <= text.size()) {
    std::size_t end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last)
      end = text.size();
    std::string_view line = host::unicode::trim(text.substr(start, end - start));
    if (line.size() > key.size() && line.starts_with(key) && line[key.size()] == '=') {
      std::string_view value = host::unicode::trim(line.substr(key.size() + 1));
      // Strips every leading and trailing quote, paired or not: `"SteamOS"` gives `SteamOS`, and
      // `""` gives none.
      while (!value.empty() && is_quote(value.front()))
        value.remove_prefix(1);
      while (!value.empty() && is_quote(value.back()))
        value.remove_suffix(1);
      if (value.empty())
        return std::nullopt;
      return std::string(value);
    }
    if (last)
      break;
    // After a final line feed `start` equals the text's size; the loop then sees one empty line
    // and ends.
    start = end + 1;
  }
  return std::nullopt;
}

OsRelease parse_os_release(std::string_view text) {
  OsRelease release;
  release.name = os_release_value(text, "PRETTY_NAME");
  // An empty `PRETTY_NAME` falls back to `NAME` just as a missing one does.
  if (!release.name)
    release.name = os_release_value(text, "NAME");
  release.id = os_release_value(text, "ID");
  // Lowered because the Steam Deck check compares the id with `steamos` exactly.
  if (release.id)
    release.id = util::ascii_lower(*release.id);
  return release;
}

SystemSources gather_system_sources() {
  SystemSources sources;
  sources.os_release = read_utf8("/etc/os-release", 64u * 1024 * 1024);
  if (auto kernel = host::system_info::kernel_release())
    sources.kernel = std::move(*kernel);
  sources.board_vendor = read_dmi("/sys/devices/virtual/dmi/id/sys_vendor");
  sources.product_name = read_dmi("/sys/devices/virtual/dmi/id/product_name");
  sources.env = host::env::capture();
  return sources;
}

SystemDescription describe_system_from(const SystemSources& sources) {
  SystemDescription description;
  OsRelease release;
  if (sources.os_release)
    release = parse_os_release(*sources.os_release);
  description.os = release.name.value_or("Linux");
  if (sources.kernel && !host::unicode::trim(*sources.kernel).empty())
    description.kernel = std::string(host::unicode::trim(*sources.kernel));

  if (release.id == "steamos")
    description.steam_deck_signs.push_back("SteamOS");
  // A product name that equals one of these is present, so dereferencing it below is sound.
  if (sources.board_vendor == "Valve" &&
      (sources.product_name == "Jupiter" || sources.product_name == "Galileo")) {
    description.steam_deck_signs.push_back(fmt::format("Valve {} hardware", *sources.product_name));
  }
  if (sources.env.get("SteamDeck") == "1")
    description.steam_deck_signs.push_back("SteamDeck=1");
  // Any one sign is enough.
  description.steam_deck = !description.steam_deck_signs.empty();
  return description;
}

SystemDescription describe_system() {
  return describe_system_from(gather_system_sources());
}

}  // namespace quol::report
