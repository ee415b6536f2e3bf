// The strict JSON reader: one JSON value from text, or a walk over a value already held.
//
// `Reader` is the cursor that record readers (json_record.hpp) pull typed values from. It reads
// either straight from text, with the reader's positions appended to every failure
// (" at line L column C", line from 1, column in bytes from 1, 0 before the first byte), or
// from a `Value` (a generic value, or a buffered value that an untagged field or a flattened
// record set aside), where failures carry no position or the position of the enclosing value.
// The messages are the record reader's fixed texts: "EOF while parsing a value",
// "trailing characters", "invalid type: null, expected u32", "recursion limit exceeded", ...
// Arrays and objects nest at most 127 deep. Failure is sticky: after the first one every call
// returns false and `error()` holds the message.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "manage/foundation/error.hpp"
#include "manage/formats/json_value.hpp"

namespace quol::json {

// A read failure: the message, and where the text reader found it.
struct ReadError {
  std::string message;
  bool positioned = false;
  std::size_t line = 0;
  std::size_t column = 0;

  // The message, followed by " at line L column C" when it has a position.
  std::string text() const;
};

// How an object in a generic value read from text keeps its members.
enum class Members {
  KeyOrder,  // ordered by key, a repeated key keeps the later value (generic values)
  Document,  // document order, repeated keys kept (buffered values)
};

// Whether an enumeration read from a buffered value also takes its index, an unsigned integer
// below the number of names.
enum class BufferedIndex { Refused, Accepted };

// Where a struct's members come from: the object form, the positional array form, or nothing
// (the read failed).
enum class Shape { Object, Array, Failed };

class Reader {
 public:
  // A reader of the complete JSON document `text` (no byte-order mark).
  static Reader of_text(std::string_view text);
  // A reader of a generic value: failures carry no position.
  static Reader of_value(const Value& value);

  bool failed() const { return failed_; }
  const ReadError& error() const { return error_; }
  // The failure as a Parse error with the position in its message.
  Error to_error() const { return util::error_from_parse(error_.text()); }

  // After the outermost value: only whitespace may follow ("trailing characters").
  bool finish();

  // Reads null if it comes next (for an optional field) and sets `was_null`; false on failure.
  bool take_null(bool& was_null);

  bool read_bool(bool& out);
  bool read_string(std::string& out, std::string_view expected = "a string");
  // An integer within [0, max]; `width` names it in errors ("u16", "u32", "u64").
  bool read_unsigned(std::uint64_t& out, std::uint64_t max, std::string_view width);
  bool read_i64(std::int64_t& out);
  bool read_f64(double& out);
  // Any JSON value as a generic value (objects in key order, the later of two equal keys kept).
  bool read_value(Value& out);
  // Skips one value of any kind (it must still be well formed).
  bool skip();
  // The next value as a buffered value (objects in document order with repeated keys), and a
  // reader over it whose failures carry the position reached here. Used for untagged fields.
  bool buffer(Value& out);
  Reader over_buffered(const Value& buffered) const;

  // An enumeration value: a string that is one of `names`, or an object with one member whose
  // key is one of them and whose value is null. With `other_fallback`, null and an unknown name
  // give index names.size() instead of an error. With `BufferedIndex::Accepted`, a buffered value
  // may also be the index itself ("invalid value: integer `N`, expected variant index 0 <= i < M"
  // beyond the names).
  bool read_enum(std::span<const std::string_view> names, bool other_fallback, std::size_t& index,
                 BufferedIndex buffered_index = BufferedIndex::Refused);

  // Opens a list; then call `next_element` before each element until it returns false (at the
  // end, or on a failure: check `failed()`).
  bool begin_array(std::string_view expected = "a sequence");
  bool next_element();
  // Opens a map or record object; then call `next_key` until it returns false, reading or
  // skipping each member's value after it. The closing brace is consumed when it returns false.
  bool begin_object(std::string_view expected);
  bool next_key(std::string& key);
  // Opens a record: the object form or, when `positional`, the array form.
  Shape begin_struct(std::string_view expected, bool positional);
  // Closes a positional record after its fields: more elements fail (text: "trailing
  // characters", values: "invalid length N, expected fewer elements in array").
  bool end_positional();
  // For a positional record: whether another element follows (false, with the array closed, at
  // its end).
  bool next_positional() { return next_element(); }

  // Failures of the record layer, at the current position.
  bool fail(std::string message);
  bool fail_missing_field(std::string_view key);
  bool fail_duplicate_field(std::string_view key);
  bool fail_unknown_field(std::string_view key, std::span<const std::string_view> expected);
  bool fail_invalid_length(std::size_t count, std::string_view expected);
  // Takes over another reader's failure (a sub-reader over a buffered value).
  bool fail_from(const Reader& other);
  // Fails for a value that was buffered (an untagged field), where such failures are reported:
  // from text at the end of the object or array that encloses the value, in a buffered value
  // at its anchor, in a generic value without a position.
  bool fail_buffered(std::string message);

 private:
  struct Frame {
    const Value* node = nullptr;  // value mode: the container being walked
    std::size_t next = 0;         // value mode: the next member or element
    bool first = true;            // text mode: no member read yet
    char close = 0;               // text mode: the closing bracket
  };

  // Text mode.
  int peek_ws();
  int peek() const { return pos_ < text_.size() ? static_cast<unsigned char>(text_[pos_]) : -1; }
  bool error_at(std::size_t index, std::string message);
  bool error_here(std::string message) { return error_at(pos_, std::move(message)); }
  bool error_peek(std::string message);
  bool enter();
  void leave() { ++depth_left_; }
  bool open_container();
  bool text_next(char close, std::string_view eof, std::string_view expected_comma);
  bool parse_ident(std::string_view rest);
  // Strings and numbers are checked in full when read; a skipped value (`out` null) is only
  // checked for its form: its strings may hold any bytes and lone surrogates, its numbers any
  // magnitude.
  bool parse_string(std::string* out);
  bool parse_escape(std::string* out);
  bool parse_hex4(std::uint32_t& out);
  bool parse_number(Value* out);
  bool parse_any(Value* out, Members members);
  bool text_next_key(std::string* key);
  bool parse_colon();
  // Consumes the next value to name it in an invalid-type error (expected value otherwise).
  bool text_invalid_type(std::string_view expected);
  const Value* next_number(Value& scratch, std::string_view expected);
  bool fail_invalid_type(const Value& found, std::string_view expected);
  bool end_text_enum();

  // Value mode.
  const Value& node() const { return *node_; }
  bool value_error(std::string message);

  bool text_mode_ = true;
  std::string_view text_;
  std::size_t pos_ = 0;
  int depth_left_ = 128;
  // Right after the last key read: where a repeated or undeclared key is reported.
  std::size_t key_end_ = 0;

  const Value* node_ = nullptr;
  bool buffered_ = false;
  // For a reader over a buffered value: the text and offset whose position its failures carry.
  std::string_view anchor_text_;
  std::size_t anchor_ = 0;
  bool anchored_ = false;

  std::vector<Frame> frames_;
  bool failed_ = false;
  ReadError error_;
};

// Reads one complete document into a generic value (objects in key order).
Result<Value> parse(std::string_view text);
// The same, keeping objects in document order with repeated keys (buffered form).
Result<Value> parse_buffered(std::string_view text);

// Error texts shared by the readers and the record layer.
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names);
// The found part for a value: "null", "boolean `true`", "integer `5`", "floating point `1.5`",
// "string \"x\"", "sequence", "map".
std::string describe_found(const Value& value);
// A double in its shortest round-trip decimal form, with ".0" added to a whole number.
std::string format_double(double value);

}  // namespace quol::json
