// Checks shared by the JSON-with-comments fuzz targets.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <variant>

#include "manage/formats/json_value.hpp"

namespace quol::fuzz {

// Stops the run with a message: a broken invariant is a finding.
[[noreturn]] inline void violation(const char* what) {
  std::fprintf(stderr, "invariant violated: %s\n", what);
  std::abort();
}

inline void check(bool ok, const char* what) {
  if (!ok)
    violation(what);
}

// Equality of generic values as written and read back: a whole double below 1e15 is written as
// an integer, so a double and an integer of the same value are equal; everything else is exact.
inline bool same_value(const json::Value& a, const json::Value& b) {
  const auto as_double = [](const json::Value& v) {
    if (const auto* i = std::get_if<std::int64_t>(&v.data))
      return static_cast<double>(*i);
    if (const auto* u = std::get_if<std::uint64_t>(&v.data))
      return static_cast<double>(*u);
    return std::get<double>(v.data);
  };
  if (a.is_number() && b.is_number() && a.kind() != b.kind()) {
    const bool a_double = a.kind() == json::Kind::Double;
    const bool b_double = b.kind() == json::Kind::Double;
    if (a_double == b_double)
      return false;  // a signed and an unsigned integer
    const double d = a_double ? as_double(a) : as_double(b);
    return d > -1e15 && d < 1e15 && as_double(a) == as_double(b);
  }
  if (a.kind() != b.kind())
    return false;
  if (const auto* x = a.as_array()) {
    const auto& y = *b.as_array();
    if (x->size() != y.size())
      return false;
    for (std::size_t i = 0; i < x->size(); ++i) {
      if (!same_value((*x)[i], y[i]))
        return false;
    }
    return true;
  }
  if (const auto* x = a.as_object()) {
    const auto& y = *b.as_object();
    if (x->size() != y.size())
      return false;
    for (std::size_t i = 0; i < x->size(); ++i) {
      if ((*x)[i].key != y[i].key || !same_value((*x)[i].value, y[i].value))
        return false;
    }
    return true;
  }
  return a == b;
}

}  // namespace quol::fuzz
