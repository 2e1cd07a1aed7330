/*
 * Builds in-memory group and field tables with the same columns as the session tables, so a test
 * can describe a form in a few lines. FieldRow holds one field's settings, with defaults for a
 * plain string field. FormTables appends rows to two MemTables created by the same factories the
 * session code uses. Field ids come from a counter, while group ids are given by the caller.
 */
#pragma once

// Session tables for the form tests: groups and fields as the server sends them.

#include "foundation/mem_table.h"
#include "remote/ext_dbo_utils.h"

#include <QString>
#include <memory>

namespace zorv::test {

struct FieldRow
{
    QString fieldName{};
    // The defaults describe a text field 20 wide and 36 high.
    QString type = QStringLiteral("string");
    qint64 group = 0;
    int sorter = 0;
    int height = 36;
    // A size of 0 on a text field is a build error, as the editor tests check.
    int size = 20;
    int precision = 0;
    QString dic{};
    bool copiable = false;
    bool dicEditable = false;
    bool noMulti = false;
    bool header = false;
    bool labelOnTop = false;
    // Comma-separated form type lists such as "3,7". When empty, they put no limit on the form
    // types.
    QString tipos{};
    QString tiposExclude{};
    QString help{};
    QString right{};
    QString caption{};
};

class FormTables
{
public:
    std::unique_ptr<MemTable> groups = TExtDBOUtils::getMT_GrupoCampos();
    std::unique_ptr<MemTable> fields = TExtDBOUtils::getMT_CustomField();

    // uiWidth is a percentage of the stage's usable width, and sorter gives the display order.
    void group(qint64 id, int uiWidth, int columns, int sorter, const QString &name = QStringLiteral("Grupo"))
    {
        groups->append();
        groups->setValue(QStringLiteral("id"), id);
        groups->setValue(QStringLiteral("name"), name);
        groups->setValue(QStringLiteral("uiWidth"), uiWidth);
        groups->setValue(QStringLiteral("uiColumns"), columns);
        groups->setValue(QStringLiteral("sorter"), sorter);
        groups->post();
    }

    void field(const FieldRow &f)
    {
        fields->append();
        // Ids start at 1 and go up with each call, so rows with the same name still get distinct
        // ids.
        fields->setValue(QStringLiteral("id"), ++m_id);
        fields->setValue(QStringLiteral("fieldtype"), f.type);
        fields->setValue(QStringLiteral("GrupoCampos_id"), f.group);
        // The caption falls back to the field name when none is given.
        fields->setValue(QStringLiteral("name"), f.caption.isEmpty() ? f.fieldName : f.caption);
        fields->setValue(QStringLiteral("helpText"), f.help);
        fields->setValue(QStringLiteral("uiHeight"), f.height);
        // Every field gets uiWidth 60; FieldRow has no setting for it.
        fields->setValue(QStringLiteral("uiWidth"), 60);
        fields->setValue(QStringLiteral("sorter"), f.sorter);
        // Flags are stored as 0 or 1.
        fields->setValue(QStringLiteral("is_copiable"), f.copiable ? 1 : 0);
        fields->setValue(QStringLiteral("fieldName"), f.fieldName);
        fields->setValue(QStringLiteral("fieldSize"), f.size);
        fields->setValue(QStringLiteral("fieldPrecision"), f.precision);
        fields->setValue(QStringLiteral("dic"), f.dic);
        fields->setValue(QStringLiteral("is_dic_editable"), f.dicEditable ? 1 : 0);
        fields->setValue(QStringLiteral("no_multi"), f.noMulti ? 1 : 0);
        fields->setValue(QStringLiteral("labelOnTop"), f.labelOnTop ? 1 : 0);
        fields->setValue(QStringLiteral("is_headerfield"), f.header ? 1 : 0);
        fields->setValue(QStringLiteral("rightCaption"), f.right);
        fields->setValue(QStringLiteral("tiposFicha"), f.tipos);
        fields->setValue(QStringLiteral("tiposFichaExclude"), f.tiposExclude);
        fields->post();
    }

private:
    qint64 m_id = 0;
};

} // namespace zorv::test
