#pragma once

#include <QString>
#include <exception>
#include <utility>

namespace zorv {

// Where an error raised inside a Qt slot or event handler goes: logged and
// shown in the error dialog. error may be null (not a std::exception).
void reportSlotError(const QString &where, const std::exception *error);

// Runs a handler so that no exception leaves it: Qt cannot unwind through
// its signal machinery, so errors stop here and reach the error dialog.
template <class F> void runGuarded(const QString &where, F &&handler)
{
    try {
        std::forward<F>(handler)();
    } catch (const std::exception &e) {
        reportSlotError(where, &e);
    } catch (...) {
        reportSlotError(where, nullptr);
    }
}

// A slot body wrapped by runGuarded, for connect().
template <class F> auto guarded(QString where, F handler)
{
    return [where = std::move(where), handler = std::move(handler)](auto &&...args) {
        runGuarded(where, [&] { handler(std::forward<decltype(args)>(args)...); });
    };
}

} // namespace zorv
