/*
 * Runs the readers of three state reports in `quol/state` through the same rules: what counts as
 * no report, which text is refused with which message, and how a failed read is told.
 * `state_files` joins a file name, a valid text and a reader wrapped to give an `Outcome`, and the
 * shared tests loop over that list in temporary folders. Rules tied to one record, such as number
 * ranges and the positional form, are tested at the end with the typed readers.
 */
#include "manage/records/state_files.hpp"

#include <sys/stat.h>

#include <filesystem>
#include <functional>

#include <gtest/gtest.h>

#include "support/temp_dir.hpp"
#include "support/waiting_fifo.hpp"

namespace quol {
namespace {

using test::TempDir;
using test::write_file;

// What one reader gives for a game folder: an error, no report, or a report.
struct Outcome {
  std::optional<Error> error;
  bool present = false;
};

struct StateFile {
  std::string_view name;
  std::string valid;  // a report that reads
  // Hides the different record types behind one signature, so a test can loop over the readers.
  std::function<Outcome(const std::filesystem::path&)> read;
};

template <typename T>
Outcome outcome_of(const Result<std::optional<T>>& result) {
  if (!result)
    return {result.error(), false};
  return {std::nullopt, result->has_value()};
}

// The texts have to stay on one line, end in a closing brace and contain "t" as a required text:
// `TextRules` counts lines after them, and `RecordRules` cuts the brace off and replaces the "t".
std::vector<StateFile> state_files() {
  return {
      {"boot.json",
       R"({"format": 1, "quol": "1.0.0", "pid": 4, "written": "t", "side": "client",)"
       R"( "hooks": true, "profile": {"mode": "active"}})",
       [](const auto& game) { return outcome_of(state::read_boot_json(game)); }},
      {"native.json", R"({"format": 1, "pid": 4, "written": "t", "policy": "p", "mods": []})",
       [](const auto& game) { return outcome_of(state::read_native_json(game)); }},
      {"mods.json", R"({"format": 1, "pid": 4, "written": "t", "generation": 0, "mods": []})",
       [](const auto& game) { return outcome_of(state::read_mods_json(game)); }},
  };
}

TEST(StateFiles, MissingFolderOrFileIsNoReport) {
  TempDir game;
  for (const StateFile& file : state_files()) {
    SCOPED_TRACE(file.name);
    Outcome none = file.read(game.path());
    EXPECT_FALSE(none.error);
    EXPECT_FALSE(none.present);
  }
  // Now the folder exists but holds a different file, the second way for a report to be missing.
  write_file(game / "quol/state/other.json", "{}");
  for (const StateFile& file : state_files()) {
    Outcome none = file.read(game.path());
    EXPECT_FALSE(none.error || none.present) << file.name;
  }
}

TEST(StateFiles, TextRules) {
  struct Case {
    std::string prefix;
    std::string suffix;
    std::string error;  // empty: reads; else the whole message, with its position
    bool replace = false;  // the file holds `prefix` alone
  };
  const Case cases[] = {
      {"", "", "EOF while parsing a value at line 1 column 0", true},
      {"\xEF\xBB\xBF", "", "expected value at line 1 column 1"},
      {"", "\n\n \t\r\n", ""},
      {"", "\n\nx", "trailing characters at line 3 column 1"},
      {"", ",", "trailing characters at line 1 column "},
      {"\"\xFF\"", "", "invalid unicode code point at line 1 column 3", true},
      {"[1]", "", "invalid length 1, expected struct ", true},
      {"null", "", "invalid type: null, expected struct ", true},
  };
  for (const StateFile& file : state_files()) {
    for (const Case& c : cases) {
      SCOPED_TRACE(std::string(file.name) + ": " + c.prefix + c.suffix);
      TempDir game;
      write_file(game / "quol/state" / file.name, c.replace ? c.prefix : c.prefix + file.valid + c.suffix);
      Outcome got = file.read(game.path());
      if (c.error.empty()) {
        EXPECT_FALSE(got.error) << got.error->message;
        EXPECT_TRUE(got.present);
        continue;
      }
      ASSERT_TRUE(got.error);
      EXPECT_EQ(got.error->code, ErrorCode::Parse);
      // Only the start is compared, because the column or struct name that may follow depends on
      // which report is read.
      EXPECT_TRUE(got.error->message.starts_with(c.error)) << got.error->message;
      // The message leaves the file name out, so a caller that shows it has to say which report
      // was read.
      EXPECT_EQ(got.error->message.find(file.name), std::string::npos) << got.error->message;
    }
  }
}

TEST(StateFiles, ReadFailuresNameNoPath) {
  for (const StateFile& file : state_files()) {
    SCOPED_TRACE(file.name);
    TempDir game;
    const auto path = game / "quol/state" / file.name;
    // A folder in the file's place makes reading fail with EISDIR, number 21 on Linux, and this
    // counts as an error and not as a missing report.
    std::filesystem::create_directories(path);
    Outcome folder = file.read(game.path());
    ASSERT_TRUE(folder.error);
    EXPECT_EQ(folder.error->code, ErrorCode::Io);
    EXPECT_EQ(folder.error->message, "Is a directory (os error 21)");
    std::filesystem::remove(path);

    // Larger than the whole-file limit (a sparse file): refused once the byte past the limit
    // has been read.
    write_file(path, "");
    // 64 MiB is 67108864 bytes, and the file is one byte longer.
    std::filesystem::resize_file(path, 64u * 1024 * 1024 + 1);
    Outcome large = file.read(game.path());
    ASSERT_TRUE(large.error);
    EXPECT_EQ(large.error->code, ErrorCode::Io);
    EXPECT_EQ(large.error->message, "file is too large");
    std::filesystem::remove(path);

    // A FIFO is refused without waiting for a writer.
    test::WaitingFifo fifo(path);
    // Opening a FIFO for reading normally waits for a writer, so a plain open would hang here.
    Outcome refused = file.read(game.path());
    EXPECT_FALSE(fifo.released());
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(refused.error->code, ErrorCode::Io);
    EXPECT_EQ(refused.error->message, "not a regular file");
  }
}

// Rules of the records themselves, the same for the three files: a required text given as null,
// and how deep the keys passed over may nest (127 levels with the record's own object).
TEST(StateFiles, RecordRules) {
  // With depth 126 the brackets and the record's own object make 127 levels and read; with depth
  // 127 they make 128 and are refused.
  const auto with_extra = [](std::string valid, int depth) {
    valid.pop_back();  // the record's closing brace
    return valid + ", \"extra\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
  };
  for (const StateFile& file : state_files()) {
    SCOPED_TRACE(file.name);
    std::string null_written = file.valid;
    // The quoted "t" is three characters long and first occurs as the value of `written`. If it
    // were not found, `replace` would throw.
    null_written.replace(null_written.find("\"t\""), 3, "null");
    const std::pair<std::string, std::string> cases[] = {
        {null_written, "invalid type: null, expected a string at line 1 column "},
        {with_extra(file.valid, 126), ""},
        {with_extra(file.valid, 127), "recursion limit exceeded at line 1 column "},
    };
    for (const auto& [text, error] : cases) {
      TempDir game;
      write_file(game / "quol/state" / file.name, text);
      Outcome got = file.read(game.path());
      if (error.empty()) {
        EXPECT_FALSE(got.error) << got.error->message;
        EXPECT_TRUE(got.present);
        continue;
      }
      ASSERT_TRUE(got.error) << text;
      EXPECT_EQ(got.error->code, ErrorCode::Parse);
      EXPECT_TRUE(got.error->message.starts_with(error)) << got.error->message;
    }
  }
}

// The positional form: every key's element reads, one element more is trailing characters.
TEST(StateFiles, PositionalRecord) {
  TempDir game;
  // The elements go by place alone: 5 is the fourth and becomes `generation`, `client` is the
  // fifth and becomes `side`.
  write_file(game / "quol/state/mods.json", R"([1, 4, "t", 5, "client", null, null, []])");
  auto mods = state::read_mods_json(game.path());
  ASSERT_TRUE(mods && *mods) << (mods ? "" : mods.error().message);
  EXPECT_EQ((*mods)->generation, 5u);
  EXPECT_EQ((*mods)->side, InstallSide::Client);

  write_file(game / "quol/state/mods.json", R"([1, 4, "t", 5, "client", null, null, [], 1])");
  mods = state::read_mods_json(game.path());
  ASSERT_FALSE(mods);
  // Column 42 is the ninth element itself, the 1 before the closing bracket.
  EXPECT_EQ(mods.error().message, "trailing characters at line 1 column 42");
}

TEST(StateFiles, RecordsReadFromDisk) {
  TempDir game;
  // Format 2 reads here, undeclared keys are passed over, and a state given as an object with one
  // null member reads as the state which that member names.
  write_file(game / "quol/state/native.json",
             R"({"format": 2, "pid": 9, "written": "t", "policy": "p", "extra": {"a": [1]},)"
             R"( "mods": [{"id": "n", "state": {"failed": null}, "new": 1}]})");
  auto native = state::read_native_json(game.path());
  ASSERT_TRUE(native && *native);
  EXPECT_EQ((*native)->mods[0].state, NativeModState::Failed);

  write_file(game / "quol/state/mods.json",
             R"({"format": 1, "pid": 4294967295, "written": "t", "generation": 5, "mods": []})");
  auto mods = state::read_mods_json(game.path());
  ASSERT_TRUE(mods && *mods);
  // This is the largest unsigned 32-bit number. One more, in the next text, is refused and not
  // wrapped round to 0.
  EXPECT_EQ((*mods)->pid, 4294967295u);
  write_file(game / "quol/state/mods.json",
             R"({"format": 1, "pid": 4294967296, "written": "t", "generation": 5, "mods": []})");
  mods = state::read_mods_json(game.path());
  ASSERT_FALSE(mods);
  EXPECT_TRUE(mods.error().message.starts_with("invalid value: integer `4294967296`"));
}

}  // namespace
}  // namespace quol
