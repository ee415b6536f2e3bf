/*
 * Checks how the bytes of a DLL become an identity: kind, proxy ABI and version, description, size
 * and SHA-256. identify_dll works on bytes in memory, identify_dll_file adds reading and its
 * errors, and identify_dll_file_cached adds a store looked up by path and file stamp. Most images
 * are made to order by build_pe, and the last test reads real DLLs from the system. The cache
 * tests reach into dll_identity_cache() directly, the same store that the cached calls fill.
 */
#include "manage/engines/dll_identity.hpp"

#include <sys/stat.h>

#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "host/mapped_file.hpp"
#include "manage/foundation/hash.hpp"
#include "support/pe_build.hpp"
#include "support/temp_dir.hpp"

namespace quol::pe {
namespace {

using test::build_pe;
using test::PeBits;
using test::PeSpec;
using test::TempDir;
using test::utf16;
using test::write_file;
namespace stdfs = std::filesystem;

// The span only points into the string, so the string has to outlive the call.
DllIdentity identify(const std::string& bytes) {
  return identify_dll(Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
}

// The identity's kind, ABI, version and description as one line, for table comparisons.
std::string summary(const DllIdentity& id) {
  // A missing value prints as "-", so a row can expect the absence of an ABI or version as plainly
  // as its presence.
  return fmt::format("{} abi={} version={} | {}", json::enum_name(id.kind),
                     id.proxy_abi ? std::to_string(*id.proxy_abi) : "-",
                     id.proxy_version.value_or("-"), id.description.value_or("-"));
}

// The rows fix the order of the checks. Not being a 64-bit DLL outranks even the proxy export; the
// export outranks the marker, which outranks an emf export; a Wine builtin is settled before
// engine text; and an engine's export comes before the plain dinput8 proxy answer.
TEST(IdentifyDll, ClimbsTheLadderInOrder) {
  // The digits after the slash are the ABI and the text after the space is the version. With the
  // proxy export present the marker still supplies both; without a marker the export alone means
  // ABI 2.
  const std::string marker = "QuolProxy/12 1.4.0-beta.2+abc";
  struct Case {
    std::string_view what;
    // Fields left out give a 64-bit DLL without markers, so a row names only what it is about.
    PeSpec spec;
    std::string_view expected;
  } cases[] = {
      {"proxy export and marker",
       {.exports = {"QuolProxyInfo"}, .payload = marker},
       "quol abi=12 version=1.4.0-beta.2+abc | export QuolProxyInfo"},
      {"proxy export without a marker",
       {.exports = {"DirectInput8Create", "QuolProxyInfo"}},
       "quol abi=2 version=- | export QuolProxyInfo"},
      {"export names compare exactly",
       {.exports = {"quolproxyinfo", "QuolProxyInfo2"}},
       "unknown abi=- version=- | a 64-bit DLL without known markers"},
      {"marker alone", {.payload = "QuolProxy/7"}, "quol abi=7 version=- | marker QuolProxy/7"},
      {"marker beats emf's export",
       {.exports = {"emf_loader_identity"}, .payload = marker},
       "quol abi=12 version=1.4.0-beta.2+abc | marker QuolProxy/12"},
      {"marker in another case",
       {.payload = "QUOLPROXY/12 1.0"},
       "unknown abi=- version=- | a 64-bit DLL without known markers"},
      {"a first marker without digits hides a later one",
       {.payload = "QuolProxy/v QuolProxy/3"},
       "unknown abi=- version=- | a 64-bit DLL without known markers"},
      {"older proxy's core path",
       {.payload = "..." + utf16("C:\\game\\quol\\quol-core.dll")},
       "quol abi=1 version=- | UTF-16 marker \\quol\\quol-core.dll (older proxy)"},
      {"core path compares case-sensitively",
       {.payload = utf16("\\QUOL\\quol-core.dll")},
       "unknown abi=- version=- | a 64-bit DLL without known markers"},
      {"core path as 8-bit text",
       {.payload = "\\quol\\quol-core.dll"},
       "unknown abi=- version=- | a 64-bit DLL without known markers"},
      {"emf's first export is sought first",
       {.exports = {"emf_loader_play_once", "emf_loader_identity"}},
       "emf abi=- version=- | export emf_loader_identity"},
      {"emf's second export",
       {.exports = {"emf_loader_play_once"}},
       "emf abi=- version=- | export emf_loader_play_once"},
      {"Wine stub with an engine's text",
       {.payload = "reshade", .wine_builtin = true},
       "unknown abi=- version=- | Wine builtin DLL"},
      {"engine by text", {.payload = "GreenEye"}, "greeneye abi=- version=- | text greeneye"},
      {"engine by UTF-16 text",
       {.payload = utf16("LiveMap.ini")},
       "livemap abi=- version=- | UTF-16 text livemap.ini"},
      {"engine by export",
       {.exports = {"IsUltimateASILoader", "DirectInput8Create"}},
       "ultimateasiloader abi=- version=- | export IsUltimateASILoader"},
      {"another dinput8 proxy",
       {.exports = {"DirectInput8Create"}},
       "unknown abi=- version=- | another dinput8 proxy (exports DirectInput8Create)"},
      {"a plain DLL",
       {.exports = {"Init"}, .payload = "hello"},
       "unknown abi=- version=- | a 64-bit DLL without known markers"},
      {"a 32-bit DLL, also with the proxy export",
       {.bits = PeBits::x86, .exports = {"QuolProxyInfo"}, .payload = marker},
       "notdll abi=- version=- | not a 64-bit DLL (machine 0x014c, magic 0x10b, characteristics "
       "0x2022)"},
      {"a 64-bit executable",
       {.characteristics = 0x0022},
       "notdll abi=- version=- | not a 64-bit DLL (machine 0x8664, magic 0x20b, characteristics "
       "0x0022)"},
  };
  // The executable row differs from a DLL in its characteristics: 0x0022 lacks the bit 0x2000 that
  // marks a DLL in the PE format, while 0x2022 has it.
  for (const Case& c : cases) {
    const std::string bytes = build_pe(c.spec).bytes;
    const DllIdentity id = identify(bytes);
    EXPECT_EQ(summary(id), c.expected) << c.what;
    EXPECT_EQ(id.size, bytes.size()) << c.what;
    // A SHA-256 has 64 hex digits. value_or turns a missing digest into a failed comparison of 0
    // with 64. The digest is expected for images that are not DLLs as well.
    EXPECT_EQ(id.sha256.value_or("").size(), 64u) << c.what;
  }
}

TEST(IdentifyDll, BytesThatAreNoPeImageAreNotDlls) {
  // A DOS header has 64 bytes, so 2 + 61 = 63 is too short and 2 + 62 = 64 is just enough. In the
  // latter the offset of the PE header is zero and leads back to "MZ", which is not the PE
  // signature. The last row shows that a marker counts for nothing outside a PE image.
  const std::pair<std::string, std::string_view> cases[] = {
      {"", "not a PE file: no MZ header"},
      {"MZ" + std::string(61, '\0'), "not a PE file: truncated DOS header"},
      {"MZ" + std::string(62, '\0'), "not a PE file: no PE signature"},
      {"QuolProxy/12 1.0", "not a PE file: no MZ header"},
  };
  for (const auto& [bytes, description] : cases) {
    const DllIdentity id = identify(bytes);
    EXPECT_EQ(id.kind, EngineKind::NotDll) << description;
    EXPECT_EQ(id.description, description);
    EXPECT_EQ(id.size, bytes.size());
    EXPECT_EQ(id.proxy_abi, std::nullopt);
  }
  // An empty span has no data pointer at all.
  EXPECT_EQ(identify_dll(Bytes{}).description, "not a PE file: no MZ header");
  EXPECT_EQ(identify_dll(Bytes{}).sha256,
            "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
}

TEST(IdentifyDllFile, ReadsTheFileOrSaysWhyNot) {
  TempDir dir;
  const stdfs::path dll =
      write_file(dir / "dinput8.dll", build_pe({.exports = {"QuolProxyInfo"}}).bytes);
  auto id = identify_dll_file(dll);
  ASSERT_TRUE(id) << id.error().message;
  // Hashes the file a second time by another route, so the identity's digest and size are compared
  // with values it didn't produce itself.
  auto digest = hash::sha256_file(dll).value();
  EXPECT_EQ(id->sha256, digest.sha256);
  EXPECT_EQ(id->size, digest.size);
  EXPECT_EQ(id->kind, EngineKind::Quol);

  // A missing file is not an error: the result holds a default identity. An empty file exists, so
  // it gets the description of something that is no PE file.
  EXPECT_EQ(identify_dll_file(dir / "missing.dll"), DllIdentity{});
  EXPECT_EQ(identify_dll_file(write_file(dir / "empty.dll", "")).value().description,
            "not a PE file: no MZ header");

  // Nobody writes to this FIFO, so a call that opened it in the usual way would wait forever
  // instead of failing.
  ASSERT_EQ(::mkfifo((dir / "fifo.dll").c_str(), 0600), 0);
  ASSERT_TRUE(host::fs::create_dir(dir / "folder.dll"));
  // The third path goes through a regular file as if it were a folder. That is an error, unlike
  // the missing file above, although neither path leads to a file.
  const std::pair<std::string_view, std::string_view> failures[] = {
      {"fifo.dll", "not a regular file"},
      {"folder.dll", "Is a directory (os error 21)"},
      {"dinput8.dll/x", "Not a directory (os error 20)"},
  };
  for (const auto& [name, text] : failures) {
    auto failed = identify_dll_file(dir / name);
    ASSERT_FALSE(failed) << name;
    EXPECT_EQ(failed.error().message, fmt::format("reading {}: {}", (dir / name).string(), text));
    EXPECT_EQ(failed.error().code, ErrorCode::Io);
  }

  // A DLL shortened between its opening and its reading: a read error, never a signal.
  const stdfs::path big = write_file(
      dir / "big.dll",
      build_pe({.exports = {"QuolProxyInfo"}, .payload = std::string(1 << 20, 'p')}).bytes);
  // Installed right before the call it is meant for, since it acts on the next mapping. The file
  // shrinks from over 1 MiB to 4096 bytes while it is in use; touching mapped pages past the new
  // end would normally raise SIGBUS and kill the test process.
  host::fs::on_next_map([](const stdfs::path& path) { stdfs::resize_file(path, 4096); });
  auto shortened = identify_dll_file(big);
  ASSERT_FALSE(shortened);
  EXPECT_EQ(shortened.error().message,
            fmt::format("reading {}: the file shrank while it was read", big.string()));
  EXPECT_EQ(shortened.error().code, ErrorCode::Io);
}

TEST(IdentifyDllFileCached, ServesUnchangedFilesFromTheCache) {
  TempDir dir;
  const stdfs::path dll = write_file(dir / "a.dll", build_pe({}).bytes);
  // This first call reads the file and fills the cache.
  const DllIdentity plain = identify_dll_file_cached(dll).value();
  EXPECT_EQ(plain.kind, EngineKind::Unknown);

  // An identity planted under the file's current stamp is what the next call returns: the file is
  // not read again.
  DllIdentity planted = plain;
  // No image yields this description by itself, so seeing it again proves that the answer came
  // from the cache.
  planted.description = "planted";
  dll_identity_cache().store(dll, *util::file_stamp(dll), planted);
  // The extra "." spells the same file in another way, and it must still find the entry stored
  // under the plain path.
  EXPECT_EQ(identify_dll_file_cached(dir / "." / "a.dll"), planted);

  // A rewritten file is read again.
  write_file(dll, build_pe({.exports = {"DirectInput8Create"}}).bytes);
  EXPECT_EQ(identify_dll_file_cached(dll).value().description,
            "another dinput8 proxy (exports DirectInput8Create)");

  // Missing files and failures are not stored.
  EXPECT_EQ(identify_dll_file_cached(dir / "missing.dll"), DllIdentity{});
  ASSERT_TRUE(host::fs::create_dir(dir / "folder.dll"));
  EXPECT_FALSE(identify_dll_file_cached(dir / "folder.dll"));
  // Looks up with the folder's current stamp, so an empty answer means that nothing was stored and
  // not that an old stamp failed to match.
  EXPECT_EQ(dll_identity_cache().find(dir / "folder.dll", *util::file_stamp(dir / "folder.dll")),
            std::nullopt);
}

TEST(IdentifyDllFileCached, OneFileOverTheLimitEmptiesTheCache) {
  TempDir dir;
  const std::string bytes = build_pe({}).bytes;
  std::vector<stdfs::path> files;
  // The <= is deliberate: it makes one file more than the limit.
  for (std::size_t i = 0; i <= util::kDllIdentityCacheLimit; ++i) {
    // The contents are all the same, so the entries differ by file and not by digest.
    files.push_back(write_file(dir / fmt::format("{}.dll", i), bytes));
    ASSERT_TRUE(identify_dll_file_cached(files.back()));
  }
  // The stamp is dereferenced unchecked, so the path must name an existing file.
  auto cached = [](const stdfs::path& path) {
    return dll_identity_cache().find(path, *util::file_stamp(path)).has_value();
  };
  // Going over the limit clears everything and not just the oldest entry, and the file that caused
  // it is stored afterwards. The size is checked against the limit and not an exact count, so
  // entries left by an earlier test do no harm.
  EXPECT_FALSE(cached(files.front()));
  EXPECT_TRUE(cached(files.back()));
  EXPECT_LE(dll_identity_cache().size(), util::kDllIdentityCacheLimit);
}

// Real Windows DLLs from a Debian package (libz-mingw-w64, installed by scripts/setup): images no
// test writer made.
TEST(IdentifyDll, ReadsRealMingwDlls) {
  struct Folder {
    stdfs::path path;
    // Tells which outcome to expect: the 32-bit DLLs must parse as PE images too, but are
    // identified as NotDll.
    bool x64;
  } folders[] = {{"/usr/x86_64-w64-mingw32/lib", true}, {"/usr/i686-w64-mingw32/lib", false}};
  for (const Folder& folder : folders) {
    int seen = 0;
    // With an error code the iterator doesn't throw when the folder is missing. The loop then runs
    // zero times, and the check on seen reports the folder.
    std::error_code ec;
    for (const auto& entry : stdfs::directory_iterator(folder.path, ec)) {
      if (entry.path().extension() != ".dll")
        continue;
      ++seen;
      const std::string bytes = test::read_file(entry.path());
      auto parsed =
          parse_pe(Bytes(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size()));
      ASSERT_TRUE(parsed) << entry.path() << ": " << parsed.error().message;
      EXPECT_EQ(parsed->machine, folder.x64 ? 0x8664 : 0x014c) << entry.path();
      // Every DLL in these folders has to export zlib's inflate, so a DLL from another package
      // placed there would fail the test.
      EXPECT_NE(std::ranges::find(parsed->export_names, "inflate"), parsed->export_names.end())
          << entry.path();
      const DllIdentity id = identify_dll_file(entry.path()).value();
      EXPECT_EQ(id.size, bytes.size());
      if (folder.x64) {
        EXPECT_EQ(id.kind, EngineKind::Unknown) << entry.path();
        EXPECT_EQ(id.description, "a 64-bit DLL without known markers") << entry.path();
      } else {
        EXPECT_EQ(id.kind, EngineKind::NotDll) << entry.path();
        // The comparison stops before the digits of the characteristics, which may differ from one
        // build of the library to another.
        EXPECT_TRUE(id.description->starts_with(
            "not a 64-bit DLL (machine 0x014c, magic 0x10b, characteristics 0x"))
            << *id.description;
      }
    }
    EXPECT_GT(seen, 0) << "no DLLs in " << folder.path
                       << ": scripts/setup installs them (libz-mingw-w64)";
  }
}

}  // namespace
}  // namespace quol::pe
