#include "SessionEndWatch.h"

#include <QCoreApplication>
#include <QEvent>

SessionEndWatch::SessionEndWatch(const std::function<void()> &ends, QObject *parent)
    : QObject(parent)
    , m_ends(ends)
{
}

bool SessionEndWatch::eventFilter(QObject *watched, QEvent *event)
{
    // QCoreApplication::quit() posts no event: a quit event on the
    // application comes from the platform alone.
    if (watched != QCoreApplication::instance() || event->type() != QEvent::Quit)
        return QObject::eventFilter(watched, event);
    if (m_ends)
        m_ends();
    return true;
}
