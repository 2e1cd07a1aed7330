#pragma once

#include "ui/prompts.h"

#include <QList>
#include <deque>

namespace zorv {

// The prompts seam for tests: installs itself while it lives, records every prompt with
// its exact caption and text, and answers questions and file dialogs from
// scripted queues. A question with nothing scripted is answered No and counted
// in unanswered, so a test sees prompts it did not expect.
class ScriptedPrompts : public Prompts
{
public:
    struct Entry
    {
        Kind kind;
        QString caption;
        QString text;
        bool operator==(const Entry &) const = default;
    };

    ScriptedPrompts();
    ~ScriptedPrompts() override;
    ScriptedPrompts(const ScriptedPrompts &) = delete;
    ScriptedPrompts &operator=(const ScriptedPrompts &) = delete;

    // Scripted answers, used in order.
    void answerQuestion(bool yes) { m_answers.push_back(yes); }
    void answerFile(const QString &path) { m_files.push_back({path}); }
    void answerFiles(const QStringList &paths) { m_files.push_back(paths); }
    // A password box is cancelled when nothing is scripted for it.
    void answerPassword(const QString &typed) { m_passwords.push_back(typed); }

    const QList<Entry> &entries() const { return m_entries; }
    // The texts of the prompts of one kind, in order.
    QStringList texts(Kind kind) const;
    int count(Kind kind) const { return static_cast<int>(texts(kind).size()); }
    int unanswered() const { return m_unanswered; }
    void clear();

    void message(Kind kind, const QString &caption, const QString &text) override;
    bool question(const QString &caption, const QString &text) override;
    void beep() override;
    bool password(const QString &caption, const QString &text, QString &value) override;
    QString openFileName(const QString &caption, const QString &folder, const QString &filter) override;
    QStringList openFileNames(const QString &caption, const QString &folder, const QString &filter) override;
    QString saveFileName(const QString &caption, const QString &folder, const QString &filter) override;
    QString existingFolder(const QString &caption, const QString &folder) override;

private:
    QStringList nextFiles(Kind kind, const QString &caption, const QString &folder);

    Prompts *m_before = nullptr;
    QList<Entry> m_entries;
    std::deque<bool> m_answers;
    std::deque<QStringList> m_files;
    std::deque<QString> m_passwords;
    int m_unanswered = 0;
};

} // namespace zorv
