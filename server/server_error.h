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

} // namespace zorv
