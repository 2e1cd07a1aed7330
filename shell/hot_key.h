#pragma once

#include <QObject>
#include <functional>

namespace zorv {

// A key that works anywhere in the program, also while a modal dialog or a
// message box is open: an event filter on the application object. A shortcut
// of the main window would be blocked by any modal window.
class TAppHotKey : public QObject
{
public:
    TAppHotKey(int key, std::function<void()> handler);
    ~TAppHotKey() override;
    TAppHotKey(const TAppHotKey &) = delete;
    TAppHotKey &operator=(const TAppHotKey &) = delete;

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    int m_key;
    std::function<void()> m_handler;
    // The handler opens a modal window; the key pressed again inside it does nothing.
    bool m_running = false;
};

} // namespace zorv
