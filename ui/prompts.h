#pragma once

#include <QString>
#include <QStringList>
#include <exception>

namespace zorv {

// Every message box, Yes/No question, beep and file dialog of the program goes
// through this one interface, so that tests can answer them and check their
// texts to the letter.
class Prompts
{
public:
    enum class Kind
    {
        Information,
        Warning,
        Error,
        Question,
        Beep,
        OpenFile,
        OpenFiles,
        SaveFile,
        Folder,
        ErrorDialog,
        Password
    };

    virtual ~Prompts() = default;

    // A notice with an OK button.
    virtual void message(Kind kind, const QString &caption, const QString &text) = 0;
    // Yes answers true, No (or closing the box) false.
    virtual bool question(const QString &caption, const QString &text) = 0;
    // The same question in a warning box (the offer to work offline).
    virtual bool warningQuestion(const QString &caption, const QString &text) { return question(caption, text); }
    // A message of the kind that offers one way out: true when the button
    // `accept` (the default one) was chosen, false for `reject` or closing.
    // Unless overridden it is asked as a question.
    virtual bool offer(Kind kind, const QString &caption, const QString &text, const QString &accept,
                       const QString &reject)
    {
        Q_UNUSED(kind);
        Q_UNUSED(accept);
        Q_UNUSED(reject);
        return question(caption, text);
    }
    virtual void beep() = 0;
    // A password typed into a masked box; false (value untouched) when cancelled.
    // Unless overridden nobody can answer, so it is cancelled.
    virtual bool password(const QString &caption, const QString &text, QString &value);
    // The error dialog of an error that reached the application's error
    // handling; e may be null. Unless overridden it is told as a message of
    // kind ErrorDialog with the text the dialog shows.
    virtual void errorDialog(const std::exception *e, const QString &extratext);
    // File dialogs answer an empty text (or list) when cancelled.
    virtual QString openFileName(const QString &caption, const QString &folder, const QString &filter) = 0;
    virtual QStringList openFileNames(const QString &caption, const QString &folder, const QString &filter) = 0;
    virtual QString saveFileName(const QString &caption, const QString &folder, const QString &filter) = 0;
    virtual QString existingFolder(const QString &caption, const QString &folder) = 0;

    void information(const QString &caption, const QString &text) { message(Kind::Information, caption, text); }
    void warning(const QString &caption, const QString &text) { message(Kind::Warning, caption, text); }
    void error(const QString &caption, const QString &text) { message(Kind::Error, caption, text); }
};

// The prompts in use: the installed ones, else the real message boxes.
Prompts &prompts();
// Installs other prompts (not owned); nullptr goes back to the real ones.
// Returns the ones installed before.
Prompts *setPrompts(Prompts *p);

// The real prompts: QMessageBox and QFileDialog over the active window.
class QtPrompts : public Prompts
{
public:
    void message(Kind kind, const QString &caption, const QString &text) override;
    bool question(const QString &caption, const QString &text) override;
    bool warningQuestion(const QString &caption, const QString &text) override;
    bool offer(Kind kind, const QString &caption, const QString &text, const QString &accept,
               const QString &reject) override;
    void beep() override;
    bool password(const QString &caption, const QString &text, QString &value) override;
    void errorDialog(const std::exception *e, const QString &extratext) override;
    QString openFileName(const QString &caption, const QString &folder, const QString &filter) override;
    QStringList openFileNames(const QString &caption, const QString &folder, const QString &filter) override;
    QString saveFileName(const QString &caption, const QString &folder, const QString &filter) override;
    QString existingFolder(const QString &caption, const QString &folder) override;
};

} // namespace zorv
