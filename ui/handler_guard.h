#pragma once

#include <QObject>
#include <exception>
#include <functional>
#include <type_traits>
#include <utility>

namespace zorv {

// The application's error handling: the error goes to the log, to an error
// report (when a writer is installed) and to the error dialog (through the
// prompts). error may be null (not a std::exception).
void handleUnhandledException(const std::exception *error);

// Writes an error report with the error (or none) and a context text; installed
// at start-up by the layer that owns the reports. Must not raise.
using ErrorReportWriter = std::function<void(const std::exception *error, const QString &context)>;
void setErrorReportWriter(ErrorReportWriter writer);

// Runs a handler at a boundary to Qt (a slot, an event handler, a timer):
// whatever it throws goes to the application's error handling, never into
// Qt's event dispatch.
void runHandler(const std::function<void()> &handler) noexcept;

// Calls a handler with the signal's arguments when it takes them, else with none.
template <class Handler, class... Args> void invokeHandler(const Handler &handler, Args &&...args)
{
    if constexpr (std::is_invocable_v<const Handler &, Args...>)
        std::invoke(handler, std::forward<Args>(args)...);
    else
        std::invoke(handler);
}

// Connects a handler that may throw. The logic keeps raising its messages
// (tests call it directly); the connection stops them at the slot. The
// handler takes the signal's arguments or none.
template <class Sender, class Signal, class Handler>
QMetaObject::Connection connectHandler(const Sender *sender, Signal signal, const QObject *context, Handler handler)
{
    return QObject::connect(sender, signal, context, [handler = std::move(handler)](auto &&...args) {
        runHandler([&] { invokeHandler(handler, std::forward<decltype(args)>(args)...); });
    });
}

// The same for a method without arguments of the receiver.
template <class Sender, class Signal, class Receiver>
QMetaObject::Connection connectHandler(const Sender *sender, Signal signal, Receiver *receiver,
                                       void (Receiver::*method)())
{
    return connectHandler(sender, signal, static_cast<const QObject *>(receiver),
                          [receiver, method] { (receiver->*method)(); });
}

} // namespace zorv
