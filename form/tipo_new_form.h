#pragma once

#include <QDialog>

class QLabel;
class QLineEdit;
class QListWidget;
class QPushButton;

namespace zorv {

class TDataStore;

// "Novo Tipo de Bem": adds an asset type, with its form type, to the task's
// type dictionary. The new entry is local (no server id) until the server
// learns it.
class TTipoNewForm : public QDialog
{
    Q_OBJECT
public:
    explicit TTipoNewForm(QWidget *parent = nullptr);
    const char *className() const { return "TTipoNewForm"; }

    TDataStore *ds = nullptr; // the task database
    // The name of the type just created; empty when none was.
    QString resultText;

    QLineEdit *xText;
    QLabel *noteLabel;
    QListWidget *LV;
    QPushButton *okButton;
    QPushButton *cancelButton;

    // The selected form type's id, 0 when none is selected.
    qint64 TipoFicha_id() const;
    // Lists the form types (done when the dialog is shown).
    void loadTiposFicha();
    // "OK": checks the name and form type, asks, creates the type and closes.
    void confirm();

protected:
    void showEvent(QShowEvent *event) override;

private:
    bool m_loaded = false;
};

// Shows the dialog modally on the task database; the new type's name or empty.
QString askNewTipo(TDataStore *ds, QWidget *parent = nullptr);

} // namespace zorv
