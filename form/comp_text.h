#pragma once

#include "form/base_component.h"

class QLineEdit;
class QPlainTextEdit;

namespace zorv {

// A one-line text; the JSON value is the edit's text.
class TCompString : public TBaseComponent
{
    Q_OBJECT
public:
    explicit TCompString(QWidget *parent = nullptr);
    const char *className() const override { return "TCompString"; }

    QLineEdit *xControl;

    void setEF(TEField *field) override;
    void putToXRec() override;
    void readFromXRec() override;
    void setTabStopFrom(int &tabCounter) override;
};

// Several lines; the JSON value is every line followed by CR LF.
class TCompMemo : public TBaseComponent
{
    Q_OBJECT
public:
    explicit TCompMemo(QWidget *parent = nullptr);
    const char *className() const override { return "TCompMemo"; }

    QPlainTextEdit *xfield;

    // The memo's lines as the record keeps them, and back.
    static QString linesText(const QString &plain);
    static QString plainText(const QString &lines);

    void putToXRec() override;
    void readFromXRec() override;
    void setTabStopFrom(int &tabCounter) override;
};

// The look of the edit controls: flat, blue border and light blue when focused.
QString editStyleSheet(const char *widgetClass);
// Lets one control fill a component's panel.
void fillPanel(QWidget *panel, QWidget *control);

} // namespace zorv
