/*
 * Turns a sequence of calls into JSON text or into a Value tree, and offers helpers that print a
 * whole value or an error. The public calls branch on the layout: text layouts append to out_,
 * while the value form attaches nodes through place. The open containers sit on levels_, which
 * decides separators and indentation in text and the parent node in the value form. Begin and end
 * calls must balance, and inside an object each value must follow a key. A failure is recorded but
 * does not stop the writing.
 */
#include "manage/formats/json_write.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

#include <fmt/format.h>

#include "host/unicode.hpp"
#include "manage/formats/json_read.hpp"

namespace quol::json {

namespace {

template <typename Integer>
void append_integer(std::string& out, Integer value) {
  // The longest 64-bit results, 18446744073709551615 and -9223372036854775808, take 20 characters,
  // so the conversion always fits and ec needs no check.
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

// Whether a text can be written: JSON text is UTF-8, and a string that is not could not be read
// back.
bool is_utf8(std::string_view text) {
  // Pure ASCII is valid UTF-8, so the full check runs only once a byte of 0x80 or more turns up.
  for (unsigned char c : text) {
    if (c >= 0x80)
      return host::unicode::is_valid_utf8(text);
  }
  return true;
}

constexpr const char* kNotUtf8 = "string contains invalid UTF-8 characters";

}  // namespace

void Writer::fail(std::string message) {
  if (failed_)
    return;
  failed_ = true;
  failure_ = std::move(message);
}

void Writer::newline_indent(std::size_t depth) {
  out_ += '\n';
  out_.append(2 * depth, ' ');
}

// Text layouts: writes the separator and indentation that come before a value in an array (in
// an object, `key` has written them).
void Writer::before_value() {
  // Nothing is due for the root value, nor right after a key, which pending_key_ marks by being
  // non-empty.
  if (levels_.empty() || !pending_key_.empty() || layout_ == Layout::ValueForm)
    return;
  Level& level = levels_.back();
  if (level.node != nullptr)
    return;  // an object: the key came first
  if (level.any)
    out_ += ',';
  // The array is already on levels_, so the depth is that of its elements.
  if (layout_ == Layout::Pretty)
    newline_indent(levels_.size());
  level.any = true;
}

void Writer::before_scalar() {
  before_value();
  // Clearing ends the key's effect. In {"a":[1,2]} the mark must be gone once the array opens, or
  // no comma would come before the 2.
  pending_key_.clear();
}

// Value form only: stores the value as the root, as the next array element or under the pending
// key, and returns where it now lives. Open levels keep that address, which holds because a parent
// receives nothing more until its open child has ended.
Value& Writer::place(Value value) {
  if (levels_.empty()) {
    root_ = std::move(value);
    return root_;
  }
  Value* parent = levels_.back().node;
  if (Array* array = parent->as_array()) {
    array->push_back(std::move(value));
    return array->back();
  }
  Object* object = parent->as_object();
  object->push_back(Member{std::move(pending_key_), std::move(value)});
  pending_key_.clear();
  return object->back().value;
}

void Writer::begin_object() {
  if (layout_ == Layout::ValueForm) {
    Value& node = place(Value(Object{}));
    levels_.push_back(Level{false, &node});
    return;
  }
  before_scalar();
  out_ += '{';
  // Text layouts mark objects with a non-null node so that before_value knows keys lead.
  levels_.push_back(Level{false, &root_});
}

void Writer::key(std::string_view key) {
  // The failure is only recorded. Writing goes on, so the caller's later calls still find a
  // matching structure.
  if (!is_utf8(key))
    fail(kNotUtf8);
  if (layout_ == Layout::ValueForm) {
    pending_key_ = key;
    return;
  }
  Level& level = levels_.back();
  if (level.any)
    out_ += ',';
  if (layout_ == Layout::Pretty)
    newline_indent(levels_.size());
  level.any = true;
  escape(key);
  out_ += layout_ == Layout::Pretty ? ": " : ":";
  pending_key_.assign(1, '-');  // a value follows its key directly
}

void Writer::end_object() {
  Level level = levels_.back();
  levels_.pop_back();
  if (layout_ == Layout::ValueForm) {
    // Sorting waits until the object is complete, because it moves members and would invalidate
    // the node pointers of children still open.
    sort_members(*level.node->as_object());
    return;
  }
  // The level is already popped, so the closing brace lines up with the parent's depth. An empty
  // object skips this and stays "{}".
  if (level.any && layout_ == Layout::Pretty)
    newline_indent(levels_.size());
  out_ += '}';
  pending_key_.clear();
}

void Writer::begin_array() {
  if (layout_ == Layout::ValueForm) {
    Value& node = place(Value(Array{}));
    levels_.push_back(Level{false, &node});
    return;
  }
  before_scalar();
  out_ += '[';
  // The null node tells before_value that this level is an array and that it must write the commas
  // itself.
  levels_.push_back(Level{false, nullptr});
}

void Writer::end_array() {
  Level level = levels_.back();
  levels_.pop_back();
  if (layout_ == Layout::ValueForm)
    return;
  if (level.any && layout_ == Layout::Pretty)
    newline_indent(levels_.size());
  out_ += ']';
  pending_key_.clear();
}

void Writer::null() {
  if (layout_ == Layout::ValueForm) {
    return (void)place(Value());
  }
  before_scalar();
  out_ += "null";
}

void Writer::boolean(bool value) {
  if (layout_ == Layout::ValueForm) {
    return (void)place(Value(value));
  }
  before_scalar();
  out_ += value ? "true" : "false";
}

void Writer::u64(std::uint64_t value) {
  if (layout_ == Layout::ValueForm) {
    return (void)place(Value(value));
  }
  before_scalar();
  append_integer(out_, value);
}

void Writer::i64(std::int64_t value) {
  if (layout_ == Layout::ValueForm) {
    return (void)place(Value(value));
  }
  before_scalar();
  append_integer(out_, value);
}

void Writer::f64(double value) {
  // JSON has no form for NaN or infinity. This test precedes the layout branch, so both text and
  // value form get null.
  if (!std::isfinite(value)) {
    null();
    return;
  }
  if (layout_ == Layout::ValueForm) {
    return (void)place(Value(value));
  }
  before_scalar();
  out_ += format_double(value);
}

void Writer::escape(std::string_view text) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_ += '"';
  // run is the start of the text not yet copied. For a"b, the quote at 1 copies "a" and sets run
  // to 2, and the final append adds "b".
  std::size_t run = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    unsigned char c = static_cast<unsigned char>(text[i]);
    // The cast to unsigned keeps bytes of 0x80 and up from comparing below 0x20, so multi-byte
    // characters pass through raw.
    if (c >= 0x20 && c != '"' && c != '\\')
      continue;
    out_.append(text.substr(run, i - run));
    run = i + 1;
    switch (c) {
      case '"':
        out_ += "\\\"";
        break;
      case '\\':
        out_ += "\\\\";
        break;
      case '\b':
        out_ += "\\b";
        break;
      case '\t':
        out_ += "\\t";
        break;
      case '\n':
        out_ += "\\n";
        break;
      case '\f':
        out_ += "\\f";
        break;
      case '\r':
        out_ += "\\r";
        break;
      default:
        out_ += "\\u00";
        out_ += kHex[c >> 4];
        out_ += kHex[c & 0xF];
    }
  }
  out_.append(text.substr(run));
  out_ += '"';
}

void Writer::string(std::string_view text) {
  if (!is_utf8(text))
    fail(kNotUtf8);
  if (layout_ == Layout::ValueForm) {
    return (void)place(Value(text));
  }
  before_scalar();
  escape(text);
}

void Writer::path(const std::filesystem::path& path) {
  const std::string& text = path.native();
  if (!host::unicode::is_valid_utf8(text)) {
    fail("path contains invalid UTF-8 characters");
    // A null takes the path's place so that a key already written still gets its value.
    null();
    return;
  }
  string(text);
}

void Writer::value(const Value& value) {
  // The kind is the variant's index, so the matching accessor in each case cannot return null.
  switch (value.kind()) {
    case Kind::Null:
      null();
      return;
    case Kind::Bool:
      boolean(*value.as_bool());
      return;
    case Kind::Int:
      i64(*value.as_i64());
      return;
    case Kind::UInt:
      u64(*value.as_u64());
      return;
    case Kind::Double:
      f64(*value.as_double());
      return;
    case Kind::String:
      string(*value.as_string());
      return;
    case Kind::Array:
      begin_array();
      for (const Value& element : *value.as_array())
        this->value(element);
      end_array();
      return;
    case Kind::Object: {
      const Object& object = *value.as_object();
      // Members in key order, the last of a repeated key winning.
      std::vector<const Member*> members;
      // Sorting pointers leaves the caller's const object untouched and avoids copying whole
      // subtrees.
      members.reserve(object.size());
      for (const Member& member : object)
        members.push_back(&member);
      std::stable_sort(members.begin(), members.end(),
                       [](const Member* a, const Member* b) { return a->key < b->key; });
      begin_object();
      for (std::size_t i = 0; i < members.size(); ++i) {
        // The stable sort keeps repeated keys in their held order, so skipping a member whose
        // successor has the same key leaves the last one.
        if (i + 1 < members.size() && members[i + 1]->key == members[i]->key)
          continue;
        key(members[i]->key);
        this->value(members[i]->value);
      }
      end_object();
      return;
    }
  }
}

std::string to_pretty_text(const Value& value) {
  Writer writer(Layout::Pretty);
  writer.value(value);
  // text() returns a reference to the writer's buffer, so the move hands that buffer over instead
  // of copying it.
  return std::move(writer.text());
}

std::string to_compact_text(const Value& value) {
  Writer writer(Layout::Compact);
  writer.value(value);
  return std::move(writer.text());
}

}  // namespace quol::json

namespace quol {

std::string debug_string(const Error& error) {
  // The message is quoted and escaped by {:?}, whereas the detail's JSON goes in as it is, for
  // example Some({"a":1}).
  return fmt::format("Error {{ code: {}, message: {:?}, detail: {} }}", error_code_name(error.code),
                     error.message,
                     error.detail ? "Some(" + json::to_compact_text(*error.detail) + ")" : "None");
}

}  // namespace quol
