/*
 * Turns a matcher into a one-member JSON object and back. Reading holds the whole value first and
 * then checks its shape, so the refusals below go through `fail_buffered`.
 */
#include "manage/records/compat_rule.hpp"

#include <fmt/format.h>

namespace quol::json {

bool Codec<records::Matcher>::read(Reader& r, records::Matcher& out) {
  Value held;
  if (!r.buffer(held))
    return false;
  const Object* object = held.as_object();
  const std::string* bare = held.as_string();
  if (bare == nullptr && object == nullptr)
    return r.fail_buffered(fmt::format("invalid type: {}, expected string or map", describe_found(held)));
  if (object != nullptr && object->size() != 1)
    return r.fail_buffered("invalid value: map, expected map with a single key");
  // An unknown kind is refused before the bare form is: "foo" fails on its name, "module" on the
  // missing text. `object` is followed only when `bare` is null, and then it has one member.
  auto kind = enum_from_name<records::MatcherKind>(bare ? *bare : object->front().key);
  if (!kind)
    return r.fail_buffered(std::move(kind.error()));
  if (bare != nullptr)
    return r.fail_buffered("invalid type: unit variant, expected newtype variant");
  const Value& text = object->front().value;
  if (text.as_string() == nullptr)
    return r.fail_buffered(fmt::format("invalid type: {}, expected a string", describe_found(text)));
  out = records::Matcher{*kind, *text.as_string()};
  return true;
}

void Codec<records::Matcher>::write(Writer& w, const records::Matcher& value) {
  w.begin_object();
  w.key(enum_name(value.kind));
  w.string(value.text);
  w.end_object();
}

}  // namespace quol::json
