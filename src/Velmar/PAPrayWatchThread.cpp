/*
 * Worker that starts prayer playback for zones that take prayer times, using monthly timetables
 * fetched by web request and cached in files. Each pass refreshes those zones, opens a time window
 * and starts at most one due prayer per zone from cached months. It then fetches stale months and
 * reruns the zones that got one and started nothing. The run record marks each started prayer by
 * key and date, and the window is committed only once nothing more is due; m_lastGood keeps each
 * month's last parsed days and m_retries spaces failed fetches.
 */
#include "PAPrayWatchThread.h"

#include "PAPrayCalendar.h"
#include "RDConfigure.h"
#include "RDLog.h"
#include "Velmar.h"
#include "VelmarDB.h"
#include "VelmarRunRecord.h"

#include <QFile>
#include <QSaveFile>
#include <QTimeZone>

#include <algorithm>

namespace {

// True when some prayer that may fall after midnight has a file. rowsFor then also reads the day
// before the window.
bool hasNightFile(const RDGroup &group)
{
    for (int i = 0; i < PAPrayDay::kPrayerCount && i < group.prayFileList.size(); ++i) {
        if (PAPrayDay::mayFallAfterMidnight(i) && !group.prayFileList[i].isEmpty())
            return true;
    }
    return false;
}

QString cachePath(const RDGroup &group, const QDate &month)
{
    return Velmar::prayCacheFile(group.prayLocation, group.prayMethod, group.praySchool,
                                 group.prayLatitudeAdjustmentMethod, month.year(), month.month());
}

} // namespace

PAPrayWatchThread::PAPrayWatchThread(std::shared_ptr<VelmarRunRecord> record)
    : VelmarTimedThread(2000)
    , m_record(std::move(record))
{
    setName("PAPrayWatchThread");
    // Starts the prayer through the program's Velmar instance; with no instance, nothing starts.
    m_start = [](const RDGroup &group, int index) {
        if (Velmar *velmar = Velmar::instance())
            velmar->startPrayGroup(group, index);
    };
}

void PAPrayWatchThread::stop()
{
    VelmarTimedThread::stop();
    m_request.abort();
}

void PAPrayWatchThread::clearGroup(const RDGroup &group)
{
    clearGroup(*m_record, group);
}

void PAPrayWatchThread::clearGroup(VelmarRunRecord &record, const RDGroup &group)
{
    // Collects the indexes that still have a file. It works on a copy, so the caller's file list
    // is left alone. A zone that does not take prayer times passes an empty set.
    QSet<int> kept;
    if (group.isPraySource()) {
        RDGroup copy = group;
        copy.updatePrayFiles();
        for (int i = 0; i < PAPrayDay::kPrayerCount && i < copy.prayFileList.size(); ++i) {
            if (!copy.prayFileList[i].isEmpty())
                kept.insert(i);
        }
    }
    record.keepPrayers(group.id, kept);
}

// -- The web request ------------------------------------------------------------

int PAPrayWatchThread::httpGet(const QString &url, QByteArray &out)
{
    return m_request.get(url, out);
}

// -- The timetable ----------------------------------------------------------------

QVector<PAPrayDay> PAPrayWatchThread::cachedMonth(const QString &path, bool *fresh)
{
    QFile file(path);
    // A missing file, an oversized one, or one that parses to no days falls back to the last good
    // copy in memory, with fresh false. That fallback is empty if there was none.
    if (file.open(QIODevice::ReadOnly) && file.size() <= PAPrayCalendar::kMaxAnswerBytes) {
        const QVector<PAPrayDay> days = parsePrayDays(file.readAll());
        if (!days.isEmpty()) {
            m_lastGood.insert(path, days);
            *fresh = true;
            return days;
        }
    }
    *fresh = false;
    return m_lastGood.value(path);
}

bool PAPrayWatchThread::fetchMonth(const RDGroup &group, int year, int month, qint64 steadyMs)
{
    const QString path = cachePath(group, QDate(year, month, 1));
    // Another zone of the same place and settings may have fetched it.
    bool fresh = false;
    // A fresh parse means another zone with the same settings already fetched this month, so no
    // request is made.
    cachedMonth(path, &fresh);
    if (fresh)
        return true;
    const auto retry = m_retries.constFind(path);
    // Still inside the pause set by an earlier failure, so no request.
    if (retry != m_retries.constEnd() && steadyMs < retry->notBeforeMs)
        return false;

    const QString url = prayCalendarUrl(group.prayLocation, group.prayMethod, group.praySchool,
                                        group.prayLatitudeAdjustmentMethod, year, month);
    QByteArray body;
    const int error = httpGet(url, body);
    const QVector<PAPrayDay> days = error == 0 ? parsePrayDays(body) : QVector<PAPrayDay>();
    if (!days.isEmpty()) {
        m_retries.remove(path);
        // Unbuffered, so that a full disk fails the write instead of
        // leaving an empty file in the last good one's place.
        QSaveFile file(path);
        // A failed write is only logged. The parsed days are still kept in memory and the month
        // counts as received.
        if (!file.open(QIODevice::WriteOnly | QIODevice::Unbuffered) || file.write(body) != body.size() || !file.commit())
            RDLogDetail(__FILE__, __FUNCTION__, __LINE__, 5, "pray cache file %s not written\n",
                        qUtf8Printable(path));
        m_lastGood.insert(path, days);
        return true;
    }
    // A failure during stop sets no retry pause.
    if (isStopped())
        return false;
    Retry &again = m_retries[path];
    // The pause starts at kFirstRetryMs and doubles on each further failure, up to kLastRetryMs. A
    // success removes it.
    again.pauseMs = again.pauseMs > 0 ? std::min(again.pauseMs * 2, kLastRetryMs) : kFirstRetryMs;
    again.notBeforeMs = steadyMs + again.pauseMs;
    RDLogDetail(__FILE__, __FUNCTION__, __LINE__, 5,
                "pray timetable of group %s for %04d-%02d not received (error %d, %d bytes), keeping the last one, "
                "next try in %lld s\n",
                qUtf8Printable(group.conference), year, month, error, int(body.size()),
                static_cast<long long>(again.pauseMs / 1000));
    return false;
}

PAPrayDay PAPrayWatchThread::getPrayDay(const RDGroup &group, int year, int month, int day)
{
    // An empty location, or a date missing from the month, gives a default PAPrayDay.
    if (group.prayLocation.isEmpty())
        return PAPrayDay();
    const QDate wanted(year, month, day);
    const QString path = cachePath(group, QDate(year, month, 1));
    bool fresh = false;
    QVector<PAPrayDay> days = cachedMonth(path, &fresh);
    // Fetches only when the disk copy does not parse. After a successful fetch, the new month
    // replaces the fallback rows.
    if (!fresh && fetchMonth(group, year, month, clock().steadyMs()))
        days = m_lastGood.value(path);
    for (const PAPrayDay &candidate : days) {
        if (candidate.date == wanted)
            return candidate;
    }
    return PAPrayDay();
}

QVector<PAPrayDay> PAPrayWatchThread::rowsFor(const RDGroup &group, bool *stale, QVector<QDate> *months)
{
    // Walks every date of the window, starting a day earlier when night files exist. Each month's
    // cache path is read only once per call.
    QDate from = VelmarPassWindow::dateOf(m_window.first());
    const QDate to = VelmarPassWindow::dateOf(m_window.last());
    // A night prayer given after midnight is in the previous day's row.
    if (hasNightFile(group))
        from = from.addDays(-1);

    QVector<PAPrayDay> rows;
    *stale = false;
    QHash<QString, QVector<PAPrayDay>> loaded;
    for (QDate date = from; date <= to; date = date.addDays(1)) {
        const QDate month(date.year(), date.month(), 1);
        const QString path = cachePath(group, month);
        if (!loaded.contains(path)) {
            bool fresh = false;
            loaded.insert(path, cachedMonth(path, &fresh));
            // A month not read fresh marks the result stale and is queued once in months for
            // fetching. Its fallback rows, if any, are still used.
            if (!fresh) {
                *stale = true;
                if (!months->contains(month))
                    months->append(month);
            }
        }
        // A date the month lacks adds no row.
        for (const PAPrayDay &day : loaded.value(path)) {
            if (day.date == date) {
                rows.append(day);
                break;
            }
        }
    }
    return rows;
}

void PAPrayWatchThread::warnAboutZone(const PAPrayDay &day)
{
    // Logged at most once per time-zone name for the thread's life, and only when it differs from
    // the system zone.
    if (day.timeZone.isEmpty() || m_zonesWarned.contains(day.timeZone))
        return;
    m_zonesWarned.insert(day.timeZone);
    const QByteArray here = QTimeZone::systemTimeZoneId();
    if (day.timeZone.toUtf8() != here)
        RDLogDetail(__FILE__, __FUNCTION__, __LINE__, 5,
                    "pray timetable is in time zone %s, this PC in %s: prayers follow the PC's clock\n",
                    qUtf8Printable(day.timeZone), here.constData());
}

// -- The passes --------------------------------------------------------------------

bool PAPrayWatchThread::runPrayEvent(const RDGroup &group, const QVector<PAPrayDay> &rows, bool *started)
{
    struct Due
    {
        qint64 minute;
        int index;
        QDate rowDate;
        PAPrayTime time;
    };
    QVector<Due> due;
    const int count = std::min<int>(PAPrayDay::kPrayerCount, group.prayFileList.size());
    for (const PAPrayDay &row : rows) {
        warnAboutZone(row);
        for (int i = 0; i < count; ++i) {
            const PAPrayTime &time = row.times[i];
            if (group.prayFileList[i].isEmpty() || !time.isGiven())
                continue;
            // The minute is taken from the prayer's own date, dateOf(i), which can be after the
            // row's date. The run record is still keyed on the row's date.
            const qint64 minute = VelmarPassWindow::minuteIndex(row.dateOf(i), time.hour * 60 + time.minute);
            // The key includes the hour and minute, so a prayer whose time changes counts as not
            // yet run.
            if (m_window.contains(minute)
                && !m_record->ranOn(VelmarRunRecord::prayerKey(group.id, i, time.hour, time.minute), row.date))
                due.append({minute, i, row.date, time});
        }
    }
    if (due.isEmpty())
        return false;
    // Earliest minute first; on a tie, the lower prayer index first.
    std::sort(due.begin(), due.end(), [](const Due &a, const Due &b) {
        return a.minute != b.minute ? a.minute < b.minute : a.index < b.index;
    });
    // One start per zone and pass: a second prayer of the same minute waits
    // for the next pass.
    const Due &first = due.first();
    RDLogDetail(__FILE__, __FUNCTION__, __LINE__, 5, "%s pray effect on %s, file = %s\n",
                qUtf8Printable(group.conference), qUtf8Printable(m_passTime.toString()),
                qUtf8Printable(group.prayFileList[first.index]));
    m_start(group, first.index);
    m_record->markRan(VelmarRunRecord::prayerKey(group.id, first.index, first.time.hour, first.time.minute),
                      first.rowDate);
    *started = true;
    // True when more prayers were due, so the caller leaves the window uncommitted.
    return due.size() > 1;
}

void PAPrayWatchThread::runPass(const QVector<RDGroup> &groups, const QDateTime &now, qint64 steadyMs)
{
    m_window.begin(now, steadyMs);
    m_passTime = now;
    // A row's night prayers may run on the next date: keep two days.
    m_record->forgetPrayersBefore(VelmarPassWindow::dateOf(m_window.first()).addDays(-2));
    bool moreDue = false;
    // Zones whose timetable is at hand first; requests only afterwards, so
    // that an unreachable service never delays a cached zone's prayer.
    QVector<std::pair<const RDGroup *, QVector<QDate>>> toFetch;
    QSet<int> startedZones;
    for (const RDGroup &group : groups) {
        if (!group.isPraySource() || !group.hasPrayFiles() || group.prayLocation.isEmpty())
            continue;
        bool stale = false;
        QVector<QDate> months;
        const QVector<PAPrayDay> rows = rowsFor(group, &stale, &months);
        bool started = false;
        moreDue |= runPrayEvent(group, rows, &started);
        if (started)
            startedZones.insert(group.id);
        // The entry points into groups, which the pass does not change, and carries that zone's
        // stale months.
        if (stale)
            toFetch.append({&group, months});
    }
    for (const auto &entry : toFetch) {
        if (isStopped())
            break;
        bool received = false;
        for (const QDate &month : entry.second)
            received |= fetchMonth(*entry.first, month.year(), month.month(), steadyMs);
        // Zones that got no month, or that already started a prayer this pass, are not run again,
        // which keeps one start per zone per pass.
        if (!received || startedZones.contains(entry.first->id))
            continue;
        bool stale = false;
        QVector<QDate> months;
        bool started = false;
        // Rows are read again, so the months just written are used.
        moreDue |= runPrayEvent(*entry.first, rowsFor(*entry.first, &stale, &months), &started);
    }
    // Work left in the window stays in it for the next pass.
    if (!moreDue)
        m_window.commit();
}

void PAPrayWatchThread::pass(VelmarDB &database, QVector<RDGroup> &groups, const QDateTime &now, qint64 steadyMs)
{
    // Returns early when no zone takes prayer times or the configuration disables prayers.
    const bool anyPray = std::any_of(groups.cbegin(), groups.cend(),
                                     [](const RDGroup &group) { return group.isPraySource(); });
    if (!anyPray || RDConfigure().prayEnable() == 0)
        return;
    // Devices are read once and shared by all zones. The updates change the caller's groups in
    // place.
    const QVector<RDDevice> devices = database.selectDevices();
    for (RDGroup &group : groups) {
        if (!group.isPraySource())
            continue;
        group.updatePrayFiles();
        // Zones without prayer files skip the updates, and runPass skips them as well.
        if (!group.hasPrayFiles())
            continue;
        group.updateScheduleOperations();
        group.updateDevices(devices);
        group.updateMedia();
    }
    runPass(groups, now, steadyMs);
}
