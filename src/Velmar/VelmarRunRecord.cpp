/*
 * Keeps, under one mutex, a map from text keys to the last date each key ran. The static builders
 * make schedule keys "s|zone|time|action" and prayer keys "p|zone|index|HH:mm". The pruning calls
 * match those prefixes through one shared erase loop. Callers ask ranOn before acting and call
 * markRan after acting.
 */
#include "VelmarRunRecord.h"

#include "RDGroup.h"

QString VelmarRunRecord::scheduleKey(int groupId, const QString &time, const QString &action)
{
    // The action is lowered so "Start" and "start" share one key, while the time is kept exactly
    // as given: zone 3, "07:30", "Start" gives "s|3|07:30|start".
    return QStringLiteral("s|%1|%2|%3").arg(groupId).arg(time, action.toLower());
}

QString VelmarRunRecord::prayerKey(int groupId, int prayIndex, int hour, int minute)
{
    // Hour and minute are padded to two digits: zone 2, prayer 1 at 5:07 gives "p|2|1|05:07".
    return QStringLiteral("p|%1|%2|%3:%4")
        .arg(groupId)
        .arg(prayIndex)
        .arg(hour, 2, 10, QLatin1Char('0'))
        .arg(minute, 2, 10, QLatin1Char('0'));
}

bool VelmarRunRecord::ranOn(const QString &key, const QDate &date) const
{
    std::lock_guard<std::mutex> guard(m_lock);
    const auto it = m_ran.constFind(key);
    return it != m_ran.constEnd() && it.value() >= date;
}

void VelmarRunRecord::markRan(const QString &key, const QDate &date)
{
    std::lock_guard<std::mutex> guard(m_lock);
    QDate &stored = m_ran[key];
    // operator[] inserts an invalid date for a new key, so the first mark always stores; after
    // that the stored date only moves forward.
    if (!stored.isValid() || date > stored)
        stored = date;
}

void VelmarRunRecord::keepScheduleKeys(int groupId, const QSet<QString> &kept)
{
    // The trailing "|" keeps zone 1 from matching the keys of zone 12.
    const QString prefix = QStringLiteral("s|%1|").arg(groupId);
    dropIf([&](const QString &key, const QDate &) { return key.startsWith(prefix) && !kept.contains(key); });
}

void VelmarRunRecord::keepPrayers(int groupId, const QSet<int> &indexes)
{
    const QString prefix = QStringLiteral("p|%1|").arg(groupId);
    dropIf([&](const QString &key, const QDate &) {
        // Field 2 is the prayer index: "p|2|1|05:07" yields 1.
        return key.startsWith(prefix) && !indexes.contains(key.section(QLatin1Char('|'), 2, 2).toInt());
    });
}

void VelmarRunRecord::forgetPrayersBefore(const QDate &date)
{
    dropIf([&](const QString &key, const QDate &ran) { return key.startsWith(QLatin1String("p|")) && ran < date; });
}

template <typename Drop>
void VelmarRunRecord::dropIf(Drop drop)
{
    std::lock_guard<std::mutex> guard(m_lock);
    // erase returns the next element, so the iterator advances only past kept entries.
    for (auto it = m_ran.begin(); it != m_ran.end();) {
        if (drop(it.key(), it.value()))
            it = m_ran.erase(it);
        else
            ++it;
    }
}

int VelmarRunRecord::size() const
{
    std::lock_guard<std::mutex> guard(m_lock);
    return m_ran.size();
}
