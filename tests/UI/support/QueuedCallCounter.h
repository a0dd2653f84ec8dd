#pragma once

#include <QObject>
#include <QPointer>

// Counts the queued calls (slots and functors of queued connections,
// QMetaObject::invokeMethod with Qt::QueuedConnection) delivered, while this
// lives, to one object or to any object under it. A queued call whose
// context object was deleted first is never delivered, so it is not counted.
class QueuedCallCounter : public QObject
{
public:
    explicit QueuedCallCounter(QObject *root);
    ~QueuedCallCounter() override;

    int count() const { return m_count; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QPointer<QObject> m_root;
    int m_count = 0;
};
