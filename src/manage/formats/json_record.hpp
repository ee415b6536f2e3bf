// The record-mapping layer: each record kept on disk is declared once, and its reader, writer
// and value form follow from the declaration.
//
// A record type T declares its JSON name and its fields in declaration (written) order:
//
//   template <> struct json::RecordOf<Receipt> {
//     static constexpr std::string_view name = "Receipt";
//     static constexpr auto fields = std::tuple{
//         json::required("format", &Receipt::format),           // u32, always written
//         json::optional("game", &Receipt::game),               // std::optional, omitted when
//         absent json::optional("library", &Receipt::library, json::Write::NullWhenAbsent),
//         json::defaulted("replaced", &Receipt::replaced),      // default: the member's initial
//         value json::defaulted("pinned", &Receipt::pinned, json::Write::OmitWhenFalse),
//         json::lenient("label", &Receipt::label),              // missing or null: the initial
//         value
//     };
//   };
//
// Field value types with a built-in codec: std::string, bool, std::uint16_t/32/64, std::int64_t,
// double, std::filesystem::path, json::Value, std::vector<T>, std::map<std::string, T>, every
// declared enumeration (`EnumNames<E>`) and every declared record. Other types, or another
// form for one field, get a codec: a struct with `static bool read(Reader&, T&)` and
// `static void write(Writer&, const T&)`, given as `json::required<MyCodec>(...)`; untagged
// alternatives are read with `read_untagged`. `json::flatten(&Outer::inner)` puts a record's
// keys at the outer level. `static constexpr bool deny_unknown = true;` refuses undeclared keys,
// `static constexpr std::size_t positional_min = N;` sets how many elements the positional
// array form needs (default: up to the last required field).
//
// Entry points: `from_text<T>`, `from_value<T>`, `to_text`, `to_value`. Read failures are Parse
// errors with the reader's message (and, from text, its position).
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <limits>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <type_traits>
#include <utility>
#include <vector>

#include "manage/foundation/error.hpp"
#include "manage/formats/json_read.hpp"
#include "manage/formats/json_value.hpp"
#include "manage/formats/json_write.hpp"
#include "manage/foundation/util.hpp"

namespace quol::json {

// ---- declarations made by record and enumeration owners ----

// Specialise for an enumeration: `static constexpr std::array<std::string_view, N> names`
// (index order = the enumerators' order). `static constexpr bool other = true;` adds a last
// enumerator without a name that null and every unknown name read as. `static constexpr bool
// buffered_index = true;` also reads a buffered value's index (a record read through a
// flattened or untagged part).
template <typename E>
struct EnumNames;

// Specialise for a record: `name` and `fields` (see the top of this file).
template <typename T>
struct RecordOf;

template <typename E>
concept DeclaredEnum = requires {
  EnumNames<E>::names;
};

template <typename T>
concept DeclaredRecord = requires {
  RecordOf<T>::name;
};

// How a field is read when its key is missing or holds null.
enum class Need {
  Required,  // missing: "missing field"; null: an invalid-type error
  Optional,  // a std::optional: missing or null mean no value
  Default,   // missing: the member's initial value; null: an invalid-type error
  Lenient,   // missing or null: the member's initial value
};

// When a field is written.
enum class Write {
  Always,
  NullWhenAbsent,  // optional: null when it has no value
  OmitWhenAbsent,  // optional: left out when it has no value
  OmitWhenFalse,
  OmitWhenTrue,
  OmitWhenEmpty,  // a list or map with no element
};

// The codec of a value type; specialised below for the built-in types.
template <typename T, typename = void>
struct Codec;

template <typename T>
struct IsOptional : std::false_type {};
template <typename T>
struct IsOptional<std::optional<T>> : std::true_type {
  using type = T;
};

template <typename M>
using FieldValue =
    typename std::conditional_t<IsOptional<M>::value, IsOptional<M>, std::type_identity<M>>::type;

template <typename R, typename M, typename C>
struct Field {
  std::string_view key;
  M R::*member;
  Need need;
  Write write;
  using Record = R;
  using Member = M;
  using Coder = C;
};

template <typename R, typename M>
struct Flatten {
  M R::*member;
  using Record = R;
  using Member = M;
};

template <typename C, typename M>
using CodecFor = std::conditional_t<std::is_void_v<C>, Codec<FieldValue<M>>, C>;

// A field that must be present; always written.
template <typename C = void, typename R, typename M>
constexpr auto required(std::string_view key, M R::*member, Write write = Write::Always) {
  return Field<R, M, CodecFor<C, M>>{key, member, Need::Required, write};
}
// A std::optional field: missing or null read as no value; left out (or null) when absent.
template <typename C = void, typename R, typename M>
constexpr auto optional(std::string_view key, M R::*member, Write write = Write::OmitWhenAbsent) {
  static_assert(IsOptional<M>::value, "an optional field is a std::optional");
  return Field<R, M, CodecFor<C, M>>{key, member, Need::Optional, write};
}
// A field that keeps the member's initial value when missing.
template <typename C = void, typename R, typename M>
constexpr auto defaulted(std::string_view key, M R::*member, Write write = Write::Always) {
  return Field<R, M, CodecFor<C, M>>{key, member, Need::Default, write};
}
// A field that keeps the member's initial value when missing or null.
template <typename C = void, typename R, typename M>
constexpr auto lenient(std::string_view key, M R::*member, Write write = Write::Always) {
  return Field<R, M, CodecFor<C, M>>{key, member, Need::Lenient, write};
}
// An inner record whose keys stand at the outer record's level.
template <typename R, typename M>
constexpr auto flatten(M R::*member) {
  static_assert(DeclaredRecord<M>, "a flattened member is a declared record");
  return Flatten<R, M>{member};
}

// ---- enumerations ----

template <DeclaredEnum E>
constexpr bool has_other() {
  if constexpr (requires { EnumNames<E>::other; }) {
    return EnumNames<E>::other;
  } else {
    return false;
  }
}

// The JSON name of an enumeration value ("" for an `other` value, which has none).
template <DeclaredEnum E>
constexpr std::string_view enum_name(E value) {
  auto index = static_cast<std::size_t>(value);
  return index < EnumNames<E>::names.size() ? EnumNames<E>::names[index] : std::string_view{};
}

// The value of a JSON name: an exact match, `other` for an enumeration that has it, or the
// unknown-variant error text.
template <DeclaredEnum E>
std::expected<E, std::string> enum_from_name(std::string_view name) {
  const auto& names = EnumNames<E>::names;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (names[i] == name)
      return static_cast<E>(i);
  }
  if constexpr (has_other<E>()) {
    return static_cast<E>(names.size());
  } else {
    // The name joins a message that is printed: escaped, it never starts a line of its own.
    return std::unexpected("unknown variant `" + util::escaped(name) + "`, expected " +
                           one_of(names));
  }
}

template <DeclaredEnum E>
constexpr BufferedIndex buffered_index() {
  if constexpr (requires { EnumNames<E>::buffered_index; }) {
    return EnumNames<E>::buffered_index ? BufferedIndex::Accepted : BufferedIndex::Refused;
  } else {
    return BufferedIndex::Refused;
  }
}

template <DeclaredEnum E>
struct Codec<E> {
  static bool read(Reader& r, E& out) {
    std::size_t index = 0;
    if (!r.read_enum(EnumNames<E>::names, has_other<E>(), index, buffered_index<E>()))
      return false;
    out = static_cast<E>(index);
    return true;
  }
  static void write(Writer& w, const E& value) { w.string(enum_name(value)); }
};

// ---- built-in codecs ----

template <>
struct Codec<std::string> {
  static bool read(Reader& r, std::string& out) { return r.read_string(out); }
  static void write(Writer& w, const std::string& value) { w.string(value); }
};

template <>
struct Codec<bool> {
  static bool read(Reader& r, bool& out) { return r.read_bool(out); }
  static void write(Writer& w, bool value) { w.boolean(value); }
};

template <typename U>
requires(std::is_same_v<U, std::uint16_t> || std::is_same_v<U, std::uint32_t> ||
         std::is_same_v<U, std::uint64_t>) struct Codec<U> {
  static constexpr std::string_view width() {
    if constexpr (sizeof(U) == 2)
      return "u16";
    if constexpr (sizeof(U) == 4)
      return "u32";
    return "u64";
  }
  static bool read(Reader& r, U& out) {
    std::uint64_t value = 0;
    if (!r.read_unsigned(value, std::numeric_limits<U>::max(), width()))
      return false;
    out = static_cast<U>(value);
    return true;
  }
  static void write(Writer& w, U value) { w.u64(value); }
};

template <>
struct Codec<std::int64_t> {
  static bool read(Reader& r, std::int64_t& out) { return r.read_i64(out); }
  static void write(Writer& w, std::int64_t value) { w.i64(value); }
};

template <>
struct Codec<double> {
  static bool read(Reader& r, double& out) { return r.read_f64(out); }
  static void write(Writer& w, double value) { w.f64(value); }
};

template <>
struct Codec<std::filesystem::path> {
  static bool read(Reader& r, std::filesystem::path& out) {
    std::string text;
    if (!r.read_string(text, "path string"))
      return false;
    out = std::move(text);
    return true;
  }
  static void write(Writer& w, const std::filesystem::path& value) { w.path(value); }
};

template <>
struct Codec<Value> {
  static bool read(Reader& r, Value& out) { return r.read_value(out); }
  static void write(Writer& w, const Value& value) { w.value(value); }
};

template <typename T>
struct Codec<std::vector<T>> {
  static bool read(Reader& r, std::vector<T>& out) {
    out.clear();
    if (!r.begin_array())
      return false;
    while (r.next_element()) {
      out.emplace_back();
      if (!Codec<T>::read(r, out.back()))
        return false;
    }
    return !r.failed();
  }
  static void write(Writer& w, const std::vector<T>& value) {
    w.begin_array();
    for (const T& element : value)
      Codec<T>::write(w, element);
    w.end_array();
  }
};

// A map from text keys: written in key order; a key given twice keeps the later value.
template <typename T>
struct Codec<std::map<std::string, T>> {
  static bool read(Reader& r, std::map<std::string, T>& out) {
    out.clear();
    if (!r.begin_object("a map"))
      return false;
    std::string key;
    while (r.next_key(key)) {
      T value{};
      if (!Codec<T>::read(r, value))
        return false;
      out.insert_or_assign(key, std::move(value));
    }
    return !r.failed();
  }
  static void write(Writer& w, const std::map<std::string, T>& value) {
    w.begin_object();
    for (const auto& [key, element] : value) {
      w.key(key);
      Codec<T>::write(w, element);
    }
    w.end_object();
  }
};

// ---- records ----

namespace detail {

template <typename F>
struct IsFlatten : std::false_type {};
template <typename R, typename M>
struct IsFlatten<Flatten<R, M>> : std::true_type {};

template <typename T>
constexpr auto& fields_of() {
  return RecordOf<T>::fields;
}

template <typename T>
constexpr std::size_t field_count() {
  return std::tuple_size_v<std::remove_cvref_t<decltype(RecordOf<T>::fields)>>;
}

template <typename T, typename F>
constexpr void for_each_field(F&& f) {
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (f(std::get<I>(fields_of<T>()), std::integral_constant<std::size_t, I>{}), ...);
  }
  (std::make_index_sequence<field_count<T>()>{});
}

template <typename T>
constexpr bool has_flatten() {
  bool any = false;
  for_each_field<T>([&](const auto& field, auto) {
    if (IsFlatten<std::remove_cvref_t<decltype(field)>>::value)
      any = true;
  });
  return any;
}

template <typename T>
constexpr bool deny_unknown() {
  if constexpr (requires { RecordOf<T>::deny_unknown; }) {
    return RecordOf<T>::deny_unknown;
  } else {
    return false;
  }
}

// The declared keys in order (a flattened record contributes none of its own).
template <typename T>
constexpr auto keys_of() {
  constexpr std::size_t n = [] {
    std::size_t count = 0;
    for_each_field<T>([&](const auto& field, auto) {
      if (!IsFlatten<std::remove_cvref_t<decltype(field)>>::value)
        ++count;
    });
    return count;
  }();
  std::array<std::string_view, n> keys{};
  std::size_t i = 0;
  for_each_field<T>([&](const auto& field, auto) {
    if constexpr (!IsFlatten<std::remove_cvref_t<decltype(field)>>::value)
      keys[i++] = field.key;
  });
  return keys;
}

template <typename T>
constexpr std::size_t positional_min() {
  if constexpr (requires { RecordOf<T>::positional_min; }) {
    return RecordOf<T>::positional_min;
  } else {
    std::size_t min = 0;
    for_each_field<T>([&](const auto& field, auto index) {
      if constexpr (!IsFlatten<std::remove_cvref_t<decltype(field)>>::value) {
        if (field.need == Need::Required)
          min = index + 1;
      }
    });
    return min;
  }
}

template <typename F, typename T>
bool read_field(Reader& r, const F& field, T& record) {
  using C = typename F::Coder;
  auto& member = record.*(field.member);
  if constexpr (IsOptional<typename F::Member>::value) {
    bool was_null = false;
    if (!r.take_null(was_null))
      return false;
    if (was_null) {
      member.reset();
      return true;
    }
    member.emplace();
    return C::read(r, *member);
  } else {
    if (field.need == Need::Lenient) {
      bool was_null = false;
      if (!r.take_null(was_null))
        return false;
      if (was_null)
        return true;
    }
    return C::read(r, member);
  }
}

template <typename M>
bool is_empty_value(const M& value) {
  if constexpr (requires { value.empty(); }) {
    return value.empty();
  } else {
    return false;
  }
}

template <typename T>
struct RecordCodec;

template <typename T>
void write_fields(Writer& w, const T& record) {
  for_each_field<T>([&](const auto& field, auto) {
    using F = std::remove_cvref_t<decltype(field)>;
    if constexpr (IsFlatten<F>::value) {
      write_fields(w, record.*(field.member));
    } else {
      using C = typename F::Coder;
      const auto& member = record.*(field.member);
      if constexpr (IsOptional<typename F::Member>::value) {
        if (!member) {
          if (field.write == Write::NullWhenAbsent) {
            w.key(field.key);
            w.null();
          }
          return;
        }
        if (field.write == Write::OmitWhenEmpty && is_empty_value(*member))
          return;
        w.key(field.key);
        C::write(w, *member);
      } else {
        if constexpr (std::is_same_v<typename F::Member, bool>) {
          if (field.write == Write::OmitWhenFalse && !member)
            return;
          if (field.write == Write::OmitWhenTrue && member)
            return;
        }
        if (field.write == Write::OmitWhenEmpty && is_empty_value(member))
          return;
        w.key(field.key);
        C::write(w, member);
      }
    }
  });
}

template <typename T>
bool read_object_members(Reader& r, T& record);

// Reads a flattened record from the members its outer record set aside.
template <typename T>
bool read_flattened(Reader& r, T& record, Object& rest) {
  Value held(std::move(rest));
  Reader sub = r.over_buffered(held);
  if (sub.begin_object(RecordOf<T>::name) && read_object_members(sub, record))
    return true;
  return r.fail_from(sub);
}

// Reads the members of an opened object into `record`; undeclared members are skipped, set
// aside for a flattened part, or refused.
template <typename T>
bool read_object_members(Reader& r, T& record) {
  constexpr std::size_t n = field_count<T>();
  std::array<bool, n> seen{};
  Object aside;
  std::string key;
  while (r.next_key(key)) {
    bool matched = false;
    bool ok = true;
    for_each_field<T>([&](const auto& field, auto index) {
      using F = std::remove_cvref_t<decltype(field)>;
      if constexpr (!IsFlatten<F>::value) {
        if (matched || field.key != key)
          return;
        matched = true;
        if (seen[index]) {
          ok = r.fail_duplicate_field(key);
          return;
        }
        seen[index] = true;
        ok = read_field(r, field, record);
      }
    });
    if (!ok)
      return false;
    if (matched)
      continue;
    if constexpr (has_flatten<T>()) {
      aside.push_back(Member{key, Value()});
      if (!r.buffer(aside.back().value))
        return false;
    } else if constexpr (deny_unknown<T>()) {
      constexpr auto keys = keys_of<T>();
      return r.fail_unknown_field(key, keys);
    } else {
      if (!r.skip())
        return false;
    }
  }
  if (r.failed())
    return false;
  bool ok = true;
  for_each_field<T>([&](const auto& field, auto index) {
    using F = std::remove_cvref_t<decltype(field)>;
    if constexpr (!IsFlatten<F>::value) {
      if (ok && !seen[index] && field.need == Need::Required)
        ok = r.fail_missing_field(field.key);
    }
  });
  if (!ok)
    return false;
  if constexpr (has_flatten<T>()) {
    for_each_field<T>([&](const auto& field, auto) {
      using F = std::remove_cvref_t<decltype(field)>;
      if constexpr (IsFlatten<F>::value) {
        if (ok)
          ok = read_flattened(r, record.*(field.member), aside);
      }
    });
  }
  return ok;
}

// "struct <name>", the record's expected shape in messages.
template <typename T>
std::string expected_struct() {
  std::string text = "struct ";
  text += RecordOf<T>::name;
  return text;
}

template <typename T>
std::string expected_positional() {
  std::string text = expected_struct<T>();
  text += " with ";
  text += std::to_string(keys_of<T>().size());
  text += " elements";
  return text;
}

template <typename T>
bool read_positional(Reader& r, T& record) {
  constexpr std::size_t min = positional_min<T>();
  bool ok = true;
  bool ended = false;
  for_each_field<T>([&](const auto& field, auto index) {
    using F = std::remove_cvref_t<decltype(field)>;
    if constexpr (!IsFlatten<F>::value) {
      if (!ok || ended)
        return;
      if (!r.next_positional()) {
        if (r.failed()) {
          ok = false;
          return;
        }
        ended = true;
        if (index < min)
          ok = r.fail_invalid_length(index, expected_positional<T>());
        return;
      }
      ok = read_field(r, field, record);
    }
  });
  if (!ok)
    return false;
  return ended || r.end_positional();
}

}  // namespace detail

template <DeclaredRecord T>
struct Codec<T> {
  static bool read(Reader& r, T& out) {
    const std::string expected = detail::expected_struct<T>();
    switch (r.begin_struct(expected, !detail::has_flatten<T>())) {
      case Shape::Object:
        return detail::read_object_members(r, out);
      case Shape::Array:
        return detail::read_positional(r, out);
      case Shape::Failed:
        break;
    }
    return false;
  }
  static void write(Writer& w, const T& value) {
    w.begin_object();
    detail::write_fields(w, value);
    w.end_object();
  }
};

// ---- untagged alternatives ----

// Reads a field that accepts several shapes: the value is buffered, then each alternative
// (a callable `bool(Reader&, T&)`) is tried in order on it; the first that reads gives the
// value. When none does: "data did not match any variant of untagged enum <name>".
template <typename T, typename... Alternatives>
bool read_untagged(Reader& r, T& out, std::string_view name, Alternatives&&... alternatives) {
  Value held;
  if (!r.buffer(held))
    return false;
  bool matched = false;
  auto attempt = [&](auto&& alternative) {
    if (matched)
      return;
    Reader sub = r.over_buffered(held);
    T candidate{};
    if (alternative(sub, candidate) && !sub.failed()) {
      out = std::move(candidate);
      matched = true;
    }
  };
  (attempt(alternatives), ...);
  if (matched)
    return true;
  return r.fail_buffered("data did not match any variant of untagged enum " + std::string(name));
}

// ---- entry points ----

// Reads a value of type T (a record, or any type with a codec) from a complete JSON document.
template <typename T>
Result<T> from_text(std::string_view text) {
  Reader reader = Reader::of_text(text);
  T value{};
  if (!Codec<T>::read(reader, value) || !reader.finish()) {
    return std::unexpected(reader.to_error());
  }
  return value;
}

// Reads a value of type T from a generic value: the same rules, no positions.
template <typename T>
Result<T> from_value(const Value& source) {
  Reader reader = Reader::of_value(source);
  T value{};
  if (!Codec<T>::read(reader, value))
    return std::unexpected(reader.to_error());
  return value;
}

// The pretty text of a value of type T, without a final line feed.
template <typename T>
Result<std::string> to_text(const T& value) {
  Writer writer(Layout::Pretty);
  writer.text().reserve(128);
  Codec<T>::write(writer, value);
  if (writer.failed())
    return std::unexpected(util::error_from_parse(writer.failure()));
  return std::move(writer.text());
}

// The value form of a value of type T: the same keys and omissions, objects in key order.
template <typename T>
Result<Value> to_value(const T& value) {
  Writer writer(Layout::ValueForm);
  Codec<T>::write(writer, value);
  if (writer.failed())
    return std::unexpected(util::error_from_parse(writer.failure()));
  return std::move(writer.built());
}

}  // namespace quol::json
