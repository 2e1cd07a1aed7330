/*
 * Each method of the session service forwards to TExtService. The plain form returns the server's
 * answer from _invoke. The Async form hands the same method name and arguments to _invokeAsync,
 * together with the caller's receiver and call id.
 */
#include "remote/ext_app_session.h"

namespace zorv {

Json TExt_appSession::doAuth(const QString &un, const QString &pw, const QString &origin)
{
    return _invoke(QStringLiteral("doAuth"), args(un, pw, origin));
}

void TExt_appSession::doAuthAsync(const QString &callid, ExtReceiverPtr receiver, const QString &un, const QString &pw,
                                  const QString &origin)
{
    _invokeAsync(QStringLiteral("doAuth"), args(un, pw, origin), std::move(receiver), callid);
}

Json TExt_appSession::doLogff()
{
    return _invoke(QStringLiteral("doLogff"), args());
}

void TExt_appSession::doLogffAsync(const QString &callid, ExtReceiverPtr receiver)
{
    // The method name must match its synchronous twin, because both address the same server
    // method.
    _invokeAsync(QStringLiteral("doLogff"), args(), std::move(receiver), callid);
}

Json TExt_appSession::getSessionInfo()
{
    return _invoke(QStringLiteral("getSessionInfo"), args());
}

void TExt_appSession::getSessionInfoAsync(const QString &callid, ExtReceiverPtr receiver)
{
    _invokeAsync(QStringLiteral("getSessionInfo"), args(), std::move(receiver), callid);
}

} // namespace zorv
