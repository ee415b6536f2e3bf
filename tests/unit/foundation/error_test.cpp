/*
 * Checks how failures become Error values and readable text. Errors are made directly with the
 * util helpers, from chosen errno values and host I/O kinds, or from one real read of a missing
 * file, and are then compared by code, message and detail. Adding context changes only the front
 * of the message, so the code set at the origin reaches the outermost caller.
 */
#include "manage/foundation/error.hpp"

#include <cerrno>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "host/fs.hpp"
#include "manage/formats/json_value.hpp"
#include "support/temp_dir.hpp"

namespace quol {
namespace {

TEST(ErrorCodeNames, FollowTheCodeOrder) {
  const std::pair<ErrorCode, std::string_view> cases[] = {
      {ErrorCode::NotImplemented, "not_implemented"},
      {ErrorCode::InvalidArgument, "invalid_argument"},
      {ErrorCode::SteamUpdating, "steam_updating"},
      {ErrorCode::Canceled, "canceled"},
      {ErrorCode::AdminUnavailable, "admin_unavailable"},
      {ErrorCode::DataFolder, "data_folder"},
  };
  for (const auto& [code, name] : cases)
    EXPECT_EQ(error_code_name(code), name);
  // The count has to equal the last code's number plus one, so adding a code after DataFolder
  // calls for a change here too.
  EXPECT_EQ(static_cast<int>(ErrorCode::DataFolder), kErrorCodeCount - 1);
}

TEST(ErrorText, IsTheCodeNameAndTheMessageWithoutDetail) {
  Error error = util::invalid_argument("bad name");
  EXPECT_EQ(to_string(error), "invalid_argument: bad name");
  EXPECT_EQ(error.detail, nullptr);
  Error folder = util::error_new(ErrorCode::DataFolder, "gone");
  json::Value detail;
  detail.set("kind", "missing");
  folder.detail = std::make_shared<const json::Value>(std::move(detail));
  EXPECT_EQ(to_string(folder), "data_folder: gone");
}

TEST(IoErrors, TakeTheCodeFromTheFailureKind) {
  struct Case {
    int errno_value;
    ErrorCode code;
  } cases[] = {
      {ENOENT, ErrorCode::NotFound},   {EACCES, ErrorCode::Permission},
      {EPERM, ErrorCode::Permission},  {EEXIST, ErrorCode::AlreadyExists},
      {ETIMEDOUT, ErrorCode::Timeout}, {EPIPE, ErrorCode::Io},
      {ECONNREFUSED, ErrorCode::Io},   {ENOSPC, ErrorCode::Io},
      {EAGAIN, ErrorCode::Io},
  };
  for (const auto& c : cases) {
    Error error = util::io_error("renaming to", "/x/y", host::os_error(c.errno_value));
    EXPECT_EQ(error.code, c.code) << c.errno_value;
    EXPECT_TRUE(error.message.starts_with("renaming to /x/y: ")) << error.message;
    // The number stays in the text because several causes share a code: EPIPE and ENOSPC are both
    // Io.
    EXPECT_TRUE(error.message.ends_with(fmt::format("(os error {})", c.errno_value)));
  }
  // An empty text falls back to the wording of the kind.
  EXPECT_EQ(util::error_from_io(host::custom_error(host::IoKind::Other, "")).message,
            "other error");
  EXPECT_EQ(util::error_from_io(host::custom_error(host::IoKind::NotFound, "gone")).code,
            ErrorCode::NotFound);
}

TEST(IoErrors, MissingFileReadNamesActionPathAndOsError) {
  test::TempDir dir;
  const auto path = dir / "missing.json";
  auto read = util::in_context(host::fs::read_file(path), "reading", path);
  ASSERT_FALSE(read);
  EXPECT_EQ(read.error().code, ErrorCode::NotFound);
  EXPECT_EQ(read.error().message,
            "reading " + path.string() + ": No such file or directory (os error 2)");
}

TEST(ErrorContext, PrefixesTheMessageAndKeepsTheCode) {
  auto inner = []() -> Result<int> {
    return std::unexpected(util::error_new(ErrorCode::Busy, "held"));
  };
  auto outer = [&]() -> Result<int> {
    // On failure the macro returns from outer with the context and ": " put before the message, so
    // the addition is not reached here; on success it yields the value.
    int value = QUOL_TRY_CTX(inner(), "taking the lock");
    return value + 1;
  };
  auto result = outer();
  ASSERT_FALSE(result);
  EXPECT_EQ(result.error().code, ErrorCode::Busy);
  EXPECT_EQ(result.error().message, "taking the lock: held");
}

}  // namespace
}  // namespace quol
