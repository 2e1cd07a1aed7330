/*
 * Modal window around one TTarefaSync run: it builds a banner, a status line, a progress bar, a
 * warning and a summary grid, then starts the engine once the window is first shown. The engine
 * holds all the run's state, and the form reads it back through stat(), counters(), avi(),
 * errorLines() and working() whenever the engine's onChange reports a change. While the engine is
 * working, the window refuses to close and ignores "Sair" and Escape, sets the busy cursor and
 * steps the banner animation on a timer. When the run ends, the banner shows the outcome, and a
 * true result from the engine's process() closes the window by itself.
 */
#include "tasks/tarefa_sync_form.h"

#include "foundation/utils.h"
#include "tasks/tarefa_dialogs.h"
#include "tasks/tarefa_sync.h"
#include "ui/handler_guard.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGridLayout>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <QVBoxLayout>
#include <algorithm>
#include <climits>

namespace zorv {

namespace {

// Makes one bold, right-aligned value cell of the summary grid, showing "-" until refreshSummary
// fills it; an empty color keeps the default text colour.
QLabel *valueLabel(QWidget *parent, const char *name, const QString &color = QString())
{
    auto *label = new QLabel(QStringLiteral("-"), parent);
    label->setObjectName(QLatin1String(name));
    label->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    label->setMinimumWidth(90);
    QFont f = label->font();
    f.setBold(true);
    label->setFont(f);
    if (!color.isEmpty())
        label->setStyleSheet(QStringLiteral("color: %1;").arg(color));
    return label;
}

} // namespace

TTarefaSyncForm::TTarefaSyncForm(TAppCommon &app, TTarefaWorkspace &ws, QWidget *parent)
    : QDialog(parent), m_engine(std::make_unique<TTarefaSync>(app, ws)), m_animTimer(new QTimer(this))
{
    setWindowTitle(QStringLiteral("Sincronização"));
    setModal(true);
    setMinimumWidth(520);

    animation = new QLabel(this);
    animation->setObjectName(QStringLiteral("animation"));
    animation->setAlignment(Qt::AlignCenter);
    animation->setMinimumHeight(48);
    animation->setStyleSheet(QStringLiteral("background: #1f4e79; color: white; font-size: 18pt;"));

    statusLabel = new QLabel(this);
    statusLabel->setObjectName(QStringLiteral("status"));
    statusLabel->setAlignment(Qt::AlignCenter);
    statusLabel->setWordWrap(true);
    statusLabel->setMinimumHeight(48);
    QFont bold = statusLabel->font();
    bold.setBold(true);
    statusLabel->setFont(bold);

    progress = new QProgressBar(this);
    progress->setTextVisible(false);
    // A 0..0 range turns the bar into a busy indicator until onChange learns a positive xMax.
    progress->setRange(0, 0);

    warningLabel =
        new QLabel(QStringLiteral("Atenção: durante esta operação o windows pode reportar, erradamente, que  "
                                  "esta aplicação não está a responder."),
                   this);
    warningLabel->setWordWrap(true);
    warningLabel->setStyleSheet(QStringLiteral("color: red;"));
    warningLabel->setVisible(false);

    auto *summary = new QGroupBox(QStringLiteral("Resumo"), this);
    auto *grid = new QGridLayout(summary);
    recCountValue = valueLabel(summary, "recCount");
    recDelValue = valueLabel(summary, "recDel");
    fileCountValue = valueLabel(summary, "fileCount");
    fileSizeValue = valueLabel(summary, "fileSize");
    fileDelValue = valueLabel(summary, "fileDel");
    errValue = valueLabel(summary, "errors", QStringLiteral("red"));
    okValue = valueLabel(summary, "ok", QStringLiteral("green"));
    detailButton = new QPushButton(QStringLiteral("Detalhe..."), summary);
    detailButton->setVisible(false);
    // The rows are laid out in this order, so "Erros" lands on row 5, the row the detail button is
    // placed on below.
    const std::pair<const char *, QLabel *> rows[] = {{"Registos por enviar", recCountValue},
                                                      {"Registos por apagar", recDelValue},
                                                      {"Ficheiros por enviar", fileCountValue},
                                                      {"(tamanho)", fileSizeValue},
                                                      {"Ficheiros por apagar", fileDelValue},
                                                      {"Erros", errValue},
                                                      {"OK", okValue}};
    int row = 0;
    for (const auto &[caption, value] : rows) {
        grid->addWidget(new QLabel(QString::fromUtf8(caption), summary), row, 0);
        grid->addWidget(value, row, 1);
        ++row;
    }
    // Column 2 of row 5 puts "Detalhe..." beside the error count; the button stays hidden until
    // the first Errors change.
    grid->addWidget(detailButton, 5, 2);
    grid->setColumnStretch(3, 1);

    stopButton = new QPushButton(QStringLiteral("Parar"), this);
    stopButton->setEnabled(false);
    exitButton = new QPushButton(QStringLiteral("Sair"), this);
    auto *buttons = new QHBoxLayout;
    buttons->addStretch(1);
    buttons->addWidget(stopButton);
    buttons->addWidget(exitButton);

    auto *layout = new QVBoxLayout(this);
    layout->addWidget(animation);
    layout->addWidget(statusLabel);
    layout->addWidget(progress);
    layout->addWidget(warningLabel);
    layout->addWidget(summary);
    layout->addLayout(buttons);

    // Only asks the engine to stop; refreshWorking then disables the button, since toStop() is
    // already set.
    connectHandler(stopButton, &QPushButton::clicked, this, [this] { m_engine->stop(); });
    connectHandler(exitButton, &QPushButton::clicked, this, [this] {
        if (!m_engine->working())
            accept();
    });
    connectHandler(detailButton, &QPushButton::clicked, this,
                   [this] { TerrorShowForm::mostra(m_engine->errorLines().join(QLatin1Char('\n'))); });
    m_animTimer->setInterval(150);
    connectHandler(m_animTimer, &QTimer::timeout, this, [this] { stepAnimation(); });
    // The engine's Change value goes to the form's int-taking onChange, which casts it back.
    m_engine->onChange = [this](TTarefaSync::Change what) { onChange(static_cast<int>(what)); };
}

TTarefaSyncForm::~TTarefaSyncForm()
{
    // QApplication keeps override cursors on a stack, so a window destroyed during a run must pop
    // its own entry, or the busy cursor would stay.
    if (m_cursorSet)
        QApplication::restoreOverrideCursor();
}

void TTarefaSyncForm::setSendAll(bool on)
{
    m_engine->sendAll = on;
}

qint64 TTarefaSyncForm::XErr() const
{
    return m_engine->counters().XErr;
}

void TTarefaSyncForm::showEvent(QShowEvent *event)
{
    QDialog::showEvent(event);
    // A dialog can be shown more than once, and m_started keeps a second show from posting a
    // second run.
    if (m_started)
        return;
    m_started = true;
    // Posted, so that the window is painted before the work begins.
    QTimer::singleShot(0, this, [this] { runHandler([this] { process(); }); });
}

void TTarefaSyncForm::process()
{
    // The engine lets events be processed during the run, so a second call arriving meanwhile must
    // not start another run.
    if (m_engine->working())
        return;
    // Blocks until the run ends; the window stays live only through the engine's event pumping and
    // the QCoreApplication::processEvents call in refreshSummary.
    const bool close = m_engine->process();
    if (close)
        accept();
}

void TTarefaSyncForm::closeEvent(QCloseEvent *event)
{
    // Only "Sair" ends the window, and never in the middle of a run.
    if (m_engine->working())
        event->ignore();
    else
        QDialog::closeEvent(event);
}

// Escape reaches reject(), so it is refused in the same way as a close while the engine works.
void TTarefaSyncForm::reject()
{
    if (!m_engine->working())
        QDialog::reject();
}

// Sets `changed` only when the text really differs, so refreshSummary processes events only when
// something visible moved.
void TTarefaSyncForm::setValue(QLabel *label, const QString &text, bool &changed)
{
    if (label->text() == text)
        return;
    label->setText(text);
    changed = true;
}

void TTarefaSyncForm::refreshSummary()
{
    const TTarefaSync::Counters &c = m_engine->counters();
    bool changed = false;
    setValue(recCountValue, QString::number(c.XRecCount), changed);
    setValue(recDelValue, QString::number(c.XRecDel), changed);
    setValue(fileCountValue, QString::number(c.XFileCount), changed);
    // Bytes become megabytes by two divisions: 5,242,880 bytes / 1024 / 1024 gives 5.
    setValue(fileSizeValue, FormatNumberOrZero(2, static_cast<double>(c.XFileSize) / 1024 / 1024) + " MB", changed);
    setValue(fileDelValue, QString::number(c.XFileDel), changed);
    setValue(okValue, QString::number(c.XOK), changed);
    // The bar counts the items of the current phase.
    if (c.xMax > 0)
        progress->setValue(static_cast<int>(std::clamp<qint64>(c.xCurr - c.xBase, 0, c.xMax)));
    // The engine runs on this thread, so the new texts would not be painted until it next yields.
    if (changed)
        QCoreApplication::processEvents();
}

void TTarefaSyncForm::refreshWorking()
{
    const bool working = m_engine->working();
    // "Parar" works once per run: after a stop is asked, toStop() keeps it disabled.
    stopButton->setEnabled(working && !m_engine->toStop());
    exitButton->setEnabled(!working);
    detailButton->setEnabled(!working);
    progress->setVisible(working);
    warningLabel->setVisible(working);
    if (working) {
        // The arrow with the busy sign: the window still takes "Parar".
        if (!m_cursorSet)
            QApplication::setOverrideCursor(Qt::BusyCursor);
        m_cursorSet = true;
        m_animTimer->start();
    } else {
        if (m_cursorSet)
            QApplication::restoreOverrideCursor();
        m_cursorSet = false;
        m_animTimer->stop();
        // The timer is stopped first, so no further animation step overwrites the outcome text.
        showOutcome();
    }
}

// Once the work stops, the banner says how it ended.
void TTarefaSyncForm::showOutcome()
{
    const qint64 errors = m_engine->counters().XErr;
    animation->setText(errors > 0 ? QStringLiteral("Terminado com %1 erro(s)").arg(errors)
                                  : QStringLiteral("Terminado"));
    animation->setStyleSheet(errors > 0 ? QStringLiteral("background: #a4262c; color: white; font-size: 18pt;")
                                        : QStringLiteral("background: #1f4e79; color: white; font-size: 18pt;"));
}

void TTarefaSyncForm::stepAnimation()
{
    static const char *const search[] = {"◐", "◓", "◑", "◒"};
    static const char *const copy[] = {"▶▷▷▷", "▷▶▷▷", "▷▷▶▷", "▷▷▷▶"};
    // The step only grows, and % 4 picks the frame: step 6 shows frame 2.
    ++m_animStep;
    switch (m_engine->avi()) {
    case TTarefaSync::Animation::Search:
        animation->setText(QStringLiteral("%1  A procurar").arg(QString::fromUtf8(search[m_animStep % 4])));
        break;
    case TTarefaSync::Animation::Copy:
        animation->setText(QStringLiteral("PC  %1  Servidor").arg(QString::fromUtf8(copy[m_animStep % 4])));
        break;
    case TTarefaSync::Animation::None:
        animation->clear();
        break;
    }
}

void TTarefaSyncForm::onChange(int what)
{
    switch (static_cast<TTarefaSync::Change>(what)) {
    case TTarefaSync::Change::Status:
        statusLabel->setText(m_engine->stat());
        statusLabel->setStyleSheet(m_engine->statRed() ? QStringLiteral("color: red;") : QString());
        break;
    case TTarefaSync::Change::Summary:
    case TTarefaSync::Change::Progress: {
        const qint64 max = m_engine->counters().xMax;
        // A zero or negative maximum means the phase has no known size, so the bar goes back to
        // busy mode.
        if (max <= 0) {
            progress->setRange(0, 0);
        } else if (progress->maximum() != max) {
            // QProgressBar takes int bounds, so a larger qint64 count is capped at INT_MAX.
            progress->setRange(0, static_cast<int>(std::min<qint64>(max, INT_MAX)));
        }
        refreshSummary();
        break;
    }
    case TTarefaSync::Change::Errors:
        // Only the error count is set here; refreshSummary never touches it. "Detalhe..." becomes
        // visible now but stays disabled until the run stops working.
        errValue->setText(QString::number(m_engine->counters().XErr));
        detailButton->setVisible(true);
        break;
    case TTarefaSync::Change::Working:
        refreshWorking();
        // Also redraws the summary, so the final counts appear together with the outcome banner.
        refreshSummary();
        break;
    case TTarefaSync::Change::Animation:
        stepAnimation();
        break;
    }
}

} // namespace zorv
