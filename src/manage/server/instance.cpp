/*
 * Turns the TOML text of an instance file into a checked Instance, and writes the commented
 * template a new file starts from. load checks the name, reads the file under a size cap and hands
 * its text to resolve, which parses it, lets read_raw map the tables onto Raw, and then expands
 * paths, fills defaults and applies the rules. Syntax and mapping failures carry a position where
 * one is known and are shown with the offending line; rule failures are plain messages without a
 * position. The first failure ends the work, so the order of the steps decides which message the
 * user sees. No state is kept between calls.
 */
#include "manage/server/instance.hpp"

#include <algorithm>
#include <limits>
#include <sstream>
#include <utility>

#include <fmt/format.h>
#include <toml++/toml.h>

#include "host/env.hpp"
#include "host/fs.hpp"
#include "host/unicode.hpp"
#include "manage/foundation/paths.hpp"
#include "manage/foundation/util.hpp"

namespace quol::instance {

namespace {

// The messages in check_name and resolve spell these limits out as text (1-48, 1024, 10-900), so a
// changed limit needs its message changed too.
constexpr std::size_t kMaxNameBytes = 48;
constexpr std::uint16_t kMinQueryPort = 1024;
constexpr std::uint64_t kMinStopTimeout = 10;
constexpr std::uint64_t kMaxStopTimeout = 900;
// An instance file is a few hundred bytes; anything near this is no instance file.
constexpr std::size_t kMaxFileBytes = 4u * 1024 * 1024;

// Plain ASCII ranges, so the answer does not depend on the locale. Upper case is refused, so two
// instance names cannot differ by case alone.
bool is_name_start(char c) {
  return (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9');
}

bool is_name_byte(char c) {
  return is_name_start(c) || c == '_' || c == '-';
}

// ---- the file as read ------------------------------------------------------------------------

struct RawQuol {
  // Both texts stay as written here; resolve trims them and takes a blank one as unset.
  std::optional<std::string> source;
  std::optional<std::string> build;
  Policy policy = Policy::VerifiedOnly;
  bool samples = false;
};

// The file's values after the type checks but before the rules. An initial value here is what an
// absent key leaves behind. The optional members are those whose absence needs its own treatment:
// dir is required, and prefix and backup_dir are derived from dir.
struct Raw {
  std::optional<std::string> dir;
  std::optional<std::string> prefix;
  std::string wine = "ge";
  std::uint16_t query_port = kDefaultQueryPort;
  std::optional<std::string> backup_dir;
  bool require_ntsync = true;
  std::uint64_t stop_timeout = kDefaultStopTimeout;
  RawQuol quol;
  std::map<std::string, std::string> env;
};

// Used just for the unknown-field message. A key added to the chain in read_raw has to be added
// here as well, and likewise kQuolKeys goes with read_quol.
constexpr std::string_view kTopKeys =
    "`dir`, `prefix`, `wine`, `query_port`, `backup_dir`, `require_ntsync`, `stop_timeout`, "
    "`quol`, `env`";
constexpr std::string_view kQuolKeys = "`source`, `build`, `policy`, `samples`";

// Why the text is no instance file, and where, when the reader knows.
struct ReadFailure {
  std::string reason;
  std::optional<toml::source_region> where;
};

using ReadResult = std::expected<void, ReadFailure>;

ReadFailure failure_at(std::string reason, const toml::source_region& where) {
  return ReadFailure{std::move(reason), where};
}

// How a value found in the file is named in a type error.
std::string found_text(const toml::node& node) {
  // Floats, dates and times go through the stream so that toml++ prints them in TOML's own
  // notation. The as_...() pointers can be dereferenced without a test because the switch has
  // already established the node's type.
  std::ostringstream out;
  switch (node.type()) {
    case toml::node_type::string:
      return "string " + util::quoted(node.as_string()->get());
    case toml::node_type::integer:
      return fmt::format("integer `{}`", node.as_integer()->get());
    case toml::node_type::boolean:
      return fmt::format("boolean `{}`", node.as_boolean()->get());
    case toml::node_type::floating_point:
      out << *node.as_floating_point();
      return fmt::format("floating point `{}`", out.str());
    case toml::node_type::date:
      out << *node.as_date();
      return fmt::format("datetime `{}`", out.str());
    case toml::node_type::time:
      out << *node.as_time();
      return fmt::format("datetime `{}`", out.str());
    case toml::node_type::date_time:
      out << *node.as_date_time();
      return fmt::format("datetime `{}`", out.str());
    case toml::node_type::array:
      return "array";
    case toml::node_type::table:
      return "table";
    case toml::node_type::none:
      break;
  }
  return "nothing";
}

// Points at the value, not at its key. For example, `query_port = true` gives "invalid type:
// boolean `true`, expected u16".
ReadFailure invalid_type(const toml::node& node, std::string_view expected) {
  return failure_at(fmt::format("invalid type: {}, expected {}", found_text(node), expected),
                    node.source());
}

// There is no conversion between types: `wine = 5` is an error, not the text "5". On failure `out`
// keeps its earlier value, so a default in Raw is not disturbed.
ReadResult read_string(const toml::node& node, std::string& out) {
  const auto* value = node.as_string();
  if (!value)
    return std::unexpected(invalid_type(node, "a string"));
  out = value->get();
  return {};
}

// Reads into a local first, so `out` becomes engaged only when the value really is a string.
ReadResult read_optional_string(const toml::node& node, std::optional<std::string>& out) {
  std::string text;
  if (auto read = read_string(node, text); !read)
    return read;
  out = std::move(text);
  return {};
}

ReadResult read_bool(const toml::node& node, bool& out) {
  const auto* value = node.as_boolean();
  if (!value)
    return std::unexpected(invalid_type(node, "a boolean"));
  out = value->get();
  return {};
}

// TOML integers are signed 64-bit, so the sign is tested before the cast to unsigned; otherwise -1
// would turn into a huge number. With a 16-bit T, 70000 exceeds 65535 and fails with "invalid
// value: integer `70000`, expected u16". With a 64-bit T the upper test cannot trigger, and just
// negative numbers are refused.
template <typename T>
ReadResult read_unsigned(const toml::node& node, T& out, std::string_view width) {
  const auto* value = node.as_integer();
  if (!value)
    return std::unexpected(invalid_type(node, width));
  const std::int64_t number = value->get();
  if (number < 0 || static_cast<std::uint64_t>(number) > std::numeric_limits<T>::max()) {
    return std::unexpected(failure_at(
        fmt::format("invalid value: integer `{}`, expected {}", number, width), node.source()));
  }
  out = static_cast<T>(number);
  return {};
}

// A value of the wrong type and a string with an unknown spelling get different messages. The
// accepted spellings are those of policy_from_name and are repeated in both texts here.
ReadResult read_policy(const toml::node& node, Policy& out) {
  const auto* value = node.as_string();
  if (!value)
    return std::unexpected(invalid_type(node, "`verified-only` or `any`"));
  auto policy = policy_from_name(value->get());
  if (!policy) {
    return std::unexpected(failure_at(
        fmt::format("unknown variant `{}`, expected `verified-only` or `any`",
                    util::escaped(value->get())),
        node.source()));
  }
  out = *policy;
  return {};
}

// A strict ordering, by line and then by column, as std::stable_sort requires: two equal positions
// are not before one another.
bool before(const toml::source_position& a, const toml::source_position& b) {
  return a.line != b.line ? a.line < b.line : a.column < b.column;
}

// The members of a table in the order they stand in the file, so that the first fault the reader
// reports is the first one a person reading the file meets.
std::vector<std::pair<const toml::key*, const toml::node*>> in_file_order(
    const toml::table& table) {
  // toml++ iterates a table in key order, not file order, hence the sort by key position. The
  // pointers borrow from `table`, so the result must not outlive it and the table must not be
  // changed meanwhile.
  std::vector<std::pair<const toml::key*, const toml::node*>> members;
  for (const auto& [key, node] : table)
    members.emplace_back(&key, &node);
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) {
    return before(a.first->source().begin, b.first->source().begin);
  });
  return members;
}

// An unknown key is an error, so a misspelt optional key such as `query_prt` cannot quietly leave
// the default in force.
ReadFailure unknown_field(const toml::key& key, std::string_view expected) {
  return failure_at(
      fmt::format("unknown field `{}`, expected one of {}", util::escaped(key.str()), expected),
      key.source());
}

// Stops at the first bad member, which can leave `out` partly filled. That does no harm because
// resolve drops the whole Raw on a failure.
ReadResult read_quol(const toml::node& node, RawQuol& out) {
  const auto* table = node.as_table();
  if (!table)
    return std::unexpected(invalid_type(node, "a table"));
  for (const auto& [key, value] : in_file_order(*table)) {
    const std::string_view name = key->str();
    ReadResult read;
    if (name == "source")
      read = read_optional_string(*value, out.source);
    else if (name == "build")
      read = read_optional_string(*value, out.build);
    else if (name == "policy")
      read = read_policy(*value, out.policy);
    else if (name == "samples")
      read = read_bool(*value, out.samples);
    else
      return std::unexpected(unknown_field(*key, kQuolKeys));
    if (!read)
      return read;
  }
  return {};
}

// Any key is accepted at this stage; the rules for variable names come later in check_env. Values
// must be strings, so a number has to be quoted: `X = "1"`, not `X = 1`.
ReadResult read_env(const toml::node& node, std::map<std::string, std::string>& out) {
  const auto* table = node.as_table();
  if (!table)
    return std::unexpected(invalid_type(node, "a table"));
  for (const auto& [key, value] : in_file_order(*table)) {
    std::string text;
    if (auto read = read_string(*value, text); !read)
      return read;
    out.insert_or_assign(std::string(key->str()), std::move(text));
  }
  return {};
}

ReadResult read_raw(const toml::table& document, Raw& out) {
  for (const auto& [key, value] : in_file_order(document)) {
    const std::string_view name = key->str();
    ReadResult read;
    if (name == "dir")
      read = read_optional_string(*value, out.dir);
    else if (name == "prefix")
      read = read_optional_string(*value, out.prefix);
    else if (name == "wine")
      read = read_string(*value, out.wine);
    else if (name == "query_port")
      read = read_unsigned(*value, out.query_port, "u16");
    else if (name == "backup_dir")
      read = read_optional_string(*value, out.backup_dir);
    else if (name == "require_ntsync")
      read = read_bool(*value, out.require_ntsync);
    else if (name == "stop_timeout")
      read = read_unsigned(*value, out.stop_timeout, "u64");
    else if (name == "quol")
      read = read_quol(*value, out.quol);
    else if (name == "env")
      read = read_env(*value, out.env);
    else
      return std::unexpected(unknown_field(*key, kTopKeys));
    if (!read)
      return read;
  }
  // Tested after the loop, so a wrong type or an unknown key is reported ahead of a missing dir.
  // An absent key has no place in the text, hence no position. This test is what lets resolve
  // dereference raw.dir.
  if (!out.dir)
    return std::unexpected(ReadFailure{"missing field `dir`", std::nullopt});
  return {};
}

// The lines of a text: split at "\n", a "\r" before it dropped.
std::string_view line_of(std::string_view text, std::uint32_t number) {
  std::size_t start = 0;
  for (std::uint32_t at = 1; at < number; ++at) {
    std::size_t end = text.find('\n', start);
    if (end == std::string_view::npos)
      return {};
    start = end + 1;
  }
  std::string_view line = text.substr(start);
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r'))
    line.remove_suffix(1);
  return line;
}

// The byte offset of the 1-based character column of a line (the line's end when it is shorter).
std::size_t byte_offset_of_column(std::string_view line, std::uint32_t column) {
  // A character is one lead byte plus the UTF-8 continuation bytes (top bits 10) after it, which
  // the inner loop skips. In "é = 1", column 3 is the equals sign: é takes two bytes and the space
  // one, so the offset is 3.
  std::size_t offset = 0;
  for (std::uint32_t at = 1; at < column && offset < line.size(); ++at) {
    ++offset;
    while (offset < line.size() && (static_cast<unsigned char>(line[offset]) & 0xC0) == 0x80)
      ++offset;
  }
  return offset;
}

std::string failure_text(std::string_view text, const ReadFailure& failure) {
  // Without a usable start position there is no line to show, so the bare reason has to do, as for
  // a missing dir.
  if (!failure.where || !failure.where->begin)
    return failure.reason + "\n";
  const toml::source_position begin = failure.where->begin;
  const toml::source_position end = failure.where->end;
  const std::string_view line = line_of(text, begin.line);
  const std::size_t from = byte_offset_of_column(line, begin.column);
  // The mark's length is in bytes, while regions count characters, so both ends are converted. A
  // region from column 14 to 19 of an ASCII line gives 5. One that runs on to a later line is
  // marked to the end of its first line, and an empty one keeps the length 1.
  std::size_t length = 1;
  if (end.line == begin.line && end.column > begin.column)
    length = byte_offset_of_column(line, end.column) - from;
  else if (end.line > begin.line)
    length = line.size() - std::min(from, line.size());
  return caret_error(text, begin.line, begin.column, length, failure.reason);
}

Error parse_failure(const stdfs::path& file, std::string_view text, const ReadFailure& failure) {
  return util::error_new(ErrorCode::Parse, fmt::format("parsing {}: {}", util::path_display(file),
                                                       failure_text(text, failure)));
}

// ---- resolving ------------------------------------------------------------------------------

// A path value of the file: "~" and "~/..." lead to the home folder; the result must be absolute
// and is cleaned without touching the disk.
Result<stdfs::path> expand_path(const stdfs::path& home, std::string_view key,
                                std::string_view text) {
  // An empty text becomes an empty path without going through expand_tilde. It is not absolute, so
  // it fails below with the same message as a relative path.
  stdfs::path path = text.empty() ? stdfs::path() : util::expand_tilde(text, home);
  if (!path.is_absolute()) {
    return std::unexpected(util::invalid_argument(
        fmt::format("{} must be an absolute path (or ~/...), not {}", key, util::quoted(text))));
  }
  return util::clean_path(path);
}

Result<void> check_outside_steam(std::string_view key, const stdfs::path& path) {
  // The added slash lets the library folder itself match: "/x/steamapps/common" is caught, while
  // "/x/steamapps/common2" is not, because the pattern ends in a slash. resolve applies this rule
  // to dir and prefix.
  const std::string text = util::path_display(path) + "/";
  if (text.find("/steamapps/common/") != std::string::npos ||
      text.find("/steamapps/compatdata/") != std::string::npos) {
    return std::unexpected(util::invalid_argument(
        fmt::format("{} {} is inside a Steam client library; quolctl manages its own SteamCMD "
                    "install and prefix (pick a folder outside steamapps/)",
                    key, util::path_display(path))));
  }
  return {};
}

// ASCII letters, digits and "_", not starting with a digit: "X2" passes, "2X" and the empty key do
// not. The empty test must come first because front() needs at least one character.
bool is_variable_name(std::string_view key) {
  auto letter = [](char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_'; };
  if (key.empty() || !letter(key.front()))
    return false;
  return std::all_of(key.begin(), key.end(),
                     [&](char c) { return letter(c) || (c >= '0' && c <= '9'); });
}

Result<void> check_env(const std::map<std::string, std::string>& env) {
  // The map runs in key order, so with several bad entries the one reported is the first by name,
  // not the first in the file.
  for (const auto& [key, value] : env) {
    if (!is_variable_name(key)) {
      return std::unexpected(util::invalid_argument(
          fmt::format("[env] key {} is not a variable name", util::quoted(key))));
    }
    // The prefix has a single source, the `prefix` key. A second value here could contradict the
    // folder that the rest of the program takes from the Instance.
    if (key == "WINEPREFIX") {
      return std::unexpected(
          util::invalid_argument("[env] cannot set WINEPREFIX; use prefix = \"...\""));
    }
    if (key == "WINEDLLOVERRIDES")
      QUOL_TRY(wine::check_mscoree_override(value));
  }
  return {};
}

std::string trimmed(std::string_view text) {
  return std::string(host::unicode::trim(text));
}

}  // namespace

std::string_view policy_name(Policy policy) {
  // Must stay the inverse of policy_from_name, since render_template writes this spelling and
  // read_policy reads it back. A new enumerator would come out as "verified-only" until it gets
  // its own branch.
  return policy == Policy::Any ? "any" : "verified-only";
}

std::optional<Policy> policy_from_name(std::string_view text) {
  if (text == "verified-only")
    return Policy::VerifiedOnly;
  if (text == "any")
    return Policy::Any;
  return std::nullopt;
}

Result<void> check_name(std::string_view name) {
  // The empty test guards front(). Neither "/" nor "." can pass, so a checked name remains a
  // single path component when instance_path builds a file name from it.
  const bool ok = !name.empty() && name.size() <= kMaxNameBytes && is_name_start(name.front()) &&
                  std::all_of(name.begin(), name.end(), is_name_byte);
  if (ok)
    return {};
  return std::unexpected(util::invalid_argument(
      fmt::format("instance name {}: use 1-48 of [a-z0-9_-], starting with a letter or digit",
                  util::quoted(name))));
}

stdfs::path instances_dir() {
  return util::config_dir() / "instances";
}

stdfs::path instance_path(std::string_view name) {
  return instances_dir() / (std::string(name) + ".toml");
}

std::vector<std::string> list_names_in(const stdfs::path& folder) {
  std::vector<std::string> names;
  auto entries = host::fs::list_dir(folder);
  if (!entries)
    return names;
  for (const host::fs::DirEntry& entry : *entries) {
    const std::string& file = entry.name;
    if (!host::unicode::is_valid_utf8(file) || !file.ends_with(".toml"))
      continue;
    // Drops the 5 bytes of ".toml". A file called just ".toml" leaves an empty stem, which
    // check_name refuses, as it does "Main" from "Main.toml" for its capital letter.
    std::string stem = file.substr(0, file.size() - 5);
    if (check_name(stem))
      names.push_back(std::move(stem));
  }
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> list_names() {
  return list_names_in(instances_dir());
}

Result<Instance> load(std::string_view name) {
  // Has to come before instance_path, which puts the name into a path without checking it.
  QUOL_TRY(check_name(name));
  const stdfs::path file = instance_path(name);
  auto text = host::fs::read_file(file, kMaxFileBytes);
  // An unreadable file and one that is not UTF-8 are brought into one form here, so both end in
  // the same "no instance" message.
  std::optional<host::IoError> failure;
  if (!text) {
    failure = text.error();
  } else if (!host::unicode::is_valid_utf8(*text)) {
    failure = host::custom_error(host::IoKind::Other, "stream did not contain valid UTF-8");
  }
  if (failure) {
    // Converting first keeps the error's code; then just the message is replaced, with the
    // system's own text at its end.
    Error error = util::error_from_io(*failure);
    error.message = fmt::format(
        "no instance {}: cannot read {} (create it with quolctl init {} --dir <dir>): {}",
        util::quoted(name), util::path_display(file), name, error.message);
    return std::unexpected(std::move(error));
  }
  return resolve(name, file, *text, util::home_dir());
}

Result<Instance> resolve(std::string_view name, const stdfs::path& file, std::string_view text,
                         const stdfs::path& home) {
  // load has checked the name already, but resolve can also be called directly with a text, so it
  // does not rely on that.
  QUOL_TRY(check_name(name));
  Raw raw;
  try {
    // The parsed document lives only inside the try block. read_raw copies the strings into `raw`,
    // so `raw` can be used after the document is gone.
    toml::table document = toml::parse(text);
    if (auto read = read_raw(document, raw); !read)
      return std::unexpected(parse_failure(file, text, read.error()));
  } catch (const toml::parse_error& error) {
    return std::unexpected(
        parse_failure(file, text, failure_at(std::string(error.description()), error.source())));
  }

  Instance instance;
  instance.name = std::string(name);
  instance.file = file;
  // Comes first because the default prefix and backup folder are formed from the finished dir, not
  // from the text in the file.
  instance.dir = QUOL_TRY(expand_path(home, "dir", *raw.dir));
  instance.prefix = raw.prefix ? QUOL_TRY(expand_path(home, "prefix", *raw.prefix))
                               : util::path_with_suffix(instance.dir, ".pfx");
  instance.backup_dir = raw.backup_dir ? QUOL_TRY(expand_path(home, "backup_dir", *raw.backup_dir))
                                       : util::path_with_suffix(instance.dir, ".backups");
  // For source and build a blank text means unset, whereas a blank dir, prefix or backup_dir is an
  // error in expand_path.
  if (std::string source = trimmed(raw.quol.source.value_or("")); !source.empty())
    instance.source = QUOL_TRY(expand_path(home, "quol.source", source));
  // A build given in the file wins and may stand without a source. Otherwise source "/src/q" gives
  // "/src/q/native/build", and with neither set build stays empty.
  if (std::string build = trimmed(raw.quol.build.value_or("")); !build.empty())
    instance.build = QUOL_TRY(expand_path(home, "quol.build", build));
  else if (!instance.source.empty())
    instance.build = instance.source / "native/build";

  // Compares the expanded paths, so with home "/home/u" the texts "~/a" and "/home/u/a" count as
  // the same folder.
  if (util::same_components(instance.prefix, instance.dir))
    return std::unexpected(util::invalid_argument("dir and prefix are the same folder"));
  QUOL_TRY(check_outside_steam("dir", instance.dir));
  QUOL_TRY(check_outside_steam("prefix", instance.prefix));
  // The upper end needs no test here: read_unsigned has already refused whatever does not fit 16
  // bits.
  if (raw.query_port < kMinQueryPort) {
    return std::unexpected(
        util::invalid_argument(fmt::format("query_port {} is below 1024", raw.query_port)));
  }
  // Both ends are allowed: 10 and 900 pass, 9 and 901 fail.
  if (raw.stop_timeout < kMinStopTimeout || raw.stop_timeout > kMaxStopTimeout) {
    return std::unexpected(
        util::invalid_argument(fmt::format("stop_timeout {} s: use 10-900", raw.stop_timeout)));
  }
  QUOL_TRY(check_env(raw.env));
  instance.wine = QUOL_TRY(wine::parse_wine_spec(raw.wine, home));

  instance.policy = raw.quol.policy;
  instance.samples = raw.quol.samples;
  instance.stop_timeout = raw.stop_timeout;
  // Moves the map out of `raw`, so it must stay after check_env, which still reads it there.
  instance.env = std::move(raw.env);
  instance.query_port = raw.query_port;
  instance.require_ntsync = raw.require_ntsync;
  return instance;
}

std::string caret_error(std::string_view text, std::uint32_t line, std::uint32_t column,
                        std::size_t length, std::string_view reason) {
  const std::string_view line_text = line_of(text, line);
  const std::size_t from = byte_offset_of_column(line_text, column);
  // Clips the mark to what is left of the line but keeps at least one caret. A length of 10 with 4
  // bytes left gives 4 carets; a position at the line's end, with nothing left, gives 1.
  const std::size_t room = line_text.size() - std::min(from, line_text.size());
  const std::size_t carets = std::max<std::size_t>(1, std::min(length, room));
  const std::string gutter(fmt::formatted_size("{}", line) + 1, ' ');
  return fmt::format("TOML parse error at line {}, column {}\n{}|\n{} | {}\n{}|{}{}\n{}\n", line,
                     column, gutter, line, line_text, gutter, std::string(column, ' '),
                     std::string(carets, '^'), reason);
}

std::string toml_string(std::string_view text) {
  std::string out = "\"";
  for (char c : text) {
    // Unsigned, because a plain char may be negative for bytes from 0x80 up and would then pass as
    // a control character in the test below. This way UTF-8 sequences are copied unchanged.
    const auto byte = static_cast<unsigned char>(c);
    switch (c) {
      case '"':
        out += "\\\"";
        break;
      case '\\':
        out += "\\\\";
        break;
      case '\b':
        out += "\\b";
        break;
      case '\t':
        out += "\\t";
        break;
      case '\n':
        out += "\\n";
        break;
      case '\f':
        out += "\\f";
        break;
      case '\r':
        out += "\\r";
        break;
      default:
        if (byte < 0x20 || byte == 0x7F)
          out += fmt::format("\\u{:04X}", byte);
        else
          out += c;
    }
  }
  out += '"';
  return out;
}

std::string render_template(const TemplateValues& values) {
  // Paths are written as escaped TOML strings, so a quote or backslash in a folder name reads back
  // as the same path.
  auto path_string = [](const stdfs::path& path) { return toml_string(util::path_display(path)); };
  const std::string source_line = values.source.empty() ? "# source = \"<a Quol source tree>\""
                                                        : "source = " + path_string(values.source);
  // A build line takes effect only when source and build are both given. Otherwise it is written
  // as a comment, which resolve sees as an absent key, so build follows from source if there is
  // one.
  const std::string build_line = !values.source.empty() && !values.build.empty()
                                     ? "build = " + path_string(values.build)
                                     : "# build = \"<its build output>\"";
  // The arguments are numbered, and {0} is used twice, so a new one belongs at the end or the
  // numbers after it shift. Top-level keys must stay above [quol], since in TOML a key belongs to
  // the last table header before it; [env] comes last so that lines appended to the file land in
  // it. The ntsync and time-out values are fixed text that repeats the defaults of Raw and the
  // header.
  return fmt::format(
      "# quolctl instance \"{0}\" (docs/quol/quolctl.md)\n"
      "\n"
      "# Server folder (enshrouded_server.exe), installed and updated with SteamCMD\n"
      "dir = {1}\n"
      "# Wine prefix of this instance (quolctl prefix {0} creates it)\n"
      "prefix = {2}\n"
      "# Wine: \"ge\" (newest GE-Proton), \"ge:<GE-Proton folder name or path>\" (pinned), "
      "\"system\" (wine on PATH),\n"
      "# or the path of a wine binary with its wineserver next to it\n"
      "wine = {3}\n"
      "# UDP query port; must match queryPort in enshrouded_server.json\n"
      "query_port = {4}\n"
      "# Timestamped savegame tars (quolctl backup, quolctl update)\n"
      "backup_dir = {5}\n"
      "# Fail preflight when /dev/ntsync is missing or unusable\n"
      "require_ntsync = true\n"
      "# Seconds quolctl stop waits for the server to save and exit\n"
      "stop_timeout = 90\n"
      "\n"
      "[quol]\n"
      "# Quol source tree (tools/deploy-server.sh, sigdb/, tools/sigport/sigdb_check.py)\n"
      "{6}\n"
      "# Quol build output (QUOL_OUT) that quolctl deploy lays out\n"
      "{7}\n"
      "# \"verified-only\": hooks only on builds with a verified record; \"any\": unverified "
      "builds too (labs)\n"
      "policy = \"{8}\"\n"
      "# Also deploy the sample mod and native plugin\n"
      "samples = {9}\n"
      "\n"
      "# Extra environment for every Wine call (WINEDEBUG, QUOL_DISABLE, ...). WINEPREFIX comes "
      "from prefix above;\n"
      "# WINEDLLOVERRIDES defaults to \"{10}\" and must never disable mscoree.\n"
      "[env]\n",
      values.name, path_string(values.dir), path_string(values.prefix),
      toml_string(wine::wine_spec_text(values.wine)), values.query_port,
      path_string(values.backup_dir), source_line, build_line, policy_name(values.policy),
      values.samples ? "true" : "false", wine::kDefaultDllOverrides);
}

stdfs::path server_config_path(const Instance& instance) {
  return instance.dir / "enshrouded_server.json";
}

stdfs::path server_exe_path(const Instance& instance) {
  return instance.dir / "enshrouded_server.exe";
}

std::string unit_name(const Instance& instance) {
  return fmt::format("quol@{}.service", instance.name);
}

// Kept by instance name in the state folder, not in the server folder, so instances with different
// names have separate logs.
stdfs::path run_log_path(const Instance& instance) {
  return util::state_dir() / (instance.name + ".run.log");
}

wine::InstanceEnv wine_env_of(const Instance& instance) {
  return wine::InstanceEnv{instance.name, instance.prefix, instance.env};
}

}  // namespace quol::instance
