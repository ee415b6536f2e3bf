/*
 * Reads a dedicated server's settings, writes a default settings text, and finds and reads its
 * logs. read_server_config loads the bytes and leaves checking to parse_server_config, which
 * demands a valid query port and fills in defaults for the rest. default_server_config_text builds
 * JSON by hand around fresh passwords from random_password. For logs, resolve_config_path turns a
 * configured folder text into a path, and newest_file, read_log_text and last_server_state can
 * then be applied in that order, each giving none when there is nothing to report.
 */
#include "manage/game/server_config.hpp"

#include <array>
#include <cstddef>
#include <limits>

#include <fmt/core.h>

#include "host/fs.hpp"
#include "host/random.hpp"
#include "host/unicode.hpp"
#include "manage/formats/json_read.hpp"
#include "manage/formats/json_write.hpp"
#include "manage/foundation/paths.hpp"

namespace quol::server_game {

namespace fs = host::fs;

namespace {

Error schema(std::string message) {
  return util::error_new(ErrorCode::Schema, std::move(message));
}

// A string member, `fallback` when absent; fails when the member is not a string.
Result<std::string> string_member(const json::Value& object, std::string_view key,
                                  std::string_view fallback) {
  const json::Value* value = object.find(key);
  if (value == nullptr)
    return std::string(fallback);
  if (const std::string* text = value->as_string())
    return *text;
  return std::unexpected(schema(fmt::format("{} is not a string", key)));
}

// Logs of a long-running server grow; beyond this a log is not read at all.
constexpr std::size_t kLogReadLimit = 512u * 1024 * 1024;

// The flags carry no names of their own: position i belongs to kFlagNames[i], so both arrays must
// change together, in the same order.
struct Group {
  std::string_view name;
  std::array<bool, 5> flags;  // canKickBan, canAccessInventories, canEditWorld, canEditBase,
                              // canExtendBase
};

constexpr std::array<Group, 4> kGroups = {{
    {"Admin", {true, true, true, true, true}},
    {"Friend", {false, true, true, true, false}},
    {"Guest", {false, false, true, false, false}},
    {"Visitor", {false, false, false, false, false}},
}};

constexpr std::array<std::string_view, 5> kFlagNames = {
    "canKickBan", "canAccessInventories", "canEditWorld", "canEditBase", "canExtendBase"};

// Lets the JSON writer do the quoting, so that a quote or backslash in a server name cannot break
// the hand-built text around it.
std::string json_string(std::string_view text) {
  json::Writer writer(json::Layout::Compact);
  writer.string(text);
  return std::move(writer.text());
}

}  // namespace

Result<ServerConfig> read_server_config(const stdfs::path& path) {
  auto bytes = fs::read_file(path);
  if (!bytes)
    return std::unexpected(util::io_error("reading", path, bytes.error()));
  auto config = parse_server_config(*bytes);
  // The parser knows nothing of files, so the path is added to its message here.
  if (!config)
    return std::unexpected(std::move(config).error().with_context(util::path_display(path)));
  return config;
}

Result<ServerConfig> parse_server_config(std::string_view bytes) {
  auto parsed = json::parse(bytes);
  if (!parsed) {
    return std::unexpected(
        util::error_new(ErrorCode::Parse, fmt::format("invalid JSON: {}", parsed.error().message)));
  }
  const json::Value& root = *parsed;
  if (root.as_object() == nullptr)
    return std::unexpected(schema("not a JSON object"));

  ServerConfig config;
  const json::Value* port = root.find("queryPort");
  if (port == nullptr)
    return std::unexpected(schema("queryPort missing"));
  const std::uint64_t* number = port->as_u64();
  // Checked at full width before the cast below, which would turn 65536 into 0.
  if (number == nullptr || *number < 1 || *number > 65535)
    return std::unexpected(schema("queryPort is not a port number"));
  config.query_port = static_cast<std::uint16_t>(*number);
  // The member's value before the call serves as fallback, so the defaults live in ServerConfig
  // and are not repeated here.
  config.name = QUOL_TRY(string_member(root, "name", config.name));
  config.save_directory = QUOL_TRY(string_member(root, "saveDirectory", config.save_directory));
  config.log_directory = QUOL_TRY(string_member(root, "logDirectory", config.log_directory));
  // More lenient than the string members: a slotCount of another type, or one too large for a
  // signed 64-bit number, leaves the default in place instead of failing the whole file.
  if (const json::Value* slots = root.find("slotCount")) {
    if (const std::int64_t* negative = slots->as_i64()) {
      config.slot_count = *negative;
    } else if (const std::uint64_t* positive = slots->as_u64();
               positive != nullptr &&
               *positive <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      config.slot_count = static_cast<std::int64_t>(*positive);
    }
  }
  return config;
}

Result<std::string> random_password() {
  static constexpr std::string_view kAlphabet =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
  std::array<char, 16> password{};
  std::size_t count = 0;
  while (count < password.size()) {
    std::array<std::byte, 64> batch{};
    if (auto filled = host::random::fill(batch); !filled) {
      return std::unexpected(util::error_new(
          ErrorCode::Io, fmt::format("getrandom failed ({})", host::describe(filled.error()))));
    }
    for (std::byte b : batch) {
      const auto value = static_cast<unsigned>(b);
      // The alphabet has 62 characters, so bytes from 248 up are dropped and each character keeps
      // exactly four byte values; with all 256, the first eight would have five. Byte 200 gives
      // 200 % 62 = 14, the letter "O". If a batch leaves too few usable bytes, the outer loop
      // draws another.
      if (value >= 4 * kAlphabet.size())  // keeps every character equally likely
        continue;
      password[count++] = kAlphabet[value % kAlphabet.size()];
      if (count == password.size())
        break;
    }
  }
  return std::string(password.data(), password.size());
}

Result<std::string> default_server_config_text(std::string_view server_name,
                                               std::uint16_t query_port) {
  // Each group gets a password of its own. All are drawn before any text is built, so a failure of
  // the random source returns no half-made settings.
  std::array<std::string, kGroups.size()> passwords;
  for (std::string& password : passwords)
    password = QUOL_TRY(random_password());

  std::string text = "{\n";
  text += fmt::format("\t\"name\": {},\n", json_string(server_name));
  text += "\t\"saveDirectory\": \"./savegame\",\n";
  text += "\t\"logDirectory\": \"./logs\",\n";
  text += "\t\"ip\": \"0.0.0.0\",\n";
  // Written as given: parse_server_config accepts 1 to 65535, so a caller passing 0 would get a
  // text that cannot be read back.
  text += fmt::format("\t\"queryPort\": {},\n", query_port);
  text += "\t\"slotCount\": 16,\n";
  text += "\t\"tags\": [],\n";
  text += "\t\"voiceChatMode\": \"Proximity\",\n";
  text += "\t\"enableVoiceChat\": false,\n";
  text += "\t\"enableTextChat\": false,\n";
  text += "\t\"gameSettingsPreset\": \"Default\",\n";
  text += "\t\"userGroups\": [\n";
  for (std::size_t g = 0; g < kGroups.size(); ++g) {
    text += "\t\t{\n";
    text += fmt::format("\t\t\t\"name\": \"{}\",\n", kGroups[g].name);
    // Needs no escaping because random_password uses nothing but letters and digits; a wider
    // alphabet would have to go through json_string.
    text += fmt::format("\t\t\t\"password\": \"{}\",\n", passwords[g]);
    // Each flag line can end in a comma because reservedSlots always follows and closes the
    // object.
    for (std::size_t f = 0; f < kFlagNames.size(); ++f)
      text += fmt::format("\t\t\t\"{}\": {},\n", kFlagNames[f], kGroups[g].flags[f]);
    text += "\t\t\t\"reservedSlots\": 0\n";
    // JSON allows no comma after the last element.
    text += g + 1 < kGroups.size() ? "\t\t},\n" : "\t\t}\n";
  }
  text += "\t],\n";
  text += "\t\"bannedAccounts\": []\n";
  text += "}\n";
  return text;
}

// Drive and UNC texts come back untouched, not mapped to a host folder. "./logs" loses its prefix
// and lands below the server folder, while an absolute host path such as "/srv/logs" replaces the
// server folder when the two are joined.
stdfs::path resolve_config_path(const stdfs::path& server_folder, std::string_view text) {
  if (data_folder::is_drive_or_unc_path(text))
    return stdfs::path(std::string(text));
  std::string_view rest = text;
  while (rest.starts_with("./"))
    rest.remove_prefix(2);
  while (rest.starts_with(".\\"))
    rest.remove_prefix(2);
  return util::clean_path(server_folder / std::string(rest));
}

std::optional<NewestFile> newest_file(const stdfs::path& folder) {
  auto entries = fs::list_dir(folder);
  if (!entries)
    return std::nullopt;
  std::optional<NewestFile> newest;
  for (const fs::DirEntry& entry : *entries) {
    stdfs::path path = folder / entry.name;
    // lstat looks at the entry itself, so a link is recognised and skipped rather than judged by
    // its target's time. An entry that vanished since the listing is skipped too.
    auto meta = fs::lstat(path);
    if (!meta || meta->type == fs::FileType::Directory || meta->type == fs::FileType::Symlink)
      continue;
    // With equal times, the entry listed later wins.
    if (!newest || meta->mtime_ns >= newest->mtime_ns)
      newest = NewestFile{std::move(path), meta->mtime_ns, meta->size};
  }
  return newest;
}

std::optional<std::string> read_log_text(const stdfs::path& path) {
  auto bytes = fs::read_file(path, kLogReadLimit);
  if (!bytes)
    return std::nullopt;
  std::string text = host::unicode::lossy_utf8(*bytes);
  // Removes each carriage return, not just those at line ends, so line searches need to look for
  // "\n" alone.
  std::erase(text, '\r');
  return text;
}

// Walks the lines from the end and stops at the first usable one, so the latest change wins and a
// long log is rarely scanned whole. "Switching state from A to B now" gives "B".
std::optional<std::string> last_server_state(std::string_view log_text) {
  static constexpr std::string_view kSwitching = "Switching state from ";
  static constexpr std::string_view kTo = " to ";
  std::string_view rest = log_text;
  for (;;) {
    const std::size_t cut = rest.rfind('\n');
    std::string_view line = cut == std::string_view::npos ? rest : rest.substr(cut + 1);
    // What lies before the line break is kept for the next round; without a break nothing remains,
    // and the test at the loop's end stops the walk.
    rest = cut == std::string_view::npos ? std::string_view() : rest.substr(0, cut);
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    const std::size_t from = line.find(kSwitching);
    if (from != std::string_view::npos) {
      // Searched from behind the opening phrase, so a " to " earlier in the line is not taken for
      // the separator.
      const std::size_t to = line.find(kTo, from + kSwitching.size());
      if (to != std::string_view::npos) {
        const std::string_view after = host::unicode::trim_start(line.substr(to + kTo.size()));
        std::size_t end = 0;
        while (end < after.size()) {
          // Decoding advances a copy, so end stays in front of the white space that closes the
          // word and never splits a multi-byte character.
          std::size_t next = end;
          if (host::unicode::is_white_space(host::unicode::decode_next(after, next)))
            break;
          end = next;
        }
        // A line cut off before its target state is passed over, and the search goes on with the
        // line before it.
        if (end > 0)
          return std::string(after.substr(0, end));
      }
    }
    if (cut == std::string_view::npos)
      break;
  }
  return std::nullopt;
}

}  // namespace quol::server_game
