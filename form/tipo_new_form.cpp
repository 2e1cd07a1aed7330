/*
 * A modal dialog that adds an asset type to the dic_tipo table of the task database. The user
 * types a name and picks a form type from a list that loadTiposFicha fills on the first show.
 * confirm checks both, refuses a name whose duplicate-check key is already stored, asks for
 * confirmation and writes a new dictionary record. askNewTipo runs the dialog and returns the
 * created name, or an empty string when nothing was created.
 */
#include "form/tipo_new_form.h"

#include "form/dialog_tools.h"
#include "foundation/exception.h"
#include "foundation/guid.h"
#include "foundation/log.h"
#include "foundation/sqlite_db.h"
#include "foundation/zorv_util.h"
#include "store/data_store.h"
#include "store/x_dic_rec.h"
#include "ui/handler_guard.h"
#include "ui/prompts.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QListWidget>
#include <QPushButton>
#include <QVBoxLayout>

namespace zorv {

namespace {
const QString kTipoTable = QStringLiteral("dic_tipo");
constexpr int kMaxNameLength = 200;
} // namespace

TTipoNewForm::TTipoNewForm(QWidget *parent)
    : QDialog(parent, kEditorDialogFlags), xText(new QLineEdit(this)), noteLabel(new QLabel(this)),
      LV(new QListWidget(this)), okButton(new QPushButton(QStringLiteral("OK"), this)),
      cancelButton(new QPushButton(QStringLiteral("Cancelar"), this))
{
    setObjectName(QStringLiteral("TTipoNewForm"));
    setWindowTitle(QStringLiteral("Novo Tipo de Bem"));
    setModal(true);
    // Limits the name the user can type to 200 characters.
    xText->setMaxLength(kMaxNameLength);
    noteLabel->setWordWrap(true);
    noteLabel->setText(QStringLiteral(
        "Importante: Verifique se o tipo de bem que está a criar não existe antes de criar um novo.   Também: O "
        "nome do tipo de bem deve estar no Singular, não no Plural. (ex: Garfos=mal, Garfo=bem)"));
    LV->setSelectionMode(QAbstractItemView::SingleSelection);
    LV->setSelectionBehavior(QAbstractItemView::SelectRows);
    okButton->setDefault(true);
    cancelButton->setAutoDefault(false);

    auto bold = [this](const QString &text) {
        auto *label = new QLabel(text, this);
        QFont f = label->font();
        f.setBold(true);
        label->setFont(f);
        return label;
    };
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(okButton);
    buttons->addWidget(cancelButton);
    auto *layout = new QVBoxLayout(this);
    layout->addWidget(bold(QStringLiteral("Nome / designação do novo tipo de bem")));
    layout->addWidget(xText);
    layout->addWidget(noteLabel);
    layout->addWidget(bold(QStringLiteral("Tipo de Ficha")));
    layout->addWidget(LV, 1);
    layout->addLayout(buttons);
    resize(584, 383);

    connectHandler(okButton, &QPushButton::clicked, this, &TTipoNewForm::confirm);
    connect(cancelButton, &QPushButton::clicked, this, [this] {
        resultText.clear();
        reject();
    });
}

void TTipoNewForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (m_loaded)
        return;
    centreOnScreen(this);
    xText->setFocus();
    runHandler([this] { loadTiposFicha(); });
}

void TTipoNewForm::loadTiposFicha()
{
    m_loaded = true;
    LV->clear();
    // The first row has id 0, so picking it reads the same as picking nothing; it is added even
    // when the form-type table is missing.
    auto *none = new QListWidgetItem(QStringLiteral("< seleccione o tipo de ficha >"), LV);
    none->setData(Qt::UserRole, qint64(0));
    if (!ds || !ds->tableExists(QStringLiteral("dic_tipoficha")))
        return;
    const QStringList pairs =
        ds->QueryToStringListAssoc(QStringLiteral("SELECT [dbid],[name] from [dic_tipoficha] order by [name]"));
    // Entries come as "dbid=name"; the id is stored as a number so TipoFicha_id can return it
    // directly.
    for (const QString &pair : pairs) {
        const qsizetype eq = pair.indexOf(QLatin1Char('='));
        auto *item = new QListWidgetItem(pair.mid(eq + 1), LV);
        item->setData(Qt::UserRole, pair.left(eq).toLongLong());
    }
}

qint64 TTipoNewForm::TipoFicha_id() const
{
    const QListWidgetItem *item = LV->currentItem();
    // Zero both when no row is selected and when the first row (id 0) is selected.
    return item && item->isSelected() ? item->data(Qt::UserRole).toLongLong() : 0;
}

void TTipoNewForm::confirm()
{
    const QString name = xText->text().trimmed();
    // The duplicate check below uses this key, not the typed text.
    const QString key = zorvUtil::getDupCheckName(name);
    QString bare = key;
    // A key made only of '_' and '|' counts as an empty name.
    bare.remove(QLatin1Char('_')).remove(QLatin1Char('|'));
    if (bare.isEmpty())
        throw Exception(QStringLiteral("Introduza o nome do novo tipo de bem"));
    // All checks run before the question, so the user is only asked about an entry that can be
    // created.
    const qint64 tipoFicha = TipoFicha_id();
    if (tipoFicha == 0)
        throw Exception(QStringLiteral("Seleccione o tipo de ficha"));
    if (!ds)
        throw Exception(QStringLiteral("TTipoNewForm has no database"));
    // Compared on the same key the new entry gets, so that a name spelt
    // differently (case, accents, punctuation) is still the same type.
    if (ds->tableExists(kTipoTable)) {
        const QString found =
            ds->db.GetTableString(QStringLiteral("SELECT [id] FROM [dic_tipo] where [nameUniq]=?"), {key});
        if (!found.isEmpty())
            throw Exception(QStringLiteral("Já existe um tipo de bem com o nome especificado"));
    }
    // A current item is certain here, because a non-zero tipoFicha needs a selected row.
    const QString fichaName = LV->currentItem()->text();
    // Answering no returns with the dialog still open and nothing written.
    if (!prompts().warningQuestion(QStringLiteral("ZORV Field App"),
                                   QStringLiteral("Confirma criar o novo tipo de bem \"") + name +
                                       QStringLiteral("\", com o tipo de ficha \"") + fichaName +
                                       QStringLiteral("\"?")))
        return;
    TXDicRec rec;
    // The record gets a newly generated id and the trimmed name as typed, not the key.
    rec.setId(genUniqueID());
    rec.setName(name);
    rec.setTipoFicha_id(tipoFicha);
    ds->putObject(rec, kTipoTable, true);
    LogCat(QStringLiteral("workflow"),
           QStringLiteral("New asset type [") + name + QStringLiteral("] form type ") + QString::number(tipoFicha));
    // Set only after the write, so resultText always names a stored type.
    resultText = name;
    accept();
}

QString askNewTipo(TDataStore *ds, QWidget *parent)
{
    TTipoNewForm form(parent);
    form.ds = ds;
    form.exec();
    // A cancelled dialog gives an empty string, since resultText is cleared on cancel and only
    // read on acceptance.
    return form.result() == QDialog::Accepted ? form.resultText : QString();
}

} // namespace zorv
