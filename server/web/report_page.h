#pragma once

#include <QtGlobal>
#include <string>

namespace zorv {

struct AuditReport;

namespace web {

// How many rows of each list the report page shows; the rest are in the list's CSV.
inline constexpr size_t kReportRowsShown = 100;

// The body of the report page of an audit task.
std::string reportBody(const AuditReport &report, qint64 entityId);

// found of total as a bar of `width` pixels (inline SVG: the pages' policy lets no style attribute in).
std::string progressBar(qint64 found, qint64 total, int width);

// The assets audited each day as a bar chart with its days and figures written on it.
std::string dayChart(const AuditReport &report);

} // namespace web
} // namespace zorv
