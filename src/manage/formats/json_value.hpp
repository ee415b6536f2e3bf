// A generic JSON value: what the JSON readers produce and the writers consume when no record type
// fits (error details, reports, edits of JSON-with-comments files).
//
// Integers are kept exactly: a non-negative integer as u64, a negative one as i64; numbers that
// are not integers, or do not fit, are doubles. Objects keep their members in source order and
// keep duplicate keys, so that readers that must see duplicates can; `find` gives the last one.
// The strict reader's generic values and records' value forms hold their objects in key order
// instead (`set`, `sort_members`), which is also the order the record writer writes them in.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <utility>
#include <variant>
#include <vector>

namespace quol::json {

struct Value;
struct Member;
using Array = std::vector<Value>;
using Object = std::vector<Member>;

enum class Kind { Null, Bool, Int, UInt, Double, String, Array, Object };

struct Value {
  std::variant<std::monostate, bool, std::int64_t, std::uint64_t, double, std::string, Array,
               Object>
      data;

  // Constructors are defined below, where `Member` is complete.
  Value();
  Value(std::nullptr_t);
  Value(bool b);
  Value(int i);
  Value(std::int64_t i);
  Value(std::uint64_t u);
  Value(double d);
  Value(const char* s);
  Value(std::string s);
  Value(std::string_view s);
  Value(Array a);
  Value(Object o);

  Kind kind() const { return static_cast<Kind>(data.index()); }
  bool is_null() const { return kind() == Kind::Null; }
  bool is_number() const {
    return kind() == Kind::Int || kind() == Kind::UInt || kind() == Kind::Double;
  }

  const bool* as_bool() const { return std::get_if<bool>(&data); }
  const std::string* as_string() const { return std::get_if<std::string>(&data); }
  const Array* as_array() const { return std::get_if<Array>(&data); }
  Array* as_array() { return std::get_if<Array>(&data); }
  const Object* as_object() const { return std::get_if<Object>(&data); }
  Object* as_object() { return std::get_if<Object>(&data); }

  const std::uint64_t* as_u64() const { return std::get_if<std::uint64_t>(&data); }
  const std::int64_t* as_i64() const { return std::get_if<std::int64_t>(&data); }
  const double* as_double() const { return std::get_if<double>(&data); }

  // The member with this key (the last one when keys repeat), or null when absent or when
  // this is not an object.
  const Value* find(std::string_view key) const;

  // Puts a member into an object kept in key order (bytes compared unsigned), replacing the
  // value of a member with the same key. A null value becomes an empty object first; any other
  // non-object is left alone and the call does nothing.
  void set(std::string key, Value value);

  bool operator==(const Value& other) const;
};

struct Member {
  std::string key;
  Value value;
  bool operator==(const Member&) const = default;
};

inline Value::Value() = default;
inline Value::Value(std::nullptr_t) {}
inline Value::Value(bool b) : data(b) {}
inline Value::Value(int i) : Value(static_cast<std::int64_t>(i)) {}
inline Value::Value(std::int64_t i) {
  if (i >= 0) {
    data = static_cast<std::uint64_t>(i);
  } else {
    data = i;
  }
}
inline Value::Value(std::uint64_t u) : data(u) {}
inline Value::Value(double d) : data(d) {}
inline Value::Value(const char* s) : data(std::string(s)) {}
inline Value::Value(std::string s) : data(std::move(s)) {}
inline Value::Value(std::string_view s) : data(std::string(s)) {}
inline Value::Value(Array a) : data(std::move(a)) {}
inline Value::Value(Object o) : data(std::move(o)) {}
inline bool Value::operator==(const Value& other) const {
  return data == other.data;
}

// Orders an object's members by key (bytes compared unsigned), keeping the last of members
// that share a key: the form of an object in a generic value.
void sort_members(Object& object);

inline const Value* Value::find(std::string_view key) const {
  const Object* object = as_object();
  if (object == nullptr)
    return nullptr;
  for (auto it = object->rbegin(); it != object->rend(); ++it) {
    if (it->key == key)
      return &it->value;
  }
  return nullptr;
}

}  // namespace quol::json
