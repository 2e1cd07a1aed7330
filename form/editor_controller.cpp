/*
 * Creates one TEGroup per GrupoCampos row and one TEField per CustomField row, links each field to
 * its group through GrupoCampos_id, and builds their widgets on the stage. Setting a form type
 * reruns prepareLayout and doLayout, which position groups and fields through TFormLayout, chain
 * the tab order and resize the stage. A record comes in through setXRec, which reads every
 * component inside a loading scope and then resolves the type, and goes out through putAllToXRec
 * or takeXRec. Fields' XRec pointers follow the controller's record, except while copyFields
 * briefly points them at a destination. Field change notices mark the form changed and are passed
 * on to every other field.
 */
#include "form/editor_controller.h"

#include "core/app_common.h"
#include "dictionaries/dic_man.h"
#include "form/base_component.h"
#include "form/te_field.h"
#include "form/te_group.h"
#include "foundation/exception.h"
#include "foundation/log.h"
#include "foundation/mem_table.h"
#include "foundation/zorv_util.h"
#include "store/x_rec.h"

#include <QWidget>
#include <algorithm>

namespace zorv {

namespace {

const QString kLayout = QStringLiteral("layout");
const QString kWorkflow = QStringLiteral("workflow");
const QString kTipoField = QStringLiteral("Tipo_id");

// Repaints a stage once after a batch of changes, also when the batch fails.
// A stage whose updates are already off (an outer batch, or a parent that is
// switching pages) is left alone: forcing them off there would keep the stage
// blank after the parent turns its updates back on.
class StageUpdates
{
public:
    // m_was records whether updates were on at entry; only in that case are they turned off here
    // and turned back on by the destructor.
    explicit StageUpdates(QWidget *stage) : m_stage(stage), m_was(stage && stage->updatesEnabled())
    {
        if (m_was)
            m_stage->setUpdatesEnabled(false);
    }
    ~StageUpdates()
    {
        if (m_stage && m_was)
            m_stage->setUpdatesEnabled(true);
    }
    StageUpdates(const StageUpdates &) = delete;
    StageUpdates &operator=(const StageUpdates &) = delete;

private:
    QWidget *m_stage;
    bool m_was;
};

// Loading goes back to false however the load ends.
class LoadingScope
{
public:
    // The destructor also runs when an exception leaves the scope, so Loading never stays true.
    explicit LoadingScope(TEditorController &c) : m_c(c) { m_c.setLoading(true); }
    ~LoadingScope() { m_c.setLoading(false); }
    LoadingScope(const LoadingScope &) = delete;
    LoadingScope &operator=(const LoadingScope &) = delete;

private:
    TEditorController &m_c;
};

// The pointer to member selects which session table to use; the call throws when there is no
// application instance or that table is not loaded.
MemTable &sessionTable(std::unique_ptr<MemTable> TAppCommon::*table)
{
    TAppCommon *app = TAppCommon::instance();
    if (!app || !(app->*table))
        throw Exception(QStringLiteral("The form needs a started session"));
    return *(app->*table);
}

} // namespace

TEditorController::TEditorController(QWidget *stage, TDicMan *aDicMan, TDataStore *dataStore, MemTable &grupoCampos,
                                     MemTable &customField)
    : dicMan(aDicMan), theDS(dataStore), m_stage(stage)
{
    // Runs inside the constructor, so a duplicate or an unknown group throws out of construction,
    // and the groups and fields already built are freed by their owning vectors.
    createGroupsAndFields(grupoCampos, customField);
}

TEditorController::TEditorController(QWidget *stage, TDicMan *aDicMan, TDataStore *dataStore)
    : TEditorController(stage, aDicMan, dataStore, sessionTable(&TAppCommon::GrupoCampos),
                        sessionTable(&TAppCommon::CustomField))
{
}

TEditorController::~TEditorController()
{
    // The record is freed first and every field's pointer is cleared, so no component is left
    // referring to a freed record.
    m_xrec.reset();
    for (auto &f : m_fields)
        f->XRec = nullptr;
    // Containers of raw pointers are emptied before the vectors that own the objects; fields and
    // their components go before groups and their boxes.
    groupSorted.clear();
    fieldCol.clear();
    m_fields.clear(); // with their components
    groupCol.clear();
    m_groups.clear(); // with their boxes
}

void TEditorController::createGroupsAndFields(MemTable &grupoCampos, MemTable &customField)
{
    for (grupoCampos.first(); !grupoCampos.eof(); grupoCampos.next()) {
        const qint64 id = grupoCampos.fieldByName(QStringLiteral("id")).asLargeInt();
        // A repeated group id throws on its second row.
        if (groupCol.contains(id))
            throw Exception(QStringLiteral("Duplicates not allowed"));
        auto g = std::make_unique<TEGroup>(id);
        g->Caption = grupoCampos.fieldByName(QStringLiteral("name")).asString();
        g->setUiColumns(grupoCampos.fieldByName(QStringLiteral("uiColumns")).asInteger());
        g->uiWidth = grupoCampos.fieldByName(QStringLiteral("uiWidth")).asInteger();
        g->sorter = grupoCampos.fieldByName(QStringLiteral("sorter")).asInteger();
        groupCol.insert(id, g.get());
        groupSorted.push_back(g.get());
        m_groups.push_back(std::move(g));
    }
    LogObj(this, QStringLiteral("All groups created."));
    // std::sort is not stable, so groups with equal sorter values end up in an unspecified order;
    // _tabOrder is then numbered from 1 in that sorted order.
    std::sort(groupSorted.begin(), groupSorted.end(),
              [](const TEGroup *a, const TEGroup *b) { return a->sorter < b->sorter; });
    int order = 0;
    for (TEGroup *g : groupSorted)
        g->_tabOrder = ++order;

    for (customField.first(); !customField.eof(); customField.next()) {
        const QString name = customField.fieldByName(QStringLiteral("fieldName")).asString();
        auto f = std::make_unique<TEField>(this, name, customField);
        f->DicMan = dicMan;
        // The duplicate check runs after the field is built, so a duplicate is constructed and
        // then freed when the exception unwinds.
        if (fieldCol.contains(name))
            throw Exception(QStringLiteral("Duplicates not allowed"));
        TEGroup *group = nullptr;
        // An id of 0 means the field has no group; any other id that is not in groupCol throws.
        if (f->GrupoCampos_id != 0) {
            group = groupCol.value(f->GrupoCampos_id);
            if (!group)
                throw Exception(QStringLiteral("Item not found"));
        }
        fieldCol.insert(name, f.get());
        if (group)
            group->addField(f.get());
        m_fields.push_back(std::move(f));
    }
    LogObj(this, QStringLiteral("All fields created."));

    // Widgets are built only after every field has joined its group; groups build theirs in sorted
    // order on the stage.
    for (TEGroup *g : groupSorted)
        g->initGUI(m_stage);
    for (auto &f : m_fields)
        if (f->GrupoCampos_id == 0)
            f->initGUI(nullptr);
}

void TEditorController::setTipoFicha_id(qint64 value)
{
    LogCat(kLayout, QStringLiteral("TipoFicha_id := %1 (was %2)").arg(value).arg(m_tipoFicha));
    // The early return compares the raw value, so passing 0 while the type is already 1 still runs
    // the layout; any value below 1 is stored as 1.
    if (value == m_tipoFicha)
        return;
    m_tipoFicha = value < 1 ? 1 : value;
    prepareLayout();
    doLayout();
}

void TEditorController::prepareLayout()
{
    const StageUpdates updates(m_stage);
    for (auto &f : m_fields)
        f->prepareLayout();
    for (TEGroup *g : groupSorted)
        g->prepareLayout();
}

void TEditorController::doLayout()
{
    const StageUpdates updates(m_stage);
    doLayoutInner();
}

void TEditorController::doLayoutInner()
{
    // The stage is held by a QPointer, so once it has been destroyed the layout runs with width 0
    // and the stage is not resized.
    const int width = m_stage ? m_stage->width() : 0;
    std::vector<LayoutGroup *> groups(groupSorted.begin(), groupSorted.end());
    const int height = TFormLayout::layoutGroups(width, groups);
    // A single counter runs through every group in sorted order, and each applyPos advances it.
    int tabCounter = 0;
    for (TEGroup *g : groupSorted)
        g->applyPos(tabCounter);
    applyTabOrder();
    m_stageHeight = height;
    // The stage is resized and onScrollRange is called only when the height changes; the reported
    // range is that height plus groupMargin.
    if (m_stage && height != m_stage->height()) {
        m_stage->resize(m_stage->width(), height);
        m_stage->setMinimumHeight(height);
        m_scrollRange = height + TFormLayout::groupMargin;
        LogCat(kLayout, QStringLiteral("Adjusting actual height to %1").arg(height));
        if (onScrollRange)
            onScrollRange(m_scrollRange);
    }
}

void TEditorController::applyTabOrder()
{
    const std::vector<std::pair<int, QWidget *>> stops = tabStops();
    // Each stop is chained to the next one; with fewer than two stops no order is set.
    for (size_t i = 1; i < stops.size(); ++i)
        QWidget::setTabOrder(stops[i - 1].second, stops[i].second);
}

QWidget *TEditorController::firstTabStop() const
{
    const auto stops = tabStops();
    return stops.empty() ? nullptr : stops.front().second;
}

std::vector<std::pair<int, QWidget *>> TEditorController::tabStops() const
{
    std::vector<std::pair<int, QWidget *>> stops;
    for (TEGroup *g : groupSorted) {
        // Hidden groups and hidden fields add no stops.
        if (!g->toRender)
            continue;
        for (TEField *f : g->fieldSorted)
            if (f->toRender && f->ctl())
                for (const auto &stop : f->ctl()->tabStops())
                    stops.push_back(stop);
    }
    // The stable sort keeps group and field order among stops that share a tab number.
    std::stable_sort(stops.begin(), stops.end(), [](const auto &a, const auto &b) { return a.first < b.first; });
    return stops;
}

void TEditorController::setXRec(std::unique_ptr<TXRec> rec)
{
    // Loading stays on while the components are read and the type is resolved; setChanged(false)
    // at the end means the form starts unchanged whatever notices the load raised.
    LoadingScope loading(*this);
    // The fields' pointers are cleared before the move assignment frees the previous record.
    for (auto &f : m_fields)
        f->XRec = nullptr;
    m_xrec = std::move(rec);
    for (auto &f : m_fields)
        f->XRec = m_xrec.get();
    // With a null record no component is read and the form type is left as it was.
    if (m_xrec) {
        loadComponents();
        tipoChanged();
    }
    setChanged(false);
}

std::unique_ptr<TXRec> TEditorController::takeXRec()
{
    // After this call no field refers to the record the caller now owns; the components keep
    // showing their values.
    for (auto &f : m_fields)
        f->XRec = nullptr;
    return std::move(m_xrec);
}

void TEditorController::loadComponents()
{
    // Every component reads its value before any dictionary reload runs.
    for (auto &f : m_fields)
        if (f->ctl())
            f->ctl()->readFromXRec();
    for (auto &f : m_fields)
        if (f->ctl())
            f->ctl()->reLoadDic(false);
}

void TEditorController::readAllFromXRec()
{
    if (!m_xrec)
        return;
    LoadingScope loading(*this);
    loadComponents();
}

void TEditorController::putAllToXRec()
{
    if (!m_xrec)
        return;
    for (auto &f : m_fields)
        if (f->ctl())
            f->ctl()->putToXRec();
}

TBaseComponent *TEditorController::commitEdits()
{
    // Every component still gets its commit after a refusal; only the first refusing component is
    // returned.
    TBaseComponent *refused = nullptr;
    if (!m_xrec)
        return refused;
    for (auto &f : m_fields)
        if (f->ctl() && !f->ctl()->commitEdit() && !refused)
            refused = f->ctl();
    return refused;
}

void TEditorController::setLoading(bool value)
{
    m_loading = value;
    for (auto &f : m_fields)
        f->Loading = value;
    LogCat(kWorkflow, QStringLiteral("%1: Loading=%2").arg(QLatin1String(className())).arg(value ? 1 : 0));
}

void TEditorController::setChanged(bool value)
{
    if (value == m_changed)
        return;
    LogCat(kWorkflow, QStringLiteral("%1: Changed=%2").arg(QLatin1String(className())).arg(value ? 1 : 0));
    m_changed = value;
    if (onChangedChanged)
        onChangedChanged();
}

void TEditorController::fieldHasChanged(const QString &fieldname)
{
    LogCat(kWorkflow, QStringLiteral("%1.fieldHasChanged(%2)").arg(QLatin1String(className()), fieldname));
    setChanged(true);
    // A Tipo_id change resolves the form type again before the notices go out; the field that
    // changed is not notified about itself.
    if (fieldname == kTipoField)
        tipoChanged();
    for (auto &f : m_fields)
        if (f->fieldName() != fieldname)
            f->onFieldChanged(fieldname);
}

void TEditorController::tipoChanged()
{
    // With no record, no type text or no dictionary manager, the form type falls back to 1.
    if (!m_xrec) {
        setTipoFicha_id(1);
        return;
    }
    QString tipo;
    if (m_xrec->json.is_object()) {
        auto it = m_xrec->json.find(ss(kTipoField));
        if (it != m_xrec->json.end() && it->is_string())
            tipo = qs(it->get<std::string>());
    }
    if (tipo.isEmpty() || !dicMan) {
        setTipoFicha_id(1);
        return;
    }
    TFDic *tipos = dicMan->find(QStringLiteral("tipo"));
    // A missing "tipo" dictionary throws rather than falling back to type 1.
    if (!tipos)
        throw Exception(QStringLiteral("Item not found"));
    // Looks up TipoFicha_id in the row whose nameUniq equals the duplicate-check name of the type;
    // an empty or non-numeric answer parses to 0, which setTipoFicha_id turns into 1.
    const QString answer = tipos->getSimpleList(QStringLiteral("[TipoFicha_id]"), QStringLiteral("nameUniq=?"), true,
                                                {QVariant(zorvUtil::getDupCheckName(tipo))});
    setTipoFicha_id(answer.trimmed().toLongLong());
}

void TEditorController::copyFields(TXRec &dest, const std::function<bool(TEField &)> &which, int *count)
{
    for (auto &f : m_fields) {
        if (!f->toRender || !f->ctl() || !which(*f))
            continue;
        // Counts every field that is about to be written, whether or not its write then succeeds.
        if (count)
            ++*count;
        // The field is pointed at the destination only for its own write and is restored even when
        // putToXRec throws.
        TXRec *previous = f->XRec;
        f->XRec = &dest;
        try {
            f->ctl()->putToXRec();
        } catch (...) {
            f->XRec = previous;
            throw;
        }
        f->XRec = previous;
    }
}

void TEditorController::copyCopiable(TXRec &dest)
{
    copyFields(
        dest, [](TEField &f) { return f.is_copiable; }, nullptr);
}

void TEditorController::copySelected(TXRec &dest)
{
    int count = 0;
    copyFields(
        dest, [](TEField &f) { return f.ctl()->selected(); }, &count);
    // Throws only after the pass, when no shown field was selected; in that case nothing has been
    // written to dest.
    if (count == 0)
        throw Exception(QStringLiteral("Tem de seleccionar os campos que deseja incluir no \"Template\" antes de "
                                       "criar um novo \"Template\".\nPara seleccionar um campo clique no nome do "
                                       "campo. Alguns campos não podem ser incluídos nos Templates."));
}

void TEditorController::autoCreateDicValues()
{
    for (auto &f : m_fields)
        if (f->toRender && f->ctl() && !f->dic.isEmpty() && f->is_dic_editable)
            f->ctl()->autoFillDics();
}

TEField &TEditorController::getField(const QString &fn) const
{
    // An unknown name throws instead of returning a null reference.
    TEField *f = fieldCol.value(fn);
    if (!f)
        throw Exception(QStringLiteral("Item not found"));
    return *f;
}

} // namespace zorv
