// Reading a game folder's placement receipts through the path guard, and a placed folder's
// ownership marker.
#include "manage/placement/receipts.hpp"

#include <gtest/gtest.h>

#include <string>

#include "manage/formats/json_file.hpp"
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
