#pragma once

#include <QString>
#include <stdexcept>

namespace zorv {

// Base of every error the program raises on purpose. The message is kept as
// QString (what() gives it in UTF-8); className() names the error kind the way
// messages and the error log show it.
class Exception : public std::runtime_error
{
public:
    explicit Exception(const QString &message);
    const QString &message() const { return m_message; }
    virtual const char *className() const { return "Exception"; }

private:
    QString m_message;
};

// A text that could not be converted (dates, numbers).
class EConvertError : public Exception
{
public:
    using Exception::Exception;
    const char *className() const override { return "EConvertError"; }
};

// The class name of any exception, for log lines and messages.
QString exceptionClassName(const std::exception &e);
// The message of any exception as text.
QString exceptionMessage(const std::exception &e);

} // namespace zorv
