#pragma once

#include <QDialog>

class QGroupBox;
class QLabel;
class QListWidget;
class QPushButton;
class QSpinBox;

namespace zorv {

class WebcamCapture;

// "Configuração, Webcam": chooses the camera of the capture window, resets
// its stored frame size and sets the largest size of the pictures that go
// into a record (stored when "OK" is pressed).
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

    // "OK": stores the picture size and closes.
    void confirm();

    QLabel *listCaption;
    QGroupBox *pictureGroup;
    QLabel *longEdgeCaption;
    QSpinBox *longEdgeBox; // 0: "Como tiradas"
    QLabel *qualityCaption;
    QSpinBox *qualityBox;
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
