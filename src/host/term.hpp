// The terminal test of the host layer: whether an output stream reaches a terminal, so that the
// runner colours its help only there.
#pragma once

namespace quol::host::term {

// Whether the file descriptor refers to a terminal (isatty).
bool is_terminal(int fd);

// Whether output on the descriptor may use colour: it is a terminal, NO_COLOR is unset or empty
// and TERM is not "dumb".
bool colour_allowed(int fd);

}  // namespace quol::host::term
