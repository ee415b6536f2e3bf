/*
 * Sends text to a stream; `write` replaces unsafe characters when there are some and hands over to
 * `write_verbatim`, which records the first failure.
 */
#include "quolctl/output.hpp"

#include "manage/foundation/shown_text.hpp"

namespace quol::cli {

void write(Output& output, std::string_view text) {
  if (output.failure)
    return;
  if (util::shown_message_prefix(text) == text.size())
    write_verbatim(output, text);
  else
    write_verbatim(output, util::shown_message(text));
}

void write_verbatim(Output& output, std::string_view text) {
  if (output.failure || text.empty())
    return;
  if (std::fwrite(text.data(), 1, text.size(), output.file) != text.size())
    output.failure = host::last_os_error();
}

std::optional<host::IoError> flush(Output& output) {
  // Buffered bytes may fail only at this point, so success is known after the flush.
  if (!output.failure && std::fflush(output.file) != 0)
    output.failure = host::last_os_error();
  return output.failure;
}

}  // namespace quol::cli
