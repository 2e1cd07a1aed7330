/*
 * Builds the reconciliation of an audit task from one read of its records. readAuditReport first
 * checks that the task is an audit and loads the labels reported damaged. It then walks every live
 * record in inventory-number order, adding each to the counts, the per-location tallies, the audit
 * days, the auditor totals and the lists, whose rows must match the headers held by auditListInfo.
 * The damaged-label list, locations, days and auditors are put in their final order only after
 * that pass. auditListCsv turns one kept list into a spreadsheet file.
 */
#include "server/reports/audit_report.h"

#include "foundation/json.h"
#include "server/registers/csv_text.h"
#include "server/server_error.h"
#include "server/storage/server_db.h"

#include <map>
#include <unordered_map>

namespace zorv {

std::string auditSql::audited(const SqlDialect &sql)
{
    // A record counts as audited only when it was sent and its sent data has auditStatus 1;
    // readAuditReport makes the same test in C++.
    return "b.sent=1 AND " + sql.jsonNumberIs("b.xrec_data", "auditStatus", 1);
}

namespace {

const std::string kNoLocation = "(sem localização)";

std::string orNone(const std::string &location)
{
    // Every empty location is counted, and shown in list cells, under this one placeholder name.
    return location.empty() ? kNoLocation : location;
}

// "yyyy/mm/dd hh:nn:ss" (or only the date): the date; anything else is no date.
std::string dayOf(const std::string &when)
{
    // Only the shape is checked: ten or more characters with '/' at positions 4 and 7; the first
    // ten characters are the day.
    if (when.size() < 10 || when[4] != '/' || when[7] != '/')
        return {};
    return when.substr(0, 10);
}

std::string dayText(const std::string &day)
{
    // yyyy/mm/dd becomes dd/mm/yyyy; text of any other length is shown unchanged.
    return day.size() == 10 ? day.substr(8, 2) + "/" + day.substr(5, 2) + "/" + day.substr(0, 4) : day;
}

} // namespace

std::string taskStatusText(qint64 status)
{
    switch (status) {
    case 0:
        return "Aberta";
    case 100:
        return "Em curso";
    case 200:
        return "Suspensa";
    case 300:
        return "Terminada";
    default:
        // An unknown code is shown as its number, so 150 gives "150".
        return std::to_string(status);
    }
}

std::string AuditReport::period() const
{
    if (firstDay.empty())
        return "sem auditorias";
    return firstDay == lastDay ? dayText(firstDay) : dayText(firstDay) + " a " + dayText(lastDay);
}

const AuditListInfo &auditListInfo(AuditReport::List list)
{
    // Indexed by List, so each entry must sit at its enum's position, and its headers must match
    // in number and order the cells that readAuditReport pushes into that list (five for
    // Relabelled).
    static const std::array<AuditListInfo, AuditReport::ListCount> lists = {{
        {"encontrados", "Encontrados", {"Nº inventário", "Nome", "Localização", "Data da auditoria"}},
        {"nao-encontrados", "Não encontrados", {"Nº inventário", "Nome", "Localização"}},
        {"mudaram", "Mudaram de localização", {"Nº inventário", "Nome", "De", "Para"}},
        {"etiquetas-substituidas",
         "Etiquetas substituídas",
         {"Nº inventário", "Nome", "Localização", "Etiqueta anterior", "Etiqueta nova"}},
        {"etiquetas-danificadas", "Etiquetas danificadas", {"Etiqueta", "Nº inventário", "Nome", "Localização"}},
        {"novos", "Novos", {"Nº inventário", "Nome", "Localização"}},
        {"avisos", "Com avisos de sincronização", {"Nº inventário", "Nome", "Localização", "Aviso"}},
    }};
    return lists[size_t(list)];
}

AuditReport::List auditListByKey(const std::string &key)
{
    for (int l = 0; l < AuditReport::ListCount; ++l)
        if (key == auditListInfo(AuditReport::List(l)).key)
            return AuditReport::List(l);
    return AuditReport::ListCount;
}

AuditReport readAuditReport(ServerDb &db, qint64 tarefaId, size_t keepPerList)
{
    AuditReport r;
    r.tarefaId = tarefaId;
    r.made = nowText();
    {
        auto t = db.query("SELECT t.name, t.tipo_tarefa, t.status, coalesce(e.name, '') FROM tarefas t "
                          "LEFT JOIN entidades e ON e.id=t.entidade_id WHERE t.id=?",
                          {sqlInt(tarefaId)});
        if (!t->step())
            throw EServerError("there is no task " + std::to_string(tarefaId));
        if (t->text(1) != QStringLiteral("audit"))
            throw EServerError("task " + std::to_string(tarefaId) +
                               " is not an audit: it has no register to report on");
        r.task = t->text(0).toStdString();
        r.status = taskStatusText(t->int64(2));
        // The LEFT JOIN keeps a task whose entity row is missing, giving an empty entity name.
        r.entity = t->text(3).toStdString();
    }

    std::map<std::string, AuditReport::Location> locations;
    // Keyed by yyyy/mm/dd text, whose string order is date order, so the days come out sorted and
    // the first and last ones are the period's ends.
    std::map<std::string, qint64> days;
    std::map<qint64, qint64> auditors; // user id: assets audited
    // The labels reported damaged (few) are read first, so that the pass over the
    // task keeps only the records that carry one of them.
    std::vector<qint64> damagedLabels;
    {
        auto damaged =
            db.query("SELECT num FROM tag_status WHERE tarefa_id=? AND status=900 ORDER BY num", {sqlInt(tarefaId)});
        while (damaged->step())
            damagedLabels.push_back(damaged->int64(0));
    }
    // Keyed by the label's decimal text so it can be compared with each record's etiq text: label
    // 42 matches "42" but not "042".
    std::unordered_map<std::string, AuditReport::Item> carrying; // a damaged label: the record that carries it
    for (qint64 label : damagedLabels)
        carrying.emplace(std::to_string(label), AuditReport::Item{});

    // One pass over the task; the audit's values are read from the sent record in one go.
    const std::string audit = db.dialect().jsonValues(
        "b.xrec_data", {"auditStatus", "auditDate", "auditUser", "auditTipoEtiq", "newEtiq", "TipoFicha_id"});
    auto q = db.query(("SELECT b.id, b.numero_inventario, b.name, b.name_localiz, b.register_localiz, b.etiq, "
                       "b.audit_bem_id, b.sent, CASE WHEN b.sent=1 THEN " +
                       audit +
                       " END "
                       "FROM bens b WHERE b.tarefa_id=? AND b.deleted=0 ORDER BY b.numero_inventario, b.id")
                          .c_str(),
                      {sqlInt(tarefaId)});
    // Counts a record in list `l`; true while the list keeps its items.
    const auto take = [&](AuditReport::List l) { return size_t(++r.counts[size_t(l)]) <= keepPerList; };
    const auto textAt = [&q](int column) {
        const QByteArrayView v = q->utf8(column);
        return std::string(v.data(), size_t(v.size()));
    };
    while (q->step()) {
        const qint64 bem = q->int64(0);
        const std::string numero = std::to_string(q->int64(1));
        const std::string name = textAt(2);
        const std::string now = textAt(3);
        const std::string registered = textAt(4);
        const bool inRegister = q->int64(6) > 0;
        const bool sent = q->int64(7) != 0;
        // An unsent record gets an empty array, so every at(i) gives null and every audit test
        // below fails for it.
        Json audit = sent ? parseJson(textAt(8)) : Json::array();
        const auto at = [&audit](size_t i) { return audit.is_array() && i < audit.size() ? audit[i] : Json(); };
        const bool audited = sent && jsonInt64(at(0)).value_or(0) == 1;
        const std::string auditDate = at(1).is_string() ? at(1).get<std::string>() : std::string();
        const auto add = [&](AuditReport::List l, std::vector<std::string> cells) {
            r.lists[size_t(l)].push_back({bem, std::move(cells)});
        };

        if (!carrying.empty()) {
            const QByteArrayView label = q->utf8(5);
            // The first record in the query's order that carries a damaged label is kept; later
            // records leave that entry as it is.
            if (const auto it = carrying.find(std::string(label.data(), size_t(label.size())));
                it != carrying.end() && it->second.bemId == 0)
                it->second = {bem, {it->first, numero, name, orNone(now)}};
        }
        if (inRegister) {
            ++r.registered;
            AuditReport::Location &home = locations[orNone(registered)];
            ++home.registered;
            if (audited) {
                ++home.found;
                if (take(AuditReport::Found))
                    add(AuditReport::Found, {numero, name, orNone(now), auditDate});
                if (const std::string day = dayOf(auditDate); !day.empty())
                    ++days[day];
                ++auditors[jsonInt64(at(2)).value_or(0)];
                // An asset is moved only when a current location is known and differs. It still
                // counts as found at its registered home, and as arrived at the new place.
                if (!now.empty() && now != registered) {
                    if (take(AuditReport::Moved))
                        add(AuditReport::Moved, {numero, name, orNone(registered), now});
                    ++locations[now].arrived;
                }
            } else {
                ++home.notFound;
                if (take(AuditReport::NotFound))
                    add(AuditReport::NotFound, {numero, name, orNone(registered)});
            }
        } else if (take(AuditReport::New)) {
            add(AuditReport::New, {numero, name, orNone(now)});
        }
        const qint64 newLabel = jsonInt64(at(4)).value_or(0);
        // take comes last, so only a record given a positive new label with auditTipoEtiq "com" is
        // counted.
        if (sent && at(3) == "com" && newLabel > 0 && take(AuditReport::Relabelled))
            add(AuditReport::Relabelled,
                {numero, name, orNone(now), q->utf8(5).isEmpty() ? std::string("—") : textAt(5),
                 std::to_string(newLabel)});
        // The server keeps a record whose type has no record sheet, and warns its sender.
        if (sent && jsonInt64(at(5)).value_or(0) == 0 && take(AuditReport::Warnings))
            add(AuditReport::Warnings, {numero, name, orNone(now), "o tipo do bem não tem ficha associada"});
    }
    // The statement is finished before the user-name lookups below run their own queries.
    q.reset();

    // Counted in label order; a label that no record carries gets a row with bemId 0 and dashes.
    for (qint64 label : damagedLabels) {
        const std::string key = std::to_string(label);
        AuditReport::Item &item = carrying[key];
        if (take(AuditReport::Damaged))
            r.lists[AuditReport::Damaged].push_back(
                item.bemId ? item : AuditReport::Item{0, {key, "—", "(etiqueta de nenhum bem da tarefa)", "—"}});
    }

    // The vector takes the map's name order; the placeholder sorts among the real names by its own
    // text.
    for (auto &[name, l] : locations) {
        l.name = name;
        r.locations.push_back(l);
    }
    for (const auto &[day, n] : days)
        r.days.push_back({day, n});
    if (!r.days.empty()) {
        r.firstDay = r.days.front().date;
        r.lastDay = r.days.back().date;
    }
    for (const auto &[user, n] : auditors) {
        // One lookup per distinct auditor; user 0 (no auditUser sent), or a user whose name comes
        // back empty, gets a generic name.
        std::string name = db.text("SELECT name FROM users WHERE id=?", {sqlInt(user)});
        if (name.empty())
            name = user ? "utilizador " + std::to_string(user) : "utilizador desconhecido";
        r.auditors.push_back({name, n});
    }
    return r;
}

std::string auditListCsv(const AuditReport &report, AuditReport::List list)
{
    const auto safeLine = [](const std::vector<std::string> &cells) {
        std::vector<std::string> safe;
        safe.reserve(cells.size());
        for (const std::string &c : cells)
            safe.push_back(csv::spreadsheetCell(c));
        return csv::line(safe);
    };
    // Only the kept items are written, so a report read with a small keepPerList gives a short
    // file while its count() stays whole.
    std::string out = csv::kUtf8Bom;
    out += safeLine(auditListInfo(list).headers);
    for (const AuditReport::Item &item : report.lists[size_t(list)])
        out += safeLine(item.cells);
    return out;
}

} // namespace zorv
