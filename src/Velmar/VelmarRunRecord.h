#pragma once

#include <QDate>
#include <QHash>
#include <QSet>
#include <QString>

#include <mutex>

struct RDGroup;

// What the schedule and the prayer watcher have already run, kept by the
// central object so that it outlives their threads: a restart of the
// services or an edit of a zone within a minute never replays that minute.
// Each key holds the last date it ran for. A schedule operation's key is
// (zone, "HH:mm", action), whatever the repeat type, so a once-only date or
// a repeat type changed later is judged by that date alone. A prayer's key
// is (zone, prayer index, the prayer's "HH:mm"): a zone moved to another
// place meets that place's prayer at another minute, which has not run.
class VelmarRunRecord
{
public:
    static QString scheduleKey(int groupId, const QString &time, const QString &action);
    static QString prayerKey(int groupId, int prayIndex, int hour, int minute);

    // Whether `key` ran for `date` or a later date (a clock set back never
    // replays what already ran).
    bool ranOn(const QString &key, const QDate &date) const;
    void markRan(const QString &key, const QDate &date);

    // After an edit: drops the zone's schedule keys other than `kept`, and
    // its prayer keys of indexes other than `indexes`.
    void keepScheduleKeys(int groupId, const QSet<QString> &kept);
    void keepPrayers(int groupId, const QSet<int> &indexes);
    // Drops prayer keys last run before `date`: prayer times move by a
    // minute every few days, and each minute is a key of its own.
    void forgetPrayersBefore(const QDate &date);
    int size() const;

private:
    template <typename Drop>
    void dropIf(Drop drop);

    mutable std::mutex m_lock;
    QHash<QString, QDate> m_ran;
};
