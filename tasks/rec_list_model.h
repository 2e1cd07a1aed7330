#pragma once

#include <QAbstractTableModel>
#include <QTableView>
#include <vector>

namespace zorv {

class MemTable;

// The record list as the grid shows it: one row per row of the in-memory
// table, the columns in the grid's order. Read-only.
class TRecListModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    enum Column
    {
        Numero,
        Tipo,
        Etiq,
        NovaEtiq,
        NumBens,
        Designacao,
        Localizacao,
        CriadoEm,
        Aud,
        Obs,
        ColumnCount
    };

    explicit TRecListModel(MemTable &mt, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;

    void setCaption(Column column, const QString &caption);
    // The table changed under the model (a new list, or one row refreshed).
    void refresh();
    QString idAt(int row) const;

private:
    MemTable &m_mt;
    std::vector<QString> m_captions;
    std::vector<int> m_fields;
    int m_idField;
};

// A read-only grid that says so when it has no rows.
class TRecGrid : public QTableView
{
    Q_OBJECT
public:
    explicit TRecGrid(QWidget *parent = nullptr);
    QString emptyText = QStringLiteral("< não foram encontrados registos >");

protected:
    void paintEvent(QPaintEvent *event) override;
};

} // namespace zorv
