#pragma once

#include "foundation/json.h"

#include <QString>
#include <exception>

namespace zorv {

// One call of a batch: the method of the channel's action and its arguments.
struct TExtCall
{
    QString method;
    Json params;
};

// What came back for one call of a batch: its "result", or the error it met
// (EExtError with the server's message, EExtCommunicationError when the batch's
// answer held no usable answer for it). result() gives the one or raises the other.
struct TExtCallOutcome
{
    Json value;
    std::exception_ptr error;
    Json result() const
    {
        if (error)
            std::rethrow_exception(error);
        return value;
    }
};

} // namespace zorv
