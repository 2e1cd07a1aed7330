#pragma once

#include <QString>

class QTabWidget;
class QWidget;

namespace zorv {

class TDataStore;
class TDicMan;

// What the record editor needs of the open task that hosts it: its database,
// dictionaries and folder, the tab the editor lives in, and the record list
// it refreshes and walks.
class TEditorHost
{
public:
    virtual ~TEditorHost() = default;

    virtual TDataStore &taskDB() = 0;
    virtual TDicMan *taskDics() = 0;
    // The task's folder; record pictures go below it.
    virtual QString taskFolder() const = 0;
    virtual bool isAuditTask() const = 0;
    virtual bool canCreateRecords() const = 0;
    // The tab widget and the "Edição" tab that hold the editor.
    virtual QTabWidget *editorTabs() = 0;
    virtual QWidget *editorTab() = 0;

    // Opens the next (1) or previous (-1) record of the list.
    virtual void nextPrev(int direction) = 0;
    // Refreshes one record's row of the list after a save.
    virtual void loadSingle(const QString &id) = 0;
    // Refreshes the whole list after a delete.
    virtual void doSearchBens() = 0;
    // Reloads the template list after a template was stored.
    virtual void loadTemplates() = 0;
};

} // namespace zorv
