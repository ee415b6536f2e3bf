/*
 * Loads a record file in two steps, text and then JSON value, and keeps an absent file apart from
 * a failure: the first gives an empty optional, the second an error. A failed parse gets the path
 * put before the reader's message.
 */
#include "manage/formats/json_file.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "manage/formats/json_read.hpp"

namespace quol::util {

namespace stdfs = std::filesystem;

Result<std::optional<std::string>> read_record_text(const stdfs::path& path) {
  auto content = host::fs::read_file(path);
  if (!content) {
    // Just ENOENT counts as no record; any other read error, such as denied access, is passed up.
    if (content.error().os_code == ENOENT)
      return std::optional<std::string>();
    return std::unexpected(io_error("reading", path, content.error()));
  }
  std::string text = std::move(*content);
  if (text.starts_with("\xEF\xBB\xBF"))
    text.erase(0, 3);
  return std::optional<std::string>(std::move(text));
}

Error record_parse_error(const stdfs::path& path, const Error& reader_error) {
  return error_from_parse(fmt::format("{}: {}", path_display(path), reader_error.message));
}

Result<std::optional<json::Value>> read_json_value(const stdfs::path& path) {
  std::optional<std::string> text = QUOL_TRY(read_record_text(path));
  if (!text)
    return std::optional<json::Value>();
  Result<json::Value> value = json::parse(*text);
  if (!value)
    return std::unexpected(record_parse_error(path, value.error()));
  return std::optional<json::Value>(std::move(*value));
}

}  // namespace quol::util
