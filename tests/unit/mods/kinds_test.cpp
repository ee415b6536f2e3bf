// Mod kinds: the exact-name parser, the labels, and the JSON forms (names, single-key objects,
// and indexes only inside buffered values).
#include "manage/mods/kinds.hpp"

#include <gtest/gtest.h>

#include <vector>

#include "manage/formats/json_record.hpp"

namespace quol::kinds_test {

// A list of kinds read through a buffered value, as untagged fields hold them.
struct KindList {
  std::vector<ModKind> kinds;
};

// Reading goes through json::read_untagged, so the list is read over a buffered value instead of
// straight from the text. That is what lets an index such as 3 stand for a kind; a plain Codec of
// the vector would not set up that case.
struct KindListCodec {
  static bool read(json::Reader& r, KindList& out) {
    // The lambda has to read from `sub`, the reader over the buffered value, and not from `r`.
    return json::read_untagged(r, out, "KindList", [](json::Reader& sub, KindList& list) {
      return json::Codec<std::vector<ModKind>>::read(sub, list.kinds);
    });
  }
  // Writing needs no buffering: the list goes out as a bare array, with nothing around it for
  // KindList.
  static void write(json::Writer& w, const KindList& list) {
    json::Codec<std::vector<ModKind>>::write(w, list.kinds);
  }
};

// Takes the tests from plain JSON text to a buffered read: from_text<Holder> reads the record, and
// its one field hands over to KindListCodec.
struct Holder {
  KindList list;
};

}  // namespace quol::kinds_test

// A specialization must be declared in a namespace that encloses its template, so quol::kinds_test
// is closed before this one and opened again after it. It also has to come before the first
// from_text<Holder>.
template <>
struct quol::json::RecordOf<quol::kinds_test::Holder> {
  static constexpr std::string_view name = "Holder";
  static constexpr auto fields = std::tuple{
      json::required<quol::kinds_test::KindListCodec>("kinds", &quol::kinds_test::Holder::list),
  };
};

namespace quol::kinds_test {
namespace {

using manifest::kAllModKinds;
using manifest::mod_kind_label;
using manifest::mod_kind_name;
using manifest::parse_mod_kind;

TEST(ModKinds, NamesParseExactlyAndRoundTripThroughJson) {
  for (std::size_t i = 0; i < kAllModKinds.size(); ++i) {
    const ModKind kind = kAllModKinds[i];
    // The place in kAllModKinds must equal the enumerator's value, because buffered lists name
    // kinds by index. Reordering either one would change what a stored index means.
    EXPECT_EQ(static_cast<std::size_t>(kind), i);
    EXPECT_EQ(parse_mod_kind(mod_kind_name(kind)), kind);
    auto text = json::to_text(kind);
    ASSERT_TRUE(text);
    EXPECT_EQ(json::from_text<ModKind>(*text), kind) << *text;
  }
  EXPECT_EQ(json::to_text(ModKind::Set).value(), "\"set\"");
  // Other case, outer spaces, empty text and a display label are all refused; the parser neither
  // trims nor folds.
  for (const char* text : {"Quol", "QUOL", " quol", "quol ", "", "Shrouded Engine Tweaks"})
    EXPECT_EQ(parse_mod_kind(text), std::nullopt) << '"' << text << '"';
  EXPECT_EQ(parse_mod_kind("quol"), ModKind::Quol);
}

TEST(ModKinds, Labels) {
  EXPECT_EQ(mod_kind_label(ModKind::Quol), "Quol");
  EXPECT_EQ(mod_kind_label(ModKind::Eml), "EML (Enshrouded Mod Loader)");
  EXPECT_EQ(mod_kind_label(ModKind::Xhl), "XHL (requires XHL-Core)");
  // The label is not the name: this kind parses and prints as "set", and parse_mod_kind refuses
  // the label.
  EXPECT_EQ(mod_kind_label(ModKind::Set), "Shrouded Engine Tweaks");
  EXPECT_EQ(mod_kind_label(ModKind::GreenEye), "Greeneye Loader");
  EXPECT_EQ(mod_kind_label(ModKind::ShroudLink), "shroudlink");
  EXPECT_EQ(mod_kind_label(ModKind::Ember), "Ember (server SDK)");
}

TEST(ModKinds, JsonForms) {
  // The single-key object form takes null as its content; the 1 below is refused.
  EXPECT_EQ(json::from_text<ModKind>(R"({"flame": null})"), ModKind::Flame);
  EXPECT_EQ(json::from_value<ModKind>(json::parse(R"({"flame": null})").value()), ModKind::Flame);
  EXPECT_FALSE(json::from_text<ModKind>(R"({"flame": 1})"));
  EXPECT_EQ(json::from_value<ModKind>(json::parse(R"({"flame": null, "ember": null})").value())
                .error()
                .message,
            "invalid value: map, expected map with a single key");
  // The text is five characters long with its quotes, so column 5 is the closing quote: the name
  // is judged once the whole string is read.
  EXPECT_EQ(json::from_text<ModKind>("\"Set\"").error().message,
            "unknown variant `Set`, expected one of `quol`, `native`, `plugin`, `emf`, `eml`, "
            "`xhl`, `shroudforge`, `set`, `greeneye`, `flame`, `shroudtopia`, `enshwick`, "
            "`shroudlink`, `ember` at line 1 column 5");
  // An index is a kind only inside a buffered value.
  EXPECT_FALSE(json::from_text<ModKind>("3"));
  // A value tree is not a buffered value: from_value refuses the same 3 that the list below
  // accepts.
  EXPECT_FALSE(json::from_value<ModKind>(json::Value(std::uint64_t{3})));
  auto buffered = json::from_text<Holder>(R"({"kinds": [3, "set", 13]})");
  ASSERT_TRUE(buffered) << buffered.error().message;
  // Counting from 0 in the order of the message above, 3 is `emf` and 13 is `ember`, the last;
  // names and indexes may be mixed in one list.
  EXPECT_EQ(buffered->list.kinds, (std::vector<ModKind>{ModKind::Emf, ModKind::Set, ModKind::Ember}));
}

// The message of one enumeration read over a buffered value.
template <typename E>
std::string buffered_refusal(std::string_view text) {
  json::Value buffered = json::parse_buffered(text).value();
  json::Reader outer = json::Reader::of_text("0");
  // `outer` only serves to make the reader over `buffered`; its own text "0" is not what is being
  // tested.
  json::Reader reader = outer.over_buffered(buffered);
  E value{};
  EXPECT_FALSE(json::Codec<E>::read(reader, value)) << text;
  // The message comes from the reader, since the codec returns only a bool. A read that fails
  // without recording an error gives an empty string, which matches none of the expected messages.
  return reader.failed() ? reader.error().message : std::string();
}

// There are 14 kinds, so 13 is the last index and 14 the first one refused. Both ends of the range
// are tried, and then 1.0, which is no index although its value is whole.
TEST(ModKinds, BufferedIndexBeyondTheKindsFails) {
  // The untagged read drops its alternatives' errors; the kind reader's own message shows on a
  // direct read over a buffered value.
  EXPECT_FALSE(json::from_text<Holder>(R"({"kinds": [14]})"));
  EXPECT_FALSE(json::from_text<Holder>(R"({"kinds": [-1]})"));
  EXPECT_EQ(buffered_refusal<ModKind>("14"),
            "invalid value: integer `14`, expected variant index 0 <= i < 14");
  EXPECT_EQ(buffered_refusal<ModKind>("-1"),
            "invalid value: integer `-1`, expected variant index 0 <= i < 14");
  EXPECT_EQ(buffered_refusal<ModKind>("1.0"),
            "invalid type: floating point `1.0`, expected string or map");
  // Other enumerations take no index, buffered or not.
  EXPECT_EQ(buffered_refusal<Side>("1"), "invalid type: integer `1`, expected string or map");
  EXPECT_EQ(buffered_refusal<Clients>("0"), "invalid type: integer `0`, expected string or map");
}

}  // namespace
}  // namespace quol::kinds_test
