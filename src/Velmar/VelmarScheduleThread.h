#pragma once

#include "VelmarTimedThread.h"

#include <QDateTime>
#include <QTime>
#include <QVector>

#include <functional>
#include <memory>

class VelmarRunRecord;

// Starts and stops zones at the "HH:mm" operations of their schedules, once
// a day, on chosen weekdays or days of the month, or on one date. A pass
// every 5 s runs every operation whose minute fell since the previous pass
// (VelmarPassWindow) and that has not run for that date (VelmarRunRecord).
class VelmarScheduleThread : public VelmarTimedThread
{
public:
    // What a due operation does; by default the central object's schedule
    // start and its stop with type "schedule".
    struct Actions
    {
        std::function<void(const RDGroup &)> start;
        std::function<void(const RDGroup &)> stop;
    };
    explicit VelmarScheduleThread(std::shared_ptr<VelmarRunRecord> record);

    void setActions(const Actions &actions) { m_actions = actions; }

    // One pass over `groups` (operation lists filled) at `now`.
    void runPass(const QVector<RDGroup> &groups, const QDateTime &now, qint64 steadyMs);

    // Whether the schedule of `group` lets its operations run on `date`.
    static bool runsOn(const RDGroup &group, const QDate &date);

    // After `group` was updated in or removed from the database (for a
    // removal, pass a record that holds only the zone's id): forgets what ran
    // of operations the zone no longer has. Operations it still has keep
    // their record, so an edit within their minute never replays them.
    void clearGroup(const RDGroup &group);
    // The same on a record while no schedule thread runs.
    static void clearGroup(VelmarRunRecord &record, const RDGroup &group);

    // Acts on `operation` of `group` when its "HH:mm" is the minute of
    // `time`: starts or stops the zone (an unknown action does nothing).
    // True when the minute matched, so that the operation counts as run.
    bool runGroupItemEvent(const RDGroup &group, const RDGroupScheduleOperation &operation, const QTime &time);

protected:
    void pass(VelmarDB &database, QVector<RDGroup> &groups, const QDateTime &now, qint64 steadyMs) override;

private:
    void runGroup(const RDGroup &group);

    std::shared_ptr<VelmarRunRecord> m_record;
    Actions m_actions;
};
