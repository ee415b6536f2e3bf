// JSON record files on disk.
//
// `write_json` writes any record with a JSON form (json_record.hpp) pretty-printed with a final
// line feed through the atomic write (atomic_file.hpp); `read_json` reads one back and
// `read_json_value` reads any document as a generic value, a missing file (or folder on its
// path) being "no record". One leading UTF-8 byte-order mark is dropped before reading.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <utility>

#include "manage/formats/json_record.hpp"
#include "manage/formats/json_value.hpp"
#include "manage/foundation/atomic_file.hpp"
#include "manage/foundation/error.hpp"

namespace quol::util {

// Reads a record file's text: no value when the file or a folder on its path is missing, one
// leading UTF-8 byte-order mark dropped. Fails with "reading <path>: ...".
Result<std::optional<std::string>> read_record_text(const std::filesystem::path& path);

// The Parse error for a record file that does not read: "<path>: <message> at line L column C".
Error record_parse_error(const std::filesystem::path& path, const Error& reader_error);

// Writes a record (or any value with a JSON codec) as pretty JSON plus a line feed, atomically.
// A record that cannot be written (a text, key or path that is not UTF-8) is a Parse error;
// nothing is written then.
template <typename T>
Result<void> write_json(const std::filesystem::path& target, const T& record) {
  std::string text = QUOL_TRY(json::to_text(record));
  text += '\n';
  return write_file_atomic(target, text);
}

// Reads a record file: no value when missing; undeclared keys are ignored; a file that does not
// parse or fit the record is a Parse error naming the path, the message, line and column.
template <typename T>
Result<std::optional<T>> read_json(const std::filesystem::path& path) {
  std::optional<std::string> text = QUOL_TRY(read_record_text(path));
  // Each path builds its own result in place: no result object is moved out whole, whose error
  // member the optimiser could take for uninitialised.
  if (!text)
    return std::optional<T>();
  Result<T> record = json::from_text<T>(*text);
  if (!record)
    return std::unexpected(record_parse_error(path, record.error()));
  return std::optional<T>(std::move(*record));
}

// Reads any JSON document as a generic value (objects in key order); no value when missing.
Result<std::optional<json::Value>> read_json_value(const std::filesystem::path& path);

}  // namespace quol::util
