/*
 * Tests the label-sequence rows, their grid model and dialog, and the audit-label dialog.
 * TEtiquetasRows keeps label numbers in a MemTable with texts per number; it loads them from a
 * line list plus two JSON objects (idrecs, numseries) and collects them back. TEtiquetasModel puts
 * a grid over that same table, and TEtiquetasEditForm joins both with first, count and last boxes.
 * TAuditEtiqForm reads a record with loadFromRecord or show and writes back in confirm.
 * ScriptedPrompts records error dialogs and questions and supplies answers, so their texts can be
 * checked.
 */
#include "editor/audit_etiq_form.h"
#include "editor/etiquetas_edit_form.h"
#include "form/comp_number.h"
#include "store/x_rec.h"
#include "support/scripted_prompts.h"
#include "support/test_env.h"

#include <QApplication>
#include <QCoreApplication>
#include <QPushButton>
#include <QRadioButton>
#include <QTableView>
#include <QTest>
#include <gtest/gtest.h>

using namespace zorv;

namespace {

// Column 0 of every row as text: the label numbers in table order.
QStringList nums(MemTable &mt)
{
    QStringList out;
    for (int row = 0; row < mt.recordCount(); ++row)
        out << mt.cell(row, 0).toString();
    return out;
}

// Both messages share the insert error prefix; the dialog test expects the count message verbatim.
const QString kCountError =
    QStringLiteral("Ocorreu um erro ao inserir: Introduza o número de bens. Valide se a última etiqueta corresponde");
const QString kFirstError = QStringLiteral("Ocorreu um erro ao inserir: Introduza o número da primeira etiqueta.");

} // namespace

// When valid, last is first + count - 1: 1000 and 5 give 1004. A first below 1 is reported before
// the count is looked at, so 0 x 0 gives the first-number error. With both flags false the call
// only computes, returns last 0 for bad input and throws nothing.
TEST(LabelSequence, RunsOfLabels)
{
    struct Case
    {
        qint64 first, count, last;
        QString error;
    } cases[] = {{1000, 5, 1004, {}},
                 {1000, 0, 0, kCountError},
                 {0, 5, 0, kFirstError},
                 {0, 0, 0, kFirstError},
                 {-3, 2, 0, kFirstError}};
    for (const Case &c : cases) {
        SCOPED_TRACE(QStringLiteral("%1 x %2").arg(c.first).arg(c.count).toStdString());
        TEtiquetasRows rows;
        // Outside errorOf, so this call must not throw for any case.
        EXPECT_EQ(rows.computeSequence(c.first, c.count, false, false).last, c.last);
        // With both flags true, bad input throws the message the dialog shows.
        EXPECT_EQ(test::errorOf([&] { rows.computeSequence(c.first, c.count, true, true); }),
                  c.error.isEmpty() ? QStringLiteral("<no error>") : c.error);
    }

    // 1000 x 5 adds 1000..1004 once; labels already there are left alone.
    TEtiquetasRows rows;
    // The arguments are the number list, idrecs and numseries.
    rows.loadRows(QStringLiteral("1002"), QStringLiteral("{\"1002\":\"A-1\"}"), QString());
    rows.computeSequence(1000, 5, true, true);
    // The second identical run adds nothing, and row 1002 keeps its existing idrec.
    rows.computeSequence(1000, 5, true, true);
    EXPECT_EQ(nums(rows.mt), QStringList({"1000", "1001", "1002", "1003", "1004"}));
    EXPECT_EQ(rows.collectRows().idrecs, QStringLiteral("{\"1002\":\"A-1\"}"));
}

TEST(LabelSequence, LoadAndCollect)
{
    TEtiquetasRows rows;
    // Commas, blanks and line breaks all separate; rows come in number order.
    rows.loadRows(QStringLiteral("5,3"), QString(), QString());
    EXPECT_EQ(nums(rows.mt), QStringList({"3", "5"}));
    EXPECT_EQ(rows.collectRows().lines, QStringLiteral("3\r\n5\r\n"));

    // The repeated 10 and the word x are dropped, and the idrec for 99 goes too because 99 is no
    // row.
    rows.loadRows(QStringLiteral("20\r\n10 30,10,x"), QStringLiteral("{\"10\":\"A-12\",\"99\":\"gone\"}"),
                  QStringLiteral("{\"30\":\"Série ñ\"}"));
    EXPECT_EQ(nums(rows.mt), QStringList({"10", "20", "30"})) << "a repeat and a word are no rows";
    const TEtiquetasRows::Result r = rows.collectRows();
    EXPECT_EQ(r.lines, QStringLiteral("10\r\n20\r\n30\r\n"));
    EXPECT_EQ(r.idrecs, QStringLiteral("{\"10\":\"A-12\"}"));
    EXPECT_EQ(r.numseries, QStringLiteral("{\"30\":\"S\\u00e9rie \\u00f1\"}"));

    rows.loadRows(QStringLiteral("7"), QStringLiteral("{\"7\":\"A-12\"}"), QString());
    // With no serial numbers, numseries is collected as {} rather than as empty text.
    EXPECT_EQ(rows.collectRows().numseries, QStringLiteral("{}"));
    // idrecs must be a JSON object; an array makes loadRows fail.
    EXPECT_NE(test::errorOf([&] { rows.loadRows(QStringLiteral("1"), QStringLiteral("[1]"), QString()); }),
              QStringLiteral("<no error>"));
}

// Label numbers must stay unique, and rows are kept in number order after every edit.
TEST(LabelSequence, GridEditsKeepNumbersUnique)
{
    TEtiquetasRows rows;
    TEtiquetasModel model(rows.mt);
    rows.loadRows(QStringLiteral("3,5,8"), QString(), QString());
    model.refresh();

    // A number another row holds is refused and the row keeps its old one;
    // from the grid the refusal is shown after the editor let go.
    EXPECT_NE(test::errorOf([&] { model.setCell(0, 0, 5); }), QStringLiteral("<no error>"));
    // Created after the direct setCell call, so the direct call raised an exception and showed no
    // dialog.
    ScriptedPrompts prompts;
    // setData refuses the duplicate and returns false. The error dialog is posted, so it only
    // appears once events are processed.
    EXPECT_FALSE(model.setData(model.index(0, 0), 8));
    EXPECT_EQ(prompts.count(Prompts::Kind::ErrorDialog), 0);
    QCoreApplication::processEvents();
    EXPECT_EQ(prompts.texts(Prompts::Kind::ErrorDialog), QStringList{"Key violation (num = 8)"});
    EXPECT_EQ(nums(rows.mt), QStringList({"3", "5", "8"}));
    // A changed number moves its row into number order, with its texts.
    model.setCell(0, 1, QStringLiteral("old"));
    // setCell returns the row's new index: 9 moves from row 0 to row 2, carrying the text set in
    // column 1.
    EXPECT_EQ(model.setCell(0, 0, 9), 2);
    EXPECT_EQ(nums(rows.mt), QStringList({"5", "8", "9"}));
    EXPECT_EQ(model.data(model.index(2, 1)).toString(), "old");

    // One blank row at a time; a row never numbered is not a label.
    const int blank = model.appendRow();
    EXPECT_EQ(model.appendRow(), blank);
    EXPECT_EQ(model.rowCount(), 4);
    EXPECT_EQ(rows.collectRows().lines, QStringLiteral("5\r\n8\r\n9\r\n"));
    // Deletes the last row, which is numbered 9, not the blank one that was appended.
    model.deleteRow(rows.mt.recordCount() - 1);
    EXPECT_EQ(rows.collectRows().lines, QStringLiteral("5\r\n8\r\n"));
}

// OK stays disabled until show loads rows from Lines and idrecs.
TEST(LabelSequence, DialogShowsRowsAndInserts)
{
    ScriptedPrompts prompts;
    TEtiquetasEditForm form;
    EXPECT_EQ(form.windowTitle(), "Sequência de Etiquetas");
    EXPECT_FALSE(form.okButton->isEnabled());
    form.Lines = QStringLiteral("5\r\n3\r\n");
    form.idrecs = QStringLiteral("{\"3\":\"A-12\"}");
    form.show();
    EXPECT_TRUE(form.okButton->isEnabled());
    EXPECT_EQ(form.model->rowCount(), 2);

    // The last box follows first + count - 1 at once, but rows are only inserted by the button.
    form.firstEdit->setValue(1000);
    form.countEdit->setValue(5);
    EXPECT_EQ(form.lastEdit->value(), 1004);
    EXPECT_EQ(form.model->rowCount(), 2) << "changing the boxes inserts nothing";
    form.insertButton->click();
    EXPECT_EQ(form.model->rowCount(), 7);

    // A count of 0 shows last as 0, and inserting then reports the count error through an error
    // dialog instead of throwing.
    form.countEdit->setValue(0);
    EXPECT_EQ(form.lastEdit->value(), 0);
    form.insertButton->click();
    EXPECT_EQ(prompts.texts(Prompts::Kind::ErrorDialog), QStringList{kCountError});

    form.okButton->click();
    EXPECT_EQ(form.result(), QDialog::Accepted);
    // On OK, Lines is rewritten from the table in number order.
    EXPECT_EQ(form.Lines, QStringLiteral("3\r\n5\r\n1000\r\n1001\r\n1002\r\n1003\r\n1004\r\n"));
    EXPECT_EQ(form.idrecs, QStringLiteral("{\"3\":\"A-12\"}"));
    EXPECT_EQ(form.numseries, QStringLiteral("{}"));
}

// Each case sets the label type, the audit choice and newEtiq 77 on a record. It may click one of
// three radio buttons through a pointer to member and type a number, and then confirms.
TEST(AuditLabel, Options)
{
    ScriptedPrompts prompts;
    struct Case
    {
        const char *tipoEtiq;
        const char *before;
        QRadioButton *TAuditEtiqForm::*click; // nullptr: OK without touching anything
        qint64 number;
        const char *after;
        qint64 newEtiq;
        QString error;
    } cases[] = {
        {"single_com", "", nullptr, 0, "", 77, {}},
        {"single_com", "com", nullptr, 0, "com", 77, {}},
        {"single_com", "sem", nullptr, 0, "sem", 77, {}},
        {"single_com", "com", &TAuditEtiqForm::xNothing, 0, "", 77, {}},
        {"single_com", "", &TAuditEtiqForm::xRemove, 0, "sem", 77, {}},
        {"single_com", "", &TAuditEtiqForm::xNew, 1234, "com", 1234, {}},
        {"single_com", "", &TAuditEtiqForm::xNew, 0, "com", 77, QStringLiteral("Introduza o nº da nova etiqueta")},
    };
    // The table shows the results: no click keeps the prior choice, xNothing clears it, xRemove
    // gives "sem", and xNew gives "com" with the typed number. Typing 0 with xNew gives the error
    // message and leaves newEtiq at 77.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.before);
        TXRec rec;
        rec.setTipoEtiq(QString::fromLatin1(c.tipoEtiq));
        rec.setAuditTipoEtiq(QString::fromLatin1(c.before));
        rec.setNewEtiq(77);
        TAuditEtiqForm form;
        form.XRec = &rec;
        form.loadFromRecord();
        // The number is typed only in cases that click a button.
        if (c.click) {
            (form.*c.click)->click();
            form.newEdit->setValue(static_cast<double>(c.number));
        }
        // The number box is enabled exactly when xNew is checked.
        EXPECT_EQ(form.newEdit->isEnabled(), form.xNew->isChecked());
        EXPECT_EQ(test::errorOf([&] { form.confirm(); }), c.error.isEmpty() ? QStringLiteral("<no error>") : c.error);
        EXPECT_TRUE(form.isChanged);
        EXPECT_EQ(rec.auditTipoEtiq(), QString::fromLatin1(c.after));
        EXPECT_EQ(rec.newEtiq(), c.newEtiq);
    }

    // A multiple-asset record cannot lose "its" label; Cancel changes nothing.
    TXRec multi;
    // A multi_com record loaded with "com" opens with xNew checked and its number shown.
    multi.setTipoEtiq(QStringLiteral("multi_com"));
    multi.setAuditTipoEtiq(QStringLiteral("com"));
    multi.setNewEtiq(5);
    TAuditEtiqForm form;
    form.XRec = &multi;
    form.show();
    // xRemove is disabled for this label type.
    EXPECT_FALSE(form.xRemove->isEnabled());
    EXPECT_TRUE(form.xNew->isChecked());
    EXPECT_EQ(form.newEdit->value(), 5);
    form.xNothing->click();
    EXPECT_FALSE(form.newEdit->isEnabled());
    // Cancel leaves isChanged false and the record untouched.
    form.cancelButton->click();
    EXPECT_FALSE(form.isChanged);
    EXPECT_EQ(multi.auditTipoEtiq(), "com");
}

// A person fills the grid from the keyboard: old number, Tab, serial number,
// Tab over the next label, Tab, old number. Every cell keeps what was typed.
TEST(LabelSequence, TabCarriesTypingAcrossCells)
{
    // The typing rules are described in the comment above the test.
    ScriptedPrompts prompts;
    TEtiquetasEditForm form;
    form.Lines = QStringLiteral("10\r\n11\r\n");
    form.show();
    form.activateWindow();
    // Keys only reach the grid once the window is active.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&form));
    form.grid->setFocus();
    // Typing starts at row 0, column 1 (the old number). Tab then moves to column 2 (the serial
    // number), then to row 1, column 0 (the label), then to column 1.
    form.grid->setCurrentIndex(form.model->index(0, 1));
    QCoreApplication::processEvents();
    // Keys go to whatever widget has focus, which is the open cell editor once typing has started.
    auto typeAndTab = [](const char *text) {
        QTest::keyClicks(QApplication::focusWidget(), QString::fromLatin1(text));
        QTest::keyClick(QApplication::focusWidget(), Qt::Key_Tab);
    };
    typeAndTab("OLD-10");
    typeAndTab("SN-10");
    typeAndTab(""); // the next row's label stays as it is
    typeAndTab("OLD-11");
    if (!qEnvironmentVariableIsEmpty("ZORV_SCREENSHOT_DIR"))
        test::shootScreen(QStringLiteral("label_sequence_typed"), 500);

    form.okButton->click();
    // The skipped label cell leaves the numbers as loaded.
    EXPECT_EQ(form.Lines, QStringLiteral("10\r\n11\r\n"));
    EXPECT_EQ(form.idrecs, QStringLiteral("{\"10\":\"OLD-10\",\"11\":\"OLD-11\"}"));
    EXPECT_EQ(form.numseries, QStringLiteral("{\"10\":\"SN-10\"}"));
    EXPECT_TRUE(prompts.texts(Prompts::Kind::ErrorDialog).isEmpty());
}
