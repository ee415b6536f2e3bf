#include "quolctl/output.hpp"

namespace quol::cli {

void write(Output& output, std::string_view text) {
  if (output.failure || text.empty())
    return;
  if (std::fwrite(text.data(), 1, text.size(), output.file) != text.size())
    output.failure = host::last_os_error();
}

std::optional<host::IoError> flush(Output& output) {
  if (!output.failure && std::fflush(output.file) != 0)
    output.failure = host::last_os_error();
  return output.failure;
}

}  // namespace quol::cli
