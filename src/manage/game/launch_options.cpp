/*
 * Reads Steam's and Wine's settings files to tell whether a Proton game will load the dinput8
 * proxy. check_proton_dinput8_override gathers two independent answers: launch options go from
 * launch_options_for_app through launch_override_value to override_loads_dinput8_native, and the
 * prefix's user.reg goes to user_reg_loads_dinput8_native. Either one being true is enough. Both
 * parsers lower-case names and modes and then share native_first for the verdict.
 * compat_tool_for_app stands apart from this check and, unlike it, reports read and parse
 * failures.
 */
#include "manage/game/launch_options.hpp"

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/formats/vdf.hpp"

namespace quol::steam {

namespace stdfs = std::filesystem;

Result<std::optional<std::string>> compat_tool_for_app(const SteamRoot& root,
                                                       std::uint32_t app_id) {
  auto bytes = host::fs::read_file(root.path / "config/config.vdf");
  if (!bytes) {
    // A missing file, or a path component that is not a folder, means no mapping was stored; other
    // read errors are reported so they are not mistaken for that.
    if (bytes.error().os_code == ENOENT || bytes.error().os_code == ENOTDIR)
      return std::optional<std::string>();
    return std::unexpected(util::error_from_io(bytes.error()));
  }
  vdf::VdfValue config = QUOL_TRY(vdf::parse(*bytes));
  const std::string app = std::to_string(app_id);
  std::optional<std::string> name = vdf::string_at_path(
      config,
      {"InstallConfigStore", "Software", "Valve", "Steam", "CompatToolMapping", app, "name"});
  // An entry with an empty name counts as no tool, so callers never get an empty string.
  if (name && name->empty())
    name.reset();
  return name;
}

std::vector<std::pair<std::string, std::string>> launch_options_for_app(const SteamRoot& root,
                                                                         std::uint32_t app_id) {
  std::vector<std::pair<std::string, std::string>> out;
  const stdfs::path userdata = root.path / "userdata";
  auto entries = host::fs::list_dir(userdata);
  if (!entries)
    return out;
  std::vector<std::string> users;
  for (const host::fs::DirEntry& entry : *entries) {
    const std::string& name = entry.name;
    if (host::unicode::is_valid_utf8(name) &&
        std::all_of(name.begin(), name.end(), [](char c) { return c >= '0' && c <= '9'; }))
      users.push_back(name);
  }
  // Sorted as text, not as numbers, so "10" comes before "9". The Proton check takes the first
  // element, which makes this order decide whose options are examined.
  std::sort(users.begin(), users.end());
  const std::string app = std::to_string(app_id);
  for (const std::string& user : users) {
    auto bytes = host::fs::read_file(userdata / user / "config/localconfig.vdf");
    if (!bytes)
      continue;
    auto config = vdf::parse(*bytes);
    if (!config)
      continue;
    std::optional<std::string> options = vdf::string_at_path(
        *config,
        {"UserLocalConfigStore", "Software", "Valve", "Steam", "apps", app, "LaunchOptions"});
    // Trimming serves the blank test alone; the options are returned with their white space as
    // stored.
    if (options && !host::unicode::trim(*options).empty())
      out.emplace_back(user, std::move(*options));
  }
  return out;
}

}  // namespace quol::steam

namespace quol::game {

namespace {

std::string ascii_lower(std::string_view text) {
  std::string out(text);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z')
      c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

// Gives one piece more than there are separators, empty ones included: "a;;b" gives "a", "" and
// "b", and an empty text gives one empty piece. The pieces are views into the text and live no
// longer than it does.
std::vector<std::string_view> split(std::string_view text, char separator) {
  std::vector<std::string_view> pieces;
  std::size_t start = 0;
  for (;;) {
    const std::size_t end = text.find(separator, start);
    pieces.push_back(text.substr(start, end == std::string_view::npos ? end : end - start));
    if (end == std::string_view::npos)
      return pieces;
    start = end + 1;
  }
}

// Whether an override mode puts the native library first ("n" or "native" before any ",").
bool native_first(std::string_view mode) {
  // Expects lower-case text without blanks around the mode. "n,b" gives "n" and is true, "b,n"
  // gives "b" and is false, and an empty mode is false.
  const std::string_view first = mode.substr(0, mode.find(','));
  return first == "n" || first == "native";
}

std::string_view trim_quotes(std::string_view text) {
  text = host::unicode::trim(text);
  while (!text.empty() && text.front() == '"')
    text.remove_prefix(1);
  while (!text.empty() && text.back() == '"')
    text.remove_suffix(1);
  return text;
}

}  // namespace

std::optional<std::string> launch_override_value(std::string_view launch_options) {
  constexpr std::string_view kVariable = "WINEDLLOVERRIDES=";
  const std::size_t at = launch_options.find(kVariable);
  if (at == std::string_view::npos)
    return std::nullopt;
  std::string_view rest = launch_options.substr(at + kVariable.size());
  if (!rest.empty() && (rest.front() == '"' || rest.front() == '\'')) {
    // The search starts at 1 to pass over the opening quote. For "dinput8=n,b" in double quotes
    // the closing one is at 12, so 11 characters are taken; without a closing quote the rest of
    // the text is taken.
    const std::size_t close = rest.find(rest.front(), 1);
    return std::string(rest.substr(1, close == std::string_view::npos ? close : close - 1));
  }
  // The first word: white space (by its Unicode property) ends it.
  std::size_t pos = 0;
  // The end of the text stands for "no word begun yet". Leading white space is skipped, and if no
  // word follows, the final substr starts at the end and gives an empty string.
  std::size_t start = rest.size();
  while (pos < rest.size()) {
    const std::size_t here = pos;
    const char32_t c = host::unicode::decode_next(rest, pos);
    const bool space = host::unicode::is_white_space(c);
    if (start == rest.size() && !space) {
      start = here;
    } else if (start != rest.size() && space) {
      return std::string(rest.substr(start, here - start));
    }
  }
  return std::string(rest.substr(start));
}

bool override_loads_dinput8_native(std::string_view value) {
  std::optional<std::string> dinput8_mode;
  std::optional<std::string> wildcard_mode;
  // One entry may name several libraries. In "dinput8,dxgi=n,b;*=b" the first entry gives dinput8
  // the mode "n,b" and the second sets the wildcard to "b"; the named entry decides, so the answer
  // is true.
  for (std::string_view entry : split(value, ';')) {
    const std::size_t eq = entry.find('=');
    if (eq == std::string_view::npos)
      continue;
    std::string mode = ascii_lower(host::unicode::trim(entry.substr(eq + 1)));
    // Blanks may also stand around the comma; "n , b" has to become "n,b" for native_first to
    // recognise the "n".
    std::erase(mode, ' ');
    for (std::string_view piece : split(entry.substr(0, eq), ',')) {
      std::string name = ascii_lower(host::unicode::trim(piece));
      if (name.size() >= 4 && name.ends_with(".dll"))
        name.resize(name.size() - 4);
      if (name == "dinput8")
        dinput8_mode = mode;
      else if (name == "*")
        wildcard_mode = mode;
    }
  }
  // Tests whether an entry was present, not whether its mode has text: in "dinput8=;*=n" the empty
  // dinput8 mode still outranks the wildcard, and the answer is false.
  const std::optional<std::string>& deciding = dinput8_mode ? dinput8_mode : wildcard_mode;
  return deciding && native_first(*deciding);
}

bool user_reg_loads_dinput8_native(std::string_view user_reg) {
  // Wine writes key names with doubled backslashes, hence four in this literal. Headers are
  // matched by prefix because a time stamp may follow the bracket, and the closing bracket in the
  // prefix keeps subkeys out.
  constexpr std::string_view kSection = "[software\\\\wine\\\\dlloverrides]";
  bool in_section = false;
  bool answer = false;
  for (std::string_view line : split(user_reg, '\n')) {
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    line = host::unicode::trim(line);
    if (line.starts_with('[')) {
      in_section = ascii_lower(line).starts_with(kSection);
      continue;
    }
    const std::size_t eq = line.find('=');
    if (!in_section || eq == std::string_view::npos)
      continue;
    const std::string name = ascii_lower(trim_quotes(line.substr(0, eq)));
    // Assigned rather than or-ed, so a later "builtin" line takes back an earlier "native" one.
    // The line "*dinput8"="native,builtin" loses its quotes on both sides and gives true.
    if (name == "dinput8" || name == "*dinput8")
      answer = native_first(ascii_lower(trim_quotes(line.substr(eq + 1))));
  }
  return answer;
}

std::optional<ProtonOverrideCheck> check_proton_dinput8_override(
    const GameInstall& install, std::span<const steam::SteamRoot> roots) {
  if (install.platform != Platform::Proton)
    return std::nullopt;
  // Declared outside the if because the search span below may point at it. When the library's root
  // is known, other roots are not consulted, even if that root holds no options.
  std::optional<steam::SteamRoot> owner;
  if (install.library)
    owner = steam::library_of_folder(roots, *install.library);
  std::span<const steam::SteamRoot> search = owner ? std::span(&*owner, 1) : roots;

  ProtonOverrideCheck check;
  for (const steam::SteamRoot& root : search) {
    auto options = steam::launch_options_for_app(root, install.app_id);
    if (!options.empty()) {
      check.launch_options = std::move(options.front().second);
      break;
    }
  }
  bool launch_side = false;
  if (check.launch_options) {
    auto value = launch_override_value(*check.launch_options);
    launch_side = value && override_loads_dinput8_native(*value);
  }
  bool prefix_side = false;
  if (install.prefix) {
    auto user_reg = host::fs::read_file(*install.prefix / "user.reg");
    // A user.reg that cannot be read counts as no override. Invalid UTF-8 is replaced first, so
    // stray bytes in other keys do not prevent the lookup.
    prefix_side = user_reg && user_reg_loads_dinput8_native(host::unicode::lossy_utf8(*user_reg));
  }
  check.ok = launch_side || prefix_side;
  if (!check.ok)
    check.hint = std::string(kDinput8Hint);
  return check;
}

}  // namespace quol::game
