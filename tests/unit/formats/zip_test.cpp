/*
 * Tests the ZIP reader and writer against raw bytes as well as against each other. Reader tests
 * mostly assemble an archive in memory, patch or extend its end records where needed, and go
 * through open_memory, open_entry and read_all. Writer tests run write_archive on a file in a
 * temporary folder, then check header fields with headers_of and contents with the reader. An
 * injected fault is set outside the test's own objects, so it has to be cleared before the test
 * can return.
 */
#include "manage/formats/zip.hpp"

#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "support/temp_dir.hpp"
#include "support/zip_build.hpp"

namespace quol::zip {
namespace {

using test::RawZipEntry;

std::span<const std::byte> bytes_of(const std::string& s) {
  return std::as_bytes(std::span(s.data(), s.size()));
}

std::string read_entry(Reader& reader, std::string_view name) {
  auto stream = open_entry(reader, name);
  EXPECT_TRUE(stream) << (stream ? "" : stream.error().message);
  if (!stream)
    return {};
  auto text = read_all(*stream, 1 << 30);
  EXPECT_TRUE(text) << (text ? "" : text.error().message);
  return text ? *text : std::string();
}

// Little-endian read: bytes 0x34 0x12 give 0x1234. The cast to unsigned char comes first because a
// signed char holding 0x80 or more would spread its sign bit over the upper bits.
std::uint32_t get16(const std::string& s, std::size_t at) {
  return static_cast<unsigned char>(s[at]) | static_cast<unsigned char>(s[at + 1]) << 8;
}
// Low half first: bytes 50 4b 01 02 give 0x4b50 and 0x0201, together 0x02014b50.
std::uint32_t get32(const std::string& s, std::size_t at) {
  return get16(s, at) | get16(s, at + 2) << 16;
}

// The header fields of every central-directory and local record, as written.
struct Header {
  std::string name;
  std::uint32_t flags, method, time, date, extra, comment, external, made_by;
  std::uint32_t local_extra;
};

// Finds the end record by its last signature, then follows the directory offset and entry count
// stored there. It suits archives without ZIP64 values and without a comment that repeats the
// signature, because it reads only the 16- and 32-bit fields.
std::vector<Header> headers_of(const std::string& zip) {
  std::vector<Header> out;
  const std::size_t eocd = zip.rfind(std::string("PK\5\6", 4));
  std::size_t at = get32(zip, eocd + 16);
  const std::uint32_t count = get16(zip, eocd + 10);
  for (std::uint32_t i = 0; i < count; ++i) {
    EXPECT_EQ(get32(zip, at), 0x02014b50u);
    Header h;
    h.made_by = get16(zip, at + 4) >> 8;
    h.flags = get16(zip, at + 8);
    h.method = get16(zip, at + 10);
    h.time = get16(zip, at + 12);
    h.date = get16(zip, at + 14);
    const std::uint32_t name_len = get16(zip, at + 28);
    h.extra = get16(zip, at + 30);
    h.comment = get16(zip, at + 32);
    h.external = get32(zip, at + 38);
    const std::uint32_t local = get32(zip, at + 42);
    h.name = zip.substr(at + 46, name_len);
    h.local_extra = get16(zip, local + 28);
    EXPECT_EQ(h.time, get16(zip, local + 10));
    EXPECT_EQ(h.date, get16(zip, local + 12));
    out.push_back(h);
    // A directory record is 46 fixed bytes plus three variable parts: "quol/empty" with no extra
    // field or comment takes 56.
    at += 46 + name_len + h.extra + h.comment;
  }
  return out;
}

struct Written {
  test::TempDir dir;
  std::string bytes;
};

std::string write_to_bytes(const test::TempDir& dir, std::vector<WriteEntry> entries, DosTime time,
                           const char* file = "out.zip") {
  const auto path = dir / file;
  auto fd = host::fs::open_write(path, host::fs::Create::Truncate);
  EXPECT_TRUE(fd);
  auto done = write_archive(fd->get(), std::move(entries), time, "out.zip");
  EXPECT_TRUE(done) << (done ? "" : done.error().message);
  // The file is read back by path while the descriptor is still open, so write_archive must have
  // passed on its bytes by the time it returns.
  return test::read_file(path);
}

// A name that is not valid UTF-8 is converted byte by byte: 0xE2 0x94 starts a three-byte sequence
// that never ends, so it becomes two characters, Γ and ö.
TEST(ZipNames, DecodedAsUtf8ElseCodePage437) {
  const struct {
    std::string raw;
    std::string decoded;
  } cases[] = {
      {"quol/plugins/a.dll", "quol/plugins/a.dll"},
      {"caf\xc3\xa9.txt", "caf\xc3\xa9.txt"},  // valid UTF-8 stays
      {"caf\x82.txt", "caf\xc3\xa9.txt"},      // 0x82 is é in code page 437
      {"\x80\xff", "\xc3\x87\xc2\xa0"},        // first and last of the upper half
      {"\xe2\x94", "\xce\x93\xc3\xb6"},        // truncated UTF-8 is read as 437
      {"\xb0\xdb\xe0", "\xe2\x96\x91\xe2\x96\x88\xce\xb1"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_name(c.raw), c.decoded) << c.raw;
}

// The two links carry the same mode, 0120777, and differ in made_by: with 0 the mode is ignored,
// so that entry lists no mode and is no link.
TEST(ZipReader, ListsEntriesInDirectoryOrderWithModes) {
  const std::string zip = test::build_raw_zip({
      {.name = "b.txt", .data = "bee"},
      {.name = "caf\x82", .data = "x"},
      {.name = "link", .data = "target", .unix_mode = 0120777},
      {.name = "dos.txt", .data = "d", .unix_mode = 0120777, .made_by = 0},
      {.name = "quol/", .data = "", .unix_mode = 040755},
  });
  auto reader = open_memory(bytes_of(zip));
  ASSERT_TRUE(reader) << reader.error().message;
  const auto& e = reader->entries;
  ASSERT_EQ(e.size(), 5u);
  EXPECT_EQ(e[0].name, "b.txt");
  EXPECT_EQ(e[1].name, "caf\xc3\xa9");
  EXPECT_EQ(e[0].unix_mode, 0100644u);
  EXPECT_FALSE(is_symlink(e[0]));
  EXPECT_TRUE(is_symlink(e[2]));
  EXPECT_FALSE(e[3].unix_mode);  // not made on Unix: no Unix mode
  EXPECT_FALSE(is_symlink(e[3]));
  EXPECT_EQ(e[4].name, "quol/");
  EXPECT_EQ(read_entry(*reader, "b.txt"), "bee");
  EXPECT_EQ(read_entry(*reader, "caf\xc3\xa9"), "x");
  EXPECT_EQ(find_entry(*reader, "B.txt"), std::nullopt);  // names match exactly
  auto missing = open_entry(*reader, "nothing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::Parse);
}

// The archive with its end record's comment replaced by `comment`.
std::string with_comment(std::string zip, const std::string& comment) {
  // Expects an archive without a comment, whose last two bytes are then the comment length, low
  // byte first. A 22-byte comment stores 22 and 0; the field holds at most 65,535.
  zip[zip.size() - 2] = static_cast<char>(comment.size() & 0xff);
  zip[zip.size() - 1] = static_cast<char>(comment.size() >> 8);
  return zip + comment;
}

TEST(ZipReader, NamesKeepTheirNulBytes) {
  using namespace std::string_literals;
  // An archive comment that holds a stray end-of-directory signature must not mislead the walk.
  const struct {
    const char* what;
    std::string raw;
    std::string name;  // as listed
    std::string comment;
  } cases[] = {
      {"inner NUL", "a\0b"s, "a\0b"s, ""},
      {"NUL alone", "\0"s, "\0"s, ""},
      {"NUL then code page 437", "caf\x82\0"s, "caf\xc3\xa9\0"s, ""},
      {"after a comment", "x/\0.dll"s, "x/\0.dll"s, "PK\5\6 not an end record"s},
  };
  for (const auto& c : cases) {
    // The neighbour "a b" differs from "a\0b" only in the middle byte; reading both shows that a
    // NUL is not mistaken for a space.
    const std::string zip = with_comment(
        test::build_raw_zip({{.name = "a b", .data = "spaced"}, {.name = c.raw, .data = "raw"}}),
        c.comment);
    auto reader = open_memory(bytes_of(zip));
    ASSERT_TRUE(reader) << c.what << ": " << reader.error().message;
    ASSERT_EQ(reader->entries.size(), 2u) << c.what;
    EXPECT_EQ(reader->entries[0].name, "a b") << c.what;
    EXPECT_EQ(reader->entries[1].name, c.name) << c.what;
    EXPECT_EQ(read_entry(*reader, c.name), "raw") << c.what;
    EXPECT_EQ(read_entry(*reader, "a b"), "spaced") << c.what;
  }
}

TEST(ZipReader, ASecondDirectoryInTheCommentCannotHideANul) {
  using namespace std::string_literals;
  // libzip lists the real directory, whose name "a\0b" it shows as "a b"; the comment holds a
  // directory of its own naming "a b", and an end record pointing at it.
  const std::string real = test::build_raw_zip({{.name = "a\0b"s, .data = "raw"}});
  const std::string spaced = test::build_raw_zip({{.name = "a b", .data = "raw"}});
  // The end record is the last 22 bytes when there is no comment; its directory size starts 10
  // bytes before the end and the directory offset 6 bytes before it.
  const std::size_t spaced_size = get32(spaced, spaced.size() - 10);
  std::string comment = spaced.substr(get32(spaced, spaced.size() - 6), spaced_size);
  std::string end = spaced.substr(spaced.size() - 22);
  // The comment will begin exactly where the real archive ends, so that is the offset at which the
  // copied directory will lie.
  const auto fake_offset = static_cast<std::uint32_t>(real.size());
  for (int i = 0; i < 4; ++i)
    end[16 + i] = static_cast<char>(fake_offset >> (8 * i) & 0xff);
  comment += end;
  auto reader = open_memory(bytes_of(with_comment(real, comment)));
  ASSERT_FALSE(reader) << reader->entries.at(0).name;
  EXPECT_EQ(reader.error().code, ErrorCode::Parse);
  EXPECT_EQ(reader.error().message, "the central directory's names cannot be read");
}

TEST(ZipReader, Zip64EndRecordsBehindTheLongestComment) {
  // A ZIP64 archive whose end record, with a comment of 65,535 bytes, stands as far from the
  // archive's end as it can: its ZIP64 locator lies beyond that distance.
  const std::string plain = test::build_raw_zip({{.name = "a", .data = "zip64"}});
  const std::uint32_t cd_size = get32(plain, plain.size() - 10);
  const std::uint32_t cd_offset = get32(plain, plain.size() - 6);
  std::string zip = plain.substr(0, plain.size() - 22);
  // Appends a number in the given count of bytes, lowest byte first: put(44, 8) writes 44 and
  // seven zeros.
  auto put = [&zip](std::uint64_t value, int width) {
    for (int i = 0; i < width; ++i)
      zip.push_back(static_cast<char>(value >> (8 * i) & 0xff));
  };
  const std::uint64_t record = zip.size();
  // The ZIP64 end record: 44 is its length after the first 12 bytes, 56 in all.
  put(0x06064b50, 4), put(44, 8), put(45, 2), put(45, 2), put(0, 4), put(0, 4);
  put(1, 8), put(1, 8), put(cd_size, 8), put(cd_offset, 8);
  // The 20-byte locator points back to that record. It must sit directly before the ordinary end
  // record, which starts 65,557 bytes from the end of the archive, so the locator starts 65,577
  // bytes from it.
  put(0x07064b50, 4), put(0, 4), put(record, 8), put(1, 4);
  // Fields filled with ones tell a reader to take the true values from the ZIP64 record; the last
  // 0xffff is the real comment length.
  put(0x06054b50, 4), put(0xffff, 2), put(0xffff, 2), put(0xffff, 2), put(0xffff, 2);
  put(0xffffffff, 4), put(0xffffffff, 4), put(0xffff, 2);
  zip += std::string(0xffff, 'C');
  auto reader = open_memory(bytes_of(zip));
  ASSERT_TRUE(reader) << reader.error().message;
  ASSERT_EQ(reader->entries.size(), 1u);
  EXPECT_EQ(read_entry(*reader, "a"), "zip64");
}

TEST(ZipReader, UnicodePathFieldLeavesTheRawName) {
  // A Unicode path extra field (0x7075) whose CRC matches the raw name: libzip lists its text
  // instead of the raw name; the archive is still read, with the raw name decoded.
  const std::string raw = "caf\x82.txt";
  const std::string unicode = "caf\xc3\xa9-u.txt";
  std::string extra = "\x75\x70";
  // Counts one version byte, four CRC bytes and the name: 5 + 11 = 16. The next line stores it in
  // one byte with a zero above, so it must stay below 256.
  const auto length = static_cast<std::uint32_t>(5 + unicode.size());
  extra += {static_cast<char>(length), 0, 1};
  const std::uint32_t crc = test::crc32_of(raw);
  for (int i = 0; i < 4; ++i)
    extra.push_back(static_cast<char>(crc >> (8 * i) & 0xff));
  extra += unicode;
  const std::string zip = test::build_raw_zip({{.name = raw, .data = "x", .extra = extra}});
  auto reader = open_memory(bytes_of(zip));
  ASSERT_TRUE(reader) << reader.error().message;
  ASSERT_EQ(reader->entries.size(), 1u);
  EXPECT_EQ(reader->entries[0].name, "caf\xc3\xa9.txt");
  EXPECT_EQ(read_entry(*reader, "caf\xc3\xa9.txt"), "x");
}

TEST(ZipReader, FirstOfTwoSameNamedEntriesIsOpened) {
  const std::string zip =
      test::build_raw_zip({{.name = "a", .data = "first"}, {.name = "a", .data = "second"}});
  auto reader = open_memory(bytes_of(zip));
  ASSERT_TRUE(reader);
  EXPECT_EQ(reader->entries.size(), 2u);
  EXPECT_EQ(read_entry(*reader, "a"), "first");
}

TEST(ZipReader, ChecksumMismatchFailsTheRead) {
  const std::string zip = test::build_raw_zip({{.name = "a", .data = "payload", .crc = 1234}});
  auto reader = open_memory(bytes_of(zip));
  ASSERT_TRUE(reader);
  // Opening succeeds; the wrong checksum shows only once the data is read. The cap of 100 is above
  // the 7 bytes, so it plays no part.
  auto stream = open_entry(*reader, "a");
  ASSERT_TRUE(stream);
  auto all = read_all(*stream, 100);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().code, ErrorCode::Parse);
  EXPECT_EQ(all.error().message, "CRC error");
}

TEST(ZipReader, ReadAllStopsAtTheCap) {
  const std::string zip = test::build_raw_zip({{.name = "a", .data = std::string(5000, 'x')}});
  auto reader = open_memory(bytes_of(zip));
  ASSERT_TRUE(reader);
  auto stream = open_entry(*reader, "a");
  ASSERT_TRUE(stream);
  // The cap is inclusive: 5,000 bytes fail at 4,999 and pass at 5,000. The second read opens a new
  // stream instead of going on with the refused one.
  auto all = read_all(*stream, 4999);
  ASSERT_FALSE(all);
  EXPECT_EQ(all.error().message, "entry is larger than 4999 bytes");
  auto again = open_entry(*reader, "a");
  ASSERT_TRUE(again);
  EXPECT_EQ(read_all(*again, 5000)->size(), 5000u);
}

TEST(ZipReader, OpeningFailuresNameThePath) {
  test::TempDir dir;
  auto missing = open_file(dir / "none.zip");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
  EXPECT_EQ(missing.error().message.rfind("opening " + (dir / "none.zip").string() + ": ", 0), 0u);

  const auto junk = test::write_file(dir / "junk.zip", "this is not an archive at all, really");
  auto bad = open_file(junk);
  ASSERT_FALSE(bad);
  EXPECT_EQ(bad.error().code, ErrorCode::Parse);
  EXPECT_EQ(bad.error().message, junk.string() + ": Not a zip archive");

  const std::string zip = test::build_raw_zip({{.name = "a", .data = "payload"}});
  const auto cut = test::write_file(dir / "cut.zip", zip.substr(0, zip.size() - 5));
  EXPECT_FALSE(open_file(cut));
}

TEST(ZipWriter, DeterministicSortedDeflatedFilesWithOneTime) {
  test::TempDir dir;
  std::string big;
  for (int i = 0; i < 200000; ++i)
    big += std::to_string(i * 7919 % 10007) + ",";
  const auto source = test::write_file(dir / "src" / "big.bin", big);
  const auto empty = test::write_file(dir / "src" / "empty", "");
  // DOS format: hour 22, minute 13 and ten units of two seconds (20 s); then 43 years after 1980,
  // month 11, day 14.
  const DosTime time{(22u << 11) | (13u << 5) | 10u, (43u << 9) | (11u << 5) | 14u};
  // Makes a new list for each write, since the list is moved into write_archive. The names are not
  // in sorted order, so the writer has to sort them.
  auto entries = [&] {
    return std::vector<WriteEntry>{
        {.name = "quol/plugins/big.bin", .source = source},
        {.name = "quol-runtime.json", .bytes = "{}\n"},
        {.name = "dinput8.dll", .bytes = "MZ"},
        {.name = "quol/empty", .source = empty},
        {.name = "caf\xc3\xa9", .bytes = "cafe"},
    };
  };
  const std::string first = write_to_bytes(dir, entries(), time, "a.zip");
  const std::string second = write_to_bytes(dir, entries(), time, "b.zip");
  EXPECT_EQ(first, second);
  EXPECT_LT(first.size(), big.size() / 2);  // compressed

  const auto headers = headers_of(first);
  std::vector<std::string> names;
  for (const Header& h : headers) {
    names.push_back(h.name);
    EXPECT_EQ(h.method, 8u) << h.name;
    EXPECT_EQ(h.time, time.time);
    EXPECT_EQ(h.date, time.date);
    EXPECT_EQ(h.external, 0100644u << 16);
    EXPECT_EQ(h.made_by, 3u);
    EXPECT_EQ(h.extra, 0u) << h.name;
    EXPECT_EQ(h.local_extra, 0u) << h.name;
    EXPECT_EQ(h.comment, 0u);
    EXPECT_EQ(h.flags & 0x8u, 0u);  // no data descriptor
  }
  // Order is by byte value: "-" (0x2d) comes before "/" (0x2f), so quol-runtime.json precedes the
  // files under quol/.
  EXPECT_EQ(names, (std::vector<std::string>{"caf\xc3\xa9", "dinput8.dll", "quol-runtime.json",
                                             "quol/empty", "quol/plugins/big.bin"}));
  EXPECT_EQ(headers[0].flags & 0x800u, 0x800u);  // a non-ASCII name is marked UTF-8
  EXPECT_EQ(headers[1].flags & 0x800u, 0u);

  auto reader = open_memory(bytes_of(first));
  ASSERT_TRUE(reader);
  EXPECT_EQ(read_entry(*reader, "quol/plugins/big.bin"), big);
  EXPECT_EQ(read_entry(*reader, "quol/empty"), "");
  EXPECT_EQ(read_entry(*reader, "quol-runtime.json"), "{}\n");
}

TEST(ZipWriter, EmptyListGivesAnEmptyArchive) {
  test::TempDir dir;
  // No entries must still give a file that opens as an archive, not an empty or absent file.
  const std::string bytes = write_to_bytes(dir, {}, DosTime{});
  auto reader = open_memory(bytes_of(bytes));
  ASSERT_TRUE(reader) << reader.error().message;
  EXPECT_TRUE(reader->entries.empty());
}

TEST(ZipWriter, FailuresNameTheirCause) {
  test::TempDir dir;
  auto fd = host::fs::open_write(dir / "x.zip", host::fs::Create::Truncate);
  ASSERT_TRUE(fd);
  const struct {
    std::vector<WriteEntry> entries;
    ErrorCode code;
    std::string message;
  } cases[] = {
      {{{.name = "a", .source = dir / "missing"}},
       ErrorCode::NotFound,
       "reading " + (dir / "missing").string() + ": No such file or directory (os error 2)"},
      {{{.name = "a", .bytes = "1"}, {.name = "a", .bytes = "2"}},
       ErrorCode::Parse,
       "x.zip: File already exists"},
      {{{.name = "quol/", .bytes = ""}},
       ErrorCode::Parse,
       "x.zip: no file name in entry \"quol/\""},
  };
  for (const auto& c : cases) {
    // The const entries are copied for the call, and the same descriptor serves each case. The
    // label "x.zip" starts the archive's own errors, whereas an unreadable source is named by its
    // path.
    auto done = write_archive(fd->get(), c.entries, DosTime{}, "x.zip");
    ASSERT_FALSE(done);
    EXPECT_EQ(done.error().code, c.code);
    EXPECT_EQ(done.error().message, c.message);
  }
}

TEST(ZipWriter, WriteFailureIsThePlainSystemError) {
  test::TempDir dir;
  auto fd = host::fs::open_write(dir / "x.zip", host::fs::Create::Truncate);
  ASSERT_TRUE(fd);
  host::fs::inject_fault(host::fs::FaultOp::Write, 1, ENOSPC);
  auto done = write_archive(fd->get(), {{.name = "a", .bytes = "1"}}, DosTime{}, "x.zip");
  // Cleared before the assertions: a failing ASSERT returns at once and would leave the fault set
  // for later tests.
  host::fs::clear_faults();
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().code, ErrorCode::Io);
  // No "x.zip: " in front here: a failed write is passed on with the system's own text.
  EXPECT_EQ(done.error().message, "No space left on device (os error 28)");
}

}  // namespace
}  // namespace quol::zip
