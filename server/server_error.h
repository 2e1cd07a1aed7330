#pragma once

#include "foundation/exception.h"

namespace zorv {

// A refusal or failure the server reports to its caller; the message is shown
// to the user as it stands.
class EServerError : public Exception
{
public:
    using Exception::Exception;
    explicit EServerError(const std::string &message) : Exception(QString::fromStdString(message)) {}
    const char *className() const override { return "EServerError"; }
};

// A password check refused because the client's allowance is spent.
class ELoginsRationed : public EServerError
{
public:
    ELoginsRationed(const std::string &message, int retryAfter) : EServerError(message), retryAfterSeconds(retryAfter)
    {
    }
    int retryAfterSeconds;
};

} // namespace zorv
