/*
 * Drives the JSON writer through begin, key, value and end calls and compares the resulting text
 * byte for byte with literals. Strings, and whole values handed to the compact and pretty helpers,
 * go through the same kind of comparison. One layout yields a Value tree in place of text, and a
 * path that cannot be written shows up as a stored failure. The last test checks how an error's
 * detail is printed as compact JSON.
 */
#include "manage/formats/json_write.hpp"

#include <gtest/gtest.h>

#include "manage/formats/json_read.hpp"
#include "manage/foundation/error.hpp"

namespace quol::json {
namespace {

TEST(JsonWriter, PrettyLayoutIndentsTwoSpacesAndKeepsEmptyContainersOnTheirLine) {
  Writer w;
  w.begin_object();
  w.key("name");
  w.string("a\tb\x01\xC3\xA9/");
  w.key("list");
  w.begin_array();
  w.end_array();
  w.key("obj");
  w.begin_object();
  w.end_object();
  w.key("n");
  w.u64(42);
  w.key("nested");
  w.begin_array();
  w.i64(-7);
  w.begin_object();
  w.key("k");
  w.boolean(true);
  w.end_object();
  w.null();
  w.end_array();
  w.end_object();
  EXPECT_EQ(w.text(),
            "{\n  \"name\": \"a\\tb\\u0001\xC3\xA9/\",\n  \"list\": [],\n  \"obj\": {},\n"
            "  \"n\": 42,\n  \"nested\": [\n    -7,\n    {\n      \"k\": true\n    },\n"
            "    null\n  ]\n}");
}

TEST(JsonWriter, EscapesOnlyWhatJsonRequires) {
  // The view over "\x00\x1f" needs its explicit length of 2; built from the bare literal it would
  // stop at the leading zero byte and be empty.
  const std::pair<std::string_view, std::string_view> cases[] = {
      {"quote\" back\\slash", R"("quote\" back\\slash")"},
      {"\b\f\n\r\t", R"("\b\f\n\r\t")"},
      {std::string_view("\x00\x1f", 2), R"("\u0000\u001f")"},
      {"\x7f/\xE2\x82\xAC", "\"\x7f/\xE2\x82\xAC\""},
  };
  for (const auto& [text, written] : cases) {
    Writer w;
    w.string(text);
    EXPECT_EQ(w.text(), written);
    // And the reader gives the text back.
    auto back = parse(w.text());
    ASSERT_TRUE(back);
    EXPECT_EQ(*back->as_string(), text);
  }
}

TEST(JsonWriter, GenericObjectsAreWrittenInKeyOrderWithTheLastOfEqualKeys) {
  // Keys sort by their bytes, so "a" comes before "ab", then "b", and the key starting with 0xC3
  // is last. Of the two "b" members the later value 3 survives.
  Value value(Object{{"b", 1}, {"a", 2.5}, {"b", 3}, {"\xC3\xA9", "x"}, {"ab", Array{}}});
  EXPECT_EQ(to_compact_text(value), "{\"a\":2.5,\"ab\":[],\"b\":3,\"\xC3\xA9\":\"x\"}");
  EXPECT_EQ(to_pretty_text(value),
            "{\n  \"a\": 2.5,\n  \"ab\": [],\n  \"b\": 3,\n  \"\xC3\xA9\": \"x\"\n}");
}

TEST(JsonWriter, ValueFormBuildsObjectsInKeyOrder) {
  // With this layout the result is fetched through built() as a Value, so the calls pass "z"
  // before "a" and the comparison expects both members in key order.
  Writer w(Layout::ValueForm);
  w.begin_object();
  w.key("z");
  w.begin_array();
  w.u64(1);
  w.string("s");
  w.end_array();
  w.key("a");
  w.null();
  w.end_object();
  Value expected(Object{{"a", nullptr}, {"z", Array{std::uint64_t{1}, "s"}}});
  EXPECT_EQ(w.built(), expected);
}

TEST(JsonWriter, RefusesPathsThatAreNotUtf8) {
  Writer w;
  w.begin_object();
  w.key("path");
  // The call's outcome is not checked here: the failure stays in the writer, survives the
  // following end_object, and is read once at the end.
  w.path(std::filesystem::path("/games/\xff"));
  w.end_object();
  EXPECT_TRUE(w.failed());
  EXPECT_EQ(w.failure(), "path contains invalid UTF-8 characters");
}

// The debugging form of an error shows its detail as one-line JSON.
TEST(ErrorDebugText, ShowsTheCodeTheQuotedMessageAndTheDetail) {
  Error folder = util::error_new(ErrorCode::DataFolder, "gone");
  Value detail;
  detail.set("kind", "missing");
  detail.set("path", "/data/\"quol\"");
  detail.set("pointer", nullptr);
  folder.detail = std::make_shared<const Value>(std::move(detail));
  EXPECT_EQ(debug_string(folder),
            "Error { code: data_folder, message: \"gone\", detail: "
            "Some({\"kind\":\"missing\",\"path\":\"/data/\\\"quol\\\"\",\"pointer\":null}) }");
  EXPECT_EQ(debug_string(util::error_new(ErrorCode::Io, "x")),
            "Error { code: io, message: \"x\", detail: None }");
}

}  // namespace
}  // namespace quol::json
