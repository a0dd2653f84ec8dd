/*
 * Gathers every message sent through Qt's message handler into one process-wide list behind a
 * mutex, so messages from any thread are kept in the order they arrive; count and all read that
 * list under the same lock.
 */
#include "CapturedLog.h"

#include <QMutex>
#include <QMutexLocker>
#include <QStringList>

#include <algorithm>

namespace PaTest {

namespace {

QMutex &mutex()
{
    static QMutex m;
    return m;
}

QStringList &messages()
{
    static QStringList list;
    return list;
}

void take(QtMsgType, const QMessageLogContext &, const QString &message)
{
    QMutexLocker lock(&mutex());
    messages().append(message);
}

} // namespace

CapturedLog::CapturedLog()
{
    {
        QMutexLocker lock(&mutex());
        messages().clear();
    }
    // The list is emptied before the handler goes in, so nothing logged once it is in place is
    // cleared away.
    m_previous = qInstallMessageHandler(&take);
}

CapturedLog::~CapturedLog()
{
    qInstallMessageHandler(m_previous);
    QMutexLocker lock(&mutex());
    messages().clear();
}

int CapturedLog::count(const QString &part) const
{
    QMutexLocker lock(&mutex());
    return static_cast<int>(std::count_if(messages().begin(), messages().end(),
                                          [&](const QString &message) { return message.contains(part); }));
}

QString CapturedLog::all() const
{
    QMutexLocker lock(&mutex());
    return messages().join(QString());
}

} // namespace PaTest
