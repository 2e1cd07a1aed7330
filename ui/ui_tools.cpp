/*
 * Decides once per process whether windows get the newer look with Segoe UI, from the installed
 * font families, the Windows version and two marker files in the program folder, and then rewrites
 * fonts to match. SetVistaFonts walks a window's widget tree and switches the fonts of labels,
 * buttons, group boxes, edit lines and plain panels to Segoe UI one point larger.
 */
#include "ui/ui_tools.h"

#include "foundation/log.h"
#include "platform/os_version.h"
#include "platform/paths.h"

#include <QAbstractButton>
#include <QDialog>
#include <QFileInfo>
#include <QFont>
#include <QFontDatabase>
#include <QFrame>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QWidget>

namespace zorv {

namespace {

const QString kSegoe = QStringLiteral("Segoe UI");

FontChoice &choice()
{
    static FontChoice value;
    return value;
}

bool &chosen()
{
    static bool value = false;
    return value;
}

bool markerExists(const char *name)
{
    return QFileInfo::exists(platform::programFolder() + QLatin1String(name));
}

bool useNewerLook()
{
    const FontChoice &c = fontChoice();
    return c.newerWindows && c.segoeAvailable;
}

// Plain frames and container widgets are the panels; list, table and text
// views derive from QFrame too but keep their own fonts.
bool isPanel(const QWidget *w)
{
    const QMetaObject *type = w->metaObject();
    return type == &QFrame::staticMetaObject || type == &QWidget::staticMetaObject;
}

bool takesContentFont(const QWidget *w)
{
    return qobject_cast<const QLabel *>(w) || qobject_cast<const QAbstractButton *>(w) ||
           qobject_cast<const QGroupBox *>(w) || qobject_cast<const QLineEdit *>(w) || isPanel(w);
}

// Parents first, so that children that only inherit the font already see
// Segoe UI and are not enlarged a second time.
void applyToChildren(QWidget *parent)
{
    for (QObject *child : parent->children()) {
        auto *w = qobject_cast<QWidget *>(child);
        // Child windows, such as dialogs owned by this one, are skipped.
        if (!w || w->isWindow())
            continue;
        if (takesContentFont(w)) {
            QFont f = w->font();
            SetVistaContentFonts(f);
            // Setting only a changed font keeps widgets that already match their inherited font
            // from getting one set explicitly.
            if (f != w->font())
                w->setFont(f);
        }
        applyToChildren(w);
    }
}

} // namespace

void chooseFonts()
{
    FontChoice c;
    c.segoeAvailable = QFontDatabase::families().contains(kSegoe);
    c.newerWindows = platform::isNewerWindows();
    if (markerExists("ignoreVistaFont.ini"))
        c.segoeAvailable = false;
    // The force marker is checked last, so it wins when both marker files exist.
    if (markerExists("forceVistaFont.ini")) {
        c.segoeAvailable = true;
        c.newerWindows = true;
    }
    c.contentFontName = c.newerWindows && c.segoeAvailable ? kSegoe : QStringLiteral("Tahoma");
    choice() = c;
    chosen() = true;
    LogCat(QStringLiteral("uitools"), QStringLiteral("Segoe UI available=%1, newer look=%2, content font=%3")
                                          .arg(c.segoeAvailable)
                                          .arg(c.newerWindows)
                                          .arg(c.contentFontName));
}

const FontChoice &fontChoice()
{
    // Callers need not run chooseFonts first; the first query makes the choice.
    if (!chosen())
        chooseFonts();
    return choice();
}

QString ContentFontName()
{
    return fontChoice().contentFontName;
}

void SetVistaContentFonts(QFont &font)
{
    // A font already in Segoe UI is left alone, so applying this twice does not enlarge it twice.
    if (!useNewerLook() || font.family() == kSegoe)
        return;
    const qreal size = font.pointSizeF();
    font.setFamily(kSegoe);
    // A font sized in pixels reports no point size and keeps its size; otherwise Tahoma 8 pt, for
    // example, becomes Segoe UI 9 pt.
    if (size > 0)
        font.setPointSizeF(size + 1);
}

void SetVistaFonts(QWidget *form)
{
    if (!form || !useNewerLook())
        return;
    QFont f = form->font();
    SetVistaContentFonts(f);
    if (f != form->font())
        form->setFont(f);
    applyToChildren(form);
}

void ShowFormModal(const std::function<std::unique_ptr<QDialog>()> &create)
{
    const std::unique_ptr<QDialog> form = create();
    // A factory that returns null shows nothing; the dialog is freed when this returns.
    if (form)
        form->exec();
}

} // namespace zorv
