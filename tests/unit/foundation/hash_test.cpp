/*
 * Checks the SHA-256 of single files and the digests built on it: one for a folder's content, one
 * for a set of mods, and the library folder name taken from a content digest. Expected digests are
 * either fixed texts or are worked out here, by joining the records with fed_record and hashing
 * those bytes through sha_of_bytes, so that the record format is pinned apart from the code that
 * feeds it. The last tests cover the cache of file digests, keyed by path and stamp, and the
 * comparison of an installed file with the size and digest a receipt gives.
 */
#include "manage/foundation/hash.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "manage/install/receipt_check.hpp"
#include "support/temp_dir.hpp"
#include "support/waiting_fifo.hpp"

namespace quol::hash {
namespace {

using test::TempDir;
using test::write_file;
namespace stdfs = std::filesystem;

constexpr std::string_view kEmptySha =
    "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855";
constexpr std::string_view kAbcSha =
    "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad";
// The digest of a folder whose one counted file is a.txt with the content "abc".
constexpr std::string_view kAbcFolder =
    "qdh1:a753b67c2b5c618c87fb544fcca325ccc77777132626e3f3214223c23123ac69";
constexpr std::string_view kNfcName = "\xc3\xa9.txt";   // é as one scalar
constexpr std::string_view kNfdName = "e\xcc\x81.txt";  // e and a combining acute accent

// The bytes a digest feeds for one record: its fields, each ended by NUL but the last, then a
// line feed.
std::string fed_record(std::initializer_list<std::string_view> fields) {
  std::string out;
  for (std::string_view field : fields) {
    out.append(field);
    out.push_back('\0');
  }
  // The NUL after the last field becomes the line feed, so {"z", "10"} gives z, NUL, 10, line
  // feed. At least one field is needed, as back() has no meaning on an empty string.
  out.back() = '\n';
  return out;
}

// The plain SHA-256 of some bytes, by way of a file, to check digests fed piece by piece.
std::string sha_of_bytes(const TempDir& dir, std::string_view bytes) {
  // The file lies directly in the temporary folder and is overwritten by each call. Tests that use
  // this helper hash subfolders or plain records, so it does not get into their digests.
  auto digest = sha256_file(write_file(dir / "fed-bytes", bytes));
  // EXPECT rather than ASSERT, which cannot be used in a function that returns a value; the empty
  // text returned on failure then fails the caller's comparison as well.
  EXPECT_TRUE(digest);
  return digest ? digest->sha256 : "";
}

TEST(Sha256File, StreamsTheFileAndCountsItsBytes) {
  TempDir dir;
  struct Case {
    std::string content;
    std::string_view sha256;
  } cases[] = {
      {"", kEmptySha},
      {"abc", kAbcSha},
      // 1,000,000 bytes: fifteen full reads and a partial one.
      {std::string(1'000'000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    auto digest = sha256_file(write_file(dir / "f", c.content));
    ASSERT_TRUE(digest) << digest.error().message;
    EXPECT_EQ(digest->sha256, c.sha256);
    EXPECT_EQ(digest->size, c.content.size());
    // The same file through the wrapper, which gives the digest's text without the size.
    auto in_context = util::sha256_file_in_context(dir / "f");
    ASSERT_TRUE(in_context);
    EXPECT_EQ(*in_context, c.sha256);
  }
}

TEST(Sha256File, FailuresKeepTheSystemTextAndCode) {
  TempDir dir;
  auto missing = sha256_file(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");

  auto named = util::sha256_file_in_context(dir / "missing");
  ASSERT_FALSE(named);
  EXPECT_EQ(named.error().code, ErrorCode::NotFound);
  // The wrapper puts "sha256 <path>: " before the same system text and keeps the code; the plain
  // function leaves naming the file to its caller.
  EXPECT_EQ(named.error().message, fmt::format("sha256 {}: No such file or directory (os error 2)",
                                               (dir / "missing").string()));

  auto folder = sha256_file(dir.path());
  ASSERT_FALSE(folder);
  EXPECT_EQ(folder.error().message, "Is a directory (os error 21)");

  // A FIFO would block the open and the read forever; it is refused at once.
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  auto fifo = sha256_file(dir / "fifo");
  ASSERT_FALSE(fifo);
  EXPECT_EQ(fifo.error().code, ErrorCode::Refused);
  EXPECT_EQ(fifo.error().message, "not a regular file");
  // It is not even opened: a writer waiting for a reader keeps waiting.
  test::WaitingFifo waiting(dir / "waiting");
  // Opening the FIFO for reading would let the waiting writer go on, so a writer still waiting
  // shows that the type was checked without an open.
  auto unopened = sha256_file(waiting.path);
  ASSERT_FALSE(unopened);
  EXPECT_EQ(unopened.error().code, ErrorCode::Refused);
  EXPECT_FALSE(waiting.released());
}

// Small bytes keep their leading zero, 0x0f giving "0f", so the text is always twice as long as
// the input.
TEST(LowerHex, TwoDigitsPerByteHighHalfFirst) {
  const unsigned char bytes[] = {0x00, 0x0f, 0xa0, 0xff, 0x5c};
  EXPECT_EQ(to_lower_hex(bytes), "000fa0ff5c");
  EXPECT_EQ(to_lower_hex({}), "");
}

TEST(FolderDigest, WorkedExampleAndEmptyFolder) {
  TempDir dir;
  write_file(dir / "item" / "a.txt", "abc");
  auto files = hash_folder_files(dir / "item");
  ASSERT_TRUE(files) << files.error().message;
  // The path is relative to the folder that was hashed, and the size is the 3 bytes of "abc".
  EXPECT_EQ(*files, (std::vector<HashedFile>{{"a.txt", std::string(kAbcSha), 3}}));
  EXPECT_EQ(folder_content_digest(dir / "item").value(), kAbcFolder);
  // With no records nothing is fed, so what follows the prefix is the SHA-256 of no bytes.
  EXPECT_EQ(content_digest({}).value(), fmt::format("qdh1:{}", kEmptySha));

  // Dot names are skipped, folders with everything below them.
  write_file(dir / "dots" / ".git" / "config", "x");
  write_file(dir / "dots" / ".hidden", "y");
  EXPECT_EQ(hash_folder_files(dir / "dots").value(), std::vector<HashedFile>{});
  // Skipped names leave no trace: a folder holding nothing else has the digest of an empty one.
  EXPECT_EQ(folder_content_digest(dir / "dots").value(), content_digest({}).value());
}

TEST(FolderDigest, NamesAreComparedInNfcAndListedAsTheyAre) {
  TempDir dir;
  // The folders differ just in how the é name is spelled, so any difference between their digests
  // comes from that name.
  auto make = [&](std::string_view folder, std::vector<std::string_view> e_names) {
    write_file(dir / folder / "a.txt", "abc");
    write_file(dir / folder / "b" / "c.txt", "hello\n");
    write_file(dir / folder / ".git" / "config", "x");
    for (std::string_view name : e_names)
      write_file(dir / folder / name, "");
  };
  make("nfd", {kNfdName});
  make("nfc", {kNfcName});
  // Needs a file system that keeps the two spellings as two separate names.
  make("both", {kNfdName, kNfcName});

  auto files = hash_folder_files(dir / "nfd").value();
  // Sorted here so that the check does not depend on the order of the walk, and so that files[1]
  // is b/c.txt, whose digest is used below.
  std::ranges::sort(files, {}, &HashedFile::path);
  EXPECT_EQ(files,
            (std::vector<HashedFile>{
                {"a.txt", std::string(kAbcSha), 3},
                {"b/c.txt", "5891b5b522d5df086d0ff0b110fbd9d21bb4fc7163af34d08286a2e846f6be03", 6},
                {std::string(kNfdName), std::string(kEmptySha), 0},
            }));

  // The digest hashes the NFC keys in byte order: a.txt, b/c.txt, é.txt.
  const std::string fed = fed_record({"a.txt", "3", kAbcSha}) +
                          fed_record({"b/c.txt", "6", files[1].sha256}) +
                          fed_record({kNfcName, "0", kEmptySha});
  const std::string expected = "qdh1:" + sha_of_bytes(dir, fed);
  // The decomposed name was listed as it stands above, yet it is fed in its composed form, so both
  // folders give one digest.
  EXPECT_EQ(folder_content_digest(dir / "nfd").value(), expected);
  EXPECT_EQ(folder_content_digest(dir / "nfc").value(), expected);

  // Both spellings turn into one key, and the folder is refused rather than one file chosen over
  // the other. The message shows the composed name.
  auto both = folder_content_digest(dir / "both");
  ASSERT_FALSE(both);
  EXPECT_EQ(both.error().code, ErrorCode::Refused);
  EXPECT_EQ(both.error().message,
            "two files are the same path after NFC normalization: \xc3\xa9.txt");
}

TEST(FolderDigest, RefusesLinksSpecialFilesAndBadNames) {
  TempDir dir;
  struct Case {
    std::string_view name;
    std::string entry;  // the refused entry, relative to the folder
    std::string_view reason;
  } cases[] = {
      {"link_to_file", "l", "symlinks are not allowed in a mod folder"},
      {"link_deep", "sub/l", "symlinks are not allowed in a mod folder"},
      {"fifo", "sub/fifo", "special files are not allowed in a mod folder"},
      {"bad_name", "sub/\xff.txt", "name is not valid Unicode"},
  };
  for (const auto& c : cases) {
    stdfs::path root = dir / c.name;
    write_file(root / "sub" / "f.txt", "f");
    // The start of the expected reason picks the kind of entry to make, so a new case needs a
    // reason that fits one of these branches.
    if (c.reason.starts_with("symlinks")) {
      // What the link leads to makes no difference: sub/l reaches sub/f.txt, while l points to a
      // name that is not in the root folder.
      ASSERT_TRUE(host::fs::symlink("f.txt", root / c.entry));
    } else if (c.reason.starts_with("special")) {
      ASSERT_EQ(::mkfifo((root / c.entry).c_str(), 0644), 0);
    } else {
      write_file(root / c.entry, "");
    }
    auto files = hash_folder_files(root);
    ASSERT_FALSE(files) << c.name;
    EXPECT_EQ(files.error().code, ErrorCode::Refused);
    // The byte 0xff is not valid UTF-8, so the message shows U+FFFD, the bytes ef bf bd, in its
    // place. The other names are shown as they are.
    const std::string shown = c.reason.starts_with("name")
                                  ? (root / "sub").string() + "/\xef\xbf\xbd.txt"
                                  : (root / c.entry).string();
    EXPECT_EQ(files.error().message, fmt::format("{}: {}", shown, c.reason));
  }

  // A link whose name begins with "." is skipped, and a link may be the starting folder.
  write_file(dir / "ok" / "a.txt", "abc");
  ASSERT_TRUE(host::fs::symlink("a.txt", dir / "ok" / ".l"));
  ASSERT_TRUE(host::fs::symlink("ok", dir / "ok_link"));
  // The folder reached through the link counts a.txt alone, which gives the same digest as the
  // worked example.
  EXPECT_EQ(folder_content_digest(dir / "ok_link").value(), kAbcFolder);

  auto file = hash_folder_files(dir / "ok" / "a.txt");
  ASSERT_FALSE(file);
  EXPECT_EQ(file.error().code, ErrorCode::InvalidArgument);
  EXPECT_EQ(file.error().message, (dir / "ok" / "a.txt").string() + ": not a folder");
  EXPECT_EQ(hash_folder_files(dir / "missing").error().code, ErrorCode::NotFound);
}

TEST(ContentDigest, RecordsAreFilteredKeyedAndOrderFree) {
  TempDir dir;
  const std::string sha(64, '1');
  // A type of this test's own: the function takes records by their field names and does not need
  // HashedFile.
  struct Record {
    std::string path;
    std::string sha256;
    std::uint64_t size;
  };
  // The records with a dot element are left out wherever it stands in the path. The doubled
  // separator in "a//b" stays as given, and the largest 64-bit size is fed with all its digits.
  std::vector<Record> records = {
      {"z", sha, 10},
      {"a/b.c", sha, 0},
      {"a/.cache/x", sha, 1},
      {".top", sha, 2},
      {"a//b", "ABC", 18446744073709551615u},
  };
  // Only a/b.c, a//b and z take part, in byte order ("a//b" before "a/b.c"); the digest text is
  // fed as given, not checked.
  const std::string fed = fed_record({"a//b", "18446744073709551615", "ABC"}) +
                          fed_record({"a/b.c", "0", sha}) + fed_record({"z", "10", sha});
  const std::string expected = "qdh1:" + sha_of_bytes(dir, fed);
  EXPECT_EQ(content_digest_of_records(records).value(), expected);
  // The records are sorted by key before they are fed, so the reversed list must give the same
  // digest.
  std::ranges::reverse(records);
  EXPECT_EQ(content_digest_of_records(records).value(), expected);

  std::vector<HashedFile> files;
  for (const Record& r : records)
    files.push_back({r.path, r.sha256, r.size});
  EXPECT_EQ(content_digest_of_iter(files).value(), expected);
  EXPECT_EQ(content_digest(files).value(), expected);

  // A second z that is equal in every field is still refused: the key alone decides, not the
  // content.
  files.push_back({"z", sha, 10});
  auto twice = content_digest(files);
  ASSERT_FALSE(twice);
  EXPECT_EQ(twice.error().message, "two files are the same path after NFC normalization: z");
}

TEST(ModSetDigest, EnabledModsSortedByKindNameThenId) {
  TempDir dir;
  EXPECT_EQ(mod_set_digest({}), fmt::format("qms1:{}", kEmptySha));

  // The disabled mod adds nothing. The fixed text pins the whole format, where a digest worked out
  // by these helpers could not show a mistake they share with the code.
  const ModSetEntry example[] = {{"native", "demo", "1.0.0", kAbcSha, true},
                                 {"native", "off", "2.0.0", kAbcSha, false}};
  EXPECT_EQ(mod_set_digest(example),
            "qms1:5a046f608ed2498ed5f724181a704f85728ecc0e8892b21ea9894f6a3c01a3ef");

  // Kind order puts emf before ember; the names' order puts ember first. The same id twice in
  // one kind keeps the profile's order.
  const ModSetEntry mods[] = {{"emf", "x", "1", "h1", true},
                              {"ember", "y", "2", "h2", true},
                              {"ember", "a", "4", "h4", false},
                              {"ember", "y", "3", "h3", true}};
  // Each record is kind, id, version and digest. The enabled flag is not fed; it just decides
  // whether a mod takes part, so the disabled "a" is missing here.
  const std::string fed = fed_record({"ember", "y", "2", "h2"}) +
                          fed_record({"ember", "y", "3", "h3"}) +
                          fed_record({"emf", "x", "1", "h1"});
  EXPECT_EQ(mod_set_digest(mods), "qms1:" + sha_of_bytes(dir, fed));
}

TEST(LibraryItemDir, NamesTheFolderFromTheDigest) {
  // Drops the five characters of "qdh1:". The bare 64 digits are accepted too and must lead to the
  // same folder.
  const std::string hex(kAbcFolder.substr(5));
  // The folder name is the version, a plus sign and the first eight digits of the digest.
  const stdfs::path expected = stdfs::path("/data") / "library/native/demo/1.0.0+a753b67c";
  EXPECT_EQ(library_item_dir("/data", "native", "demo", "1.0.0", kAbcFolder).value(), expected);
  EXPECT_EQ(library_item_dir("/data", "native", "demo", "1.0.0", hex).value(), expected);

  std::string upper = hex;
  std::ranges::transform(upper, upper.begin(), ::toupper);
  // Refused in turn: a prefix in capitals, digits in capitals, 63 digits, 65 digits, no digits, 63
  // digits after the prefix, and two other prefixes before 64 good digits.
  for (const std::string& digest :
       {"QDH1:" + hex, "qdh1:" + upper, hex.substr(1), hex + "0", std::string("qdh1:"),
        "qdh1:" + hex.substr(1), "qms1:" + hex, "sha256:" + hex}) {
    auto dir = library_item_dir("/data", "native", "demo", "1.0.0", digest);
    ASSERT_FALSE(dir) << digest;
    EXPECT_EQ(dir.error().code, ErrorCode::InvalidArgument);
    EXPECT_EQ(dir.error().message, "not a qdh1/sha256: " + digest);
  }

  // The id and the version each become part of a path, so a text that would lead elsewhere, such
  // as "../../x", is refused before a path is made. The message tells which of the two was at
  // fault.
  struct Bad {
    std::string_view id, version, message;
  } bad[] = {
      {"..", "1.0.0", R"(mod id ".." cannot be a folder name: it names a folder itself)"},
      {"", "1.0.0", R"(mod id "" cannot be a folder name: it is empty)"},
      {"a/b", "1.0.0", R"(mod id "a/b" cannot be a folder name: it contains a path separator)"},
      {"demo", "../../x",
       R"(mod version "../../x" cannot be a folder name: it contains a path separator)"},
      {"demo", "1:0", R"(mod version "1:0" cannot be a folder name: it contains ":")"},
  };
  for (const auto& b : bad) {
    auto dir = library_item_dir("/data", "native", b.id, b.version, kAbcFolder);
    ASSERT_FALSE(dir) << b.id << " " << b.version;
    EXPECT_EQ(dir.error().code, ErrorCode::InvalidArgument);
    EXPECT_EQ(dir.error().message, b.message);
  }
}

TEST(FileHashCache, HitsWhileTheStampHoldsAndForgetsFailures) {
  TempDir dir;
  const stdfs::path file = write_file(dir / "f", "abc");
  EXPECT_EQ(sha256_file_cached(file).value(), kAbcSha);
  // Taken while the file is unchanged, so it equals the stamp under which the lookup above stored
  // its digest.
  const auto stamp = util::file_stamp(file).value();
  ASSERT_EQ(file_hash_cache().find(file, stamp), std::string(kAbcSha));

  // A hit hands out the stored digest without reading the file: plant one to see it.
  file_hash_cache().store(file, stamp, "planted");
  // "planted" is no digest of anything, so it can only have come from the cache. The extra "."
  // shows that both spellings of the path share one entry.
  EXPECT_EQ(sha256_file_cached(dir / "." / "f").value(), "planted");

  // Rewriting the file changes its stamp; the fresh digest replaces the entry.
  write_file(file, "");
  // The size goes from 3 to 0, so the planted entry no longer matches and the file is read.
  EXPECT_EQ(sha256_file_cached(file).value(), kEmptySha);
  EXPECT_EQ(file_hash_cache().find(file, util::file_stamp(file).value()), std::string(kEmptySha));

  auto missing = sha256_file_cached(dir / "missing");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
  EXPECT_EQ(missing.error().message, "No such file or directory (os error 2)");
  save_file_hash_cache();
  EXPECT_EQ(file_hash_cache().limit(), 100000u);
}

TEST(ReceiptFileChanged, ComparesSizeThenDigest) {
  TempDir dir;
  write_file(dir / "bin" / "quol.dll", "abc");
  ASSERT_EQ(::mkfifo((dir / "fifo").c_str(), 0644), 0);
  // Without a size, the digest alone decides. A digest in capitals counts as changed, since the
  // texts are compared as they stand. A missing file, a FIFO and a folder count as changed instead
  // of giving an error; the FIFO's row has size 0 and the digest of no bytes, so it must be told
  // by its type.
  struct Case {
    std::string_view path;
    std::string_view sha256;
    std::optional<std::uint64_t> size;
    bool changed;
  } cases[] = {
      {"bin/quol.dll", kAbcSha, 3, false},
      {"bin/quol.dll", kAbcSha, std::nullopt, false},
      {"bin/quol.dll", kAbcSha, 4, true},
      {"bin/quol.dll", kEmptySha, 3, true},
      {"bin/quol.dll", "BA7816BF8F01CFEA414140DE5DAE2223B00361A396177A9CB410FF61F20015AD", 3, true},
      {"bin/missing.dll", kAbcSha, std::nullopt, true},
      {"fifo", kEmptySha, 0, true},
      {"bin", kEmptySha, std::nullopt, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(install::receipt_file_changed(dir.path(), c.path, c.sha256, c.size), c.changed)
        << c.path << " " << c.sha256;
  }
}

}  // namespace
}  // namespace quol::hash
