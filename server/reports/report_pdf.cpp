/*
 * Builds an audit report as an A4 PDF in memory and returns its bytes. auditReportPdf points a
 * QPdfWriter at a QBuffer, then runs layOut twice through a Flow. The first Flow has no painter:
 * it only moves a vertical cursor, counting pages and recording every table row's height in a
 * shared vector. The second Flow draws with a QPainter, reading those heights back in the same
 * order and printing "página N de M" with the counted total. Both passes must lay out the same
 * content in the same order, or the stored heights and the page total no longer match the drawing.
 */
#include "server/reports/report_pdf.h"

#include "server/reports/audit_report.h"
#include "server/server_error.h"

#include <QBuffer>
#include <QFont>
#include <QFontMetricsF>
#include <QGuiApplication>
#include <QPageLayout>
#include <QPageSize>
#include <QPainter>
#include <QPdfWriter>

#include <vector>

namespace zorv {

namespace {

// Every length in the layout is in device dots at this resolution, reached through mm().
constexpr int kDpi = 300;
constexpr double kMargin = 15; // mm, each side

double mm(double v)
{
    // An inch is 25.4 mm, so at 300 dpi a 10 mm length becomes 10 × 300 / 25.4 ≈ 118.1 dots.
    return v * kDpi / 25.4;
}

// What a list's column takes of the width, by its heading.
double columnWeight(const std::string &header)
{
    // Weights are relative: table() divides each one by their sum. A list headed "Nome" plus two
    // unlisted headings (3 + 1.25 + 1.25 = 5.5) gives "Nome" 3 / 5.5 ≈ 55% of the width.
    if (header == "Nome" || header == "Localização" || header == "De" || header == "Para")
        return 3;
    if (header == "Aviso")
        return 2.6;
    if (header == "Data da auditoria")
        return 1.7;
    // Any heading not named above falls through to this weight.
    return 1.25;
}

// Lays the document out from top to bottom. It runs twice: first without a
// painter, to count the pages and measure the tables' rows, then drawing them
// with "página N de M" and the heights the first run measured.
class Flow
{
public:
    Flow(QPdfWriter &writer, QPainter *painter, const std::string &footer, int pages, std::vector<double> &rowHeights)
        : m_writer(writer), m_painter(painter), m_footer(QString::fromStdString(footer)), m_pages(pages),
          m_rowHeights(rowHeights)
    {
        // The sheet is a fixed 210 × 297 mm. The writer has no margins of its own, so all margins
        // come from here.
        const QRectF paper(0, 0, mm(210), mm(297));
        // The area loses kMargin on every side and 8 mm more at the bottom. footer() draws in that
        // strip, from 3 mm below the area to 9 mm below it.
        m_area = paper.adjusted(mm(kMargin), mm(kMargin), -mm(kMargin), -mm(kMargin + 8));
        // Every method moves this cursor down, and need() decides page breaks from it.
        m_y = m_area.top();
        m_body = font(9);
        m_small = font(8);
    }

    // Point sizes become dots through the QFontMetricsF objects bound to the writer, so both
    // passes measure at kDpi.
    QFont font(double points, bool bold = false) const
    {
        QFont f(QStringLiteral("DejaVu Sans"));
        f.setPointSizeF(points);
        f.setBold(bold);
        // No ligatures: "fi" stays two letters, which a search of the PDF (or a copy of its text) finds.
        f.setStyleStrategy(QFont::PreferNoShaping);
        return f;
    }
    // m_page starts at 1 and newPage() adds one per break, so after the counting pass this is the
    // page total that the drawing pass prints.
    int pages() const { return m_page; }

    // Only the cursor moves. A gap may carry it past the bottom, and the next need() then breaks
    // the page.
    void space(double millimetres) { m_y += mm(millimetres); }

    // A paragraph, wrapped to the width.
    void text(const std::string &value, const QFont &f, double after = 1.5)
    {
        const QString s = QString::fromStdString(value);
        const QFontMetricsF fm(f, &m_writer);
        // The measuring box is 1e6 dots tall, far more than a page, so only the width limits the
        // wrap.
        const QRectF box = fm.boundingRect(QRectF(0, 0, m_area.width(), 1e6), Qt::TextWordWrap, s);
        // need() breaks at most once. A paragraph taller than a whole page still starts at the top
        // of the new page.
        need(box.height());
        if (m_painter) {
            m_painter->setFont(f);
            m_painter->drawText(QRectF(m_area.left(), m_y, m_area.width(), box.height() + 2), Qt::TextWordWrap, s);
        }
        // Both passes advance by exactly the measured height, so the counting pass finds the same
        // breaks the drawing pass will.
        m_y += box.height() + mm(after);
    }
    void heading(const std::string &value) { text(value, font(12, true), 2); }

    // A label and its value on one line each, the labels in a column of their own.
    void pairs(const std::vector<std::pair<std::string, std::string>> &rows)
    {
        // Labels sit in a fixed 42 mm column and are drawn unwrapped. Values wrap in the rest of
        // the width.
        const double labelWidth = mm(42);
        const QFontMetricsF fm(m_body, &m_writer);
        for (const auto &[label, value] : rows) {
            const QString v = QString::fromStdString(value);
            const QRectF box = fm.boundingRect(QRectF(0, 0, m_area.width() - labelWidth, 1e6), Qt::TextWordWrap, v);
            // An empty value still takes one full line, and each pair gets 1.2 mm of spacing below
            // it.
            const double h = std::max(box.height(), fm.height()) + mm(1.2);
            need(h);
            if (m_painter) {
                m_painter->setFont(font(9, true));
                m_painter->drawText(QRectF(m_area.left(), m_y, labelWidth, h), QString::fromStdString(label));
                m_painter->setFont(m_body);
                m_painter->drawText(QRectF(m_area.left() + labelWidth, m_y, m_area.width() - labelWidth, h),
                                    Qt::TextWordWrap, v);
            }
            m_y += h;
        }
        space(2);
    }

    // A table whose cells wrap to their column; its heading is repeated on every page it runs onto.
    // Numeric columns (alignRight) are set to the right.
    void table(const std::vector<std::string> &headers, const std::vector<double> &weights,
               const std::vector<bool> &alignRight, const std::vector<std::vector<std::string>> &rows)
    {
        // Headings are set in 8 pt bold and cells in 8 pt regular, and each font is measured with
        // its own metrics.
        const QFont bold = font(8, true);
        const QFontMetricsF fm(m_small, &m_writer);
        const QFontMetricsF boldFm(bold, &m_writer);
        const double pad = mm(0.8);
        // The content area is 210 − 2 × 15 = 180 mm wide. Weights {4, 1} give columns of 144 mm
        // and 36 mm.
        double total = 0;
        for (double w : weights)
            total += w;
        std::vector<double> widths;
        for (double w : weights)
            widths.push_back(m_area.width() * w / total);
        // The height of a row: one line, or the most its cells wrap to.
        const auto heightOf = [&](const std::vector<QString> &cells, const QFontMetricsF &metrics) {
            // A cell is measured wrapped only when its single line is wider than its column less 1
            // mm on each side. Cells beyond the number of widths are ignored.
            double h = metrics.height();
            for (size_t c = 0; c < cells.size() && c < widths.size(); ++c) {
                const double inner = widths[c] - mm(2);
                if (metrics.horizontalAdvance(cells[c]) > inner)
                    h = std::max(h,
                                 metrics.boundingRect(QRectF(0, 0, inner, 1e6), Qt::TextWordWrap, cells[c]).height());
            }
            return h + 2 * pad;
        };
        // This is only called while drawing. alignRight needs an entry for every column that is
        // drawn.
        const auto drawRow = [&](const std::vector<QString> &cells, double h) {
            double x = m_area.left();
            for (size_t c = 0; c < cells.size() && c < widths.size(); ++c) {
                m_painter->drawText(QRectF(x + mm(1), m_y + pad, widths[c] - mm(2), h - 2 * pad),
                                    Qt::TextWordWrap | Qt::AlignTop | (alignRight[c] ? Qt::AlignRight : Qt::AlignLeft),
                                    cells[c]);
                x += widths[c];
            }
        };
        std::vector<QString> headerCells;
        for (const std::string &h : headers)
            headerCells.push_back(QString::fromStdString(h));
        // The heading row is measured in bold, so a heading that wraps makes the shaded band
        // taller.
        const double headerHeight = heightOf(headerCells, boldFm);
        // Rows no taller than this are one unwrapped line and are drawn by drawLine instead of
        // drawRow.
        const double lineHeight = fm.height() + 2 * pad;
        // Draws the shaded band with the headings, then restores the regular font for the rows. It
        // runs for the first heading and again after each page break inside the table.
        const auto head = [&] {
            need(headerHeight + lineHeight); // never a heading alone at the foot of a page
            if (m_painter) {
                m_painter->fillRect(QRectF(m_area.left(), m_y, m_area.width(), headerHeight), QColor(230, 235, 241));
                m_painter->setFont(bold);
                drawRow(headerCells, headerHeight);
                m_painter->setFont(m_small);
            }
            m_y += headerHeight;
        };
        head();
        // An empty table records no row heights, so both passes still read the same sequence.
        if (rows.empty()) {
            if (m_painter)
                m_painter->drawText(QRectF(m_area.left() + mm(1), m_y + pad, m_area.width(), lineHeight),
                                    QStringLiteral("Nenhum."));
            m_y += lineHeight;
        }
        // A row of one line is set without wrapping, on the line's baseline.
        const auto drawLine = [&](const std::vector<QString> &cells) {
            double x = m_area.left();
            const double baseline = m_y + pad + fm.ascent();
            for (size_t c = 0; c < cells.size() && c < widths.size(); ++c) {
                // A right-aligned cell ends 1 mm before its column's right edge. Its start is the
                // column end, minus 1 mm, minus the text's advance.
                const double left = alignRight[c] ? x + widths[c] - mm(1) - fm.horizontalAdvance(cells[c]) : x + mm(1);
                m_painter->drawText(QPointF(left, baseline), cells[c]);
                x += widths[c];
            }
        };
        const QPen line(QColor(214, 220, 228), mm(0.15));
        std::vector<QString> cells;
        for (const auto &row : rows) {
            cells.clear();
            for (const std::string &c : row)
                cells.push_back(QString::fromStdString(c));
            double h = 0;
            if (m_painter) {
                // m_row runs across every table of the document. at() throws std::out_of_range if
                // the drawing pass meets more rows than the counting pass pushed.
                h = m_rowHeights.at(m_row++);
            } else {
                h = heightOf(cells, fm);
                m_rowHeights.push_back(h);
            }
            // This test is direct rather than through need(), so a row that overflows always moves
            // to a new page under a repeated heading.
            if (m_y + h > m_area.bottom()) {
                newPage();
                head();
            }
            if (m_painter) {
                if (h <= lineHeight)
                    drawLine(cells);
                else
                    drawRow(cells, h);
                m_painter->setPen(line);
                // A thin rule is drawn under every row, including the last one.
                m_painter->drawLine(QPointF(m_area.left(), m_y + h), QPointF(m_area.right(), m_y + h));
                m_painter->setPen(Qt::black);
            }
            m_y += h;
        }
        space(4);
    }

    // The lines to sign and date, kept together on one page.
    void signatures(const std::vector<std::string> &roles)
    {
        // Each role takes 24 mm: 14 mm down to its line, then 10 mm below it for the role's name.
        const double each = mm(24);
        // The heading plus one spare 24 mm block is reserved ahead of time. For three roles that
        // is 10 + 4 × 24 = 106 mm, all kept on one page.
        need(mm(10) + each * double(roles.size() + 1));
        heading("Assinaturas");
        for (const std::string &role : roles) {
            m_y += mm(14);
            if (m_painter) {
                m_painter->setPen(QPen(Qt::black, mm(0.2)));
                // The role's line is 100 mm long. The date line runs from 120 mm to the right edge
                // of the area.
                m_painter->drawLine(QPointF(m_area.left(), m_y), QPointF(m_area.left() + mm(100), m_y));
                m_painter->drawText(QRectF(m_area.left(), m_y + mm(1), mm(110), mm(6)), QString::fromStdString(role));
                m_painter->drawLine(QPointF(m_area.left() + mm(120), m_y), QPointF(m_area.right(), m_y));
                m_painter->drawText(QRectF(m_area.left() + mm(120), m_y + mm(1), mm(60), mm(6)),
                                    QStringLiteral("Data"));
            }
            m_y += mm(10);
        }
    }

    // newPage() draws the footer of each page it leaves, so only the last page needs this call.
    void finish() { footer(); }

private:
    void need(double height)
    {
        // No break happens while the cursor is still at the top, so content taller than a page
        // never produces an empty page.
        if (m_y + height > m_area.bottom() && m_y > m_area.top())
            newPage();
    }
    void newPage()
    {
        footer();
        // The counting pass only increments the page number and never touches the writer.
        if (m_painter)
            m_writer.newPage();
        ++m_page;
        m_y = m_area.top();
    }
    void footer()
    {
        // The counting pass, whose m_pages is 0, draws no footer.
        if (!m_painter)
            return;
        const QRectF foot(m_area.left(), m_area.bottom() + mm(3), m_area.width(), mm(6));
        m_painter->setFont(font(7.5));
        m_painter->setPen(QColor(90, 100, 115));
        m_painter->drawText(foot, Qt::AlignLeft | Qt::AlignVCenter, m_footer);
        // The total M comes from the counting pass's pages(), and N is this pass's own page count.
        m_painter->drawText(foot, Qt::AlignRight | Qt::AlignVCenter,
                            QStringLiteral("página %1 de %2").arg(m_page).arg(m_pages));
        m_painter->setPen(Qt::black);
        m_painter->setFont(m_small);
    }

    QPdfWriter &m_writer;
    QPainter *m_painter;
    QString m_footer;
    int m_pages;
    std::vector<double> &m_rowHeights; // of every table row, in the order laid out
    // The index of the next stored height the drawing pass reads.
    size_t m_row = 0;
    int m_page = 1;
    QRectF m_area;
    double m_y = 0;
    QFont m_body, m_small;
};

// Both passes call this with the same report, so the layout it emits must depend on nothing but
// the report.
void layOut(Flow &f, const AuditReport &r)
{
    f.text("Relatório da auditoria", f.font(16, true), 1);
    f.text(r.entity, f.font(11), 4);
    std::string who;
    for (const AuditReport::Auditor &a : r.auditors)
        who += (who.empty() ? "" : "; ") + a.name + " (" + std::to_string(a.audited) + " bens)";
    f.pairs({{"Entidade", r.entity},
             {"Tarefa", r.task + " (nº " + std::to_string(r.tarefaId) + ", " + r.status + ")"},
             {"Período", r.period()},
             {"Auditado por", who.empty() ? "—" : who},
             {"Dados de", r.made}});

    f.heading("Resumo");
    // The first row is the register total, followed by one row per list in enum order.
    std::vector<std::vector<std::string>> counts = {{"Bens no registo", std::to_string(r.registered)}};
    for (int l = 0; l < AuditReport::ListCount; ++l)
        counts.push_back({auditListInfo(AuditReport::List(l)).title, std::to_string(r.count(AuditReport::List(l)))});
    // An empty heading leaves the label column's header blank. Weights 4:1 give 144 mm and 36 mm.
    f.table({"", "Bens"}, {4, 1}, {false, true}, counts);

    f.heading("Por localização");
    std::vector<std::vector<std::string>> locations;
    for (const AuditReport::Location &l : r.locations)
        locations.push_back({l.name, std::to_string(l.registered), std::to_string(l.found), std::to_string(l.notFound),
                             std::to_string(l.arrived)});
    // The weights sum to 11.9, so the location name gets 6 / 11.9 ≈ 50% of the width.
    f.table({"Localização", "No registo", "Encontrados", "Não encontrados", "Vindos de outra"}, {6, 1.3, 1.4, 1.6, 1.6},
            {false, true, true, true, true}, locations);

    for (int l = 0; l < AuditReport::ListCount; ++l) {
        const AuditListInfo &info = auditListInfo(AuditReport::List(l));
        const auto &items = r.lists[size_t(l)];
        f.heading(std::string(info.title) + " (" + std::to_string(items.size()) + ")");
        std::vector<double> weights;
        std::vector<bool> right;
        for (const std::string &h : info.headers) {
            weights.push_back(columnWeight(h));
            // Right alignment goes to "Nº inventário" and to any heading that begins with
            // "Etiqueta" (rfind at position 0 is a prefix test).
            right.push_back(h == "Nº inventário" || h.rfind("Etiqueta", 0) == 0);
        }
        std::vector<std::vector<std::string>> rows;
        rows.reserve(items.size());
        for (const AuditReport::Item &item : items)
            rows.push_back(item.cells);
        f.table(info.headers, weights, right, rows);
    }
    f.signatures({"Responsável pela auditoria", "Responsável pelo património", "Dirigente da entidade"});
    // Draws the last page's footer.
    f.finish();
}

} // namespace

std::string auditReportPdf(const AuditReport &report)
{
    // Fails early when there is no application object, since the fonts and their metrics need one.
    if (!QCoreApplication::instance())
        throw EServerError(std::string("the PDF needs the program's QGuiApplication (its fonts)"));
    QByteArray bytes;
    QBuffer buffer(&bytes);
    buffer.open(QIODevice::WriteOnly);
    QPdfWriter writer(&buffer);
    writer.setResolution(kDpi);
    // The writer gets zero margins, so Flow's coordinates start at the paper's edge and it applies
    // its own margins.
    writer.setPageLayout(QPageLayout(QPageSize(QPageSize::A4), QPageLayout::Portrait, QMarginsF(0, 0, 0, 0)));
    writer.setTitle(QString::fromStdString("Relatório da auditoria: " + report.task));
    writer.setCreator(QStringLiteral("zorv-server"));
    // This text is printed on the left of every page's footer.
    const std::string footer = report.entity + " · " + report.task + " · " + report.made;

    std::vector<double> rowHeights;
    // The counting pass gets no painter and a page total of 0. It fills rowHeights for the drawing
    // pass.
    Flow counting(writer, nullptr, footer, 0, rowHeights);
    layOut(counting, report);
    QPainter painter;
    // The painter begins only after counting, so only the drawing pass puts pages into the buffer.
    if (!painter.begin(&writer))
        throw EServerError(std::string("cannot write the PDF"));
    Flow drawing(writer, &painter, footer, counting.pages(), rowHeights);
    layOut(drawing, report);
    // The PDF is completed into the buffer on end(), so the bytes are read only after it.
    painter.end();
    buffer.close();
    // The bytes are binary PDF data returned in a std::string, and they may contain zero bytes.
    return bytes.toStdString();
}

} // namespace zorv
