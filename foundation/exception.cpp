#include "foundation/exception.h"

#include <typeinfo>

namespace zorv {

Exception::Exception(const QString &message)
    : std::runtime_error(message.toStdString()), m_message(message)
{
}

QString exceptionClassName(const std::exception &e)
{
    if (auto *z = dynamic_cast<const Exception *>(&e))
        return QString::fromLatin1(z->className());
    return QString::fromLatin1(typeid(e).name());
}

QString exceptionMessage(const std::exception &e)
{
    if (auto *z = dynamic_cast<const Exception *>(&e))
        return z->message();
    return QString::fromUtf8(e.what());
}

} // namespace zorv
