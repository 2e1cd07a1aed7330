#pragma once

#include <QApplication>
#include <exception>

namespace zorv {

// The program's application object. Handlers are connected through
// connectHandler, which stops their errors at the slot; this is the last
// resort for an error that still escapes an event handler.
class TFieldApplication : public QApplication
{
    Q_OBJECT
public:
    TFieldApplication(int &argc, char **argv);
    bool notify(QObject *receiver, QEvent *event) override;
};

} // namespace zorv
