#pragma once

#include <QString>
#include <functional>
#include <memory>

class QDialog;
class QFont;
class QWidget;

namespace zorv {

// The font choice, made once: the newer system look with Segoe UI when it is
// installed, Tahoma otherwise. The marker files "ignoreVistaFont.ini" and
// "forceVistaFont.ini" in the program folder switch it off or on.
struct FontChoice
{
    bool segoeAvailable = false;
    bool newerWindows = false;
    QString contentFontName;
};
const FontChoice &fontChoice();
// Makes the choice again (start-up, and tests that place marker files).
void chooseFonts();
// "Segoe UI" or "Tahoma", for panels that build their own fonts.
QString ContentFontName();

// With the newer look, a font that is not Segoe UI becomes Segoe UI one point
// larger; otherwise the font stays as it is.
void SetVistaContentFonts(QFont &font);
// Applies SetVistaContentFonts to a window and to its labels, buttons, check
// and radio boxes, group boxes, panels and edit lines at any depth.
void SetVistaFonts(QWidget *form);

// Creates a window without owner, shows it modally and frees it.
void ShowFormModal(const std::function<std::unique_ptr<QDialog>()> &create);
template <class Form> void ShowFormModal()
{
    ShowFormModal([] { return std::unique_ptr<QDialog>(new Form()); });
}

} // namespace zorv
