#pragma once

#include <QDialog>

class QLabel;
class QListWidget;
class QPushButton;

namespace zorv {

class WebcamCapture;

// "Configuração, Webcam": chooses the camera of the capture window and resets
// its stored frame size.
class TwebcamSetupForm : public QDialog
{
    Q_OBJECT
public:
    explicit TwebcamSetupForm(WebcamCapture &capture, QWidget *parent = nullptr);
    const char *className() const { return "TwebcamSetupForm"; }

    static inline const QString kDefaultResolution = QStringLiteral("*Default*");

    // "Limpa Resolução": the highlighted camera goes back to its own frame size.
    void clearResolution();
    // "Testar": releases the kept camera and, a second later, opens the capture window in test mode.
    void test();

    QLabel *listCaption;
    QListWidget *webcamList;
    QPushButton *btnTestar;
    QPushButton *btnLimpa;
    QPushButton *btnOK;

protected:
    void showEvent(QShowEvent *event) override;

private:
    void fillList();
    void onCurrentChanged();

    WebcamCapture &m_capture;
};

} // namespace zorv
