// Reading a game folder's placement receipts through the path guard, and a placed folder's
// ownership marker; writing the receipts a piece at a time, with the text the whole-list writer
// gives.
#include "manage/placement/receipts.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include <fmt/format.h>

#include "manage/formats/json_file.hpp"
#include "manage/formats/json_record.hpp"
#include "manage/placement/receipt_write.hpp"
#include "support/temp_dir.hpp"

namespace quol::receipts_test {
namespace {

namespace stdfs = std::filesystem;
using namespace engine_mods;

const records::Marker kMarker{1, ModKind::Flame, "mod", "1.0.0", "qdh1:ab"};

TEST(ReadPlacements, MissingFileGuardAndParse) {
  test::TempDir game;
  auto empty = read_placements(game.path());
  ASSERT_TRUE(empty) << empty.error().message;
  EXPECT_TRUE(empty->empty());

  records::Placement placement;
  placement.path = game / "mods/mod";
  placement.marker = kMarker;
  placement.files["a.txt"] = std::string(64, 'a');
  ASSERT_TRUE(util::write_json(placements_file(game.path()), records::PlacementList{placement}));
  auto read = read_placements(game.path());
  ASSERT_TRUE(read) << read.error().message;
  EXPECT_EQ(*read, records::PlacementList{placement});

  test::write_file(placements_file(game.path()), "\xEF\xBB\xBF[] tail");
  auto broken = read_placements(game.path());
  ASSERT_FALSE(broken);
  EXPECT_EQ(broken.error().code, ErrorCode::Parse);
  EXPECT_TRUE(broken.error().message.starts_with(placements_file(game.path()).string() + ": "))
      << broken.error().message;

  // A linked state folder is refused before anything is read through it.
  test::TempDir elsewhere;
  stdfs::rename(game / "quol/state", elsewhere / "state");
  stdfs::create_directory_symlink(elsewhere / "state", game / "quol/state");
  auto linked = read_placements(game.path());
  ASSERT_FALSE(linked);
  EXPECT_EQ(linked.error().code, ErrorCode::Refused);
  EXPECT_EQ(linked.error().message, (game / "quol/state").string() + ": symlinks are not allowed");
}

// A list whose text spans many pieces is written as the whole-list writer writes it: after
// `record_placement` (a new receipt, and one replacing a receipt in the middle, which moves to the
// end) and `write_placements_without`. A receipt that cannot be written fails before the file is
// replaced, and the list stays as it was.
TEST(WritePlacements, StreamedTextEqualsTheWholeText) {
  test::TempDir game;
  const auto receipt = [&](int n) {
    records::Placement placement;
    placement.path = game / fmt::format("mods/mod-{:02}", n);
    placement.marker = kMarker;
    for (int f = 0; f < 100; ++f)
      placement.files[fmt::format("part/file-{:03}.pak", f)] =
          std::string(64, static_cast<char>('a' + f % 6));
    return placement;
  };
  const auto whole_text = [](const records::PlacementList& list) {
    return json::to_text(list).value() + "\n";
  };
  records::PlacementList list;
  records::PlacementList expected;
  for (int n = 0; n < 30; ++n) {
    ASSERT_TRUE(record_placement(game.path(), list, receipt(n)));
    expected.push_back(receipt(n));
  }
  EXPECT_EQ(list, expected);
  EXPECT_GT(whole_text(list).size(), 4u * 64 * 1024);
  EXPECT_EQ(test::read_file(placements_file(game.path())), whole_text(list));

  records::Placement replaced = receipt(7);
  replaced.marker.version = "2.0.0";
  ASSERT_TRUE(record_placement(game.path(), list, replaced));
  expected.erase(expected.begin() + 7);
  expected.push_back(replaced);
  EXPECT_EQ(list, expected);
  EXPECT_EQ(test::read_file(placements_file(game.path())), whole_text(list));

  ASSERT_TRUE(write_placements_without(game.path(), list, game / "mods/mod-03"));
  EXPECT_EQ(list, expected);
  expected.erase(expected.begin() + 3);
  EXPECT_EQ(test::read_file(placements_file(game.path())), whole_text(expected));

  records::Placement unwritable = receipt(40);
  unwritable.files["\xFF.pak"] = std::string(64, 'f');
  const std::string before = test::read_file(placements_file(game.path()));
  const records::PlacementList kept = list;
  auto failed = record_placement(game.path(), list, unwritable);
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().code, ErrorCode::Parse);
  EXPECT_EQ(list, kept);
  EXPECT_EQ(test::read_file(placements_file(game.path())), before);
  EXPECT_EQ(test::names_in(game / "quol/state"),
            std::vector<std::string>{"library-placements.json"});
}

TEST(ReadMarker, AnythingButAMarkerIsNone) {
  test::TempDir folder;
  EXPECT_FALSE(read_marker(folder.path()));
  const stdfs::path file = folder / std::string(kMarkerFileName);
  const struct {
    const char* what;
    std::string text;
    bool marker;
  } cases[] = {
      {"empty", "", false},
      {"not JSON", "{", false},
      {"a kind that is none",
       R"({"format": 1, "kind": "lua", "id": "mod", "version": "1.0.0", "hash": "qdh1:ab"})",
       false},
      {"without hash", R"({"format": 1, "kind": "flame", "id": "mod", "version": "1.0.0"})", false},
      {"a marker",
       R"({"format": 1, "kind": "flame", "id": "mod", "version": "1.0.0", "hash": "qdh1:ab"})",
       true},
  };
  for (const auto& c : cases) {
    test::write_file(file, c.text);
    const auto marker = read_marker(folder.path());
    EXPECT_EQ(marker.has_value(), c.marker) << c.what;
    if (c.marker && marker) {
      EXPECT_TRUE(records::marker_eq(*marker, kMarker));
    }
  }
}

}  // namespace
}  // namespace quol::receipts_test
