#pragma once

#include "foundation/json.h"

#include <QFrame>
#include <QString>
#include <utility>
#include <vector>

class QLabel;

namespace zorv {

// The names of a dictionary's full list answer (lines ending in CR LF), in order.
QStringList simpleListNames(const QString &list);

class TEField;
class TXRec;
class TFDic;

// The frame that shows one field of the form: caption on the left (or on
// top), the editing controls in xPanel, an optional " ? " help marker and a
// caption on the right. Subclasses read and write their value in the record's
// JSON data under the field name and report user edits through signalChange.
class TBaseComponent : public QFrame
{
    Q_OBJECT
public:
    explicit TBaseComponent(QWidget *parent = nullptr);
    ~TBaseComponent() override;

    virtual const char *className() const { return "TBaseComponent"; }

    QLabel *controlLabel;
    QLabel *helpLabel;
    QLabel *controlLabelRight;
    QWidget *xPanel;

    TEField *EF() const { return m_ef; }
    virtual void setEF(TEField *field);
    QString Caption() const;
    virtual void setCaption(const QString &value);
    QString CaptionRight() const;
    void setCaptionRight(const QString &value);
    bool selected() const { return m_selected; }
    void setSelected(bool value);

    TXRec *XRec() const;
    QString myFieldName() const;
    bool Loading() const;

    virtual void putToXRec();
    virtual void readFromXRec();
    virtual void autoFillDics();
    virtual void onFieldChanged(const QString &fn);
    virtual void reLoadDic(bool forceLoad);
    // Takes the component's place in the tab order from tabCounter.
    virtual void setTabStopFrom(int &tabCounter);

    // The one path by which a user edit is reported.
    void signalChange(bool alreadyStored);
    // A keystroke in one of the controls: the record is changed from now on,
    // although the value may be stored only when the user leaves the control.
    void signalTyping();

    // Stores what the user typed and the component has not stored yet (a
    // number box's text, a list's typed text, an open cell editor). False when
    // the typed text cannot be stored (a closed list's text that is none of
    // its items): it stays on screen, unstored, and pendingText() tells it.
    virtual bool commitEdit();
    virtual QString pendingText() const { return {}; }
    // The control that holds the pending text, to give it the focus.
    virtual QWidget *pendingControl() const { return nullptr; }
    // What the user is told about a pending text that cannot be stored.
    QString refusedTextMessage() const;

    // The focusable controls with their place in the form's tab order.
    const std::vector<std::pair<int, QWidget *>> &tabStops() const { return m_tabStops; }

    // Shows the stand-in for a field type without a component class.
    void showMissingClass(const QString &className);

    // True while the stored value is of another JSON kind than this component
    // keeps: the field shows empty and the value stays as it is until the user
    // edits the field.
    bool keepsStoredValue() const { return m_keepStored; }

protected:
    void resizeEvent(QResizeEvent *event) override;
    bool eventFilter(QObject *watched, QEvent *event) override;

    void addTabStop(int &tabCounter, QWidget *control);
    // Every line edit inside the panel reports its keystrokes (signalTyping).
    void watchTyping();
    // Gives every input of the panel the caption as its accessible name (with
    // the input's hint when it has one), so screen readers announce it.
    void nameInputs();
    // Makes the caption label the buddy of the component's input. An input
    // given with a slot becomes a child of the component, beside its caption,
    // and follows the place the slot (an empty widget in xPanel's layout)
    // takes: screen readers on Linux name a list by its labelled-by relation,
    // which Qt reports only for a label beside the list.
    void captionInput(QWidget *input, QWidget *slot = nullptr);

    // The record's value of this field, or nullptr when there is none (no
    // record, no key, or null).
    const Json *storedValue() const;
    // Reading: true when the value may be shown (missing or of the right kind).
    // A value of another kind is logged, kept, and the field shows empty.
    bool acceptStored(bool rightKind, const char *kindName);
    // Storing: the record's document ready to take this field's value, or
    // nullptr when nothing may be written (no record, or a kept value).
    Json *storeTarget();
    // Makes sure the key holds the container kind (array or object); a
    // missing key is created empty. A member of another kind is replaced by an
    // empty one when replaceOtherKind is set, else left untouched (nullptr).
    Json *ensureContainer(bool array, bool replaceOtherKind);

    TFDic *findDic(bool friendlyMissing);
    void logWorkflow(const QString &text) const;

private:
    void placeChildren();
    void placeInput();
    void applySelectedColours();

    TEField *m_ef = nullptr;
    bool m_selected = false;
    bool m_labelOnTop = false;
    bool m_keepStored = false;
    std::vector<std::pair<int, QWidget *>> m_tabStops;
    QWidget *m_input = nullptr;
    QWidget *m_inputSlot = nullptr;
};

} // namespace zorv
