/*
 * Checks how the data folder is found, judged and locked, using real files below a temporary
 * folder. Sandbox supplies the paths and a made-up environment, which the tests pass to
 * locate_data_folder or inspect_folder as a value. The lookup takes the folder from the
 * environment, from a pointer file in the default folder, or from the default itself, and a table
 * of pointer cases fixes the problem reported for a bad pointer or target. The inspection tests
 * fix the verdict for a folder's contents. The lock tests cover shared and exclusive holders, a
 * missing lock file and one of the wrong type.
 */
#include "manage/records/data_folder.hpp"

#include <functional>

#include <gtest/gtest.h>

#include <sys/stat.h>

#include "host/fs.hpp"
#include "host/lock.hpp"
#include "manage/formats/json_write.hpp"
#include "support/temp_dir.hpp"

namespace quol {
namespace {

namespace stdfs = std::filesystem;
using paths::DataFolderProblemKind;
using paths::DataFolderSource;
using Verdict = data_folder::DataFolderInspection::Verdict;

// A sandbox whose Linux-flavour default data folder is <root>/share/quol.
struct Sandbox {
  // Must stay the first member: the paths below are built from it, and members are initialised in
  // the order they are declared. `pointer_file` depends on `default_folder` in the same way.
  test::TempDir dir;
  stdfs::path default_folder = dir / "share/quol";
  stdfs::path pointer_file = default_folder / "data-folder.json";
  stdfs::path named = dir / "named";

  // Leaves `quol_data_dir` unset, so a lookup uses the pointer or the default unless a test sets
  // it.
  paths::PathEnv env() const {
    paths::PathEnv env;
    env.home = (dir / "home").string();
    env.xdg_data_home = (dir / "share").string();
    return env;
  }
  // Relies on write_file making missing parent folders, since nothing creates share/quol
  // beforehand.
  void pointer(std::string_view text) const { test::write_file(pointer_file, text); }
  // The folder is pasted into the JSON without escaping, so its path must hold no quote or
  // backslash.
  void pointer_to(const stdfs::path& folder) const {
    pointer(R"({"format": 1, "path": ")" + folder.string() +
            R"(", "written": "t", "writer": "w"})");
  }
};

// The steps share one sandbox and one environment, so their order matters: each lookup sees what
// the earlier steps left behind.
TEST(DataFolderLocation, ComesFromTheEnvironmentThePointerOrTheDefault) {
  Sandbox box;
  paths::PathEnv env = box.env();

  auto location = paths::locate_data_folder(env);
  ASSERT_TRUE(location);
  EXPECT_EQ(location->source, DataFolderSource::Default);
  EXPECT_EQ(location->path, box.default_folder);  // used although it does not exist

  // A file in place of the default folder holds no pointer either.
  test::write_file(box.default_folder, "x");
  location = paths::locate_data_folder(env);
  ASSERT_TRUE(location) << location.error().message;
  EXPECT_EQ(location->source, DataFolderSource::Default);
  // The file has to go, because the pointer written at the end needs a real folder at this path.
  stdfs::remove(box.default_folder);

  // An empty variable counts as unset, so the default still applies.
  env.quol_data_dir = "";
  EXPECT_EQ(paths::locate_data_folder(env)->source, DataFolderSource::Default);

  // A relative path is accepted from the environment and returned as given, although the same kind
  // of path in a pointer is refused. The default folder is reported alongside.
  env.quol_data_dir = "relative/folder";
  location = paths::locate_data_folder(env);
  ASSERT_TRUE(location);
  EXPECT_EQ(location->source, DataFolderSource::Env);
  EXPECT_EQ(location->path, stdfs::path("relative/folder"));
  EXPECT_EQ(location->default_folder, box.default_folder);

  // The marker file is what makes the empty named folder count as a data folder. Without it the
  // lookup would answer NotQuol.
  stdfs::create_directories(box.named);
  test::write_file(box.named / ".quol-data-folder.json", "{}");
  box.pointer_to(box.named);
  // The variable still holds "relative/folder" and has to be cleared before the pointer can be
  // what decides.
  env.quol_data_dir.reset();
  location = paths::locate_data_folder(env);
  ASSERT_TRUE(location);
  EXPECT_EQ(location->source, DataFolderSource::Pointer);
  EXPECT_EQ(location->path, box.named);
}

TEST(DataFolderLocation, WithoutADefaultFolderOnlyTheEnvironmentServes) {
  paths::PathEnv env;
  // With the Windows flag set and no variables given, there is nothing to build a default folder
  // from. This problem becomes a plain NotFound error without detail, while pointer problems carry
  // the DataFolder code and a detail object.
  env.windows = true;
  auto problem = paths::locate_data_folder(env);
  ASSERT_FALSE(problem);
  EXPECT_EQ(problem.error().kind, DataFolderProblemKind::NoDefault);
  Error error = paths::data_folder_error(problem.error());
  EXPECT_EQ(error.code, ErrorCode::NotFound);
  EXPECT_EQ(error.message, "LOCALAPPDATA is not set");
  EXPECT_EQ(error.detail, nullptr);

  // A folder named by the environment is enough, even where no default can be worked out.
  env.quol_data_dir = "D:\\Quol";
  EXPECT_TRUE(paths::locate_data_folder(env));
}

// One row of the table below. `make` prepares a fresh sandbox before the lookup, and `message` is
// not looked at when `kind` is empty.
struct PointerCase {
  const char* name;
  std::function<void(const Sandbox&)> make;
  std::optional<DataFolderProblemKind> kind;  // none: accepted
  std::string message;                        // "{P}" the pointer file, "{F}" the named folder
  std::optional<std::string> detail_path;     // the detail's path when it is not the folder
};

// Fills in the sandbox's real paths, which differ from run to run; "{D}" is the sandbox root. For
// example "{F}//" becomes the named folder's path followed by two slashes.
std::string expand(std::string text, const Sandbox& box) {
  for (auto [key, value] :
       {std::pair{"{P}", box.pointer_file.string()}, std::pair{"{F}", box.named.string()},
        std::pair{"{D}", box.dir.path().string()}}) {
    // The search restarts at the front after each replacement, so a value must not contain its own
    // placeholder or the loop would not end. The 3 below is the length of each key.
    for (auto at = text.find(key); at != std::string::npos; at = text.find(key)) {
      text.replace(at, 3, value);
    }
  }
  return text;
}

// Fills the named folder, where true means a folder and false a file, and points the pointer at
// it. Cases that need other pointer text overwrite the pointer after this call.
void folder_with(const Sandbox& box, std::initializer_list<std::pair<const char*, bool>> entries) {
  stdfs::create_directories(box.named);
  for (auto [name, is_folder] : entries) {
    if (is_folder) {
      stdfs::create_directories(box.named / name);
    } else {
      test::write_file(box.named / name, "x");
    }
  }
  box.pointer_to(box.named);
}

// The format is judged before the other members: {"format": 2} lacks a path, yet gives NewerFormat
// and not a missing field. So does 4294967296, which is too large for a u32, while -1 and "1" are
// unparsable.
TEST(DataFolderPointer, EachShapeGivesItsProblem) {
  // The rest of a valid pointer, starting with a comma so that a case can put its own `format`
  // member in front.
  const std::string full = R"(, "path": "/abs", "written": "t", "writer": "w"})";
  const PointerCase cases[] = {
      {"empty pointer", [](auto& b) { b.pointer(""); }, DataFolderProblemKind::Unparsable,
       "The data folder's pointer {P} is not valid JSON (EOF while parsing a value at line 1 "
       "column 0)."},
      {"byte-order mark",
       [](auto& b) {
         folder_with(b, {{".quol-data-folder.json", false}});
         // The old text is read before the file is rewritten, so this is the valid pointer with
         // the three bytes of a UTF-8 byte-order mark in front. The reader has to skip them.
         b.pointer("\xEF\xBB\xBF" + test::read_file(b.pointer_file));
       },
       std::nullopt, ""},
      {"newer format only", [](auto& b) { b.pointer(R"({"format": 2})"); },
       DataFolderProblemKind::NewerFormat,
       "The data folder's pointer {P} was written by a newer Quol Launcher."},
      {"format beyond u32", [](auto& b) { b.pointer(R"({"format": 4294967296})"); },
       DataFolderProblemKind::NewerFormat,
       "The data folder's pointer {P} was written by a newer Quol Launcher."},
      {"missing members", [](auto& b) { b.pointer(R"({"format": 1, "path": "/abs"})"); },
       DataFolderProblemKind::Unparsable,
       "The data folder's pointer {P} is not a pointer (missing field `written`)."},
      {"format as text", [&](auto& b) { b.pointer(R"({"format": "1")" + full); },
       DataFolderProblemKind::Unparsable,
       "The data folder's pointer {P} is not a pointer (invalid type: string \"1\", expected "
       "u32)."},
      {"negative format", [&](auto& b) { b.pointer(R"({"format": -1)" + full); },
       DataFolderProblemKind::Unparsable,
       "The data folder's pointer {P} is not a pointer (invalid value: integer `-1`, expected "
       "u32)."},
      {"member twice", [&](auto& b) { b.pointer(R"({"format": 1, "format": 1)" + full); },
       DataFolderProblemKind::Unparsable,
       "The data folder's pointer {P} is not a pointer (duplicate field `format`)."},
      {"no object", [](auto& b) { b.pointer(R"("/abs")"); }, DataFolderProblemKind::Unparsable,
       "The data folder's pointer {P} is not a pointer (invalid type: string \"/abs\", expected "
       "struct Pointer)."},
      {"short positional form", [](auto& b) { b.pointer(R"([1, "/abs"])"); },
       DataFolderProblemKind::Unparsable,
       "The data folder's pointer {P} is not a pointer (invalid length 2, expected struct Pointer "
       "with 4 elements)."},
      {"positional form",
       [](auto& b) {
         folder_with(b, {{".quol-data-folder.json", false}});
         b.pointer(R"([1, ")" + b.named.string() + R"(", "t", "w"])");
       },
       std::nullopt, ""},
      {"format 0 reads like 1",
       [](auto& b) {
         // Besides format 0, this pointer carries an unknown member, which is ignored.
         folder_with(b, {{".quol-data-folder.json", false}});
         b.pointer(R"({"format": 0, "path": ")" + b.named.string() +
                   R"(", "written": "t", "writer": "w", "extra": [1]})");
       },
       std::nullopt, ""},
      {"relative path",
       [](auto& b) {
         b.pointer(R"({"format": 1, "path": "data/quol", "written": "t", "writer": "w"})");
       },
       DataFolderProblemKind::NotAbsolute,
       "The data folder's pointer {P} names data/quol, which is not a full path.", "data/quol"},
      {"windows drive path",
       [](auto& b) {
         // JSON turns the doubled backslash into one, so the path is C:\Quol. It has no leading
         // slash and is therefore not a full path on this platform.
         b.pointer(R"({"format": 1, "path": "C:\\Quol", "written": "t", "writer": "w"})");
       },
       DataFolderProblemKind::NotAbsolute,
       "The data folder's pointer {P} names C:\\Quol, which is not a full path.", "C:\\Quol"},
      {"relative path holding a NUL byte",
       [](auto& b) {
         // The JSON escape becomes a real NUL byte in the path, shown as a backslash and a zero in
         // the message and the detail. The path is reported as relative, so that check comes ahead
         // of the one for NUL bytes.
         b.pointer(R"({"format": 1, "path": "t\u0000x", "written": "t", "writer": "w"})");
       },
       DataFolderProblemKind::NotAbsolute,
       "The data folder's pointer {P} names t\\0x, which is not a full path.", "t\\0x"},
      {"named folder holding a NUL byte",
       [](auto& b) {
         // Cut at the NUL, the path would name the data folder "t".
         stdfs::create_directories(b.dir / "t");
         test::write_file(b.dir / "t/.quol-data-folder.json", "{}");
         // This path is absolute, so it passes the full-path check and fails on the NUL byte.
         // Because "t" holds a marker, a path cut short at the NUL would be accepted and the case
         // would fail.
         b.pointer(R"({"format": 1, "path": ")" + b.dir.path().string() +
                   R"(/t\u0000/../../elsewhere", "written": "t", "writer": "w"})");
       },
       DataFolderProblemKind::FolderUnreadable,
       "Quol cannot read the data folder {D}/t\\0/../../elsewhere: path contains a NUL byte.",
       "{D}/t\\0/../../elsewhere"},
      {"pointer is a folder", [](auto& b) { stdfs::create_directories(b.pointer_file); },
       DataFolderProblemKind::Unreadable,
       "Quol cannot read the data folder's pointer {P}: Is a directory (os error 21)"},
      {"pointer is a FIFO",
       [](auto& b) {
         // mkfifo does not create parent folders. Opening a FIFO for reading normally waits for a
         // writer, so the lookup has to notice the file type without blocking, or this case would
         // hang.
         stdfs::create_directories(b.default_folder);
         ASSERT_EQ(::mkfifo(b.pointer_file.c_str(), 0644), 0);
       },
       DataFolderProblemKind::Unreadable,
       "Quol cannot read the data folder's pointer {P}: not a regular file"},
      {"named folder missing", [](auto& b) { b.pointer_to(b.named); },
       DataFolderProblemKind::Missing,
       "The data folder {F} is not there (a disk that is not connected, or a folder that was "
       "moved or deleted)."},
      {"named folder is a file",
       [](auto& b) {
         test::write_file(b.named, "x");
         b.pointer_to(b.named);
       },
       DataFolderProblemKind::NotAFolder, "The data folder {F} is a file, not a folder."},
      {"named folder is a link",
       [](auto& b) {
         // The link's target is a valid data folder with a marker, so the link itself is the sole
         // reason to refuse it.
         stdfs::create_directories(b.dir / "real");
         test::write_file(b.dir / "real/.quol-data-folder.json", "{}");
         stdfs::create_directory_symlink(b.dir / "real", b.named);
         b.pointer_to(b.named);
       },
       DataFolderProblemKind::NotAFolder,
       "The data folder {F} is a link: it must be a real folder."},
      {"named folder is a link named with a final slash",
       [](auto& b) {
         stdfs::create_directories(b.dir / "real");
         test::write_file(b.dir / "real/.quol-data-folder.json", "{}");
         stdfs::create_directory_symlink(b.dir / "real", b.named);
         // With a final slash the system follows the link and sees a real folder, so the slashes
         // must be set aside before the link check. The message and the detail still show the path
         // as it was written, hence the separate detail path.
         b.pointer_to(b.named.string() + "//");
       },
       DataFolderProblemKind::NotAFolder,
       "The data folder {F}// is a link: it must be a real folder.", "{F}//"},
      {"named folder runs through a link loop",
       [](auto& b) {
         // The link points at itself, so resolving a path below it fails with ELOOP, which is
         // error 40 on Linux.
         stdfs::create_directory_symlink(b.dir / "loop", b.dir / "loop");
         b.pointer_to(b.dir / "loop/named");
       },
       DataFolderProblemKind::FolderUnreadable,
       "Quol cannot read the data folder {D}/loop/named: Too many levels of symbolic links (os "
       "error 40).",
       "{D}/loop/named"},
      {"only bookkeeping and the lock",
       [](auto& b) {
         // A lock, an old pointer and a temporary pointer do not show that a folder holds Quol
         // data. The temporary name has 32 hexadecimal digits in mixed case.
         folder_with(b, {{"data-folder.lock", false},
                         {"data-folder.json.old", false},
                         {"data-folder.json.0123456789abcdefABCDEF0123456789.tmp", false}});
       },
       DataFolderProblemKind::NotQuol, "{F} is not a Quol data folder."},
      {"only backups",
       [](auto& b) {
         folder_with(b, {{"backups", true}});
       },
       DataFolderProblemKind::NotQuol, "{F} is not a Quol data folder."},
      {"marker that is a folder",
       [](auto& b) {
         // The marker's name is not enough: it has to be a file.
         folder_with(b, {{".quol-data-folder.json", true}});
       },
       DataFolderProblemKind::NotQuol, "{F} is not a Quol data folder."},
      {"library kind folder",
       [](auto& b) {
         // A known library folder is accepted without a marker, as are the installs record, the
         // profile meta and the runtime bundle in the next cases.
         folder_with(b, {{"library/emf", true}});
       },
       std::nullopt, ""},
      {"upper-case installs record",
       [](auto& b) {
         // The record's extension is matched without regard to case.
         folder_with(b, {{"installs/ABC.JSON", false}});
       },
       std::nullopt, ""},
      {"profile meta",
       [](auto& b) {
         folder_with(b, {{"profiles/p1/meta.json", false}});
       },
       std::nullopt, ""},
      {"runtime bundle",
       [](auto& b) {
         folder_with(b, {{"runtime/quol-runtime-1.0.zip", false}});
       },
       std::nullopt, ""},
      {"move record without marker",
       [](auto& b) {
         // The library folder alone would be accepted, as an earlier case shows. A move record
         // cancels that, and then the marker is needed, as in the next case.
         folder_with(b, {{".quol-data-move.json", false}, {"library/emf", true}});
       },
       DataFolderProblemKind::NotQuol, "{F} is not a Quol data folder."},
      {"move record with marker",
       [](auto& b) {
         folder_with(b, {{".quol-data-move.json", false}, {".quol-data-folder.json", false}});
       },
       std::nullopt, ""},
  };
  for (const PointerCase& c : cases) {
    SCOPED_TRACE(c.name);
    // A new sandbox for each case keeps the files of one from changing the result of the next.
    Sandbox box;
    c.make(box);
    auto location = paths::locate_data_folder(box.env());
    if (!c.kind) {
      ASSERT_TRUE(location) << location.error().message;
      // The source is checked because falling back to the default folder would also count as
      // success.
      EXPECT_EQ(location->source, DataFolderSource::Pointer);
      continue;
    }
    ASSERT_FALSE(location);
    const paths::DataFolderProblem& problem = location.error();
    EXPECT_EQ(problem.kind, *c.kind);
    EXPECT_EQ(problem.message, expand(c.message, box));
    Error error = paths::data_folder_error(problem);
    EXPECT_EQ(error.code, ErrorCode::DataFolder);
    ASSERT_NE(error.detail, nullptr);
    const bool names_folder = c.message.find("{F}") != std::string::npos;
    // The detail's path is the row's own when it gives one, else the named folder if the message
    // mentions it, else null. So "relative path" expects data/quol, "named folder missing" the
    // named folder and "empty pointer" null. The row's own must come first, since the link with
    // final slashes has both.
    const json::Value path = c.detail_path  ? json::Value(expand(*c.detail_path, box))
                             : names_folder ? json::Value(box.named.string())
                                            : json::Value(nullptr);
    EXPECT_EQ(*error.detail, json::Value(json::Object{
                                 {"kind", json::Value(paths::problem_code(*c.kind))},
                                 {"path", path},
                                 {"pointer", json::Value(box.pointer_file.string())},
                             }));
  }
}

TEST(DataFolderInspection, TellsWhatAFolderHolds) {
  Sandbox box;
  const paths::PathEnv env = box.env();
  // Uses EXPECT and a default value because ASSERT needs a function returning void. A failed
  // inspection is reported and the test goes on.
  const auto inspect = [&](const stdfs::path& folder) {
    auto inspection = data_folder::inspect_folder(folder, env);
    EXPECT_TRUE(inspection) << inspection.error().message;
    return inspection.value_or(data_folder::DataFolderInspection{});
  };
  // A missing folder is a verdict, not an error.
  EXPECT_EQ(inspect(box.dir / "absent").verdict, Verdict::Absent);
  EXPECT_EQ(inspect(test::write_file(box.dir / "file", "")).verdict, Verdict::NotAFolder);
  stdfs::create_directory_symlink(box.dir.path(), box.dir / "link");
  EXPECT_EQ(inspect(box.dir / "link").verdict, Verdict::Link);
  // The link is recognised with a final slash too, as in the pointer lookup.
  EXPECT_EQ(inspect(box.dir.path().string() + "/link/").verdict, Verdict::Link);

  const stdfs::path f = box.dir / "f";
  stdfs::create_directories(f);
  // A lock file does not count as content, so the folder is still Empty.
  test::write_file(f / "quick.lock", "");
  EXPECT_EQ(inspect(f).verdict, Verdict::Empty);
  stdfs::create_directories(f / "logs");
  stdfs::create_directories(f / "Zebra");
  auto foreign = inspect(f);
  EXPECT_EQ(foreign.verdict, Verdict::Foreign);
  EXPECT_EQ(foreign.name, "Zebra");  // the first name that is not a known entry
  stdfs::remove(f / "Zebra");
  EXPECT_EQ(inspect(f).name, "logs");  // all known: the first counted name

  // The folder still holds "logs", so the move record takes precedence over the Foreign verdict.
  test::write_file(f / ".quol-data-move.json", R"({"id": "move-7"})");
  auto move = inspect(f);
  EXPECT_EQ(move.verdict, Verdict::MoveRecord);
  EXPECT_EQ(move.move_id, "move-7");
  EXPECT_FALSE(move.marker);
  // A record that is not JSON does not make the inspection fail; the id is just empty.
  test::write_file(f / ".quol-data-move.json", "not json");
  EXPECT_EQ(inspect(f).move_id, "");
}

TEST(DataFolderInspection, TheDefaultFolderIgnoresTheStateAndConfigFoldersBelowIt) {
  Sandbox box;
  paths::PathEnv env = box.env();
  // Puts the state folder at st/quol inside the default folder, so "st" is the one entry there and
  // must be ignored for the verdict to be Empty.
  env.xdg_state_home = (box.default_folder / "st").string();
  stdfs::create_directories(box.default_folder / "st/quol");
  auto inspection = data_folder::inspect_folder(box.default_folder, env);
  ASSERT_TRUE(inspection);
  EXPECT_EQ(inspection->verdict, Verdict::Empty);

  // Another folder holding the same name counts it.
  stdfs::create_directories(box.named / "st");
  EXPECT_EQ(data_folder::inspect_folder(box.named, env)->verdict, Verdict::Foreign);
}

TEST(DataFolderLock, IsCreatedEmptyKeptAndShared) {
  test::TempDir dir;
  // The result has two layers: the outer one tells whether the attempt failed, the inner one is
  // empty when someone else holds the lock.
  auto lock = data_folder::try_lock_shared(dir.path());
  ASSERT_TRUE(lock);
  ASSERT_TRUE(*lock);
  EXPECT_EQ((*lock)->path, dir / "data-folder.lock");
  EXPECT_EQ(test::read_file(dir / "data-folder.lock"), "");

  // A second shared holder is fine; the content is never touched.
  test::write_file(dir / "data-folder.lock", "held by the launcher");
  // The first lock is still alive here, so this shows two shared holders at once.
  auto second = data_folder::try_lock_shared(dir.path());
  ASSERT_TRUE(second && *second);
  EXPECT_EQ(test::read_file(dir / "data-folder.lock"), "held by the launcher");
}

TEST(DataFolderLock, LeftMissingItIsNotMadeButAnExistingOneIsLocked) {
  test::TempDir dir;
  auto missing = data_folder::try_lock_shared(dir.path(), data_folder::MissingLockFile::Leave);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().code, ErrorCode::NotFound);
  // The refusal must leave nothing behind, not even an empty lock file.
  EXPECT_TRUE(test::names_in(dir.path()).empty());

  test::write_file(dir / "data-folder.lock", "held by the launcher");
  auto existing = data_folder::try_lock_shared(dir.path(), data_folder::MissingLockFile::Leave);
  ASSERT_TRUE(existing && *existing);
  EXPECT_EQ(test::read_file(dir / "data-folder.lock"), "held by the launcher");
  // Its lock is a real one: an exclusive holder is kept out while it lives.
  auto other = host::fs::open_write(dir / "data-folder.lock", host::fs::Create::Keep);
  ASSERT_TRUE(other);
  // Both holders are in one process, so the lock has to conflict between separate opens of the
  // file. A lock owned by the whole process would let this attempt succeed.
  EXPECT_EQ(host::lock::try_lock(other->get(), host::lock::Mode::Exclusive),
            host::lock::Outcome::HeldElsewhere);
}

TEST(DataFolderLock, AnExclusiveHolderGivesNoLock) {
  test::TempDir dir;
  auto holder = host::fs::open_write(dir / "data-folder.lock", host::fs::Create::Keep);
  ASSERT_TRUE(holder);
  ASSERT_EQ(host::lock::try_lock(holder->get(), host::lock::Mode::Exclusive),
            host::lock::Outcome::Locked);
  // An exclusive holder is an expected outcome: the call returns at once with success and no lock,
  // not with an error.
  auto lock = data_folder::try_lock_shared(dir.path());
  ASSERT_TRUE(lock);
  EXPECT_FALSE(*lock);
}

TEST(DataFolderLock, RefusesAnythingButARegularFile) {
  test::TempDir dir;
  const stdfs::path lock_path = dir / "data-folder.lock";
  const std::function<void()> shapes[] = {
      [&] { stdfs::create_directory(lock_path); },
      [&] {
        test::write_file(dir / "target", "");
        // The target is a regular file, so code that followed the link would wrongly accept it.
        stdfs::create_symlink(dir / "target", lock_path);
      },
      [&] { ASSERT_EQ(::mkfifo(lock_path.c_str(), 0644), 0); },
  };
  for (const auto& shape : shapes) {
    // Clears the shape of the previous round so the next can take the same name. A link is removed
    // without its target, and a missing path is no error in the first round.
    stdfs::remove_all(lock_path);
    shape();
    auto lock = data_folder::try_lock_shared(dir.path());
    ASSERT_FALSE(lock);
    EXPECT_EQ(lock.error().code, ErrorCode::Refused);
    EXPECT_EQ(lock.error().message,
              lock_path.string() + ": the data folder's lock must be a regular file");
  }
}

// No folder is created beforehand, since the functions just build a path from their arguments.
TEST(DataFolderPaths, OnlyJoin) {
  EXPECT_EQ(paths::profile_dir("/d", "p1"), stdfs::path("/d/profiles/p1"));
  EXPECT_EQ(paths::runtime_dir("/d"), stdfs::path("/d/runtime"));
}

}  // namespace
}  // namespace quol
