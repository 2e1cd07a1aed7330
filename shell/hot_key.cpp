#include "shell/hot_key.h"

#include <QCoreApplication>
#include <QKeyEvent>
#include <QScopedValueRollback>

namespace zorv {

TAppHotKey::TAppHotKey(int key, std::function<void()> handler) : m_key(key), m_handler(std::move(handler))
{
    QCoreApplication::instance()->installEventFilter(this);
}

TAppHotKey::~TAppHotKey()
{
    if (QCoreApplication *app = QCoreApplication::instance())
        app->removeEventFilter(this);
}

bool TAppHotKey::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::KeyPress)
        return QObject::eventFilter(watched, event);
    const auto *key = static_cast<QKeyEvent *>(event);
    if (key->key() != m_key || (key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return QObject::eventFilter(watched, event);
    // A key press travels from the focused widget up to its window, through
    // this filter at every step: it is taken at the first.
    if (!m_running && !key->isAutoRepeat()) {
        const QScopedValueRollback<bool> running(m_running, true);
        m_handler();
    }
    return true;
}

} // namespace zorv
