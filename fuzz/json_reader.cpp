// Fuzzes the strict JSON reader: generic values, buffered values and a record using every
// mapping feature (enumerations, optional, defaulted and lenient fields, positional form,
// untagged and flattened parts). Whatever reads must write and read back to the same thing.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "manage/records/enums.hpp"
#include "manage/formats/json_read.hpp"
#include "manage/formats/json_record.hpp"
#include "manage/formats/json_write.hpp"

namespace {

using namespace quol;

// Flat takes this record in with json::flatten, so the engine and version keys stand beside note
// in one JSON object rather than under an inner key. Only engine is required.
struct Inner {
  Engine engine = Engine::Quol;
  std::optional<std::string> version;
};

struct Flat {
  std::string note;
  Inner inner;
};

// Holds either form of an untagged value: true gives the bool alternative, ["a"] the list. The
// initializer makes false the value of a Doc whose text has no shape.
struct Shape {
  std::variant<bool, std::vector<std::string>> value = false;
};

// Mixes integer widths, signedness and nested types so that one input reaches many codecs. The
// type has no equality operator, which is why the fuzz target compares written texts instead of
// records.
struct Doc {
  std::uint32_t format = 0;
  std::optional<Platform> platform;
  std::vector<std::uint16_t> ports;
  bool flag = false;
  std::string label;
  std::optional<std::int64_t> offset;
  std::optional<double> ratio;
  std::map<std::string, OverlapKind> kinds;
  Shape shape;
  std::optional<Flat> flat;
  std::optional<json::Value> extra;
  std::optional<std::filesystem::path> path;
};

// Reads and writes Shape without a tag in the JSON: the kind of the value alone tells which
// alternative is meant. Each reader given to read_untagged fills a local first and assigns to the
// Shape only after its own read succeeded, so a failed attempt never leaves a half-read list
// behind.
struct ShapeCodec {
  static bool read(json::Reader& r, Shape& out) {
    return json::read_untagged(
        r, out, "Shape",
        [](json::Reader& sub, Shape& s) {
          bool b = false;
          if (!json::Codec<bool>::read(sub, b))
            return false;
          s.value = b;
          return true;
        },
        [](json::Reader& sub, Shape& s) {
          std::vector<std::string> list;
          if (!json::Codec<std::vector<std::string>>::read(sub, list))
            return false;
          s.value = std::move(list);
          return true;
        });
  }
  static void write(json::Writer& w, const Shape& s) {
    if (const bool* b = std::get_if<bool>(&s.value)) {
      w.boolean(*b);
    } else {
      // The variant has two alternatives, so when it is not the bool, index 1 must be the active
      // one and std::get cannot throw. A third alternative would need its own branch here.
      json::Codec<std::vector<std::string>>::write(w, std::get<1>(s.value));
    }
  }
};

}  // namespace

template <>
struct quol::json::RecordOf<Inner> {
  static constexpr std::string_view name = "Inner";
  static constexpr auto fields = std::tuple{
      json::required("engine", &Inner::engine),
      json::optional("version", &Inner::version),
  };
};

template <>
struct quol::json::RecordOf<Flat> {
  static constexpr std::string_view name = "Flat";
  static constexpr auto fields = std::tuple{
      json::required("note", &Flat::note),
      json::flatten(&Flat::inner),
  };
};

template <>
struct quol::json::RecordOf<Doc> {
  static constexpr std::string_view name = "Doc";
  // A key that may be left out on writing has to read back as the value that was left out. That is
  // why flag and kinds pair their omit rule with a defaulted field: false or an empty map
  // disappears from the text and returns from the member initializer.
  static constexpr auto fields = std::tuple{
      json::required("format", &Doc::format),
      json::optional("platform", &Doc::platform, json::Write::NullWhenAbsent),
      json::defaulted("ports", &Doc::ports),
      json::defaulted("flag", &Doc::flag, json::Write::OmitWhenFalse),
      json::lenient("label", &Doc::label),
      json::optional("offset", &Doc::offset),
      json::optional("ratio", &Doc::ratio),
      json::defaulted("kinds", &Doc::kinds, json::Write::OmitWhenEmpty),
      json::defaulted<ShapeCodec>("shape", &Doc::shape),
      json::optional("flat", &Doc::flat),
      json::optional("extra", &Doc::extra),
      json::optional("path", &Doc::path),
  };
};

namespace {

// Aborts instead of using assert, so the checks also hold in builds that define NDEBUG.
void check(bool condition) {
  if (!condition)
    std::abort();
}

// The `Other` kind has no name and cannot be written back: drop it before comparing.
void drop_other(Doc& doc) {
  std::erase_if(doc.kinds, [](auto& kv) { return kv.second == OverlapKind::Other; });
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view text(reinterpret_cast<const char*>(data), size);

  // Generic values first. The pretty text must be a fixed point: parsing it and writing it again
  // gives the same bytes. The compact text only has to parse.
  if (auto value = json::parse(text)) {
    std::string pretty = json::to_pretty_text(*value);
    auto again = json::parse(pretty);
    check(again.has_value());
    check(json::to_pretty_text(*again) == pretty);
    check(json::parse(json::to_compact_text(*value)).has_value());
    (void)json::from_value<Doc>(*value);
  } else {
    check(!value.error().message.empty());
  }
  (void)json::parse_buffered(text);

  // The same bytes are then read directly as a Doc, whether or not the generic parse accepted
  // them. Most random input stops here, so the round trip below runs only for texts that fit the
  // record.
  if (auto doc = json::from_text<Doc>(text)) {
    drop_other(*doc);
    auto written = json::to_text(*doc);
    check(written.has_value());
    auto back = json::from_text<Doc>(*written);
    check(back.has_value());
    // Comparing the second text with the first covers each written field at once, including those
    // nested in flat and extra.
    check(*json::to_text(*back) == *written);
    // The second route goes through a json::Value instead of text. Both routes must end in the
    // same bytes, or the buffered reader and the text reader disagree about some field.
    auto as_value = json::to_value(*doc);
    check(as_value.has_value());
    auto from_value = json::from_value<Doc>(*as_value);
    check(from_value.has_value());
    check(*json::to_text(*from_value) == *written);
  }
  return 0;
}
