/*
 * Runs timed zone starts and stops from each zone's schedule. pass() fills operations, devices and
 * media only for zones whose schedule is on. runPass() then opens the pass window, and runGroup
 * gathers each operation whose minute lies in the window on a date the repeat type allows. Those
 * operations run in time order, and the window is committed after all zones. The shared run record
 * stops an operation from running twice for one date. The start and stop callables can be
 * replaced; by default they reach the central object and do nothing when it is absent.
 */
#include "VelmarScheduleThread.h"

#include "RDLog.h"
#include "Velmar.h"
#include "VelmarDB.h"
#include "VelmarRunRecord.h"

#include <QSet>
#include <QTime>

#include <algorithm>

namespace {

// Whether one of the ";"-separated numbers of `value` is `number`.
bool listsNumber(const QString &value, int number)
{
    // Empty parts are skipped, so "1;;3" reads as 1 and 3.
    const QStringList pieces = value.split(QLatin1Char(';'), Qt::SkipEmptyParts);
    for (const QString &piece : pieces) {
        bool ok = false;
        // ok must hold because toInt gives 0 on failure: without it, "abc" would match weekday 0
        // (Sunday).
        if (piece.toInt(&ok, 10) == number && ok)
            return true;
    }
    return false;
}

bool isOnceOnly(const RDGroup &group)
{
    return group.scheduleRepeatType.compare(QLatin1String("onceonly"), Qt::CaseInsensitive) == 0;
}

QTime operationTime(const RDGroupScheduleOperation &operation)
{
    return QTime::fromString(operation.time, QStringLiteral("HH:mm"));
}

} // namespace

VelmarScheduleThread::VelmarScheduleThread(std::shared_ptr<VelmarRunRecord> record)
    : VelmarTimedThread(5000)
    , m_record(std::move(record))
{
    setName("VelmarScheduleThread");
    m_actions.start = [](const RDGroup &group) {
        if (Velmar *velmar = Velmar::instance())
            velmar->startScheduleGroup(group);
    };
    m_actions.stop = [](const RDGroup &group) {
        if (Velmar *velmar = Velmar::instance())
            velmar->stopGroup(group, QStringLiteral("schedule"));
    };
}

bool VelmarScheduleThread::runsOn(const RDGroup &group, const QDate &date)
{
    const QString &type = group.scheduleRepeatType;
    if (isOnceOnly(group)) {
        // A date that does not read names no day: such a schedule never runs.
        const QDate once = QDate::fromString(group.scheduleTime, QStringLiteral("yyyyMMdd"));
        // Only the exact date counts; the operation times are checked later, in runGroup.
        return once.isValid() && once == date;
    }
    if (type.compare(QLatin1String("daily"), Qt::CaseInsensitive) == 0)
        return true;
    if (type.compare(QLatin1String("weekly"), Qt::CaseInsensitive) == 0)
        return listsNumber(group.scheduleRepeatValue, date.dayOfWeek() % 7);
    if (type.compare(QLatin1String("monthly"), Qt::CaseInsensitive) == 0)
        return listsNumber(group.scheduleRepeatValue, date.day());
    // An unknown repeat type never runs.
    return false;
}

void VelmarScheduleThread::runPass(const QVector<RDGroup> &groups, const QDateTime &now, qint64 steadyMs)
{
    // Every zone in this pass sees the same window, which is committed only after all zones.
    m_window.begin(now, steadyMs);
    for (const RDGroup &group : groups) {
        if (group.scheduleEnable != 0 && !group.scheduleOperationList.isEmpty())
            runGroup(group);
    }
    m_window.commit();
}

void VelmarScheduleThread::clearGroup(const RDGroup &group)
{
    clearGroup(*m_record, group);
}

void VelmarScheduleThread::clearGroup(VelmarRunRecord &record, const RDGroup &group)
{
    RDGroup copy = group;
    // The parameter is const, so a copy gets its operation list filled before the kept keys are
    // built.
    copy.updateScheduleOperations();
    QSet<QString> kept;
    for (const RDGroupScheduleOperation &operation : copy.scheduleOperationList)
        kept.insert(VelmarRunRecord::scheduleKey(group.id, operation.time, operation.action));
    record.keepScheduleKeys(group.id, kept);
}

bool VelmarScheduleThread::runGroupItemEvent(const RDGroup &group, const RDGroupScheduleOperation &operation,
                                             const QTime &time)
{
    const QTime at = operationTime(operation);
    // Only hour and minute are compared, so any second within the minute matches.
    if (!at.isValid() || at.hour() != time.hour() || at.minute() != time.minute())
        return false;
    RDLogDetail(__FILE__, __FUNCTION__, __LINE__, 5, "start schedule event group %s, type = %s\n",
                qUtf8Printable(group.conference), qUtf8Printable(operation.action));
    if (operation.action.compare(QLatin1String("start"), Qt::CaseInsensitive) == 0)
        m_actions.start(group);
    else if (operation.action.compare(QLatin1String("stop"), Qt::CaseInsensitive) == 0)
        m_actions.stop(group);
    // This is true even for an unknown action, so that operation counts as run and is not tried
    // again that date.
    return true;
}

void VelmarScheduleThread::runGroup(const RDGroup &group)
{
    struct Due
    {
        qint64 minute;
        int position;
        QDate date;
        QTime time;
    };
    QVector<Due> due;
    const QDate lastDate = VelmarPassWindow::dateOf(m_window.last());
    // Each date the window touches is walked, so a window spanning midnight finds 23:59 on the
    // first day and 00:00 on the next.
    for (QDate date = VelmarPassWindow::dateOf(m_window.first()); date <= lastDate; date = date.addDays(1)) {
        if (!runsOn(group, date))
            continue;
        for (int i = 0; i < group.scheduleOperationList.size(); ++i) {
            const QTime time = operationTime(group.scheduleOperationList[i]);
            if (!time.isValid())
                continue;
            // The index joins date and minute of day, so minutes compare correctly across
            // midnight.
            const qint64 minute = VelmarPassWindow::minuteIndex(date, time.hour() * 60 + time.minute());
            if (m_window.contains(minute))
                due.append({minute, i, date, time});
        }
    }
    // In the order they fell due; one minute's operations in list order.
    std::stable_sort(due.begin(), due.end(), [](const Due &a, const Due &b) { return a.minute < b.minute; });

    for (const Due &item : due) {
        const RDGroupScheduleOperation &operation = group.scheduleOperationList[item.position];
        // Done for the date it fell on, whatever the repeat type: a
        // once-only operation moved to another date, or a daily one made
        // once-only, runs on its new date.
        const QString key = VelmarRunRecord::scheduleKey(group.id, operation.time, operation.action);
        // A restart or an edit within the same minute finds the key already run for this date and
        // skips it.
        if (m_record->ranOn(key, item.date))
            continue;
        if (runGroupItemEvent(group, operation, item.time))
            m_record->markRan(key, item.date);
    }
}

void VelmarScheduleThread::pass(VelmarDB &database, QVector<RDGroup> &groups, const QDateTime &now,
                                qint64 steadyMs)
{
    // Devices are read from the database only when at least one zone has its schedule on.
    const bool anyOn = std::any_of(groups.cbegin(), groups.cend(),
                                   [](const RDGroup &group) { return group.scheduleEnable != 0; });
    if (anyOn) {
        const QVector<RDDevice> devices = database.selectDevices();
        for (RDGroup &group : groups) {
            if (group.scheduleEnable == 0)
                continue;
            group.updateScheduleOperations();
            // A zone with no operations skips loading devices and media.
            if (group.scheduleOperationList.isEmpty())
                continue;
            group.updateDevices(devices);
            group.updateMedia();
        }
    }
    // This runs even when no schedule is on, so the window still advances past these minutes.
    runPass(groups, now, steadyMs);
}
