/*
 * Gives any std::exception a class name and message for logs. It takes them from Exception's own
 * members when the object is one, and from typeid and what() otherwise.
 */
#include "foundation/exception.h"

#include <cstdlib>
#include <memory>
#include <typeinfo>
#if defined(__GNUC__)
#include <cxxabi.h>
#endif

namespace zorv {

Exception::Exception(const QString &message) : std::runtime_error(message.toStdString()), m_message(message) {}

QString exceptionClassName(const std::exception &e)
{
    // className is virtual, so a subclass such as EConvertError reports its own name.
    if (auto *z = dynamic_cast<const Exception *>(&e))
        return QString::fromLatin1(z->className());
    const char *name = typeid(e).name();
#if defined(__GNUC__)
    // GCC and Clang give mangled names ("St13runtime_error"); logs show the readable one.
    int status = 0;
    // __cxa_demangle returns a malloc'd buffer, which is released here by free. On failure status
    // is non-zero and the mangled name is used.
    const std::unique_ptr<char, decltype(&std::free)> readable(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                                               &std::free);
    if (status == 0 && readable)
        return QString::fromLatin1(readable.get());
#endif
    return QString::fromLatin1(name);
}

QString exceptionMessage(const std::exception &e)
{
    if (auto *z = dynamic_cast<const Exception *>(&e))
        return z->message();
    return QString::fromUtf8(e.what());
}

} // namespace zorv
