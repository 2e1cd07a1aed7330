/*
 * Builds the modal dialog that sets the audit label choice for an asset. It moves that choice
 * between the record and three radio buttons. loadFromRecord reads the record once, on the first
 * show. Clicking a radio button only enables or disables the number box. OK calls confirm, which
 * writes the choice back and then accepts. If confirm raises because a new label number is not
 * above 0, accept is never reached and the dialog stays open.
 */
#include "editor/audit_etiq_form.h"

#include "form/comp_number.h"
#include "form/dialog_tools.h"
#include "foundation/exception.h"
#include "store/x_rec.h"
#include "ui/handler_guard.h"

#include <QHBoxLayout>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace zorv {

TAuditEtiqForm::TAuditEtiqForm(QWidget *parent)
    : QDialog(parent, kEditorDialogFlags),
      xNothing(new QRadioButton(QStringLiteral("Não alterar a etiqueta atual"), this)),
      xRemove(new QRadioButton(QStringLiteral("Remover a etiqueta do bem"), this)),
      xNew(new QRadioButton(QStringLiteral("Atribuir nova etiqueta"), this)), newEdit(new TNumberEdit(this)),
      okButton(new QPushButton(QStringLiteral("OK"), this)),
      cancelButton(new QPushButton(QStringLiteral("Cancelar"), this))
{
    setObjectName(QStringLiteral("TAuditEtiqForm"));
    setWindowTitle(QStringLiteral("Alterar Etiqueta"));
    setModal(true);
    styleLabelNumberBox(newEdit, Qt::AlignHCenter);
    newEdit->setEnabled(false);
    xNothing->setChecked(true);
    okButton->setDefault(true);
    cancelButton->setAutoDefault(false);

    auto *numberRow = new QHBoxLayout;
    numberRow->setContentsMargins(22, 0, 0, 0);
    numberRow->addWidget(newEdit);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(xNothing);
    layout->addWidget(xRemove);
    layout->addWidget(xNew);
    layout->addLayout(numberRow);
    layout->addStretch(1);
    layout->addLayout(buttons);
    resize(309, 202);

    for (QRadioButton *option : {xNothing, xRemove, xNew})
        connectHandler(option, &QRadioButton::clicked, this, &TAuditEtiqForm::optionClicked);
    connectHandler(okButton, &QPushButton::clicked, this, &TAuditEtiqForm::confirm);
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
}

void TAuditEtiqForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // m_loaded stops a later show from reloading the record over the choice the user has already
    // made.
    if (m_loaded)
        return;
    centreOnScreen(this);
    runHandler([this] { loadFromRecord(); });
}

void TAuditEtiqForm::loadFromRecord()
{
    m_loaded = true;
    if (!XRec)
        throw Exception(QStringLiteral("TAuditEtiqForm has no record"));
    // Only an asset that carries one label can lose it.
    xRemove->setEnabled(XRec->tipoEtiq() == QLatin1String("single_com"));
    // Starts from "no change", so an audit label value other than "com" or "sem" shows the first
    // option.
    xNothing->setChecked(true);
    if (XRec->auditTipoEtiq() == QLatin1String("com")) {
        xNew->setChecked(true);
        newEdit->setValue(static_cast<double>(XRec->newEtiq()));
    } else if (XRec->auditTipoEtiq() == QLatin1String("sem")) {
        xRemove->setChecked(true);
    }
    // setChecked does not emit clicked, so the number box's enabled state is brought in line with
    // the chosen option here.
    optionClicked();
}

void TAuditEtiqForm::optionClicked()
{
    newEdit->setEnabled(xNew->isChecked());
}

void TAuditEtiqForm::confirm()
{
    if (!XRec)
        throw Exception(QStringLiteral("TAuditEtiqForm has no record"));
    isChanged = true;
    if (xNothing->isChecked()) {
        XRec->setAuditTipoEtiq(QString());
    } else if (xRemove->isChecked()) {
        XRec->setAuditTipoEtiq(QStringLiteral("sem"));
    } else {
        XRec->setAuditTipoEtiq(QStringLiteral("com"));
        // The box holds a double and the cast truncates it, so 12.0 becomes 12. A value of 0 or
        // below raises, and accept is never reached.
        const qint64 n = static_cast<qint64>(newEdit->value());
        if (n <= 0)
            throw Exception(QStringLiteral("Introduza o nº da nova etiqueta"));
        XRec->setNewEtiq(n);
    }
    // Closes the dialog with Accepted. The caller reads isChanged, not the dialog's result.
    accept();
}

} // namespace zorv
