#include "QueuedCallCounter.h"

#include <QCoreApplication>
#include <QEvent>

QueuedCallCounter::QueuedCallCounter(QObject *root) : m_root(root)
{
    // On the application: every event passes its filters before it reaches
    // its receiver, whichever object under the root that is.
    QCoreApplication::instance()->installEventFilter(this);
}

QueuedCallCounter::~QueuedCallCounter()
{
    if (QCoreApplication::instance())
        QCoreApplication::instance()->removeEventFilter(this);
}

bool QueuedCallCounter::eventFilter(QObject *watched, QEvent *event)
{
    if (event->type() != QEvent::MetaCall || !m_root)
        return false;
    for (const QObject *o = watched; o; o = o->parent()) {
        if (o == m_root) {
            ++m_count;
            break;
        }
    }
    return false;
}
