// One finding of the support report, `ReportFinding`: an id such as "not-installed", its
// `FindingLevel` (written "problem", "warning" or "info") and its sentence. Declared for the
// record layer; the report writes findings only in their value form (`json::to_value`), an
// object with `id`, `level` and `text`, into `report.json`, and never reads them back.
#pragma once

#include <string>
#include <string_view>
#include <tuple>

#include "manage/formats/json_record.hpp"
#include "manage/records/enums.hpp"

namespace quol {

struct ReportFinding {
  std::string id;
  std::string text;  // anonymised when the finding was added
  FindingLevel level = FindingLevel::Info;
  bool operator==(const ReportFinding&) const = default;
};

template <>
struct json::RecordOf<ReportFinding> {
  static constexpr std::string_view name = "ReportFinding";
  static constexpr auto fields = std::tuple{
      json::required("id", &ReportFinding::id),
      json::required("level", &ReportFinding::level),
      json::required("text", &ReportFinding::text),
  };
};

}  // namespace quol
