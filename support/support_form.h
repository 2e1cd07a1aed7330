#pragma once

#include "support/support_request.h"

#include <QDialog>
#include <QImage>
#include <exception>
#include <functional>
#include <memory>

class QAbstractButton;
class QButtonGroup;
class QCheckBox;
class QFrame;
class QGroupBox;
class QLabel;
class QLineEdit;
class QPlainTextEdit;
class QPushButton;
class QRadioButton;
class QScrollArea;
class QStackedWidget;
class QTabWidget;

namespace zorv {

class THVConfig;

// The four-page technical support request: what it is about and who asks,
// the screenshot, the diagnostic pages, and how to send it.
class THVSupportForm : public QDialog
{
    Q_OBJECT
public:
    enum Page
    {
        StartPage,
        ScreenshotPage,
        OtherInfoPage,
        EndPage,
        PageCount
    };

    // e is the error the request is about (not owned), or null.
    explicit THVSupportForm(const std::exception *e, QWidget *parent = nullptr);
    ~THVSupportForm() override;

    // How the desktop is captured (tests put a picture of their own); raises when it cannot be.
    using ScreenCapture = std::function<QImage()>;
    static void setScreenCapture(ScreenCapture capture);

    // Adds a page of additional information on "Other info".
    void AddInfo(const QString &caption, const QString &info);
    // The request as the pages show it now.
    TSupportRequest request() const;
    QString CreateMHT(const QString &filename = QString());
    void doFinish();

    int currentPage() const;
    // Goes to a page as the buttons do; leaving the start page validates it.
    bool goTo(int page);
    QString pageTitle(int page) const;

    QString PRI() const;
    void setPRI(const QString &code);
    QString SEV() const;
    void setSEV(const QString &code);
    QString REP() const;
    void setREP(const QString &code);

    const std::exception *e;
    QString exceptionDetails;
    QString mhtname;
    // The radio groups' name=value lines.
    QStringList _pri, _sev, _rep;
    struct InfoPage
    {
        QString caption;
        QPlainTextEdit *memo;
    };
    QList<InfoPage> ai;
    std::unique_ptr<THVConfig> cfg;
    int iwh = 0;

    QFrame *routeMap;
    QList<QLabel *> routeLabels;
    QLabel *titleLabel;
    QLabel *subtitleLabel;
    QStackedWidget *pages;
    QButtonGroup *priorityGroup;
    QButtonGroup *severityGroup;
    QButtonGroup *reproducibilityGroup;
    QLineEdit *nameEdit;
    QLineEdit *companyEdit;
    QLineEdit *emailEdit;
    QLineEdit *phoneEdit;
    QLineEdit *subjectEdit;
    QPlainTextEdit *messageMemo;
    QCheckBox *sendScreenshotCheck;
    QLabel *screenshotLabel;
    QScrollArea *screenshotBox;
    QTabWidget *infoTabs;
    QRadioButton *sendViaInternetRadio;
    QRadioButton *saveToFileRadio;
    QPushButton *toStartButton;
    QPushButton *toLastButton;
    QPushButton *backButton;
    QPushButton *nextButton;
    QPushButton *finishButton;
    QPushButton *cancelButton;
    QPushButton *helpButton;
    // JPEG of the desktop taken when the window was made; empty when that failed.
    QByteArray screenshot;
    bool screenshotAvailable() const { return !screenshot.isEmpty(); }

protected:
    void showEvent(QShowEvent *event) override;
    void keyPressEvent(QKeyEvent *event) override;

private:
    QWidget *buildStartPage();
    QWidget *buildScreenshotPage();
    QWidget *buildOtherInfoPage();
    QWidget *buildEndPage();
    QGroupBox *radioGroup(const QString &title, const QStringList &list, QButtonGroup *&group, int columns);
    void takeScreenshot();
    void showError();
    void showPage(int page);
    void next();
    void back();
    void help();
    void sendViaInternet();
    void saveToFile();

    bool m_shown = false;
};

// Opens the wizard modally (e may be null) and frees it. A second request while
// one is open is ignored. Never raises.
void ShowSupportForm(const std::exception *e = nullptr);

} // namespace zorv
