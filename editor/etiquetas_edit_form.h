#pragma once

#include "foundation/mem_table.h"

#include <QAbstractTableModel>
#include <QDialog>

class QLabel;
class QPushButton;
class QTableView;
class QToolButton;

namespace zorv {

class TNumberEdit;

// The label rows of a record that stands for several labelled assets: the
// label number (unique), the asset's old inventory number and its serial
// number. Works without a window; the dialog below shows it.
class TEtiquetasRows
{
public:
    TEtiquetasRows();

    MemTable mt; // num (unique key), idrec, numserie

    // Fills the table from a comma-, blank- or line-separated list of label
    // numbers and the two JSON objects keyed by label number (empty = {}).
    void loadRows(const QString &lines, const QString &idrecs, const QString &numseries);

    struct Sequence
    {
        qint64 last = 0; // the last label of the run, 0 when the input is wrong
        QString error;   // empty when the input is right
    };
    // The run of `count` labels from `first`. With raiseErrors a wrong input
    // raises; with doInsert the labels not in the table yet are added.
    Sequence computeSequence(qint64 first, qint64 count, bool raiseErrors, bool doInsert);

    // The table as the editor takes it back: one number per line (each ending
    // in CR LF, in number order) and the two objects as compact JSON text.
    struct Result
    {
        QString lines;
        QString idrecs;
        QString numseries;
    };
    Result collectRows();
};

// The label table in an editable grid. Changes go straight into the table;
// a number that another row holds is refused by the table's unique key.
class TEtiquetasModel : public QAbstractTableModel
{
    Q_OBJECT
public:
    explicit TEtiquetasModel(MemTable &mt, QObject *parent = nullptr);

    int rowCount(const QModelIndex &parent = QModelIndex()) const override;
    int columnCount(const QModelIndex &parent = QModelIndex()) const override;
    QVariant data(const QModelIndex &index, int role = Qt::DisplayRole) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role = Qt::DisplayRole) const override;
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role = Qt::EditRole) override;

    // Writes one cell and posts the row; raises what the table refuses.
    // Returns the row the edited entry moved to (rows stay in number order).
    int setCell(int row, int column, const QVariant &value);
    // A new row with the number after the highest one; returns its row.
    int appendRow();
    void deleteRow(int row);
    // The table changed under the model.
    void refresh();

private:
    MemTable &m_mt;
};

// "Sequência de Etiquetas": edits the labels of a multiple labelled record
// with, per label, the old inventory number and the serial number, and
// inserts runs of consecutive labels.
class TEtiquetasEditForm : public QDialog
{
    Q_OBJECT
public:
    explicit TEtiquetasEditForm(QWidget *parent = nullptr);
    ~TEtiquetasEditForm() override;
    const char *className() const { return "TEtiquetasEditForm"; }

    // Set before showing, read back after OK.
    QString Lines;
    QString idrecs;
    QString numseries;

    TEtiquetasRows rows;
    TEtiquetasModel *model;
    QTableView *grid;
    QToolButton *navFirst;
    QToolButton *navPrior;
    QToolButton *navNext;
    QToolButton *navLast;
    QToolButton *navInsert;
    QToolButton *navDelete;
    QLabel *helpLabel;
    TNumberEdit *firstEdit;
    TNumberEdit *countEdit;
    TNumberEdit *lastEdit;
    QPushButton *insertButton;
    QPushButton *okButton;
    QPushButton *cancelButton;

    // Fills the grid from the properties (done when the dialog is shown).
    void loadRows();
    // The first and count boxes as a run; see TEtiquetasRows::computeSequence.
    void computeSequence(bool raiseErrors, bool doInsert);
    // "OK": stores the grid into the properties and closes with OK.
    void collectRows();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void moveTo(int row);
    bool m_loaded = false;
};

} // namespace zorv
