#include "manage/server/logs.hpp"

#include <array>
#include <string>

#include <fmt/format.h>

#include "host/fs.hpp"
#include "host/process.hpp"
#include "host/unicode.hpp"
#include "manage/foundation/util.hpp"
#include "manage/server/status.hpp"

namespace quol::ops {

namespace stdfs = std::filesystem;

namespace {

stdfs::path chosen_log(const instance::Instance& instance, const LogsOptions& options) {
  if (options.quol)
    return instance.dir / "quol/logs/quol.log";
  if (options.run)
    return instance::run_log_path(instance);
  return server_log_file(instance);
}

// One line as shown: invalid UTF-8 replaced, trailing carriage returns removed.
bool emit(std::string_view raw, bool follow, const LineSink& out) {
  std::string line = host::unicode::lossy_utf8(raw);
  while (line.ends_with('\r'))
    line.pop_back();
  return out(line, follow);
}

// Copies tail's output line by line until it ends or the sink cannot write any more.
Result<void> copy_lines(int pipe, bool follow, const LineSink& out) {
  std::array<std::byte, 8192> buffer;
  std::string pending;
  for (;;) {
    auto read = host::fs::read_some(pipe, buffer);
    if (!read)
      return std::unexpected(util::error_from_io(read.error()).with_context("reading tail"));
    if (*read == 0)
      break;
    pending.append(reinterpret_cast<const char*>(buffer.data()), *read);
    std::size_t start = 0;
    for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n', start)) {
      if (!emit(std::string_view(pending).substr(start, end - start), follow, out))
        return {};
      start = end + 1;
    }
    pending.erase(0, start);
  }
  if (!pending.empty())
    emit(pending, follow, out);
  return {};
}

}  // namespace

Result<void> logs(const instance::Instance& instance, const LogsOptions& options,
                  const LineSink& out) {
  const stdfs::path file = chosen_log(instance, options);
  if (!options.follow && !host::fs::exists_nofollow(file)) {
    return std::unexpected(util::error_new(
        ErrorCode::NotFound, fmt::format("{} does not exist yet", util::path_display(file))));
  }
  host::process::Command tail("tail");
  tail.arg("-n").arg(std::to_string(options.lines));
  if (options.follow)
    tail.arg("-F");
  tail.arg(file.native());
  tail.out = host::process::Stdio::pipe();
  auto child = host::process::spawn(tail);
  if (!child)
    return std::unexpected(util::error_from_io(child.error()).with_context("starting tail"));
  if (!child->stdout_pipe().valid())
    return std::unexpected(util::error_new(ErrorCode::Io, "tail stdout"));

  Result<void> copied = copy_lines(child->stdout_pipe().get(), options.follow, out);
  // Following never ends on its own, and a reader that went away leaves tail writing into a
  // full pipe: end it either way.
  (void)child->kill();
  (void)child->wait();
  return copied;
}

}  // namespace quol::ops
