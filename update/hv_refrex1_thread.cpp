/*
 * Runs the field application's update check on its own QThread. The constructor starts the thread;
 * run calls check, which GETs the refrex.php3 query with a 20-second cap and keeps the answer's
 * version line as m_resvalue. The outcome is posted to the receiver's thread as a queued call
 * unless an abort was asked or the receiver is gone. The destructor raises m_abort, seen by the
 * transfer's progress callback, and then waits for run to end.
 */
#include "update/hv_refrex1_thread.h"

#include "foundation/exception.h"
#include "foundation/log.h"
#include "platform/paths.h"
#include "platform/system_info.h"
#include "update/http_transfer.h"
#include "update/update_query.h"

#include <QMetaObject>

namespace zorv {

namespace {

const QString kUnknown = QStringLiteral("UNKNOWN");
const QString kCategory = QStringLiteral("wup");

} // namespace

THVRefrex1Thread::THVRefrex1Thread(const TUpdateIdentity &identity, QObject *receiver, Handler evt, bool sysdets,
                                   bool userdets, const QString &customUN)
    : sysdets(sysdets), userDets(userdets), CustomUN(customUN), m_identity(identity), m_receiver(receiver),
      FOnRefrexFinished(std::move(evt)), m_resvalue(kUnknown)
{
    // run may begin before the constructor's caller goes on; every field it reads is already set
    // by the initializer list.
    start();
}

THVRefrex1Thread::~THVRefrex1Thread()
{
    // The program may close while the check runs: end the exchange rather than wait for it.
    m_abort = true;
    // wait blocks until run returns; with m_abort set, a running exchange ends at its next
    // progress callback instead of at its timeout.
    wait();
}

QString THVRefrex1Thread::queryText() const
{
    TUpdateQueryValues v;
    v.sys = getOSVersion();
    v.cname = updateComputerName();
    v.own = platform::registeredOwner();
    v.company = platform::registeredOrganization();
    v.un = CustomUN.isEmpty() ? platform::userName() : CustomUN;
    v.exe = m_identity.exe;
    v.id = m_identity.id;
    v.appver = m_identity.appver;
    return updateQueryText(platform::tickCount(), v, TQueryValueStyle::FieldApp);
}

void THVRefrex1Thread::check()
{
    const QString url = m_identity.baseAddress + QStringLiteral("refrex.php3?") + queryText();
    try {
        QStringList answer;
        THttpOptions options;
        options.timeoutMs = TimeoutMs;
        options.connectTimeoutMs = TimeoutMs;
        options.abort = &m_abort;
        options.userAgent = QStringLiteral("ZORVFieldApp/") + m_identity.appver;
        // A failed exchange leaves the answer empty.
        httpGetLines(url, answer, options);
        LogCat(kCategory, QStringLiteral("VersionResult: ") + answer.join(QLatin1Char(',')).left(2000));
        // An answer without a version line, or no answer, gives an empty value, which run turns
        // into UNKNOWN; left(100) caps its length.
        m_resvalue = answerValue(answer, QStringLiteral("version")).left(100);
    } catch (const std::exception &e) {
        LogCat(kCategory, QStringLiteral("ERROR ") + exceptionClassName(e) + QLatin1Char(' ') + exceptionMessage(e));
    }
}

void THVRefrex1Thread::run()
{
    try {
        check();
    } catch (const std::exception &e) {
        LogCat(kCategory,
               QStringLiteral("erro de refrex: ") + exceptionClassName(e) + QStringLiteral(": ") + exceptionMessage(e));
    } catch (...) {
        LogCat(kCategory, QStringLiteral("erro de refrex: unknown error"));
    }
    if (m_resvalue.isEmpty())
        m_resvalue = kUnknown;
    // An aborted check calls no handler.
    if (m_abort || !m_receiver)
        return;
    // Handed over by the receiver's event loop, so it arrives once the main loop runs,
    // and never after the receiver is gone.
    QMetaObject::invokeMethod(
        m_receiver,
        [handler = FOnRefrexFinished, outcome = m_resvalue] {
            // The lambda holds its own copies of the handler and the outcome, so it never reaches
            // into the thread object.
            try {
                if (handler)
                    handler(outcome);
            } catch (...) {
            }
        },
        Qt::QueuedConnection);
}

} // namespace zorv
