/*
 * Presents the rows of an in-memory MemTable as a read-only table of ten columns for Qt views, and
 * provides a table view that draws a placeholder line when it has no rows. The model keeps no copy
 * of the data. Each cell is read from the table on request, through field indexes looked up once
 * in the constructor, so the table's fields must exist before the model is built. Callers change
 * the table directly and then call refresh(), so that attached views and proxies drop their cached
 * rows.
 */
#include "tasks/rec_list_model.h"

#include "foundation/mem_table.h"

#include <QHeaderView>
#include <QPainter>

namespace zorv {

TRecListModel::TRecListModel(MemTable &mt, QObject *parent) : QAbstractTableModel(parent), m_mt(mt)
{
    // Each entry pairs a header caption with the table field it shows, in Column order, so
    // m_captions[c] and m_fields[c] both belong to column c.
    const struct
    {
        const char *caption;
        const char *field;
    } columns[ColumnCount] = {{"Nº", "numeroInventario"},     {"Tipo", "tipo"},
                              {"Etiqueta(s)", "etiq"},        {"Nova Etiq.", "newEtiqTxt"},
                              {"Nº de Bens", "numBens"},      {"Designação", "name"},
                              {"Localização", "nameLocaliz"}, {"Criado em", "dt_create"},
                              {"Aud?", "auditStatus"},        {"Obs.", "auditObs"}};
    for (const auto &c : columns) {
        m_captions.push_back(QString::fromUtf8(c.caption));
        // Field names are plain ASCII, so Latin-1 decoding is enough. Captions carry accented
        // letters and are decoded as UTF-8.
        m_fields.push_back(m_mt.fieldIndex(QString::fromLatin1(c.field)));
    }
    // The id field is not a shown column. idAt() reads it to map a grid row back to its record.
    m_idField = m_mt.fieldIndex(QStringLiteral("id"));
}

int TRecListModel::rowCount(const QModelIndex &parent) const
{
    // The table is flat: only the invalid root index has children.
    return parent.isValid() ? 0 : m_mt.recordCount();
}

int TRecListModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TRecListModel::data(const QModelIndex &index, int role) const
{
    // A row past the table's current end yields an empty value instead of reading outside the
    // table.
    if (!index.isValid() || index.row() >= m_mt.recordCount())
        return {};
    const int column = index.column();
    const QVariant value = m_mt.cell(index.row(), m_fields[static_cast<size_t>(column)]);
    // The audit column shows only a check box. Its value is read as a boolean, and every other
    // role for it, display text included, is empty.
    if (column == Aud) {
        if (role == Qt::CheckStateRole)
            return value.toBool() ? Qt::Checked : Qt::Unchecked;
        return {};
    }
    switch (role) {
    case Qt::DisplayRole:
        // Numero and NumBens are returned as numbers, so the sort proxy orders them numerically (2
        // before 10) rather than as text ("10" before "2").
        return column == Numero || column == NumBens ? QVariant(value.toLongLong()) : QVariant(value.toString());
    case Qt::ToolTipRole:
        // Only the long free-text columns get a tooltip, so their text can still be read when the
        // column width cuts it off.
        return column == Designacao || column == Localizacao || column == Obs ? value.toString() : QVariant();
    case Qt::TextAlignmentRole:
        return column == Numero || column == NumBens ? QVariant(Qt::AlignRight | Qt::AlignVCenter) : QVariant();
    default:
        return {};
    }
}

QVariant TRecListModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Vertical headers, other roles and out-of-range sections fall back to the base class's
    // default.
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return QAbstractTableModel::headerData(section, orientation, role);
    return m_captions[static_cast<size_t>(section)];
}

void TRecListModel::setCaption(Column column, const QString &caption)
{
    m_captions[static_cast<size_t>(column)] = caption;
    // Tells attached views to repaint only this one horizontal header section.
    emit headerDataChanged(Qt::Horizontal, column, column);
}

void TRecListModel::refresh()
{
    // The reset pair is empty because the data has already changed in the table. The reset makes
    // views and the sort proxy drop their row counts and mappings, which also clears the current
    // index.
    beginResetModel();
    endResetModel();
}

QString TRecListModel::idAt(int row) const
{
    // Takes a source-model row, so proxy rows must be mapped first. An out-of-range row gives an
    // empty id.
    return row >= 0 && row < m_mt.recordCount() ? m_mt.cell(row, m_idField).toString() : QString();
}

TRecGrid::TRecGrid(QWidget *parent) : QTableView(parent)
{
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setSelectionMode(QAbstractItemView::SingleSelection);
    setAlternatingRowColors(true);
    setWordWrap(false);
    verticalHeader()->hide();
    // Row height follows the font: the text height plus 6 pixels of padding.
    verticalHeader()->setDefaultSectionSize(fontMetrics().height() + 6);
    horizontalHeader()->setSectionsMovable(false);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setStretchLastSection(true);
}

void TRecGrid::paintEvent(QPaintEvent *event)
{
    QTableView::paintEvent(event);
    // The placeholder is drawn only when there is no model or the model is empty, after the normal
    // paint has drawn the empty viewport.
    if (model() && model()->rowCount() > 0)
        return;
    QPainter painter(viewport());
    painter.setPen(palette().color(QPalette::PlaceholderText));
    // Drawn 12 pixels below the viewport's top, centred horizontally, in the palette's placeholder
    // colour.
    painter.drawText(viewport()->rect().adjusted(0, 12, 0, 0), Qt::AlignHCenter | Qt::AlignTop, emptyText);
}

} // namespace zorv
