#pragma once

#include <string>

namespace zorv {

struct AuditReport;

// The report as a document to print and sign: A4, the entity, task, period and
// who audited, the counts, the table by location, every list, the lines for
// signatures and date, and "página N de M" on each page. Needs the program's
// QGuiApplication (fonts); safe on any thread once it exists.
std::string auditReportPdf(const AuditReport &report);

} // namespace zorv
