/*
 * Declares the appSession service; each server method comes as a blocking call returning Json and
 * as an Async call that answers a receiver tagged with a call id.
 */
#pragma once

#include "remote/ext_service.h"

namespace zorv {

// The session service: log-in, log-off and the session document.
class TExt_appSession : public TExtService
{
public:
    // The service is named "appSession", and the channel, which may be null, is passed to
    // TExtService as given.
    explicit TExt_appSession(TExtChannel *achan = nullptr) : TExtService(QStringLiteral("appSession"), achan) {}

    Json doAuth(const QString &un, const QString &pw, const QString &origin);
    void doAuthAsync(const QString &callid, ExtReceiverPtr receiver, const QString &un, const QString &pw,
                     const QString &origin);
    Json doLogff();
    void doLogffAsync(const QString &callid, ExtReceiverPtr receiver);
    Json getSessionInfo();
    void getSessionInfoAsync(const QString &callid, ExtReceiverPtr receiver);
};

} // namespace zorv
