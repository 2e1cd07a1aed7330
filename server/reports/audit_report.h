#pragma once

#include <QtGlobal>
#include <array>
#include <cstdint>
#include <string>
#include <vector>

namespace zorv {

class ServerDb;
struct SqlDialect;

// Conditions on a row `b` of bens, shared by every page that counts an audit:
// an asset of the register the task was made from (a record made in the field
// has no audit_bem_id), and a record audited in the field and sent.
namespace auditSql {
inline constexpr const char *kRegistered = "b.audit_bem_id>0";
std::string audited(const SqlDialect &sql);
} // namespace auditSql

// The reconciliation of an audit task: what the register held against what
// the field work found, with the list behind each count.
struct AuditReport
{
    enum List
    {
        Found,      // registered and audited
        NotFound,   // registered, not audited
        Moved,      // audited at a location other than the register's
        Relabelled, // a new label given in the field
        Damaged,    // labels reported damaged
        New,        // records made in the field that the register did not have
        Warnings,   // records the server kept with a warning
        ListCount
    };
    struct Item
    {
        qint64 bemId = 0; // 0: no record (a damaged label that no record carries)
        std::vector<std::string> cells;
    };
    struct Location
    {
        std::string name;
        qint64 registered = 0, found = 0, notFound = 0, arrived = 0;
    };
    struct Day
    {
        std::string date; // yyyy/mm/dd
        qint64 audited = 0;
    };
    struct Auditor
    {
        std::string name;
        qint64 audited = 0;
    };

    qint64 tarefaId = 0;
    std::string entity;
    std::string task;
    std::string status;
    std::string firstDay, lastDay; // of the audits; empty before the first
    std::string made;              // when the report was read
    qint64 registered = 0;
    std::vector<Auditor> auditors;
    std::array<qint64, ListCount> counts{};
    std::array<std::vector<Item>, ListCount> lists; // the first items of each count, or all of them
    std::vector<Location> locations;                // by name
    std::vector<Day> days;                          // the days with audits, in order

    qint64 count(List l) const { return counts[size_t(l)]; }
    std::string period() const;
};

struct AuditListInfo
{
    const char *key;   // in addresses and file names
    const char *title; // as the counts and the lists are headed
    std::vector<std::string> headers;
};
const AuditListInfo &auditListInfo(AuditReport::List list);
// The list whose key is `key`; ListCount for none.
AuditReport::List auditListByKey(const std::string &key);

// A task's status as people read it ("Em curso").
std::string taskStatusText(qint64 status);

// Reads the report (lock held), every list whole or only its first `keepPerList`
// items (a page that shows a few); the counts are whole either way. Throws
// EServerError for a task that is not an audit.
AuditReport readAuditReport(ServerDb &db, qint64 tarefaId, size_t keepPerList = SIZE_MAX);

// The list as a spreadsheet opens it: UTF-8 with a byte order mark, a header
// row, every cell safe from formulas.
std::string auditListCsv(const AuditReport &report, AuditReport::List list);

} // namespace zorv
