/*
 * A modal dialog that asks for a template name: either a new name typed in the line edit, or an
 * existing template picked from the list to be replaced. The two radio buttons switch which input
 * is enabled. The list is filled from the entity database the first time the dialog is shown.
 * create turns the current choice into xname before accepting, and askTemplateName sets the
 * databases, runs the dialog and returns xname only when it was accepted.
 */
#include "form/template_new_form.h"

#include "form/dialog_tools.h"
#include "foundation/exception.h"
#include "store/data_store.h"
#include "ui/handler_guard.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QRadioButton>
#include <QVBoxLayout>

namespace zorv {

TTemplateNewForm::TTemplateNewForm(QWidget *parent)
    : QDialog(parent, kEditorDialogFlags), xReplace(new QRadioButton(QStringLiteral("Substituir existente"), this)),
      templateList(new QListWidget(this)), xNew(new QRadioButton(QStringLiteral("Criar Novo"), this)),
      xText(new QLineEdit(this)), createButton(new QPushButton(QStringLiteral("Criar"), this)),
      cancelButton(new QPushButton(QStringLiteral("Cancelar"), this))
{
    setObjectName(QStringLiteral("TTemplateNewForm"));
    setWindowTitle(QStringLiteral("Novo \"Template\""));
    setModal(true);
    // Starts in "new" mode, so the list stays disabled until xReplace is clicked.
    xNew->setChecked(true);
    templateList->setEnabled(false);
    templateList->setSelectionMode(QAbstractItemView::SingleSelection);
    templateList->setSelectionBehavior(QAbstractItemView::SelectRows);
    createButton->setDefault(true);
    cancelButton->setAutoDefault(false);

    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(createButton);
    buttons->addWidget(cancelButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(xReplace);
    layout->addWidget(templateList, 1);
    layout->addWidget(xNew);
    layout->addWidget(xText);
    layout->addLayout(buttons);
    resize(618, 405);

    connectHandler(xReplace, &QRadioButton::clicked, this, &TTemplateNewForm::optionClicked);
    connectHandler(xNew, &QRadioButton::clicked, this, &TTemplateNewForm::optionClicked);
    connectHandler(createButton, &QPushButton::clicked, this, &TTemplateNewForm::create);
    connect(cancelButton, &QPushButton::clicked, this, [this] {
        // Cleared so that a cancelled dialog never leaves a name behind.
        xname.clear();
        reject();
    });
}

void TTemplateNewForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // Showing the dialog again does not reload, recentre or refocus it.
    if (m_loaded)
        return;
    centreOnScreen(this);
    xText->setFocus();
    runHandler([this] { loadTemplates(); });
}

void TTemplateNewForm::loadTemplates()
{
    // Set first, so a failing query is not retried on the next show.
    m_loaded = true;
    templateList->clear();
    if (!entDB || !entDB->tableExists(QStringLiteral("Template")))
        return; // no template was ever stored for this entity
    const QStringList pairs =
        entDB->QueryToStringListAssoc(QStringLiteral("SELECT id,name FROM Template ORDER BY name"));
    for (const QString &pair : pairs) {
        // Each entry has the form "id=name": the text after the first '=' is shown, and the part
        // before it is kept as the item's data.
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        auto *item = new QListWidgetItem(pair.mid(eq + 1), templateList);
        item->setData(Qt::UserRole, pair.left(eq));
    }
}

void TTemplateNewForm::optionClicked()
{
    xText->setEnabled(xNew->isChecked());
    // Exactly one of the two inputs is enabled at a time.
    templateList->setEnabled(!xText->isEnabled());
}

QString TTemplateNewForm::chosenName() const
{
    if (xNew->isChecked())
        return xText->text().trimmed();
    const QListWidgetItem *item = templateList->currentItem();
    // In replace mode, a current item that is not selected counts as no choice.
    return item && item->isSelected() ? item->text() : QString();
}

void TTemplateNewForm::create()
{
    const QString name = chosenName();
    if (name.isEmpty())
        throw Exception(QStringLiteral("Seleccione ou introduza o nome do template."));
    xname = name;
    accept();
}

QString askTemplateName(TDataStore *tdb, TDataStore *entDB, QWidget *parent)
{
    TTemplateNewForm form(parent);
    form.tdb = tdb;
    form.entDB = entDB;
    form.exec();
    // Read after exec, so a rejected dialog gives an empty string.
    return form.result() == QDialog::Accepted ? form.xname : QString();
}

} // namespace zorv
