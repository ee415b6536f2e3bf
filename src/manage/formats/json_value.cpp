/*
 * Two ways to keep an object's members in key order: sorting a whole object, or inserting one
 * member at its place.
 */
#include "manage/formats/json_value.hpp"

#include <algorithm>

namespace quol::json {

void sort_members(Object& object) {
  auto less = [](const Member& a, const Member& b) { return a.key < b.key; };
  bool strictly_sorted = true;
  for (std::size_t i = 1; i < object.size(); ++i) {
    // Equal neighbours also count as unsorted, so duplicates reach the pass below.
    if (!(object[i - 1].key < object[i].key)) {
      strictly_sorted = false;
      break;
    }
  }
  if (strictly_sorted)
    return;
  std::stable_sort(object.begin(), object.end(), less);
  // Keep the last of each run of equal keys.
  std::size_t out = 0;
  // With b:1, a:2, b:3, the sort gives a:2, b:1, b:3 and this pass leaves a:2, b:3.
  for (std::size_t i = 0; i < object.size(); ++i) {
    if (i + 1 < object.size() && object[i + 1].key == object[i].key)
      continue;
    if (out != i)
      object[out] = std::move(object[i]);
    ++out;
  }
  object.resize(out);
}

void Value::set(std::string key, Value value) {
  if (is_null())
    data = Object{};
  Object* object = as_object();
  if (object == nullptr)
    return;
  // The binary search needs members already in key order.
  auto it = std::lower_bound(object->begin(), object->end(), key,
                             [](const Member& m, const std::string& k) { return m.key < k; });
  if (it != object->end() && it->key == key) {
    it->value = std::move(value);
  } else {
    object->insert(it, Member{std::move(key), std::move(value)});
  }
}

}  // namespace quol::json
