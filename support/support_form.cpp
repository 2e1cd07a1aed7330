/*
 * Builds and runs the four-page support wizard: priority, severity and reproducibility choices
 * with contact and message fields, then the screenshot, then tabbed diagnostic pages, then how to
 * send. The constructor builds the pages, restores the contacts from the Support settings, takes
 * the screenshot and fills the tabs; the first show adds the error, if any, and the destructor
 * writes the contacts back. Navigation goes through goTo, which checks the start page when leaving
 * it and skips a missing screenshot, and then showPage, which updates the title, route map and
 * buttons. request() gathers what the widgets show into a TSupportRequest, which Finish writes to
 * an MHT file and then uploads or saves. ShowSupportForm keeps to one open wizard through g_open.
 */
#include "support/support_form.h"

#include "foundation/exception.h"
#include "foundation/hv_config.h"
#include "foundation/log.h"
#include "foundation/support_target.h"
#include "foundation/utils.h"
#include "platform/machine_info.h"
#include "support/error_report.h"
#include "ui/error_dialog.h"
#include "ui/handler_guard.h"
#include "ui/prompts.h"
#include "ui/ui_tools.h"
#include "ui/wait_panels.h"

#include <QApplication>
#include <QBuffer>
#include <QButtonGroup>
#include <QCheckBox>
#include <QFileInfo>
#include <QFormLayout>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPointer>
#include <QPushButton>
#include <QRadioButton>
#include <QScrollArea>
#include <QStackedWidget>
#include <QTabWidget>
#include <QVBoxLayout>

namespace zorv {

namespace {

const QString kCaption = QStringLiteral("Technical Support Request");
// Route map background used once showError has filled in an error, in place of kRouteColour.
const QColor kErrorRouteColour(150, 0, 0);
const QColor kRouteColour(0, 51, 102);

// Set by setScreenCapture; when empty, takeScreenshot falls back to platform::captureDesktop.
THVSupportForm::ScreenCapture g_capture;
// Points at the wizard ShowSupportForm is running; QPointer turns null when that form is
// destroyed, which lets the next request open.
QPointer<THVSupportForm> g_open;

// Turns CR LF first and then any lone CR into "\n", so "a\r\nb\rc" becomes "a\nb\nc" with no
// doubled line breaks.
QString crToLines(QString text)
{
    return text.replace(QStringLiteral("\r\n"), QStringLiteral("\n")).replace(QLatin1Char('\r'), QLatin1Char('\n'));
}

// For a list line such as "70=have not tried" this takes the text after the first '=',
// title-cased, as the radio button caption.
QString label(const QString &line)
{
    return TitleCase(line.section(QLatin1Char('='), 1));
}

} // namespace

void THVSupportForm::setScreenCapture(ScreenCapture capture)
{
    g_capture = std::move(capture);
}

// Layout, defaults, settings, screenshot and information pages must all be in place before the
// first showPage, because showPage and the settings code use widgets that the build* methods
// create.
THVSupportForm::THVSupportForm(const std::exception *error, QWidget *parent)
    : QDialog(parent, Qt::Dialog | Qt::CustomizeWindowHint | Qt::WindowTitleHint), e(error),
      _pri(TSupportRequest::priorityList()), _sev(TSupportRequest::severityList()),
      _rep(TSupportRequest::reproducibilityList()), cfg(std::make_unique<THVConfig>(QStringLiteral("Support"))),
      routeMap(new QFrame(this)), titleLabel(new QLabel(this)), subtitleLabel(new QLabel(this)),
      pages(new QStackedWidget(this)), toStartButton(new QPushButton(QStringLiteral("To &Start Page"), this)),
      toLastButton(new QPushButton(QStringLiteral("To &Last Page"), this)),
      backButton(new QPushButton(QStringLiteral("< &Back"), this)),
      nextButton(new QPushButton(QStringLiteral("&Next >"), this)),
      finishButton(new QPushButton(QStringLiteral("&Finish"), this)),
      cancelButton(new QPushButton(QStringLiteral("Cancel"), this)),
      helpButton(new QPushButton(QStringLiteral("&Help"), this))
{
    setObjectName(QStringLiteral("THVSupportForm"));
    setWindowTitle(kCaption);
    resize(760, 560);

    // The route map: the four steps, the current one in bold; not clickable.
    routeMap->setObjectName(QStringLiteral("routeMap"));
    routeMap->setFixedWidth(150);
    routeMap->setAutoFillBackground(true);
    auto *routeLayout = new QVBoxLayout(routeMap);
    for (const QString &step :
         {QStringLiteral("Start"), QStringLiteral("Screenshot"), QStringLiteral("Other info"), QStringLiteral("End")}) {
        auto *l = new QLabel(step, routeMap);
        routeLabels.append(l);
        routeLayout->addWidget(l);
    }
    routeLayout->addStretch(1);
    QPalette routePalette = routeMap->palette();
    routePalette.setColor(QPalette::Window, kRouteColour);
    routePalette.setColor(QPalette::WindowText, Qt::white);
    routeMap->setPalette(routePalette);

    // The order of addWidget gives the stack indices, which must match the Page enum (Start 0,
    // Screenshot 1, Other info 2, End 3).
    pages->addWidget(buildStartPage());
    pages->addWidget(buildScreenshotPage());
    pages->addWidget(buildOtherInfoPage());
    pages->addWidget(buildEndPage());

    QFont titleFont = titleLabel->font();
    titleFont.setBold(true);
    titleFont.setPointSize(titleFont.pointSize() + 2);
    titleLabel->setFont(titleFont);
    subtitleLabel->setWordWrap(true);

    auto *right = new QVBoxLayout;
    right->addWidget(titleLabel);
    right->addWidget(subtitleLabel);
    right->addWidget(pages, 1);
    auto *body = new QHBoxLayout;
    body->addWidget(routeMap);
    body->addLayout(right, 1);
    auto *buttons = new QHBoxLayout;
    buttons->addWidget(helpButton);
    buttons->addStretch(1);
    for (QPushButton *b : {toStartButton, toLastButton, backButton, nextButton, finishButton, cancelButton})
        buttons->addWidget(b);
    auto *layout = new QVBoxLayout(this);
    layout->addLayout(body, 1);
    layout->addLayout(buttons);

    // Enter in a field must not finish or cancel the wizard by itself.
    for (QPushButton *b : {toStartButton, toLastButton, backButton, nextButton, finishButton, cancelButton, helpButton})
        b->setAutoDefault(false);

    connect(toStartButton, &QPushButton::clicked, this, [this] { runHandler([this] { goTo(StartPage); }); });
    connect(toLastButton, &QPushButton::clicked, this, [this] { runHandler([this] { goTo(EndPage); }); });
    connect(backButton, &QPushButton::clicked, this, [this] { runHandler([this] { back(); }); });
    connect(nextButton, &QPushButton::clicked, this, [this] { runHandler([this] { next(); }); });
    connect(finishButton, &QPushButton::clicked, this, [this] { runHandler([this] { doFinish(); }); });
    // Cancel goes straight to reject, so it never runs the validation that goTo does.
    connect(cancelButton, &QPushButton::clicked, this, &QDialog::reject);
    connect(helpButton, &QPushButton::clicked, this, [this] { runHandler([this] { help(); }); });

    SetVistaFonts(this);
    // Creating the window: the lists' defaults, the contacts, the screenshot, the information pages.
    setPRI(QString::fromLatin1(TSupportRequest::kDefaultPriority));
    setSEV(QString::fromLatin1(TSupportRequest::kDefaultSeverity));
    setREP(QString::fromLatin1(TSupportRequest::kDefaultReproducibility));
    // Failing to read the settings is logged, and the contact fields then show whatever Get
    // returns.
    try {
        cfg->LoadData();
    } catch (const std::exception &err) {
        LogError(QStringLiteral("THVSupportForm: reading the Support settings"), err);
    }
    nameEdit->setText(cfg->Get(QStringLiteral("data\\name")));
    companyEdit->setText(cfg->Get(QStringLiteral("data\\company")));
    emailEdit->setText(cfg->Get(QStringLiteral("data\\email")));
    phoneEdit->setText(cfg->Get(QStringLiteral("data\\phone")));
    // Needs the screenshot page, its label and the route labels to exist already, since a failed
    // capture disables them.
    takeScreenshot();
    for (const TSupportInfoPage &page : collectAdditionalInfo())
        AddInfo(page.caption, page.text);
    // A placeholder that showError overwrites with the real details when the form was opened for
    // an error.
    exceptionDetails = QStringLiteral("(no exception details)");
    showPage(StartPage);
}

// Counts one more request and remembers the contact fields for the next form; errors are logged,
// not raised, so that nothing is thrown out of the destructor.
THVSupportForm::~THVSupportForm()
{
    try {
        cfg->PutInt(QStringLiteral("counters\\requests"), cfg->GetInt(QStringLiteral("counters\\requests")) + 1);
        cfg->Put(QStringLiteral("data\\name"), nameEdit->text());
        cfg->Put(QStringLiteral("data\\company"), companyEdit->text());
        cfg->Put(QStringLiteral("data\\email"), emailEdit->text());
        cfg->Put(QStringLiteral("data\\phone"), phoneEdit->text());
        cfg->SaveData();
    } catch (const std::exception &err) {
        LogError(QStringLiteral("THVSupportForm: saving the Support settings"), err);
    }
}

// Lays the radios out column by column: rows is the ceiling of count / columns, so the 8 severity
// lines in 2 columns give 4 rows, and index 5 lands at row 1, column 1.
QGroupBox *THVSupportForm::radioGroup(const QString &title, const QStringList &list, QButtonGroup *&group, int columns)
{
    auto *box = new QGroupBox(title);
    auto *grid = new QGridLayout(box);
    group = new QButtonGroup(box);
    const int rows = static_cast<int>((list.size() + columns - 1) / columns);
    for (int i = 0; i < list.size(); ++i) {
        auto *radio = new QRadioButton(label(list.at(i)), box);
        // The button id is the numeric code before '=', e.g. 70 for "70=have not tried"; PRI(),
        // setPRI and their siblings read and set the choice by that id.
        group->addButton(radio, list.at(i).section(QLatin1Char('='), 0, 0).toInt());
        grid->addWidget(radio, i % rows, i / rows);
    }
    return box;
}

QWidget *THVSupportForm::buildStartPage()
{
    auto *page = new QWidget;
    auto *radios = new QHBoxLayout;
    // The group pointers are filled through the reference parameter, and setPRI, setSEV and setREP
    // rely on them in the constructor.
    radios->addWidget(radioGroup(QStringLiteral("Priority"), _pri, priorityGroup, 1));
    radios->addWidget(radioGroup(QStringLiteral("Severity"), _sev, severityGroup, 2));
    radios->addWidget(radioGroup(QStringLiteral("Reproducibility"), _rep, reproducibilityGroup, 1));

    auto *contacts = new QGroupBox(QStringLiteral("Your contacts"));
    auto *contactForm = new QFormLayout(contacts);
    nameEdit = new QLineEdit(contacts);
    companyEdit = new QLineEdit(contacts);
    emailEdit = new QLineEdit(contacts);
    phoneEdit = new QLineEdit(contacts);
    contactForm->addRow(QStringLiteral("Name"), nameEdit);
    contactForm->addRow(QStringLiteral("Company"), companyEdit);
    contactForm->addRow(QStringLiteral("email"), emailEdit);
    contactForm->addRow(QStringLiteral("Phone"), phoneEdit);

    auto *messageBox = new QGroupBox(QStringLiteral("Your message"));
    auto *messageLayout = new QFormLayout(messageBox);
    subjectEdit = new QLineEdit(messageBox);
    messageMemo = new QPlainTextEdit(messageBox);
    messageLayout->addRow(QStringLiteral("Subject"), subjectEdit);
    messageLayout->addRow(messageMemo);

    auto *lower = new QHBoxLayout;
    lower->addWidget(contacts);
    lower->addWidget(messageBox, 1);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addLayout(radios);
    layout->addLayout(lower, 1);
    return page;
}

QWidget *THVSupportForm::buildScreenshotPage()
{
    auto *page = new QWidget;
    sendScreenshotCheck = new QCheckBox(QStringLiteral("Send screenshot"), page);
    // Checked by default; takeScreenshot unchecks it if capturing fails, and request() sends the
    // picture only while it is checked and available.
    sendScreenshotCheck->setChecked(true);
    screenshotBox = new QScrollArea(page);
    screenshotLabel = new QLabel;
    screenshotLabel->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    screenshotBox->setWidget(screenshotLabel);
    // With a resizable widget, the label fills the scroll area; a screenshot larger than the area
    // scrolls.
    screenshotBox->setWidgetResizable(true);
    auto *layout = new QVBoxLayout(page);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(sendScreenshotCheck);
    layout->addWidget(screenshotBox, 1);
    return page;
}

QWidget *THVSupportForm::buildOtherInfoPage()
{
    infoTabs = new QTabWidget;
    // Button-style tabs.
    infoTabs->setDocumentMode(true);
    infoTabs->setUsesScrollButtons(true);
    return infoTabs;
}

QWidget *THVSupportForm::buildEndPage()
{
    auto *page = new QWidget;
    sendViaInternetRadio = new QRadioButton(QStringLiteral("Send via internet"), page);
    saveToFileRadio = new QRadioButton(QStringLiteral("Save to file"), page);
    sendViaInternetRadio->setChecked(true);
    auto *internetNote = new QLabel(QStringLiteral("This request will be sent directly via internet."), page);
    auto *fileNote = new QLabel(QStringLiteral("Allows you to save the request to a file and email it later (use "
                                               "only if you dont have an internet connection)"),
                                page);
    for (QLabel *note : {internetNote, fileNote}) {
        note->setWordWrap(true);
        note->setContentsMargins(24, 0, 0, 12);
    }
    auto *layout = new QVBoxLayout(page);
    layout->addWidget(sendViaInternetRadio);
    layout->addWidget(internetNote);
    layout->addWidget(saveToFileRadio);
    layout->addWidget(fileNote);
    layout->addStretch(1);
    return page;
}

// On success screenshot holds a quality-40 JPEG and the label shows the full image; on any failure
// screenshot is emptied, which makes screenshotAvailable false, and the page is disabled with the
// error shown in place of the picture.
void THVSupportForm::takeScreenshot()
{
    try {
        // The capture function installed with setScreenCapture wins over the platform capture.
        const QImage image = g_capture ? g_capture() : platform::captureDesktop();
        if (image.isNull())
            throw Exception(QStringLiteral("the screen image is empty"));
        QBuffer buffer(&screenshot);
        buffer.open(QIODevice::WriteOnly);
        if (!image.save(&buffer, "JPEG", 40))
            throw Exception(QStringLiteral("the screen image could not be converted to JPEG"));
        screenshotLabel->setPixmap(QPixmap::fromImage(image));
    } catch (const std::exception &err) {
        // The buffer may already hold part of the JPEG when save fails, so it is cleared here.
        screenshot.clear();
        pages->widget(ScreenshotPage)->setEnabled(false);
        routeLabels.at(ScreenshotPage)->setEnabled(false);
        sendScreenshotCheck->setChecked(false);
        screenshotLabel->setText(crToLines(QStringLiteral("Can't take screenshot:\r") + exceptionClassName(err) +
                                           QLatin1Char(':') + exceptionMessage(err)));
    }
}

// The memo pointer is kept together with its caption so request() reads the text as the user
// edited it, not as first added.
void THVSupportForm::AddInfo(const QString &caption, const QString &info)
{
    auto *memo = new QPlainTextEdit(crToLines(info));
    QFont font(QStringLiteral("Courier New"), 10);
    font.setStyleHint(QFont::Monospace);
    memo->setFont(font);
    memo->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    memo->setLineWrapMode(QPlainTextEdit::NoWrap);
    infoTabs->addTab(memo, caption);
    ai.append({caption, memo});
}

// The error is filled in on the first show only; m_shown stops later shows from adding the error
// page and appending to the message again.
void THVSupportForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    if (m_shown)
        return;
    m_shown = true;
    if (e)
        showError();
}

// Copies the typed message into a throwaway request so setError appends the error line after the
// user's text, then copies back the message, subject, priority and severity it set, and adds the
// "Error info" page setError created, which is the last entry of r.ai.
void THVSupportForm::showError()
{
    TSupportRequest r;
    r.message = messageMemo->toPlainText();
    r.setError(*e);
    exceptionDetails = r.exceptionDetails;
    messageMemo->setPlainText(r.message);
    subjectEdit->setText(r.subject);
    setPRI(r.PRI);
    setSEV(r.SEV);
    QPalette routePalette = routeMap->palette();
    routePalette.setColor(QPalette::Window, kErrorRouteColour);
    routeMap->setPalette(routePalette);
    AddInfo(r.ai.last().caption, r.ai.last().text);
}

void THVSupportForm::keyPressEvent(QKeyEvent *event)
{
    // Enter moves on, as "Next" or "Finish" would; Escape cancels as QDialog does.
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // In a multi-line text, Enter keeps QDialog's default handling instead of moving the
        // wizard on.
        if (qobject_cast<QPlainTextEdit *>(focusWidget()))
            return QDialog::keyPressEvent(event);
        // On the end page Enter finishes; elsewhere it moves one page forward, with the same
        // start-page checks as the Next button.
        runHandler([this] {
            if (currentPage() == EndPage)
                doFinish();
            else
                next();
        });
        return;
    }
    QDialog::keyPressEvent(event);
}

QString THVSupportForm::pageTitle(int page) const
{
    switch (page) {
    case StartPage:
        return QStringLiteral("Start");
    case ScreenshotPage:
        return QStringLiteral("Screenshot");
    case OtherInfoPage:
        return QStringLiteral("Other info");
    default:
        return QStringLiteral("End");
    }
}

// page must be 0 to 3, since it indexes the subtitle array directly. On the end page the
// navigation and help buttons are hidden and only Finish is enabled and focused.
void THVSupportForm::showPage(int page)
{
    static const QString subtitles[PageCount] = {
        QStringLiteral("Fill the following fields and click \"Next\""),
        QStringLiteral("This screenshot image will be sent with this support request. If you dont want to send a "
                       "message, please uncheck the \"Send screenshot\" box."),
        QStringLiteral("This area contains additional information that can be helpful to diagnose and solve the "
                       "problem. You can edit the text to remove any info if you want to."),
        QStringLiteral("Select the way you want to send your support request and click \"Finish\" to finish."),
    };
    pages->setCurrentIndex(page);
    titleLabel->setText(pageTitle(page));
    // The start page shows only its subtitle, with no title.
    titleLabel->setVisible(page != StartPage);
    subtitleLabel->setText(subtitles[page]);
    for (int i = 0; i < routeLabels.size(); ++i) {
        QFont f = routeLabels.at(i)->font();
        f.setBold(i == page);
        routeLabels.at(i)->setFont(f);
    }
    const bool last = page == EndPage;
    toStartButton->setVisible(!last);
    toLastButton->setVisible(!last);
    nextButton->setVisible(!last);
    helpButton->setVisible(!last);
    backButton->setEnabled(page != StartPage);
    finishButton->setEnabled(last);
    if (last)
        finishButton->setFocus();
}

int THVSupportForm::currentPage() const
{
    return pages->currentIndex();
}

// Returns false and stays put only when the start-page check fails; moving to the page already
// shown succeeds at once without any check.
bool THVSupportForm::goTo(int page)
{
    if (page == currentPage())
        return true;
    if (currentPage() == StartPage) {
        const QString problem = request().validateStart();
        if (!problem.isEmpty()) {
            prompts().warning(kCaption, problem);
            return false;
        }
    }
    // A screenshot that could not be taken has no page to visit.
    if (page == ScreenshotPage && !screenshotAvailable())
        page = currentPage() < ScreenshotPage ? OtherInfoPage : StartPage;
    showPage(page);
    return true;
}

// Does nothing on the end page; back() likewise does nothing on the start page.
void THVSupportForm::next()
{
    if (currentPage() < EndPage)
        goTo(currentPage() + 1);
}

void THVSupportForm::back()
{
    if (currentPage() > StartPage)
        goTo(currentPage() - 1);
}

// Help just repeats the current page's subtitle in a message box.
void THVSupportForm::help()
{
    prompts().information(kCaption, subtitleLabel->text());
}

// QButtonGroup::checkedId is -1 when no button is checked, so this then yields "-1".
QString THVSupportForm::PRI() const
{
    return QString::number(priorityGroup->checkedId());
}
// A code with no matching button, including text that toInt turns into 0, leaves the current
// choice unchanged.
void THVSupportForm::setPRI(const QString &code)
{
    if (QAbstractButton *b = priorityGroup->button(code.toInt()))
        b->setChecked(true);
}
QString THVSupportForm::SEV() const
{
    return QString::number(severityGroup->checkedId());
}
void THVSupportForm::setSEV(const QString &code)
{
    if (QAbstractButton *b = severityGroup->button(code.toInt()))
        b->setChecked(true);
}
QString THVSupportForm::REP() const
{
    return QString::number(reproducibilityGroup->checkedId());
}
void THVSupportForm::setREP(const QString &code)
{
    if (QAbstractButton *b = reproducibilityGroup->button(code.toInt()))
        b->setChecked(true);
}

// Builds a fresh request from the widgets each time; only the email is trimmed, and the screenshot
// is sent only when it exists and its box is checked.
TSupportRequest THVSupportForm::request() const
{
    TSupportRequest r;
    r.PRI = PRI();
    r.SEV = SEV();
    r.REP = REP();
    r.name = nameEdit->text();
    r.company = companyEdit->text();
    r.email = emailEdit->text().trimmed();
    r.phone = phoneEdit->text();
    r.subject = subjectEdit->text();
    r.message = messageMemo->toPlainText();
    r.exceptionDetails = exceptionDetails;
    for (const InfoPage &page : ai)
        r.AddInfo(page.caption, page.memo->toPlainText());
    r.screenshot = screenshot;
    r.sendScreenshot = sendScreenshotCheck->isChecked() && screenshotAvailable();
    return r;
}

QString THVSupportForm::CreateMHT(const QString &filename)
{
    return request().CreateMHT(filename);
}

// The file name is chosen once and reused on later Finish clicks; a failure to write it is shown
// but does not stop sending or saving, which build their own files.
void THVSupportForm::doFinish()
{
    {
        BusyCursor busy;
        try {
            if (mhtname.isEmpty())
                mhtname = request().timestampedFileName();
            CreateMHT(mhtname);
        } catch (const std::exception &err) {
            prompts().error(kCaption,
                            QStringLiteral("An error ocurred while creating the support ticket request file:\r") +
                                exceptionClassName(err) + QStringLiteral("\r") + exceptionMessage(err));
        }
    }
    // The internet path makes its own timestamped file through sendRequest, and the file path
    // writes where the user chooses.
    if (sendViaInternetRadio->isChecked())
        sendViaInternet();
    else
        saveToFile();
}

// The wait panel is closed when its guard leaves the block, whether sending succeeds or throws; an
// exception then leaves this method before the question is asked.
void THVSupportForm::sendViaInternet()
{
    {
        // The panel goes on every path; a failure then reaches the error handling.
        const WaitPanelGuard wait(QStringLiteral("Sending via Internet"), 0);
        // Kept in iwh so the progress callback can update this panel.
        iwh = wait.handle();
        request().sendRequest([this](const QString &text) {
            HVWaitProgress(iwh, text, 0);
            // The panel paints its text; the user cannot act on the wizard meanwhile.
            QCoreApplication::processEvents(QEventLoop::ExcludeUserInputEvents);
        });
    }
    iwh = 0;
    if (prompts().question(
            kCaption, QStringLiteral("Your support request was sent via internet. Do you want to close this window?")))
        accept();
}

// An empty path means the user cancelled the dialog; a name with no suffix gets ".mht", e.g.
// "request" becomes "request.mht", while "request.txt" is kept.
void THVSupportForm::saveToFile()
{
    QString path = prompts().saveFileName(QStringLiteral("Save to file"), SupportWorkFolder(),
                                          QStringLiteral("Internet Explorer MHTML file (*.mht)"));
    if (path.isEmpty())
        return;
    if (QFileInfo(path).suffix().isEmpty())
        path += QStringLiteral(".mht");
    {
        BusyCursor busy;
        // CreateMHT returns the path it wrote, which is the one shown in the question below.
        path = CreateMHT(path);
    }
    if (prompts().question(kCaption, QStringLiteral("The file was saved in \"") + path + QStringLiteral("\".") +
                                         QStringLiteral("\r") + QStringLiteral("Do you want to exit?")))
        accept();
}

// The form lives on the stack for the length of exec, so when it returns, g_open goes back to null
// and the settings are saved by the destructor.
void ShowSupportForm(const std::exception *e)
{
    if (g_open)
        return;
    try {
        THVSupportForm form(e, QApplication::activeWindow());
        g_open = &form;
        form.exec();
    } catch (const std::exception &err) {
        handleUnhandledException(&err);
    }
}

} // namespace zorv
