#pragma once

#include <QDialog>

class QPushButton;
class QRadioButton;

namespace zorv {

class TNumberEdit;
class TXRec;

// "Alterar Etiqueta": in an audit, whether the audited asset keeps its label,
// loses it or gets a new one. Writes the record's audit label fields on OK;
// the editor stores them with the next save.
class TAuditEtiqForm : public QDialog
{
    Q_OBJECT
public:
    explicit TAuditEtiqForm(QWidget *parent = nullptr);
    const char *className() const { return "TAuditEtiqForm"; }

    // The record (not owned); set before showing.
    TXRec *XRec = nullptr;
    // Whether OK was pressed, so the record's audit label fields may have changed.
    bool isChanged = false;

    QRadioButton *xNothing;
    QRadioButton *xRemove;
    QRadioButton *xNew;
    TNumberEdit *newEdit;
    QPushButton *okButton;
    QPushButton *cancelButton;

    // Shows the record's current choice (done when the dialog is shown).
    void loadFromRecord();
    // "OK": writes the choice into the record and closes; raises for a new
    // label that is not above 0 (the dialog stays open).
    void confirm();

protected:
    void showEvent(QShowEvent *event) override;

private:
    void optionClicked();
    bool m_loaded = false;
};

} // namespace zorv
