/*
 * Compares two JSON trees by recursion. Numbers are settled first, across their three storage
 * kinds, since 5 and 5.0 differ in kind; after that a difference in kind decides. Arrays compare
 * in order, objects through sorted copies, and what is left by plain equality.
 */
#include "manage/formats/json_compare.hpp"

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <type_traits>

namespace quol::json {

namespace {

// Whether a double holds exactly the whole number `n`.
template <class Integer>
bool double_is(double d, Integer n) {
  if (!std::isfinite(d) || d != std::trunc(d))
    return false;
  // 2^63 and 2^64 are exact doubles; a whole double below them converts without loss.
  if constexpr (std::is_signed_v<Integer>) {
    // The range check comes before the cast because converting a double outside the integer's
    // range is undefined. The upper bound is exclusive: 2^63 is one more than the largest signed
    // value.
    if (d < -9223372036854775808.0 || d >= 9223372036854775808.0)
      return false;
    return static_cast<std::int64_t>(d) == n;
  } else {
    if (d < 0 || d >= 18446744073709551616.0)
      return false;
    return static_cast<std::uint64_t>(d) == n;
  }
}

bool same_number(const Value& a, const Value& b) {
  if (const double* d = a.as_double()) {
    if (const double* e = b.as_double())
      return *d == *e;
    if (const std::int64_t* i = b.as_i64())
      return double_is(*d, *i);
    return double_is(*d, *b.as_u64());
  }
  if (b.as_double() != nullptr)
    return same_number(b, a);
  const std::int64_t* i = a.as_i64();
  const std::int64_t* j = b.as_i64();
  if (i != nullptr && j != nullptr)
    return *i == *j;
  if (i == nullptr && j == nullptr)
    return *a.as_u64() == *b.as_u64();
  // One side is signed and the other unsigned here. The sign is tested before the cast, or -1
  // would equal 18446744073709551615.
  const std::int64_t signed_one = i != nullptr ? *i : *j;
  const std::uint64_t unsigned_one = i != nullptr ? *b.as_u64() : *a.as_u64();
  return signed_one >= 0 && static_cast<std::uint64_t>(signed_one) == unsigned_one;
}

}  // namespace

bool same_data(const Value& a, const Value& b) {
  if (a.is_number() && b.is_number())
    return same_number(a, b);
  if (a.kind() != b.kind())
    return false;
  if (const Array* items = a.as_array()) {
    const Array& others = *b.as_array();
    return items->size() == others.size() &&
           std::ranges::equal(*items, others, [](const Value& x, const Value& y) {
             return same_data(x, y);
           });
  }
  if (a.as_object() != nullptr) {
    // Sorting works in place, so it is done on copies; the sizes are compared after it.
    Object left = *a.as_object();
    Object right = *b.as_object();
    sort_members(left);
    sort_members(right);
    return left.size() == right.size() &&
           std::ranges::equal(left, right, [](const Member& x, const Member& y) {
             return x.key == y.key && same_data(x.value, y.value);
           });
  }
  return a == b;
}

}  // namespace quol::json
