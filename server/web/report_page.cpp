/*
 * Builds the HTML body of an audit task's report page and the inline SVG graphics it uses.
 * progressBar draws found against total, and dayChart draws a bar for each audited day. reportBody
 * fills a template Data tree with the task's details, one count and one section per report list,
 * and the per-location table, then renders the "report" template. Every text taken from the report
 * reaches the SVG through escapeHtml, or reaches the page through the template's escaping.
 */
#include "server/web/report_page.h"

#include "server/reports/audit_report.h"
#include "server/web/page_template.h"

#include <algorithm>

namespace zorv::web {

std::string progressBar(qint64 found, qint64 total, int width)
{
    // Integer scaling: 30 found of 120 on a 360-pixel bar fill 90 pixels. A total of 0 leaves the
    // bar empty, which avoids a division by zero.
    const qint64 filled = total > 0 ? found * width / total : 0;
    // The label also serves as the accessible name and the tooltip. The "não encontrados" figure
    // is total minus found.
    const std::string label =
        std::to_string(found) + " encontrados, " + std::to_string(total - found) + " não encontrados";
    return "<svg class=\"bar\" width=\"" + std::to_string(width) + "\" height=\"10\" viewBox=\"0 0 " +
           std::to_string(width) + " 10\" preserveAspectRatio=\"none\" role=\"img\" aria-label=\"" + escapeHtml(label) +
           "\"><title>" + escapeHtml(label) + "</title><rect class=\"no\" width=\"" + std::to_string(width) +
           "\" height=\"10\"/><rect class=\"found\" width=\"" + std::to_string(filled) + "\" height=\"10\"/></svg>";
}

std::string dayChart(const AuditReport &report)
{
    if (report.days.empty())
        return "<p class=\"muted\">Ainda nenhum bem auditado.</p>";
    // Starting at 1 keeps the division below defined when every day has 0 audited.
    qint64 most = 1;
    for (const AuditReport::Day &d : report.days)
        most = std::max(most, d.audited);
    // Each day a bar with its figure above and its date below, at its own size: a long audit
    // scrolls sideways in its box rather than shrinking its text.
    const int slot = 44, barWidth = 28, top = 22, plot = 150, left = 8;
    // Each day takes one slot, with a margin on both sides: 3 days give 8*2 + 44*3 = 148 pixels.
    // The height is the label space above, the plot, and 40 pixels for the dates and the caption.
    const int width = left * 2 + slot * static_cast<int>(report.days.size());
    const int height = top + plot + 40;
    std::string svg = "<svg class=\"chart\" width=\"" + std::to_string(width) + "\" height=\"" +
                      std::to_string(height) + "\" viewBox=\"0 0 " + std::to_string(width) + " " +
                      std::to_string(height) +
                      "\" role=\"img\" aria-labelledby=\"chart-title\"><title id=\"chart-title\">Bens auditados por "
                      "dia</title>";
    // The base line sits at top + plot = 172, and every bar stands on it.
    svg += "<line class=\"axis\" x1=\"" + std::to_string(left) + "\" y1=\"" + std::to_string(top + plot) + "\" x2=\"" +
           std::to_string(width - left) + "\" y2=\"" + std::to_string(top + plot) + "\"/>";
    int x = left;
    for (const AuditReport::Day &d : report.days) {
        // The height is relative to the busiest day, with a minimum of 1 pixel so that a day with
        // few assets still shows. For example, 5 of a maximum of 10 gives 75 pixels, drawn from y
        // = 172 - 75 = 97.
        const int h = std::max<int>(1, static_cast<int>(d.audited * plot / most));
        // The bar is centred in its slot: (44 - 28) / 2 = 8 pixels in.
        const int bx = x + (slot - barWidth) / 2;
        const std::string cx = std::to_string(x + slot / 2);
        // Takes the day and month from a "YYYY-MM-DD" text and shows them as "DD/MM". The full
        // date stays in the bar's tooltip.
        const std::string date = d.date.substr(8, 2) + "/" + d.date.substr(5, 2);
        svg += "<rect class=\"day\" x=\"" + std::to_string(bx) + "\" y=\"" + std::to_string(top + plot - h) +
               "\" width=\"" + std::to_string(barWidth) + "\" height=\"" + std::to_string(h) + "\"><title>" +
               escapeHtml(d.date) + ": " + std::to_string(d.audited) + "</title></rect>";
        svg += "<text x=\"" + cx + "\" y=\"" + std::to_string(top + plot - h - 5) + "\" text-anchor=\"middle\">" +
               std::to_string(d.audited) + "</text>";
        svg += "<text x=\"" + cx + "\" y=\"" + std::to_string(top + plot + 16) + "\" text-anchor=\"middle\">" +
               escapeHtml(date) + "</text>";
        x += slot;
    }
    svg += "<text x=\"" + std::to_string(width / 2) + "\" y=\"" + std::to_string(height - 4) +
           "\" text-anchor=\"middle\">dia (bens auditados)</text></svg>";
    return svg;
}

std::string reportBody(const AuditReport &r, qint64 entityId)
{
    // The task's own path, from which the CSV and record links below are built.
    const std::string base = "/tasks/" + std::to_string(r.tarefaId);
    Data page;
    page.set("entity", num(entityId));
    page.set("entityName", r.entity);
    page.set("id", num(r.tarefaId));
    page.set("task", r.task);
    page.set("base", base);
    page.set("status", r.status);
    page.set("period", r.period());
    page.set("made", r.made);
    std::string who;
    for (const AuditReport::Auditor &a : r.auditors)
        who += (who.empty() ? "" : "; ") + a.name + " (" + std::to_string(a.audited) + ")";
    page.set("who", who.empty() ? "—" : who);
    page.set("registered", num(r.registered));
    // The bar compares the Found list's count with the registered total.
    page.set("bar", progressBar(r.count(AuditReport::Found), r.registered, 360));
    page.set("chart", dayChart(r));

    Data counts = list();
    Data lists = list();
    // One pass over every list kind fills both the summary counts and the full sections, in the
    // same order.
    for (int l = 0; l < AuditReport::ListCount; ++l) {
        const auto kind = AuditReport::List(l);
        const AuditListInfo &info = auditListInfo(kind);
        const auto &items = r.lists[size_t(l)];
        Data count;
        count.set("title", info.title);
        count.set("value", num(r.count(kind)));
        count.set("key", info.key);
        counts.push_back(count);

        Data section;
        section.set("title", info.title);
        section.set("key", info.key);
        section.set("count", num(r.count(kind)));
        section.set("csv", base + "/report/" + info.key + ".csv");
        Data headers = list();
        for (const std::string &h : info.headers) {
            Data head;
            head.set("text", h);
            headers.push_back(head);
        }
        section.set("headers", headers);
        Data rows = list();
        // Only the first kReportRowsShown rows become table rows.
        const size_t shown = std::min(items.size(), kReportRowsShown);
        for (size_t i = 0; i < shown; ++i) {
            Data row;
            Data cells = list();
            for (size_t c = 0; c < items[i].cells.size(); ++c) {
                Data cell;
                cell.set("text", items[i].cells[c]);
                // Each cell is labelled with its column's header.
                cell.set("label", info.headers[c]);
                // The inventory number opens the record.
                if (items[i].bemId && info.headers[c] == "Nº inventário")
                    cell.set("href", base + "/records/" + std::to_string(items[i].bemId));
                cells.push_back(cell);
            }
            row.set("cells", cells);
            rows.push_back(row);
        }
        section.set("rows", rows);
        // "more" is set only when the list's count exceeds the rows shown. It gives the number
        // left for the CSV.
        if (r.count(kind) > qint64(shown))
            section.set("more", num(r.count(kind) - qint64(shown)));
        lists.push_back(section);
    }
    page.set("counts", counts);
    page.set("lists", lists);

    Data locations = list();
    for (const AuditReport::Location &loc : r.locations) {
        Data row;
        row.set("name", loc.name);
        row.set("registered", num(loc.registered));
        row.set("found", num(loc.found));
        row.set("notFound", num(loc.notFound));
        row.set("arrived", num(loc.arrived));
        locations.push_back(row);
    }
    page.set("locations", locations);
    return render("report", page);
}

} // namespace zorv::web
