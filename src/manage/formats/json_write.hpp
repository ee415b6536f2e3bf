// The record writer: JSON text in the record layout, or the same calls building a generic value.
//
// Pretty layout: two spaces per nesting level, one member or element per line, "{}" and "[]"
// for empty containers, no final line feed (the file writer adds it). Texts are escaped the
// record way: `"` and `\`, \b \t \n \f \r, other characters below U+0020 as lower-case \u00xx,
// everything else ("/", U+007F, non-ASCII) raw. Integers plainly, doubles in their shortest
// round-trip form. The compact layout is the same on one line with no spaces (debug texts).
// The JSON-with-comments and server-template layouts are written elsewhere.
//
// In value mode the calls build a `Value` instead, whose objects are put in key order: the
// value form of a record. A write fails only for a text, key or path that is not valid UTF-8
// (it could not be read back); the writer then keeps the failure and its output must be dropped.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "manage/foundation/error.hpp"
#include "manage/formats/json_value.hpp"

namespace quol::json {

enum class Layout { Pretty, Compact, ValueForm };

class Writer {
 public:
  explicit Writer(Layout layout = Layout::Pretty) : layout_(layout) {}

  void begin_object();
  // The key of the next member; must be followed by exactly one value.
  void key(std::string_view key);
  void end_object();
  void begin_array();
  void end_array();

  void null();
  void boolean(bool value);
  void u64(std::uint64_t value);
  void i64(std::int64_t value);
  void f64(double value);  // non-finite numbers are written as null
  // A text; fails with "string contains invalid UTF-8 characters" when it is not valid UTF-8
  // (so does `key`).
  void string(std::string_view text);
  // A path as the string of its text; fails with "path contains invalid UTF-8 characters"
  // when the text is not valid UTF-8.
  void path(const std::filesystem::path& path);
  // A generic value, objects in key order whatever order they are held in.
  void value(const Value& value);

  // Records a write failure (the first one is kept).
  void fail(std::string message);
  bool failed() const { return failed_; }
  const std::string& failure() const { return failure_; }

  // The text written (text layouts), or the value built (value form).
  std::string& text() { return out_; }
  Value& built() { return root_; }

 private:
  struct Level {
    bool any = false;  // text: a member or element was written
    Value* node = nullptr;
  };
  void before_value();
  void before_scalar();
  void newline_indent(std::size_t depth);
  Value& place(Value value);
  void escape(std::string_view text);

  Layout layout_;
  std::string out_;
  std::vector<Level> levels_;
  Value root_;
  std::string pending_key_;
  bool failed_ = false;
  std::string failure_;
};

// The pretty text of a generic value (objects in key order), without a final line feed.
std::string to_pretty_text(const Value& value);
// The one-line text of a generic value.
std::string to_compact_text(const Value& value);

}  // namespace quol::json

namespace quol {

// The debugging form of an error: Error { code: ..., message: "...", detail: None } or, with a
// detail, detail: Some(<the detail as one-line JSON>).
std::string debug_string(const Error& error);

}  // namespace quol
