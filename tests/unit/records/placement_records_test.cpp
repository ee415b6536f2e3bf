// The placement receipt and the ownership marker: the keys written in order and only when they
// hold something, the reading rules (defaults, null, positional form, refusals) and equality.
#include "manage/records/placement_records.hpp"

#include <gtest/gtest.h>

#include <string>

namespace quol::placement_records_test {
namespace {

using records::Marker;
using records::Placement;
using records::PlacementList;

// The JSON texts in the writing and reading tests spell these five values out by hand, so a change
// here has to be made in them too.
const Marker kMarker{1, ModKind::GreenEye, "mod", "1.0.0", "qdh1:ab"};

// Leaves `files`, `extension` and `game_folder` at their defaults, so it is the value that a text
// without the optional keys has to equal after reading.
Placement minimal() {
  Placement p;
  p.path = "/game/greeneye/mod";
  p.marker = kMarker;
  return p;
}

TEST(PlacementRecords, WritesKeysInOrder) {
  const std::string marker_text =
      "{\n    \"format\": 1,\n    \"kind\": \"greeneye\",\n    \"id\": \"mod\",\n    "
      "\"version\": \"1.0.0\",\n    \"hash\": \"qdh1:ab\"\n  }";
  // An empty list is written as two brackets without a line break, and a placement with no files
  // still gets its `files` key.
  EXPECT_EQ(json::to_text(PlacementList{}).value(), "[]");
  EXPECT_EQ(json::to_text(minimal()).value(),
            "{\n  \"path\": \"/game/greeneye/mod\",\n  \"marker\": " + marker_text +
                ",\n  \"files\": {}\n}");

  Placement full = minimal();
  full.files["z.txt"] = "1";  // added out of order
  // `a/` is added after `z.txt` but written before it, because the keys come out sorted. An empty
  // value is kept as an empty string, not dropped.
  full.files["a/"] = "";
  full.extension = "{}";
  full.game_folder = true;
  const std::string text = json::to_text(full).value();
  EXPECT_EQ(text, "{\n  \"path\": \"/game/greeneye/mod\",\n  \"marker\": " + marker_text +
                      ",\n  \"files\": {\n    \"a/\": \"\",\n    \"z.txt\": \"1\"\n  },\n  "
                      "\"extension\": \"{}\",\n  \"game_folder\": true\n}");
  // Reading the written text back must give an equal value, so a field that is written but not
  // read shows up here.
  EXPECT_EQ(json::from_text<Placement>(text), full);
}

TEST(PlacementRecords, Reads) {
  const std::string marker =
      R"({"format": 1, "kind": "greeneye", "id": "mod", "version": "1.0.0", "hash": "qdh1:ab"})";
  const std::string head = R"({"path": "/game/greeneye/mod", "marker": )" + marker;
  // `error` is only a part of the expected message. The range case uses 4294967296, which is 2 to
  // the power 32 and one more than an unsigned 32-bit `format` can hold. A null `extension` counts
  // as not given, whereas a null `game_folder` is refused although the key may be left out.
  const struct {
    const char* what;
    std::string text;
    std::string error;  // empty: reads as `minimal()`
  } cases[] = {
      {"extension null, no game_folder", head + R"(, "files": {}, "extension": null})", ""},
      {"an unknown member", head + R"(, "files": {}, "later": [1, 2]})", ""},
      {"the positional form",
       R"(["/game/greeneye/mod", [1, "greeneye", "mod", "1.0.0", "qdh1:ab"], {}])", ""},
      {"game_folder null", head + R"(, "files": {}, "game_folder": null})", "invalid type"},
      {"no files", head + "}", "missing field `files`"},
      {"a marker without hash",
       R"({"path": "/g", "files": {}, "marker": {"format": 1, "kind": "greeneye", "id": "m", "version": "1"}})",
       "missing field `hash`"},
      {"a kind that is none",
       head.substr(0, head.find("greeneye")) + "green" + head.substr(head.find("greeneye") + 8) +
           R"(, "files": {}})",
       "unknown variant `green`"},
      {"a key given twice", head + R"(, "files": {}, "path": "/x"})", "duplicate field `path`"},
      {"a marker that is no object", R"({"path": "/g", "marker": 3, "files": {}})",
       "struct Marker"},
      {"a format past 32 bits",
       R"({"path": "/g", "files": {}, "marker": {"format": 4294967296, "kind": "greeneye", "id": "m", "version": "1", "hash": "h"}})",
       "invalid value"},
  };
  for (const auto& c : cases) {
    auto read = json::from_text<Placement>(c.text);
    if (c.error.empty()) {
      ASSERT_TRUE(read) << c.what << ": " << read.error().message;
      EXPECT_EQ(*read, minimal()) << c.what;
    } else {
      ASSERT_FALSE(read) << c.what;
      EXPECT_NE(read.error().message.find(c.error), std::string::npos)
          << c.what << ": " << read.error().message;
    }
  }
  // The list itself is complete here; the text after its closing bracket is what makes reading
  // fail.
  auto list = json::from_text<PlacementList>("[" + head + R"(, "files": {}}] x)");
  EXPECT_FALSE(list);
  // A single placement without brackets around it is not taken as a list of one.
  auto not_a_list = json::from_text<PlacementList>(head + R"(, "files": {}})");
  ASSERT_FALSE(not_a_list);
  EXPECT_NE(not_a_list.error().message.find("a sequence"), std::string::npos)
      << not_a_list.error().message;
}

TEST(PlacementRecords, MarkerEquality) {
  EXPECT_TRUE(records::marker_eq(kMarker, Marker(kMarker)));
  // The two markers of a row differ in one field alone, so a field left out of the comparison
  // fails under its own name. Letter case counts: `mod` and `Mod` are different ids.
  const struct {
    const char* what;
    Marker a, b;
  } unequal[] = {
      {"format", kMarker, {2, ModKind::GreenEye, "mod", "1.0.0", "qdh1:ab"}},
      {"kind", kMarker, {1, ModKind::Flame, "mod", "1.0.0", "qdh1:ab"}},
      {"id", kMarker, {1, ModKind::GreenEye, "Mod", "1.0.0", "qdh1:ab"}},
      {"version in letter case",
       {1, ModKind::GreenEye, "mod", "1.0.0-rc", "qdh1:ab"},
       {1, ModKind::GreenEye, "mod", "1.0.0-RC", "qdh1:ab"}},
      {"hash", kMarker, {1, ModKind::GreenEye, "mod", "1.0.0", "qdh1:AB"}},
  };
  for (const auto& c : unequal)
    EXPECT_FALSE(records::marker_eq(c.a, c.b)) << c.what;
}

}  // namespace
}  // namespace quol::placement_records_test
