/*
 * Holds one group box and its fields. addField collects the fields. initGUI builds the box,
 * creates each field's component inside it, and sorts the fields by Sorter into fieldSorted and
 * the layout's items. prepareLayout shows the box when at least one field is shown. applyPos
 * places the box and then its fields in sorted order.
 */
#include "form/te_group.h"

#include "form/te_field.h"

#include <QGroupBox>
#include <algorithm>

namespace zorv {

TEGroup::TEGroup(qint64 anId) : id(anId) {}

QGroupBox *TEGroup::GB() const
{
    return m_gb.data();
}

TEGroup::~TEGroup()
{
    // Null if the stage already deleted the box along with its children, in which case nothing is
    // deleted here.
    delete m_gb.data();
}

void TEGroup::setToRender(bool value)
{
    toRender = value;
    if (m_gb)
        m_gb->setVisible(value);
}

void TEGroup::addField(TEField *field)
{
    // A second field with the same name replaces the hash entry, while m_added keeps both.
    fieldCol.insert(field->fieldName(), field);
    m_added.push_back(field);
}

void TEGroup::initGUI(QWidget *stage)
{
    m_gb = new QGroupBox(Caption, stage);
    m_gb->setFocusPolicy(Qt::NoFocus);
    // On a dark stage (the editor's) the title is light, so that it can be
    // read; style sheet colours are not passed on to the fields inside.
    if (stage && stage->palette().color(QPalette::Window).lightness() < 128)
        m_gb->setStyleSheet(QStringLiteral("QGroupBox { color: rgb(235,235,235); font-weight: bold; }"));
    fieldSorted.clear();
    for (TEField *f : m_added) {
        f->initGUI(m_gb);
        fieldSorted.push_back(f);
    }
    // std::sort is not stable, so fields with equal Sorter values may come out in any order.
    std::sort(fieldSorted.begin(), fieldSorted.end(),
              [](const TEField *a, const TEField *b) { return a->Sorter < b->Sorter; });
    items.assign(fieldSorted.begin(), fieldSorted.end());
}

void TEGroup::prepareLayout()
{
    bool any = false;
    // Call after every field's prepareLayout, since this reads their toRender.
    for (const TEField *f : m_added)
        any = any || f->toRender;
    setToRender(any);
}

void TEGroup::calcControlsPosition()
{
    TFormLayout::calcControlsPosition(*this);
}

void TEGroup::applyPos(int &tabCounter)
{
    if (m_gb)
        m_gb->setGeometry(posLeft, posTop, posWidth, posHeight);
    for (TEField *f : fieldSorted)
        f->applyPos(tabCounter);
}

} // namespace zorv
