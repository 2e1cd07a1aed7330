#pragma once

#include "form/form_layout.h"

#include <QHash>
#include <QPointer>
#include <QString>
#include <vector>

class QGroupBox;
class QWidget;

namespace zorv {

class TEField;

// One group box of the form with its fields in one or more columns.
class TEGroup : public LayoutGroup
{
public:
    explicit TEGroup(qint64 id);
    ~TEGroup();
    TEGroup(const TEGroup &) = delete;
    TEGroup &operator=(const TEGroup &) = delete;

    const char *className() const { return "TEGroup"; }

    qint64 id;
    QString Caption;
    int sorter = 0;
    int _tabOrder = 0;
    QHash<QString, TEField *> fieldCol; // not owned
    std::vector<TEField *> fieldSorted;

    QGroupBox *GB() const;
    // Stored as 1 when 0 or less.
    void setUiColumns(int value) { uiColumns = value < 1 ? 1 : value; }
    void setToRender(bool value);

    // Fields are added in the order they were created.
    void addField(TEField *field);
    void initGUI(QWidget *stage);
    void prepareLayout();
    void calcControlsPosition();
    void applyPos(int &tabCounter);

private:
    std::vector<TEField *> m_added;
    QPointer<QGroupBox> m_gb;
};

} // namespace zorv
