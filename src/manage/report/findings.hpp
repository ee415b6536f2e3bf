// Findings and not-readable lines of a support report. A finding names a likely cause of a
// failure and its remedy; a not-readable line names something the report could not read, with
// the reason. Both are anonymised before they are stored and keep the order they were added in.
// A finding's values read from files come blanked (`finding_value`), each before it is joined
// into the sentence; a not-readable line is blanked whole, a value its message quotes first on
// its own (`quoted_values_blanked`).
#pragma once

#include <string_view>

#include "manage/foundation/error.hpp"
#include "manage/records/enums.hpp"
#include "manage/report/records.hpp"

namespace quol::report {

// Appends a finding with its text anonymised; the id is stored unchanged. The text is not
// blanked again: the values it holds from files must come through `finding_value`.
void add_finding(SupportReport& report, std::string_view id, FindingLevel level,
                 std::string_view text);

// Appends the line "{label}: {message}", blanked and anonymised.
void add_not_readable(SupportReport& report, std::string_view label, std::string_view message);
// The same with an error's message (without its code) as the message.
void add_not_readable(SupportReport& report, std::string_view label, const Error& error);

// The note of a report without a game folder: it holds the system and the launcher's log only.
void add_no_game_finding(SupportReport& report);

}  // namespace quol::report
