// A child process bound by file modes as an ordinary user is, also when the tests run as root:
// root's power to pass over modes (CAP_DAC_OVERRIDE, CAP_DAC_READ_SEARCH) is dropped there, so
// that a file made unreadable with chmod 000 cannot be read.
#pragma once

#include <functional>
#include <optional>
#include <string>

namespace quol::test {

// Runs `body` in a child process that file modes bind and gives the text it returned (or a text
// saying that the child ended abnormally); nothing when the child could not give up root's
// override, or when a file of mode 000 opens there all the same (a file system that ignores
// modes). The child ends without running this process's destructors.
std::optional<std::string> in_mode_bound_child(const std::function<std::string()>& body);

}  // namespace quol::test
