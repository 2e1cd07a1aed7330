#include "support/scripted_prompts.h"

namespace zorv {

ScriptedPrompts::ScriptedPrompts() : m_before(setPrompts(this)) {}

ScriptedPrompts::~ScriptedPrompts()
{
    setPrompts(m_before);
}

QStringList ScriptedPrompts::texts(Kind kind) const
{
    QStringList out;
    // Scans every entry and keeps the texts of the given kind in recorded order; count() calls
    // this too, so it builds a new list on each call.
    for (const Entry &e : m_entries)
        if (e.kind == kind)
            out << e.text;
    return out;
}

void ScriptedPrompts::clear()
{
    m_entries.clear();
    m_answers.clear();
    m_files.clear();
    m_passwords.clear();
    m_unanswered = 0;
}

void ScriptedPrompts::message(Kind kind, const QString &caption, const QString &text)
{
    m_entries.append({kind, caption, text});
}

bool ScriptedPrompts::question(const QString &caption, const QString &text)
{
    m_entries.append({Kind::Question, caption, text});
    // With nothing scripted the question counts as unanswered and answers No, so the calling code
    // takes its negative path.
    if (m_answers.empty()) {
        ++m_unanswered;
        return false;
    }
    const bool yes = m_answers.front();
    m_answers.pop_front();
    return yes;
}

bool ScriptedPrompts::password(const QString &caption, const QString &text, QString &value)
{
    m_entries.append({Kind::Password, caption, text});
    // Unlike questions, an unscripted password box is not counted in m_unanswered; false means
    // cancel, and value is left as it was.
    if (m_passwords.empty())
        return false;
    value = m_passwords.front();
    m_passwords.pop_front();
    return true;
}

void ScriptedPrompts::beep()
{
    m_entries.append({Kind::Beep, QString(), QString()});
}

QStringList ScriptedPrompts::nextFiles(Kind kind, const QString &caption, const QString &folder)
{
    // The folder offered is what a test may want to check; it goes in the text.
    m_entries.append({kind, caption, folder});
    // All four file dialogs share one queue, consumed in call order whatever the dialog kind; e.g.
    // answerFiles({a, b}) followed by openFileName gives a.
    if (m_files.empty()) {
        ++m_unanswered;
        return {};
    }
    QStringList paths = m_files.front();
    m_files.pop_front();
    return paths;
}

QString ScriptedPrompts::openFileName(const QString &caption, const QString &folder, const QString &)
{
    // value(0) gives an empty string when nothing was scripted or the scripted list is empty.
    return nextFiles(Kind::OpenFile, caption, folder).value(0);
}

QStringList ScriptedPrompts::openFileNames(const QString &caption, const QString &folder, const QString &)
{
    return nextFiles(Kind::OpenFiles, caption, folder);
}

QString ScriptedPrompts::saveFileName(const QString &caption, const QString &folder, const QString &)
{
    return nextFiles(Kind::SaveFile, caption, folder).value(0);
}

QString ScriptedPrompts::existingFolder(const QString &caption, const QString &folder)
{
    return nextFiles(Kind::Folder, caption, folder).value(0);
}

} // namespace zorv
