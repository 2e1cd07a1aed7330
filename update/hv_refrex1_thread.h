#pragma once

#include <QPointer>
#include <QString>
#include <QThread>
#include <atomic>
#include <functional>

namespace zorv {

// Who asks: the program's identity values and where the update server is.
struct TUpdateIdentity
{
    QString baseAddress; // "http://host:port/"
    QString exe;         // the program file's name, lower case
    QString id;          // "zorvfieldapp"
    QString appver;      // the running file version
};

// The background update check of the field application: one GET of the update
// server's "refrex.php3?" query, whose "version" line is handed to the receiver on
// its thread once the loop runs. Every failure ends as "UNKNOWN" with a line in the
// "wup" log. The owner frees it; freeing it cancels a running exchange.
class THVRefrex1Thread : public QThread
{
    Q_OBJECT
public:
    using Handler = std::function<void(const QString &)>;

    static constexpr int TimeoutMs = 20000;

    // Starts at once. The handler runs on the receiver's thread; its errors are
    // swallowed, and it is not called once the receiver is gone.
    THVRefrex1Thread(const TUpdateIdentity &identity, QObject *receiver, Handler evt, bool sysdets, bool userdets,
                     const QString &customUN);
    ~THVRefrex1Thread() override;

    const char *className() const { return "THVRefrex1Thread"; }

    // The query text after "refrex.php3?".
    QString queryText() const;
    // The outcome once the thread has ended.
    QString resvalue() const { return m_resvalue; }

    bool sysdets;
    bool userDets;
    QString CustomUN;

protected:
    void run() override;

private:
    void check();

    TUpdateIdentity m_identity;
    QPointer<QObject> m_receiver;
    Handler FOnRefrexFinished;
    QString m_resvalue;
    std::atomic_bool m_abort{false};
};

} // namespace zorv
