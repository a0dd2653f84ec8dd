/*
 * restarted tells a restart at once unless a line was written within the interval, when it is only
 * counted; takePending hands over the count once due.
 */
#include "FSRestartLog.h"

int FSRestartLog::restarted(double now)
{
    if (m_anyLine && now - m_lastLine < m_interval) {
        ++m_pending;
        return 0;
    }
    const int told = m_pending + 1;
    m_pending = 0;
    m_lastLine = now;
    m_anyLine = true;
    return told;
}

int FSRestartLog::takePending(double now)
{
    if (m_pending == 0 || now < pendingDue())
        return 0;
    const int told = m_pending;
    m_pending = 0;
    m_lastLine = now;
    return told;
}
