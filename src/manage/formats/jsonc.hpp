// JSON with comments: the lenient reader for hand-written JSON files (mod manifests, other
// loaders' settings), and the services on top of it: conversion to generic JSON values, the
// text layout for values, and in-place edits that keep every other byte of a file.
//
// The reader accepts JSON plus `//` and `/* */` comments and trailing commas, nested at most 64
// deep, and fails with the .NET System.Text.Json reader's messages. It keeps what an editor
// needs: byte spans of every value, numbers as their source text, members in source order with
// duplicate keys kept, and the offsets of keys, colons, commas and closing brackets.
// Everything here is a pure function of its arguments.
#pragma once

#include <cstddef>
#include <cstdint>
#include <expected>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "manage/foundation/error.hpp"
#include "manage/formats/json_value.hpp"

namespace quol::jsonc {

struct JsoncItem;
struct JsoncMember;

// A number exactly as written in the source, such as "-1.50E+3".
struct JsoncNumber {
  std::string text;
  bool operator==(const JsoncNumber&) const = default;
};

enum class NodeKind { Null, Bool, Number, String, Array, Object };

// One parsed value. `start` is its first byte (the opening quote, the `-` or first digit, the
// first letter of a literal, the `[` or `{`); `end` is one past its last byte.
struct JsoncNode {
  std::variant<std::monostate, bool, JsoncNumber, std::string, std::vector<JsoncItem>,
               std::vector<JsoncMember>>
      value;
  std::size_t start = 0;
  std::size_t end = 0;

  NodeKind kind() const { return static_cast<NodeKind>(value.index()); }
  const bool* as_bool() const { return std::get_if<bool>(&value); }
  const JsoncNumber* as_number() const { return std::get_if<JsoncNumber>(&value); }
  const std::string* as_string() const { return std::get_if<std::string>(&value); }
  const std::vector<JsoncItem>* as_array() const {
    return std::get_if<std::vector<JsoncItem>>(&value);
  }
  const std::vector<JsoncMember>* as_object() const {
    return std::get_if<std::vector<JsoncMember>>(&value);
  }
};

// One array element. `delimiter` is the offset of the `,` that follows it, or of the closing
// `]` when no comma follows; `comma` is true also for a trailing comma.
struct JsoncItem {
  JsoncNode node;
  bool comma = false;
  std::size_t delimiter = 0;
};

// One object member, with the offsets of its key's quotes (`key_end` is past the closing one),
// its colon and the `,` or `}` after its value.
struct JsoncMember {
  std::string key;
  std::size_t key_start = 0;
  std::size_t key_end = 0;
  std::size_t colon = 0;
  JsoncNode node;
  bool comma = false;
  std::size_t delimiter = 0;
};

// A parsed file: its text (byte-order mark removed) and the root, whose offsets index `text`.
struct JsoncDocument {
  std::string text;
  JsoncNode root;
};

// A read failure: the .NET reader's message, the byte offset it points at, the 0-based line
// (line feeds before the offset) and the 0-based byte column within that line.
struct JsoncError {
  std::string message;
  std::uint64_t line = 0;
  std::uint64_t column = 0;
  std::uint64_t offset = 0;

  // An error at `offset` of `text` (clamped to its length), with line and column counted there.
  static JsoncError at(std::string_view text, std::size_t offset, std::string message);
  bool operator==(const JsoncError&) const = default;
};

// "{message} LineNumber: {line} | BytePositionInLine: {column}."
std::string to_string(const JsoncError& error);

// One step of a path into a tree: an object member by its exact key, or an array element.
struct JsonPathStep {
  enum class Kind { Key, Index };
  Kind kind = Kind::Key;
  std::string key;
  std::uint64_t index = 0;

  static JsonPathStep of_key(std::string key) { return {Kind::Key, std::move(key), 0}; }
  static JsonPathStep of_index(std::uint64_t index) { return {Kind::Index, {}, index}; }
  bool operator==(const JsonPathStep&) const = default;
};

// ---- Reader ----

// Drops a leading UTF-8 byte-order mark, checks that the rest is UTF-8 ("The input is not valid
// UTF-8." at the first bad byte) and parses it; the document owns a copy of the text.
std::expected<JsoncDocument, JsoncError> parse_bytes(std::string_view bytes);

// Parses one JSON-with-comments value filling the whole text. A byte-order mark is not removed.
std::expected<JsoncNode, JsoncError> parse_text(std::string_view text);

// The value of the last member with exactly this key, or null when `node` is not an object or
// has no such member.
const JsoncNode* object_get(const JsoncNode& node, std::string_view key);

// Follows the path from `node` (keys take the last matching member); null as soon as a step
// does not apply. An empty path gives `node`.
const JsoncNode* lookup_path(const JsoncNode& node, std::span<const JsonPathStep> steps);

// The source text of the node's span (a string's includes its quotes).
std::string_view node_source_text(const JsoncNode& node, std::string_view text);

// What a strict JSON reader would refuse in a tree the lenient reader accepted, the first in
// document order: "the number {text} is beyond a double", "a text holds a lone surrogate
// escape", "a key holds a lone surrogate escape"; none when there is nothing.
std::optional<std::string> check_strict_json(const JsoncNode& node, std::string_view text);

// The four hexadecimal digits at `offset` as a 16-bit unit; none when fewer than four bytes
// remain or they are not all hexadecimal digits.
std::optional<std::uint16_t> parse_hex4(std::string_view text, std::size_t offset);

// Whether the raw source of a string or key holds a `\u` escape of a surrogate that is not part
// of a high-low pair.
bool has_lone_surrogate_escape(std::string_view raw);

// ---- Values, text output, editing ----

// The tree as a generic value. Objects come out sorted by key bytes with one member per key
// (the last duplicate wins); numbers become u64, i64 or double, and null when beyond a double.
json::Value to_value(const JsoncNode& node);

// `parse_text` then `to_value`; a parse failure is a Parse error "not valid JSON ({display})".
Result<json::Value> parse_to_value(std::string_view text);

// The value in this module's layout: scalar-only arrays on one line, other containers one entry
// per line indented by two spaces from `indent` (the indentation of the line the value starts
// on), object members in key order, whole doubles below 1e15 as integers. No final line break.
std::string format_value(const json::Value& value, std::string_view indent);

// The text as a JSON string literal: the short escapes, `\u00XX` (upper-case) for the other
// control characters, everything else as it is.
std::string json_string(std::string_view text);

// One planned change of a text: replaces `start`..`end` with `text` (an insertion when equal).
struct TextEdit {
  std::string text;
  std::size_t start = 0;
  std::size_t end = 0;
};

// Applies non-overlapping edits from the end of the text backwards; of two edits at the same
// offset the one earlier in `plan` ends up first in the text.
std::string apply_edits(std::string_view text, std::span<const TextEdit> plan);

// Makes the value at the path equal `value`, replacing it when it exists, else inserting the
// missing member or element (with any missing containers below it), and keeps every other byte:
// comments, layout, trailing-comma style and line ends. Fails with Parse when the text does not
// parse, Schema when the path runs through a value of the wrong kind, InvalidArgument when an
// index is past the end of a list; the text is then unchanged.
Result<std::string> set_value_at_path(std::string_view text, std::span<const JsonPathStep> steps,
                                      const json::Value& value);

}  // namespace quol::jsonc
