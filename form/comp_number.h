#pragma once

#include "form/base_component.h"

#include <QDoubleSpinBox>

class QCheckBox;
class QLabel;
class QRadioButton;

namespace zorv {

// A number box that keeps 4 decimal places and shows `displayDecimals` of
// them with thousands separators, right-aligned, without spin buttons.
class TNumberEdit : public QDoubleSpinBox
{
    Q_OBJECT
public:
    explicit TNumberEdit(QWidget *parent = nullptr);

    int displayDecimals() const { return m_displayDecimals; }
    void setDisplayDecimals(int decimals) { m_displayDecimals = decimals < 0 ? 0 : decimals; }
    // The display format the decimals stand for: ",0.00;-,0.00" for 2.
    QString displayFormat() const;
    static QString displayFormat(int decimals);

    QString textFromValue(double value) const override;
    double valueFromText(const QString &text) const override;
    QValidator::State validate(QString &text, int &pos) const override;

private:
    int m_displayDecimals = 0;
};

// Kept to 4 decimal places.
double roundTo4(double value);

// A number; the JSON value is that number, kept to 4 decimal places.
class TCompNumeric : public TBaseComponent
{
    Q_OBJECT
public:
    explicit TCompNumeric(QWidget *parent = nullptr);
    const char *className() const override { return "TCompNumeric"; }

    TNumberEdit *xfield;

    void setEF(TEField *field) override;
    void putToXRec() override;
    void readFromXRec() override;
    void setTabStopFrom(int &tabCounter) override;
};

// Length x width x height in centimetres: {"larg":…, "prof":…, "alt":…}.
class TCompDim : public TBaseComponent
{
    Q_OBJECT
public:
    explicit TCompDim(QWidget *parent = nullptr);
    const char *className() const override { return "TCompDim"; }

    TNumberEdit *x1;
    TNumberEdit *x2;
    TNumberEdit *x3;
    QLabel *sep1;
    QLabel *sep2;

    void putToXRec() override;
    void readFromXRec() override;
    void setTabStopFrom(int &tabCounter) override;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    void placeBoxes();
};

// Principal asset or secondary of another: {"secundario":0|1, "numInventario":n}.
class TCompConjfunc : public TBaseComponent
{
    Q_OBJECT
public:
    explicit TCompConjfunc(QWidget *parent = nullptr);
    const char *className() const override { return "TCompConjfunc"; }

    QRadioButton *xPri;
    QRadioButton *xSec;
    TNumberEdit *cxNum;

    void putToXRec() override;
    void readFromXRec() override;
    void setTabStopFrom(int &tabCounter) override;

private:
    void optionClicked();
};

// A check box; the JSON value is 1 or 0, any value above 0 reads as checked.
class TCompCheckbox : public TBaseComponent
{
    Q_OBJECT
public:
    explicit TCompCheckbox(QWidget *parent = nullptr);
    const char *className() const override { return "TCompCheckbox"; }

    QCheckBox *xfield;

    void setCaption(const QString &value) override;
    void putToXRec() override;
    void readFromXRec() override;
    void setTabStopFrom(int &tabCounter) override;
};

} // namespace zorv
