/*
 * Edits a record field as a name picked from a dictionary: TCompDic is one drop-down, TCompTipo
 * adds a "Novo" button that creates a type, and TCompDicmulti keeps a one-column grid of names
 * edited through drop-down cells. Each reads its value from the record's JSON in readFromXRec and
 * writes it back in putToXRec. Typing is checked against the list by ListOnlyValidator and
 * acceptListText whenever the field is not dictionary-editable. setEF must come first, since it
 * sets whether the list is closed and loads the names. An accepted edit is reported with
 * signalChange; a refused one stays on screen and makes commitEdit return false.
 */
#include "form/comp_dic.h"

#include "dictionaries/dic_man.h"
#include "form/comp_text.h"
#include "form/editor_controller.h"
#include "form/te_field.h"
#include "form/tipo_new_form.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/zorv_util.h"
#include "store/x_rec.h"
#include "ui/handler_guard.h"
#include "ui/prompts.h"

#include <QApplication>
#include <QComboBox>
#include <QCompleter>
#include <QEvent>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLineEdit>
#include <QPushButton>
#include <QScopedValueRollback>
#include <QStyledItemDelegate>
#include <QTableWidget>
#include <QToolButton>
#include <QVBoxLayout>
#include <QValidator>

namespace zorv {

namespace {

// Field names checked by value: "modelo" lists and files its names under the record's "marca".
const QString kModelo = QStringLiteral("modelo");
const QString kMarca = QStringLiteral("marca");
// No real query has this cache key, so the next list is read from the table.
const QString kForceLoad = QStringLiteral("** forceload! **");

// Typing in a closed list only completes to its items (case-insensitive prefix).
class ListOnlyValidator : public QValidator
{
public:
    ListOnlyValidator(const QComboBox *combo, QObject *parent) : QValidator(parent), m_combo(combo) {}
    // With items "Azul" and "Amarelo": "AZUL" is Acceptable, "a" is Intermediate (it starts both
    // items), and "x" is Invalid, so the edit refuses the keystroke.
    State validate(QString &input, int &) const override
    {
        if (input.isEmpty())
            return Acceptable;
        bool prefix = false;
        for (int i = 0; i < m_combo->count(); ++i) {
            const QString item = m_combo->itemText(i);
            if (item.compare(input, Qt::CaseInsensitive) == 0)
                return Acceptable;
            if (item.startsWith(input, Qt::CaseInsensitive))
                prefix = true;
        }
        return prefix ? Intermediate : Invalid;
    }

private:
    const QComboBox *m_combo;
};

// Shared by TCompDic and the grid's cell editors. NoInsert keeps typed text out of the item list.
// A closed list gets inline completion and the validator, which the combo owns. An open list gets
// popup completion and no validator.
void configureCombo(QComboBox *combo, bool acceptsAnyText)
{
    combo->setEditable(true);
    combo->setInsertPolicy(QComboBox::NoInsert);
    combo->setMaxVisibleItems(20);
    if (QCompleter *c = combo->completer()) {
        c->setCaseSensitivity(Qt::CaseInsensitive);
        c->setCompletionMode(acceptsAnyText ? QCompleter::PopupCompletion : QCompleter::InlineCompletion);
    }
    if (!acceptsAnyText)
        combo->setValidator(new ListOnlyValidator(combo, combo));
    else
        combo->setValidator(nullptr);
}

// Replaces a list's items and keeps what the edit shows.
void replaceItems(QComboBox *combo, const QStringList &items)
{
    // Blocked so the reload is not taken for a user edit. Without resetting the index and
    // restoring the text, clear() would leave the edit empty.
    const QSignalBlocker block(combo);
    const QString text = combo->currentText();
    combo->clear();
    combo->addItems(items);
    combo->setCurrentIndex(-1);
    combo->setEditText(text);
}

QStringList comboItems(const QComboBox *combo)
{
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    return items;
}

// Empty for a missing record, a JSON that is not an object, or a member that is absent or not a
// string.
QString recordString(const TXRec *rec, const QString &key)
{
    if (!rec || !rec->json.is_object())
        return QString();
    auto it = rec->json.find(ss(key));
    if (it == rec->json.end() || !it->is_string())
        return QString();
    return qs(it->get<std::string>());
}

// Zero margins and 1-pixel spacing, so the row fills the panel like the single input it replaces.
QHBoxLayout *rowLayout(QWidget *panel)
{
    auto *row = new QHBoxLayout(panel);
    row->setContentsMargins(0, 0, 0, 0);
    row->setSpacing(1);
    return row;
}

} // namespace

// With items {"Ford"} on a closed list: "ford" becomes "Ford" and passes; "Fo" is refused and the
// text is left as typed.
bool acceptListText(const QStringList &items, bool editable, QString &text)
{
    if (editable || text.isEmpty())
        return true;
    for (const QString &item : items)
        if (item.compare(text, Qt::CaseInsensitive) == 0) {
            text = item;
            return true;
        }
    return false;
}

// ---- TCompDic

TCompDic::TCompDic(QWidget *parent) : TBaseComponent(parent)
{
    xfield = new QComboBox(this);
    xfield->setStyleSheet(editStyleSheet("QComboBox"));
    // Closed until setEF sees the field's editability.
    configureCombo(xfield, false);
    inputSlot = new QWidget(xPanel);
    fillPanel(xPanel, inputSlot);
    captionInput(xfield, inputSlot);
    // Watching the line edit catches Enter and the focus leaving, which the combo's own signals do
    // not report.
    xfield->lineEdit()->installEventFilter(this);
    // Also emitted when the list merely matches its text to an item as the
    // focus leaves (a window opening over it, Tab): only a new value is an edit.
    connect(xfield, &QComboBox::activated, this, [this] { runHandler([this] { commitEdit(); }); });
}

// Reconfigures for the field's editability before loading, so the validator fits the list the
// field shows.
void TCompDic::setEF(TEField *field)
{
    TBaseComponent::setEF(field);
    if (!field)
        return;
    configureCombo(xfield, field->is_dic_editable);
    reLoadDic(false);
}

// A programmatic text, so signals are blocked; index -1 keeps the text from being tied to an item.
void TCompDic::setListText(const QString &text)
{
    const QSignalBlocker block(xfield);
    xfield->setCurrentIndex(-1);
    xfield->setEditText(text);
}

// m_lastText follows the stored text, so a later commitEdit sees no change until the user types
// again.
void TCompDic::putToXRec()
{
    TBaseComponent::putToXRec();
    if (Json *doc = storeTarget()) {
        m_lastText = xfield->currentText();
        (*doc)[ss(myFieldName())] = ss(m_lastText);
    }
}

// The extra check on v keeps a missing value from being read even when acceptStored lets it pass;
// the list then shows empty text.
void TCompDic::readFromXRec()
{
    TBaseComponent::readFromXRec();
    const Json *v = storedValue();
    QString text;
    if (acceptStored(v && v->is_string(), "a string") && v)
        text = qs(v->get<std::string>());
    m_lastText = text;
    setListText(text);
}

// For "modelo", the typed model is filed under the dup-check name of the record's "marca", so
// later loads filtered by brand find it.
void TCompDic::autoFillDics()
{
    TBaseComponent::autoFillDics();
    TFDic *d = findDic(true);
    if (!d || !XRec())
        return;
    const QString parent =
        myFieldName() == kModelo ? zorvUtil::getDupCheckName(recordString(XRec(), kMarca)) : QString();
    d->addNewValue(recordString(XRec(), myFieldName()), parent);
}

void TCompDic::onFieldChanged(const QString &fn)
{
    LogCat(QStringLiteral("workflow"),
           QStringLiteral("%1 (%2) onFieldChanged(%3)").arg(QLatin1String(className()), myFieldName(), fn));
    // Only a "modelo" list depends on another field; a new brand changes which models it may
    // offer.
    if (myFieldName() == kModelo && fn == kMarca)
        reLoadDic(false);
}

// Compares the new names with the current items and replaces them only when they differ, so an
// unchanged reload leaves the list and the typed text alone.
void TCompDic::reLoadDic(bool forceLoad)
{
    TFDic *d = findDic(true);
    if (!d)
        return;
    QString cond;
    std::vector<QVariant> params;
    if (myFieldName() == kModelo) {
        // Only the models of the chosen brand.
        cond = QStringLiteral("[parentNameCheck]=?");
        params.emplace_back(zorvUtil::getDupCheckName(recordString(XRec(), kMarca)));
    }
    if (forceLoad)
        d->lastSimpleList = kForceLoad;
    const QStringList names = simpleListNames(d->getSimpleList(QStringLiteral("[name]"), cond, false, params));
    if (names != comboItems(xfield)) {
        replaceItems(xfield, names);
        logWorkflow(QStringLiteral("  reLoadDic OK"));
    } else {
        logWorkflow(QStringLiteral("  reLoadDic OK unchanged"));
    }
}

void TCompDic::setTabStopFrom(int &tabCounter)
{
    TBaseComponent::setTabStopFrom(tabCounter);
    addTabStop(tabCounter, xfield);
}

// m_lastText is not updated here, so committing the same new text twice before a store signals
// twice. On a closed list holding "Ford", typed "ford" is respelled "Ford", shown, and signalled;
// unknown text returns false.
bool TCompDic::commitEdit()
{
    const QString typed = xfield->currentText();
    if (typed == m_lastText)
        return true;
    QString value = typed;
    if (!acceptListText(comboItems(xfield), EF() && EF()->is_dic_editable, value))
        return false; // stays on screen; the save names it
    if (value != typed)
        setListText(value);
    signalChange(false);
    return true;
}

// Empty while the edit still shows the last read or stored text.
QString TCompDic::pendingText() const
{
    const QString typed = xfield->currentText();
    return typed == m_lastText ? QString() : typed;
}

QWidget *TCompDic::pendingControl() const
{
    return xfield;
}

bool TCompDic::eventFilter(QObject *watched, QEvent *event)
{
    if (watched == xfield->lineEdit()) {
        if (event->type() == QEvent::KeyPress) {
            const int key = static_cast<QKeyEvent *>(event)->key();
            // Enter reports the change with true, unlike the commit on focus-out.
            if (key == Qt::Key_Return || key == Qt::Key_Enter)
                runHandler([this] { signalChange(true); });
        } else if (event->type() == QEvent::FocusOut &&
                   static_cast<QFocusEvent *>(event)->reason() != Qt::PopupFocusReason) {
            // PopupFocusReason is the combo's own drop-down taking the focus, which is not leaving
            // the field.
            runHandler([this] { commitEdit(); });
        }
        // False lets the line edit still handle the key or focus event itself.
        return false;
    }
    return TBaseComponent::eventFilter(watched, event);
}

// ---- TCompTipo

TCompTipo::TCompTipo(QWidget *parent) : TCompDic(parent)
{
    // The layout built by fillPanel is replaced by a row; deleting a layout leaves its widgets, so
    // inputSlot and xfield survive into the new row.
    delete xPanel->layout();
    newButton = new QPushButton(QStringLiteral("Novo"), xPanel);
    newButton->setFixedWidth(44);
    xfield->setFixedWidth(154);
    inputSlot->setFixedWidth(154);
    auto *row = rowLayout(xPanel);
    row->addWidget(inputSlot);
    row->addWidget(newButton);
    row->addStretch(1);
    connect(newButton, &QPushButton::clicked, this, [this] { runHandler([this] { newTipo(); }); });
}

// Calls TBaseComponent directly, skipping TCompDic::autoFillDics, so typed text never becomes a
// new type.
void TCompTipo::autoFillDics()
{
    // New asset types come only from "Novo".
    TBaseComponent::autoFillDics();
}

void TCompTipo::newTipo()
{
    TEditorController *controller = EF() ? EF()->parent : nullptr;
    if (!controller)
        return;
    // The controller's dialog hook, when set, replaces askNewTipo; an empty name means nothing was
    // created.
    const QString name =
        controller->newTipoDialog ? controller->newTipoDialog(controller->theDS) : askNewTipo(controller->theDS, this);
    if (name.isEmpty())
        return;
    // Forced, because the dictionary gained a row while its cached query key is still the same.
    reLoadDic(true);
    setListText(name);
    signalChange(false);
}

// ---- TCompDicmulti

namespace {

// The name cell: a drop-down of the dictionary's names that posts at once.
// A closed list's cell takes only the list's names.
class DicCellDelegate : public QStyledItemDelegate
{
public:
    // Holds pointers to the owner's items and editability, so each editor is built from the list
    // and editability current at the moment it opens.
    DicCellDelegate(TCompDicmulti *owner, const QStringList *items, const bool *editable)
        : QStyledItemDelegate(owner), m_owner(owner), m_items(items), m_editable(editable)
    {
    }
    QWidget *createEditor(QWidget *parent, const QStyleOptionViewItem &, const QModelIndex &) const override
    {
        auto *combo = new QComboBox(parent);
        combo->addItems(*m_items);
        configureCombo(combo, *m_editable);
        // Picking an item stores the cell at once, without waiting for the editor to close.
        connect(combo, &QComboBox::activated, this, [this, combo] {
            auto *self = const_cast<DicCellDelegate *>(this);
            emit self->commitData(combo);
        });
        connect(combo->lineEdit(), &QLineEdit::textEdited, m_owner, &TBaseComponent::signalTyping);
        return combo;
    }
    // Index -1 and the cell's text, so a stored name the list lacks still shows as it is.
    void setEditorData(QWidget *editor, const QModelIndex &index) const override
    {
        auto *combo = static_cast<QComboBox *>(editor);
        combo->setCurrentIndex(-1);
        combo->setEditText(index.data(Qt::EditRole).toString());
    }
    void setModelData(QWidget *editor, QAbstractItemModel *model, const QModelIndex &index) const override
    {
        QString text = static_cast<QComboBox *>(editor)->currentText();
        // acceptsName may respell the text to the item's own spelling before it is stored.
        if (!m_owner->acceptsName(text)) {
            // A name the closed list does not have is not stored.
            prompts().beep();
            return;
        }
        model->setData(index, text, Qt::EditRole);
    }

private:
    TCompDicmulti *m_owner;
    const QStringList *m_items;
    const bool *m_editable;
};

} // namespace

TCompDicmulti::TCompDicmulti(QWidget *parent) : TBaseComponent(parent)
{
    resize(394, 237);
    cxGrid1 = new QTableWidget(0, 1, xPanel);
    captionInput(cxGrid1);
    cxGrid1->horizontalHeader()->setVisible(false);
    cxGrid1->horizontalHeader()->setStretchLastSection(true);
    cxGrid1->verticalHeader()->setVisible(true);
    cxGrid1->verticalHeader()->setDefaultSectionSize(20);
    // The delegate gets addresses of members that live as long as this grid.
    cxGrid1->setItemDelegate(new DicCellDelegate(this, &m_items, &m_editable));
    // The arrows move between the rows; Tab goes on to the next field instead of
    // going round the rows for ever.
    cxGrid1->setTabKeyNavigation(false);
    // Not on a change of the current cell: loading a record sets it, and an
    // editor opened then would take the keyboard from wherever the user is.
    cxGrid1->setEditTriggers(QAbstractItemView::DoubleClicked | QAbstractItemView::SelectedClicked |
                             QAbstractItemView::EditKeyPressed | QAbstractItemView::AnyKeyPressed);
    insertButton = new QToolButton(xPanel);
    insertButton->setText(QStringLiteral("+"));
    insertButton->setToolTip(QStringLiteral("Inserir"));
    deleteButton = new QToolButton(xPanel);
    deleteButton->setText(QStringLiteral("−"));
    deleteButton->setToolTip(QStringLiteral("Apagar"));
    postButton = new QToolButton(xPanel);
    postButton->setText(QStringLiteral("✓"));
    postButton->setToolTip(QStringLiteral("Gravar a linha"));
    cancelButton = new QToolButton(xPanel);
    cancelButton->setText(QStringLiteral("✗"));
    cancelButton->setToolTip(QStringLiteral("Cancelar a linha"));
    auto *buttons = new QVBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(1);
    for (QToolButton *b : {insertButton, deleteButton, postButton, cancelButton}) {
        // The navigator leaves the keyboard in the grid.
        b->setFocusPolicy(Qt::NoFocus);
        buttons->addWidget(b);
    }
    buttons->addStretch();
    auto *row = rowLayout(xPanel);
    row->addWidget(cxGrid1, 1);
    row->addLayout(buttons);

    // Fires for cell edits; the loading and inserting code blocks signals so that only user
    // changes report.
    connect(cxGrid1, &QTableWidget::itemChanged, this, [this] { runHandler([this] { signalChange(false); }); });
    connect(insertButton, &QToolButton::clicked, this, [this] { runHandler([this] { insertRow(); }); });
    connect(deleteButton, &QToolButton::clicked, this, [this] { runHandler([this] { deleteRow(); }); });
    connect(postButton, &QToolButton::clicked, this, [this] { runHandler([this] { postRow(); }); });
    connect(cancelButton, &QToolButton::clicked, this, [this] { runHandler([this] { cancelRow(); }); });
}

// Direct children only, so widgets nested inside an editor are not taken for editors.
QComboBox *TCompDicmulti::openCellEditor() const
{
    // The grid's cell editors live on its viewport; a closed one is hidden until it goes.
    for (QComboBox *combo : cxGrid1->viewport()->findChildren<QComboBox *>(Qt::FindDirectChildrenOnly))
        if (!combo->isHidden())
            return combo;
    return nullptr;
}

bool TCompDicmulti::acceptsName(QString &text) const
{
    return acceptListText(m_items, m_editable, text);
}

// The QScopedValueRollback clears m_committing on every exit, including an exception. A refused
// name returns false with the editor still open. Focus is checked before closing, because closing
// the editor moves it.
bool TCompDicmulti::commitEdit()
{
    QComboBox *editor = openCellEditor();
    // Storing the cell stores the record, which asks for the names again.
    if (!editor || m_committing)
        return true;
    const QScopedValueRollback<bool> committing(m_committing, true);
    QString text = editor->currentText();
    if (!acceptsName(text))
        return false;
    QWidget *focus = QApplication::focusWidget();
    const bool hadFocus = focus && (focus == editor || editor->isAncestorOf(focus));
    QAbstractItemDelegate *delegate = cxGrid1->itemDelegate();
    emit delegate->commitData(editor);
    emit delegate->closeEditor(editor, QAbstractItemDelegate::NoHint);
    // The keyboard stays in the grid, on the cell just stored.
    if (hadFocus)
        cxGrid1->setFocus(Qt::OtherFocusReason);
    return true;
}

QString TCompDicmulti::pendingText() const
{
    const QComboBox *editor = openCellEditor();
    return editor ? editor->currentText() : QString();
}

QWidget *TCompDicmulti::pendingControl() const
{
    return openCellEditor();
}

// A refused name stops the action with the exception, leaving the cell open.
void TCompDicmulti::postRow()
{
    if (!commitEdit())
        throw Exception(refusedTextMessage());
}

// RevertModelCache closes the editor without storing its text.
void TCompDicmulti::cancelRow()
{
    if (QComboBox *editor = openCellEditor())
        emit cxGrid1->itemDelegate()->closeEditor(editor, QAbstractItemDelegate::RevertModelCache);
    // A row inserted and never given a name goes with the cancel.
    const int row = cxGrid1->currentRow();
    const QTableWidgetItem *item = row < 0 ? nullptr : cxGrid1->item(row, 0);
    // A row holding only spaces counts as unnamed and is removed too.
    if (row >= 0 && (!item || item->text().trimmed().isEmpty())) {
        cxGrid1->removeRow(row);
        signalChange(false);
    }
}

// Rows " Ana", "Ana" and "" give ["Ana"]; the repeat test is case-sensitive, so "ana" would be
// kept as well.
QStringList TCompDicmulti::valueList()
{
    commitEdit();
    QStringList values;
    for (int r = 0; r < cxGrid1->rowCount(); ++r) {
        const QTableWidgetItem *item = cxGrid1->item(r, 0);
        const QString name = item ? item->text().trimmed() : QString();
        if (!name.isEmpty() && !values.contains(name))
            values << name;
    }
    return values;
}

void TCompDicmulti::setEF(TEField *field)
{
    TBaseComponent::setEF(field);
    if (!field)
        return;
    // Read by the delegate through its pointer when the next cell editor opens.
    m_editable = field->is_dic_editable;
    reLoadDic(false);
}

void TCompDicmulti::insertRow()
{
    // After the current row, or at the end when there is none.
    const int row = cxGrid1->currentRow() < 0 ? cxGrid1->rowCount() : cxGrid1->currentRow() + 1;
    {
        // The empty item's insertion must not report a change; signalChange below reports it once.
        const QSignalBlocker block(cxGrid1);
        cxGrid1->insertRow(row);
        cxGrid1->setItem(row, 0, new QTableWidgetItem);
    }
    cxGrid1->setCurrentCell(row, 0);
    signalChange(true);
    // editItem is skipped while the grid is hidden, so a hidden grid opens no editor.
    if (cxGrid1->isVisible())
        cxGrid1->editItem(cxGrid1->item(row, 0));
}

void TCompDicmulti::deleteRow()
{
    const int row = cxGrid1->currentRow();
    if (row < 0)
        return;
    cxGrid1->removeRow(row);
    signalChange(false);
}

void TCompDicmulti::putToXRec()
{
    TBaseComponent::putToXRec();
    // When the stored value is kept, the array is left as it is.
    if (keepsStoredValue())
        return;
    Json *arr = ensureContainer(true, true);
    if (!arr)
        return;
    *arr = Json::array();
    for (const QString &v : valueList()) {
        LogCat(QStringLiteral("workflow"), QStringLiteral("  put to %1, add(%2)").arg(myFieldName(), v));
        arr->push_back(ss(v));
    }
}

void TCompDicmulti::readFromXRec()
{
    TBaseComponent::readFromXRec();
    // Blocked so rebuilding the rows raises no itemChanged and no change signal.
    const QSignalBlocker block(cxGrid1);
    cxGrid1->setUpdatesEnabled(false);
    cxGrid1->setRowCount(0);
    const Json *arr = ensureContainer(true, false);
    if (acceptStored(arr != nullptr, "an ARRAY") && arr) {
        for (const Json &e : *arr) {
            const int row = cxGrid1->rowCount();
            cxGrid1->insertRow(row);
            // A non-string element shows its JSON text; the next putToXRec stores that text as a
            // string.
            cxGrid1->setItem(row, 0, new QTableWidgetItem(e.is_string() ? qs(e.get<std::string>()) : qs(e.dump())));
        }
    }
    cxGrid1->setUpdatesEnabled(true);
    // Making a cell current opens no editor, since CurrentChanged is not among the edit triggers.
    if (cxGrid1->rowCount() > 0)
        cxGrid1->setCurrentCell(0, 0);
}

void TCompDicmulti::autoFillDics()
{
    TBaseComponent::autoFillDics();
    if (!EF() || !XRec())
        return;
    TFDic *d = findDic(false);
    if (!d)
        return;
    logWorkflow(QStringLiteral(") Loading dic: ") + EF()->dic);
    // Each stored name goes in with no parent name.
    for (const QString &v : valueList())
        d->addNewValue(v, QString());
}

void TCompDicmulti::reLoadDic(bool forceLoad)
{
    TFDic *d = findDic(false);
    if (!d)
        return;
    logWorkflow(QStringLiteral(") Loading dic: ") + EF()->dic);
    if (forceLoad)
        d->lastSimpleList = kForceLoad;
    // Unlike TCompDic, no condition is used. An editor already open keeps the items it was built
    // with.
    m_items = simpleListNames(d->getSimpleList(QStringLiteral("[name]"), QString(), false));
}

void TCompDicmulti::setTabStopFrom(int &tabCounter)
{
    TBaseComponent::setTabStopFrom(tabCounter);
    addTabStop(tabCounter, cxGrid1);
}

} // namespace zorv
