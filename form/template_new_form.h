#pragma once

#include <QDialog>

class QLineEdit;
class QListWidget;
class QPushButton;
class QRadioButton;

namespace zorv {

class TDataStore;

// Names the template made from the open record: a new one, or an existing
// one that it replaces.
class TTemplateNewForm : public QDialog
{
    Q_OBJECT
public:
    explicit TTemplateNewForm(QWidget *parent = nullptr);
    const char *className() const { return "TTemplateNewForm"; }

    TDataStore *tdb = nullptr;   // the task database (kept for the caller)
    TDataStore *entDB = nullptr; // the entity database that holds the templates
    // The chosen name; empty when nothing is to be created.
    QString xname;

    QRadioButton *xReplace;
    QListWidget *templateList;
    QRadioButton *xNew;
    QLineEdit *xText;
    QPushButton *createButton;
    QPushButton *cancelButton;

    // Lists the existing templates by name (done when the dialog is shown).
    void loadTemplates();
    // The name "Criar" would take: the typed one or the selected template's.
    QString chosenName() const;
    // "Criar": raises without a name, else keeps it and closes.
    void create();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void optionClicked();
    bool m_loaded = false;
};

// Shows the dialog modally; the chosen name, or empty when cancelled.
QString askTemplateName(TDataStore *tdb, TDataStore *entDB, QWidget *parent = nullptr);

} // namespace zorv
