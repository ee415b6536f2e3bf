/*
 * Answers each call afresh from isatty and the environment, keeping no state here.
 */
#include "host/term.hpp"

#include <unistd.h>

#include "host/env.hpp"

namespace quol::host::term {

bool is_terminal(int fd) {
  return ::isatty(fd) == 1;
}

bool colour_allowed(int fd) {
  if (!is_terminal(fd))
    return false;
  if (auto no_colour = env::get("NO_COLOR"); no_colour && !no_colour->empty())
    return false;
  // Exact match only: an unset TERM or "dumb-color" still allows colour.
  if (auto term = env::get("TERM"); term && *term == "dumb")
    return false;
  return true;
}

}  // namespace quol::host::term
