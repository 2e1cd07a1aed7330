/*
 * Edits the label list of a record standing for several labelled assets in a modal grid.
 * TEtiquetasRows keeps the rows in a MemTable keyed by label number: loadRows parses the editor's
 * number list and two JSON objects into it, computeSequence previews or inserts a run of
 * consecutive labels, and collectRows turns the table back into text and JSON. TEtiquetasModel
 * shows that same MemTable to a QTableView and writes edits through setCell, keeping persistent
 * indexes in step when a row moves to its key's place. The dialog loads Lines, idrecs and
 * numseries on its first show and writes them back on OK.
 */
#include "editor/etiquetas_edit_form.h"

#include "form/comp_number.h"
#include "form/dialog_tools.h"
#include "foundation/json.h"
#include "ui/handler_guard.h"

#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpression>
#include <QSpinBox>
#include <QStyledItemDelegate>
#include <QTableView>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>
#include <algorithm>
#include <vector>

namespace zorv {

namespace {

const QString kNum = QStringLiteral("num");
const QString kIdrec = QStringLiteral("idrec");
const QString kNumserie = QStringLiteral("numserie");
// Bounds the idrec and numserie fields, the grid's text editors and the truncation in setCell
// alike.
constexpr int kTextSize = 200;
// The highest number the grid's label editor accepts.
constexpr int kMaxLabel = 999999999;
// A run inserted at once; a larger count is a typing slip that would fill
// memory with rows nobody asked for.
constexpr int kMaxRun = 99999;

// Blank text counts as an empty object. Any other text must parse as a JSON object, or it raises
// with its first 100 characters.
Json objectFrom(const QString &text)
{
    if (text.trimmed().isEmpty())
        return Json::object();
    Json doc = parseJson(text);
    if (!doc.is_object())
        throw Exception(QStringLiteral("Label data is not a JSON object: %1").arg(text.left(100)));
    return doc;
}

} // namespace

// ---- TEtiquetasRows

TEtiquetasRows::TEtiquetasRows()
{
    mt.addField(kNum, FieldKind::LargeInt);
    mt.addField(kIdrec, FieldKind::String, kTextSize);
    mt.addField(kNumserie, FieldKind::String, kTextSize);
    // The key keeps rows in number order and refuses a second row with the same number.
    mt.setPrimaryKey(kNum);
    mt.open();
}

void TEtiquetasRows::loadRows(const QString &lines, const QString &idrecsText, const QString &numseriesText)
{
    const Json idrecs = objectFrom(idrecsText);
    const Json numseries = objectFrom(numseriesText);
    // Emptied first, so a reload replaces the rows instead of adding to them.
    mt.emptyTable();
    // Runs of commas and whitespace split the list, so "5, 7\r\n9" gives 5, 7 and 9.
    static const QRegularExpression separators(QStringLiteral("[,\\s]+"));
    for (const QString &entry : lines.split(separators, Qt::SkipEmptyParts)) {
        bool ok = false;
        const qint64 num = entry.toLongLong(&ok);
        // The editor hands normalised labels; anything else (a repeat, a word)
        // cannot be a row of a table keyed by the number.
        if (!ok || mt.locate({num}))
            continue;
        // The JSON members are looked up by the entry's text as written, not by the parsed number.
        const std::string key = entry.toStdString();
        mt.append();
        mt.setValue(kNum, num);
        mt.setValue(kIdrec, jsonMemberText(idrecs, key.c_str()));
        mt.setValue(kNumserie, jsonMemberText(numseries, key.c_str()));
        mt.post();
    }
    mt.first();
}

TEtiquetasRows::Sequence TEtiquetasRows::computeSequence(qint64 first, qint64 count, bool raiseErrors, bool doInsert)
{
    Sequence s;
    // The first-label check comes second, so when both inputs are wrong its message is the one
    // kept.
    if (count <= 0)
        s.error = QStringLiteral("Introduza o número de bens. Valide se a última etiqueta corresponde");
    if (first <= 0)
        s.error = QStringLiteral("Introduza o número da primeira etiqueta.");
    if (!s.error.isEmpty()) {
        if (raiseErrors)
            throw Exception(QStringLiteral("Ocorreu um erro ao inserir: ") + s.error);
        return s;
    }
    // For example, first 100 and count 5 give last 104. Without doInsert this is only the preview
    // shown in the last box.
    s.last = first + count - 1;
    if (!doInsert)
        return s;
    // Labels already in the table are left out, so they keep their idrec and numserie.
    std::vector<qint64> missing;
    for (qint64 num = first; num <= s.last; ++num)
        if (!mt.locate({num}))
            missing.push_back(num);
    if (missing.empty())
        return s;
    // The table keeps its rows in number order, so labels added in the middle
    // of it would each move every row after them: the rows are laid out again
    // once, in order, with the new labels merged in.
    struct Row
    {
        QVariant num, idrec, numserie;
    };
    std::vector<Row> rowsNow;
    rowsNow.reserve(static_cast<size_t>(mt.recordCount()) + missing.size());
    for (int row = 0; row < mt.recordCount(); ++row)
        rowsNow.push_back({mt.cell(row, 0), mt.cell(row, 1), mt.cell(row, 2)});
    for (qint64 num : missing)
        rowsNow.push_back({QVariant(num), QVariant(), QVariant()});
    // A row without a number (added in the grid, not filled in) stays first, as the key orders it.
    std::stable_sort(rowsNow.begin(), rowsNow.end(), [](const Row &a, const Row &b) {
        // When either number is null, a sorts first only if it alone is null. Two null rows
        // compare equal.
        if (a.num.isNull() || b.num.isNull())
            return a.num.isNull() && !b.num.isNull();
        return a.num.toLongLong() < b.num.toLongLong();
    });
    // The table is rebuilt from the sorted list in one pass.
    mt.emptyTable();
    for (const Row &r : rowsNow) {
        mt.append();
        mt.setValue(kNum, r.num);
        mt.setValue(kIdrec, r.idrec);
        mt.setValue(kNumserie, r.numserie);
        mt.post();
    }
    return s;
}

TEtiquetasRows::Result TEtiquetasRows::collectRows()
{
    Result r;
    Json idrecs = Json::object();
    Json numseries = Json::object();
    for (int row = 0; row < mt.recordCount(); ++row) {
        mt.moveTo(row);
        if (mt.fieldByName(kNum).isNull())
            continue; // a row added in the grid and never given a number
        const QString num = mt.fieldByName(kNum).asString();
        // For example, rows 5 and 9 give "5\r\n9\r\n".
        r.lines += num + QStringLiteral("\r\n");
        const QString idrec = mt.fieldByName(kIdrec).asString();
        const QString numserie = mt.fieldByName(kNumserie).asString();
        // Only non-empty values become members. A label with neither value is absent from both
        // objects, and a table with none gives two empty objects.
        if (!idrec.isEmpty())
            idrecs[num.toStdString()] = idrec.toStdString();
        if (!numserie.isEmpty())
            numseries[num.toStdString()] = numserie.toStdString();
    }
    r.idrecs = qs(jsonToAscii(idrecs));
    r.numseries = qs(jsonToAscii(numseries));
    return r;
}

// ---- TEtiquetasModel

namespace {

const char *const kCaptions[] = {"Etiqueta", "Nº Inventário Antigo", "Nº Série"};

// The cell editors: a whole number for the label, bounded text for the others.
class EtiquetasDelegate : public QStyledItemDelegate
{
public:
    using QStyledItemDelegate::QStyledItemDelegate;

    // Column 0 gets a buttonless spin box from 0 to kMaxLabel. The other columns get a line edit
    // capped at the field size.
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &index) const override
    {
        if (index.column() == 0) {
            auto *box = new QSpinBox(parent);
            box->setRange(0, kMaxLabel);
            box->setButtonSymbols(QAbstractSpinBox::NoButtons);
            box->setAlignment(Qt::AlignCenter);
            return box;
        }
        auto *edit = new QLineEdit(parent);
        edit->setMaxLength(kTextSize);
        return edit;
    }
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        if (auto *box = qobject_cast<QSpinBox *>(editor))
            box->setValue(static_cast<int>(index.data(Qt::EditRole).toLongLong()));
        else
            QStyledItemDelegate::setEditorData(editor, index);
    }
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        if (auto *box = qobject_cast<QSpinBox *>(editor)) {
            // interpretText applies text typed but not yet taken, so a number typed just before
            // the commit is the one stored.
            box->interpretText();
            model->setData(index, box->value());
        } else {
            QStyledItemDelegate::setModelData(editor, model, index);
        }
    }
};

} // namespace

TEtiquetasModel::TEtiquetasModel(MemTable &mt, QObject *parent) : QAbstractTableModel(parent), m_mt(mt) {}

int TEtiquetasModel::rowCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : m_mt.recordCount();
}

int TEtiquetasModel::columnCount(const QModelIndex &parent) const
{
    return parent.isValid() ? 0 : 3;
}

QVariant TEtiquetasModel::data(const QModelIndex &index, int role) const
{
    if (!index.isValid())
        return {};
    // The cell is read by position without moving the table's cursor.
    const QVariant v = m_mt.cell(index.row(), index.column());
    switch (role) {
    case Qt::DisplayRole:
    case Qt::EditRole:
        if (index.column() == 0)
            return v.isNull() ? QVariant() : QVariant(QString::number(v.toLongLong()));
        return v.toString();
    case Qt::TextAlignmentRole:
        return index.column() == 0 ? QVariant(Qt::AlignCenter) : QVariant(Qt::AlignLeft | Qt::AlignVCenter);
    case Qt::ForegroundRole:
        return index.column() == 0 ? QVariant(QColor(0, 100, 0)) : QVariant();
    case Qt::BackgroundRole:
        return QColor(Qt::white);
    case Qt::FontRole:
        if (index.column() == 0)
            return QFontDatabase::systemFont(QFontDatabase::FixedFont);
        return {};
    default:
        return {};
    }
}

QVariant TEtiquetasModel::headerData(int section, Qt::Orientation orientation, int role) const
{
    // Captions exist only for the three horizontal sections in the display role.
    if (role != Qt::DisplayRole || orientation != Qt::Horizontal || section < 0 || section > 2)
        return {};
    return QString::fromUtf8(kCaptions[section]);
}

Qt::ItemFlags TEtiquetasModel::flags(const QModelIndex &index) const
{
    if (!index.isValid())
        return Qt::NoItemFlags;
    return Qt::ItemIsEnabled | Qt::ItemIsSelectable | Qt::ItemIsEditable;
}

bool TEtiquetasModel::setData(const QModelIndex &index, const QVariant &value, int role)
{
    if (!index.isValid() || role != Qt::EditRole)
        return false;
    try {
        // A refused write, such as a number another row holds, lands in the catch below.
        setCell(index.row(), index.column(), value);
        return true;
    } catch (const std::exception &e) {
        // Called while the grid commits its editor: the refusal is shown once
        // the commit is over, and the row keeps its old value.
        const QString message = exceptionMessage(e);
        // The message is raised again inside runHandler on a later event-loop turn, after the
        // delegate has finished committing.
        QTimer::singleShot(0, this, [message] { runHandler([&] { throw EMemTableError(message); }); });
        return false;
    }
}

int TEtiquetasModel::setCell(int row, int column, const QVariant &value)
{
    // The grid keeps its current cell and open editor: a changed cell is told
    // as changed data, and a row that moves to its new key's place as a move,
    // never as a reset (which would lose where the user is tabbing to).
    m_mt.moveTo(row);
    m_mt.edit();
    try {
        QVariant v = value;
        // Text columns are cut to kTextSize so the field takes them.
        if (column != 0)
            v = value.toString().left(kTextSize);
        m_mt.field(column).setValue(v);
    } catch (...) {
        // Cancel drops the half-made edit, so the table is not left in edit state before the error
        // goes on.
        m_mt.cancel();
        throw;
    }
    // Announced before the post, because posting can move the row to its key's place.
    emit layoutAboutToBeChanged();
    try {
        m_mt.post();
    } catch (...) {
        // The cancel restores the row, and layoutChanged closes the pair begun above.
        m_mt.cancel();
        emit layoutChanged();
        throw;
    }
    // After the post, the cursor sits on the row's new position.
    const int to = m_mt.recNo();
    if (to != row) {
        const QModelIndexList before = persistentIndexList();
        QModelIndexList after;
        for (const QModelIndex &index : before) {
            // Example: row 2 moving to 5 shifts indexes on rows 3 to 5 up to 2 to 4, and the
            // edited row's go to 5. A move from 5 to 2 shifts rows 2 to 4 down to 3 to 5.
            int r = index.row();
            if (r == row)
                r = to;
            else if (row < to && r > row && r <= to)
                --r;
            else if (to < row && r >= to && r < row)
                ++r;
            after << createIndex(r, index.column());
        }
        changePersistentIndexList(before, after);
    }
    emit layoutChanged();
    // All three columns of the moved row are reported changed.
    emit dataChanged(index(to, 0), index(to, 2));
    return to;
}

int TEtiquetasModel::appendRow()
{
    // One blank row at a time: the key allows a single row without number.
    if (m_mt.locate({QVariant()}))
        return m_mt.recNo();
    // A reset is used, since the blank row's place is set by the key.
    beginResetModel();
    m_mt.append();
    m_mt.post();
    endResetModel();
    return m_mt.recNo();
}

void TEtiquetasModel::deleteRow(int row)
{
    // An out-of-range row, such as -1 when no cell is current, does nothing.
    if (row < 0 || row >= m_mt.recordCount())
        return;
    beginResetModel();
    m_mt.moveTo(row);
    m_mt.deleteRecord();
    endResetModel();
}

void TEtiquetasModel::refresh()
{
    // An empty reset pair that makes views reread the whole table.
    beginResetModel();
    endResetModel();
}

// ---- TEtiquetasEditForm

TEtiquetasEditForm::TEtiquetasEditForm(QWidget *parent)
    : QDialog(parent, kEditorDialogFlags), model(new TEtiquetasModel(rows.mt, this)), grid(new QTableView(this)),
      navFirst(new QToolButton(this)), navPrior(new QToolButton(this)), navNext(new QToolButton(this)),
      navLast(new QToolButton(this)), navInsert(new QToolButton(this)), navDelete(new QToolButton(this)),
      helpLabel(new QLabel(this)), firstEdit(new TNumberEdit(this)), countEdit(new TNumberEdit(this)),
      lastEdit(new TNumberEdit(this)), insertButton(new QPushButton(QStringLiteral("< Inserir"), this)),
      okButton(new QPushButton(QStringLiteral("OK"), this)),
      cancelButton(new QPushButton(QStringLiteral("Cancelar"), this))
{
    setObjectName(QStringLiteral("TEtiquetasEditForm"));
    setWindowTitle(QStringLiteral("Sequência de Etiquetas"));
    setModal(true);

    grid->setModel(model);
    grid->setItemDelegate(new EtiquetasDelegate(grid));
    grid->setSelectionBehavior(QAbstractItemView::SelectItems);
    grid->setSelectionMode(QAbstractItemView::SingleSelection);
    // Any click or key opens the cell's editor.
    grid->setEditTriggers(QAbstractItemView::AllEditTriggers);
    grid->verticalHeader()->setDefaultSectionSize(20);
    grid->horizontalHeader()->setSectionResizeMode(QHeaderView::Interactive);
    grid->horizontalHeader()->setStretchLastSection(true);
    grid->setColumnWidth(0, 90);
    grid->setColumnWidth(1, 140);

    const struct
    {
        QToolButton *button;
        const char *text;
        const char *hint;
    } nav[] = {{navFirst, "|<", "Primeira"}, {navPrior, "<", "Anterior"}, {navNext, ">", "Seguinte"},
               {navLast, ">|", "Última"},    {navInsert, "+", "Inserir"}, {navDelete, "-", "Apagar"}};
    auto *navRow = new QHBoxLayout;
    navRow->setSpacing(1);
    for (const auto &n : nav) {
        n.button->setText(QString::fromUtf8(n.text));
        n.button->setToolTip(QString::fromUtf8(n.hint));
        n.button->setFixedSize(26, 22);
        // Without focus, the buttons leave the grid's current cell and open editor where they are.
        n.button->setFocusPolicy(Qt::NoFocus);
        navRow->addWidget(n.button);
    }
    navRow->addStretch(1);

    helpLabel->setWordWrap(true);
    helpLabel->setText(QStringLiteral(
        "Introduza um número de etiqueta por linha. Pode apagar etiquetas ou inserir outras. Utilize a caixa em "
        "baixo para inserir etiquetas sequenciais.  Pode apagar no botão \"-\" no fim da tabela ou substituindo o "
        "nº de etiqueta por 0 (zero)."));

    styleLabelNumberBox(firstEdit, Qt::AlignRight);
    // Counts are capped at kMaxRun.
    styleLabelNumberBox(countEdit, Qt::AlignRight, kMaxRun);
    // The last box shows first plus count minus 1, which can pass the highest single label, so its
    // range is doubled.
    styleLabelNumberBox(lastEdit, Qt::AlignRight, 2.0 * kMaxLabel);
    lastEdit->setReadOnly(true);
    lastEdit->setFocusPolicy(Qt::NoFocus);
    auto *seqGroup = new QGroupBox(QStringLiteral("Inserir Sequenciais"), this);
    auto *seq = new QVBoxLayout(seqGroup);
    seq->addWidget(new QLabel(QStringLiteral("Primeira etiqueta (inclusivé)"), seqGroup));
    seq->addWidget(firstEdit);
    seq->addWidget(new QLabel(QStringLiteral("Número de Bens"), seqGroup));
    seq->addWidget(countEdit);
    seq->addWidget(new QLabel(QStringLiteral("Última etiqueta (inclusivé)"), seqGroup));
    seq->addWidget(lastEdit);
    seq->addWidget(insertButton);

    // OK stays off until the rows are loaded, so it cannot write an empty table back over the
    // properties.
    okButton->setEnabled(false);
    for (QPushButton *b : {insertButton, okButton, cancelButton}) {
        // Enter in the grid or the number boxes then presses no button.
        b->setAutoDefault(false);
        b->setDefault(false);
    }
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);

    auto *left = new QVBoxLayout;
    left->addWidget(grid, 1);
    left->addLayout(navRow);
    auto *right = new QVBoxLayout;
    right->addWidget(helpLabel);
    right->addWidget(seqGroup);
    right->addStretch(1);
    right->addLayout(buttons);
    auto *layout = new QHBoxLayout(this);
    layout->addLayout(left, 3);
    layout->addLayout(right, 2);
    resize(631, 430);

    connectHandler(navFirst, &QToolButton::clicked, this, [this] { moveTo(0); });
    // A step past either end is ignored by moveTo.
    connectHandler(navPrior, &QToolButton::clicked, this, [this] { moveTo(grid->currentIndex().row() - 1); });
    connectHandler(navNext, &QToolButton::clicked, this, [this] { moveTo(grid->currentIndex().row() + 1); });
    connectHandler(navLast, &QToolButton::clicked, this, [this] { moveTo(model->rowCount() - 1); });
    connectHandler(navInsert, &QToolButton::clicked, this, [this] {
        // appendRow gives the blank row's position, whether new or already there, and its label
        // editor opens at once.
        const int row = model->appendRow();
        moveTo(row);
        grid->edit(model->index(row, 0));
    });
    connectHandler(navDelete, &QToolButton::clicked, this, [this] {
        const int row = grid->currentIndex().row();
        model->deleteRow(row);
        // After deleting the last row, the cursor goes to the new last row. An empty table gives
        // -1, which moveTo ignores.
        moveTo(std::min(row, model->rowCount() - 1));
    });
    // A live preview that neither raises nor inserts; a wrong input shows 0 in the last box.
    connectHandler(firstEdit, &QDoubleSpinBox::valueChanged, this, [this] { computeSequence(false, false); });
    connectHandler(countEdit, &QDoubleSpinBox::valueChanged, this, [this] { computeSequence(false, false); });
    // Insert raises the message on wrong input and adds the missing labels of the run.
    connectHandler(insertButton, &QPushButton::clicked, this, [this] { computeSequence(true, true); });
    connectHandler(okButton, &QPushButton::clicked, this, &TEtiquetasEditForm::collectRows);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

TEtiquetasEditForm::~TEtiquetasEditForm() = default;

void TEtiquetasEditForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Only the first show loads, so showing again keeps the edits.
    if (m_loaded)
        return;
    centreOnScreen(this);
    // A load error, such as idrecs not being a JSON object, goes through runHandler. OK then stays
    // disabled, since m_loaded and the enable come after the load.
    runHandler([this] { loadRows(); });
}

void TEtiquetasEditForm::loadRows()
{
    rows.loadRows(Lines, idrecs, numseries);
    model->refresh();
    m_loaded = true;
    moveTo(0);
    okButton->setEnabled(true);
}

void TEtiquetasEditForm::moveTo(int row)
{
    if (row < 0 || row >= model->rowCount())
        return;
    grid->setCurrentIndex(model->index(row, 0));
}

void TEtiquetasEditForm::computeSequence(bool raiseErrors, bool doInsert)
{
    // The boxes' values are cut toward zero, so 12.7 counts as 12.
    const auto whole = [](const TNumberEdit *box) { return static_cast<qint64>(box->value()); };
    TEtiquetasRows::Sequence s;
    try {
        s = rows.computeSequence(whole(firstEdit), whole(countEdit), raiseErrors, doInsert);
    } catch (...) {
        // On a refused insert the last box shows 0 and the grid is reread before the error goes
        // on.
        lastEdit->setValue(0);
        model->refresh();
        throw;
    }
    // For example, first 100 and count 3 show 102.
    lastEdit->setValue(static_cast<double>(s.last));
    if (doInsert)
        model->refresh();
}

void TEtiquetasEditForm::collectRows()
{
    // A cell still being edited was committed when "OK" took the focus.
    const TEtiquetasRows::Result r = rows.collectRows();
    Lines = r.lines;
    idrecs = r.idrecs;
    numseries = r.numseries;
    // Closing with OK comes after the properties are set, so the caller reads the new values.
    accept();
}

} // namespace zorv
