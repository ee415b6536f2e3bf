// Manifest text files: the byte-order mark decides the encoding, bad sequences become U+FFFD,
// and a read failure carries only the I/O text in its message and the path in its detail.
#include "manage/mods/text_file.hpp"

#include <gtest/gtest.h>

#include <string>

#include "manage/formats/json_value.hpp"
#include "support/temp_dir.hpp"

namespace quol::text_file_test {
namespace {

using manifest::decode_text_bytes;
using manifest::read_text_file;

// Appends byte by byte so that zero bytes survive; a std::string built from a plain literal would
// stop at the first one, which would cut the UTF-16 and UTF-32 rows short.
std::string bytes(std::initializer_list<unsigned> list) {
  std::string out;
  for (unsigned b : list)
    out.push_back(static_cast<char>(b));
  return out;
}

// Four-byte marks must be tried before two-byte ones, as FF FE begins both little-endian marks.
// The pair 3D D8 00 DE reads as D83D DE00: 0x10000 + (0x3D << 10) + 0x200 = U+1F600, which is F0
// 9F 98 80 in UTF-8. The UTF-32LE row reaches the same character from 00 F6 01 00.
TEST(ManifestText, DecodesByByteOrderMark) {
  const std::string fffd = "\xEF\xBF\xBD";
  // Each bad unit costs one U+FFFD and what follows is kept: a high surrogate before 'a' gives
  // U+FFFD and then "a". In the UTF-32LE row, D800, 0x110000 and the two-byte tail give one each,
  // three in all.
  struct Case {
    const char* what;
    std::string bytes;
    std::string text;
  } cases[] = {
      {"empty", "", ""},
      {"UTF-8 mark alone", bytes({0xEF, 0xBB, 0xBF}), ""},
      {"UTF-16LE mark alone", bytes({0xFF, 0xFE}), ""},
      {"UTF-8 with mark", bytes({0xEF, 0xBB, 0xBF, 'a', 0xC3, 0xA9}), "a\xC3\xA9"},
      {"UTF-8 without mark", "{\"id\": \"caf\xC3\xA9\"}", "{\"id\": \"caf\xC3\xA9\"}"},
      {"stray C3 before ASCII", bytes({'a', 0xC3, 'b', 'c'}), "a" + fffd + "bc"},
      {"bad bytes after a UTF-8 mark", bytes({0xEF, 0xBB, 0xBF, 0xFF, 'x'}), fffd + "x"},
      {"UTF-16LE", bytes({0xFF, 0xFE, '{', 0, '}', 0, 0xE9, 0}), "{}\xC3\xA9"},
      {"UTF-16BE", bytes({0xFE, 0xFF, 0, '{', 0, '}', 0x20, 0xAC}), "{}\xE2\x82\xAC"},
      {"UTF-16 surrogate pair", bytes({0xFF, 0xFE, 0x3D, 0xD8, 0x00, 0xDE}), "\xF0\x9F\x98\x80"},
      {"UTF-16 odd byte at the end", bytes({0xFF, 0xFE, 'a', 0, 'b'}), "a" + fffd},
      {"UTF-16 lone low surrogate", bytes({0xFF, 0xFE, 0x00, 0xDC, 'a', 0}), fffd + "a"},
      {"UTF-16 high surrogate before a plain unit", bytes({0xFF, 0xFE, 0x3D, 0xD8, 'a', 0}),
       fffd + "a"},
      {"UTF-16 high surrogate at the end", bytes({0xFF, 0xFE, 'a', 0, 0x3D, 0xD8}), "a" + fffd},
      // FF FE 00 00 is a UTF-32 mark, even for UTF-16 text that begins with U+0000.
      {"UTF-32LE", bytes({0xFF, 0xFE, 0, 0, 'a', 0, 0, 0, 0x00, 0xF6, 0x01, 0x00}),
       "a\xF0\x9F\x98\x80"},
      {"UTF-32LE surrogate, too large, short tail",
       bytes({0xFF, 0xFE, 0, 0, 0x00, 0xD8, 0, 0, 0x00, 0x00, 0x11, 0, 'b', 0}),
       fffd + fffd + fffd},
      // A UTF-32BE mark has no rule of its own: the bytes are UTF-8.
      {"UTF-32BE mark", bytes({0, 0, 0xFE, 0xFF, 'a'}), bytes({0, 0}) + fffd + fffd + "a"},
  };
  for (const Case& c : cases)
    EXPECT_EQ(decode_text_bytes(c.bytes), c.text) << c.what;
}

TEST(ManifestText, ReadsFilesAndReportsFailuresWithThePathInTheDetail) {
  test::TempDir dir;
  const auto utf16 = test::write_file(dir / "utf16.json", bytes({0xFF, 0xFE, '[', 0, ']', 0}));
  EXPECT_EQ(read_text_file(utf16), "[]");
  // A lone E9 is é in Latin-1 but not valid UTF-8. The read still succeeds with U+FFFD in its
  // place; no other encoding is tried.
  const auto latin1 = test::write_file(dir / "latin1.json", "{\"name\": \"caf\xE9\"}");
  EXPECT_EQ(read_text_file(latin1), "{\"name\": \"caf\xEF\xBF\xBD\"}");

  const auto missing = dir / "missing.json";
  auto error = read_text_file(missing);
  ASSERT_FALSE(error);
  EXPECT_EQ(error.error().code, ErrorCode::NotFound);
  EXPECT_EQ(error.error().message, "No such file or directory (os error 2)");
  // Checked before the dereference below, so that an absent detail ends the test instead of
  // crashing it.
  ASSERT_NE(error.error().detail, nullptr);
  EXPECT_EQ(*error.error().detail, json::Value(missing.string()));

  // A folder cannot be read as text. Only the absence of the path from the message is checked
  // here, not the wording of the error.
  auto folder = read_text_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message.find(dir.path().string()), std::string::npos);
  EXPECT_EQ(*folder.error().detail, json::Value(dir.path().string()));
}

}  // namespace
}  // namespace quol::text_file_test
