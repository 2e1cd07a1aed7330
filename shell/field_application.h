#pragma once

#include <QApplication>
#include <exception>

namespace zorv {

// The program's application object: an error that escapes an event handler of
// any screen lands in handleUnhandledException instead of ending the program.
class TFieldApplication : public QApplication
{
    Q_OBJECT
public:
    TFieldApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

// The one place unhandled errors of the user-interface thread go: logged,
// written as an error report, then shown in the error dialog. error may be
// null (not a std::exception).
void handleUnhandledException(const std::exception *error);

} // namespace zorv
