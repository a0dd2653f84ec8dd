/*
 * Exercises the zone schedule by calling its pass directly with a list of zones, a local wall time
 * and a steady millisecond count, then compares the start and stop calls it made with an expected
 * list. A Recorder supplies the two callbacks and keeps their calls under a mutex, because the
 * last test lets the thread itself run them while the test thread reads. The run record lives in a
 * shared pointer so it can outlast one thread and be handed to the next, and clearGroup prunes it
 * when a zone is edited or removed. The last test starts the real thread on a temporary database
 * with a fake clock and checks that a stop cuts its pause short.
 */
#include "RDConfigure.h"
#include "TestSupport.h"
#include "VDB.h"
#include "VelmarDB.h"
#include "VelmarRunRecord.h"
#include "VelmarScheduleThread.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QThread>
#include <QMutex>
#include <QMutexLocker>
#include <QTemporaryDir>

#include <atomic>
#include <memory>

namespace {

struct Op
{
    const char *time;
    const char *action;
};

// The conference is 3000 plus the id, so zone 1 shows up as "start 3001"; once is the once-only
// date as yyyyMMdd text, and each Op becomes a schedule operation in the order given.
RDGroup scheduledGroup(int id, const char *type, const char *value, const char *once, std::initializer_list<Op> ops)
{
    RDGroup group;
    group.id = id;
    group.conference = QString::number(3000 + id);
    group.source = QStringLiteral("media");
    group.scheduleEnable = 1;
    group.scheduleRepeatType = QLatin1String(type);
    group.scheduleRepeatValue = QLatin1String(value);
    group.scheduleTime = QLatin1String(once);
    QVector<RDGroupScheduleOperation> list;
    for (const Op &op : ops)
        list.append({QLatin1String(op.time), QLatin1String(op.action)});
    group.setScheduleOperations(list);
    group.updateScheduleOperations();
    return group;
}

// Records what a schedule thread did, as "start 3001" / "stop 3001".
struct Recorder
{
    // Both callbacks capture this, so the Recorder must outlive every thread that was given them.
    VelmarScheduleThread::Actions actions()
    {
        return {[this](const RDGroup &g) { add(QStringLiteral("start ") + g.conference); },
                [this](const RDGroup &g) { add(QStringLiteral("stop ") + g.conference); }};
    }
    void add(const QString &event)
    {
        QMutexLocker locker(&lock);
        events.append(event);
    }
    // Returns a copy made under the lock, so the test never reads the list while a callback on the
    // schedule thread appends to it.
    QStringList taken()
    {
        QMutexLocker locker(&lock);
        return events;
    }
    QMutex lock;
    QStringList events;
};

// When the wall time and steadyMs advance by different amounts from one pass to the next, the case
// models a clock that was set back, jumped forward or shifted for daylight saving.
struct Pass
{
    const char *time;
    qint64 steadyMs;
};

struct ScheduleCase
{
    const char *what;
    RDGroup group;
    std::vector<Pass> passes;
    QStringList expected;
};

} // namespace

// Wall and steady clocks tell the cases apart: in the forward jump the wall clock moves two hours
// while only 5000 ms pass, and the skipped 10:30 start and 11:00 stop run in time order, not list
// order; in the long pause 1800000 ms pass along with the wall clock, so only the 10:30 stop runs;
// when the clock is set back to 23:59:30 after 66000 ms, nothing repeats.
TEST(VelmarScheduleThread, OperationsRunOnTheirDaysOnceAndInOrder)
{
    const QString s1 = QStringLiteral("start 3001");
    const QString p1 = QStringLiteral("stop 3001");
    // Calendar examples: 2024-06-01 is a Saturday, 06-02 a Sunday and 06-03 a Monday, so weekly
    // "0;6" runs on the first two passes only; monthly "31" finds no 31st in June and runs only on
    // 2024-07-31; the late pass at 10:02:05 catches the 10:01 start that no pass saw, and the pass
    // at 10:02:10 does not repeat it.
    const ScheduleCase cases[] = {
        {"daily start and stop in one minute: both, in list order, once",
         scheduledGroup(1, "daily", "", "", {{"10:00", "start"}, {"10:00", "stop"}}),
         {{"2024-06-03 09:59:58", 0}, {"2024-06-03 10:00:03", 5000}, {"2024-06-03 10:00:08", 10000},
          {"2024-06-03 10:00:13", 15000}},
         {s1, p1}},
        {"daily runs again the next day",
         scheduledGroup(1, "Daily", "", "", {{"10:00", "start"}}),
         {{"2024-06-03 10:00:03", 0}, {"2024-06-04 10:00:03", 86400000}},
         {s1, s1}},
        {"weekly 0;6 runs on Saturday and Sunday only",
         scheduledGroup(1, "weekly", "0;6", "", {{"08:00", "start"}}),
         {{"2024-06-01 08:00:02", 0}, {"2024-06-02 08:00:02", 86400000}, {"2024-06-03 08:00:02", 172800000}},
         {s1, s1}},
        {"weekly 7 matches no day",
         scheduledGroup(1, "weekly", "7", "", {{"08:00", "start"}}),
         {{"2024-06-02 08:00:02", 0}, {"2024-06-08 08:00:02", 86400000}},
         {}},
        {"monthly 31 skips a 30-day month and runs on the 31st of the next",
         scheduledGroup(1, "monthly", "31", "", {{"08:00", "start"}}),
         {{"2024-06-30 08:00:02", 0}, {"2024-07-01 08:00:02", 86400000}, {"2024-07-31 08:00:02", 172800000}},
         {s1}},
        {"monthly with empty pieces around 15",
         scheduledGroup(1, "monthly", ";15;", "", {{"08:00", "stop"}}),
         {{"2024-06-15 08:00:02", 0}},
         {p1}},
        {"once-only dated in the past never runs",
         scheduledGroup(1, "onceonly", "", "20240101", {{"08:00", "start"}}),
         {{"2024-06-03 08:00:02", 0}},
         {}},
        {"once-only dated today runs once, even on the same minute of a later pass",
         scheduledGroup(1, "onceonly", "", "20240603", {{"08:00", "start"}}),
         {{"2024-06-03 08:00:02", 0}, {"2024-06-03 08:00:07", 5000}},
         {s1}},
        {"once-only date that does not read never runs",
         scheduledGroup(1, "onceonly", "", "20241345", {{"08:00", "start"}}),
         {{"2024-06-03 08:00:02", 0}, {"2024-12-13 08:00:02", 86400000}},
         {}},
        {"unknown repeat type and unreadable times do nothing",
         scheduledGroup(1, "yearly", "", "", {{"08:00", "start"}}),
         {{"2024-06-03 08:00:02", 0}},
         {}},
        {"action with a capital starts; an unknown action does nothing",
         scheduledGroup(1, "daily", "", "", {{"08:00", "pause"}, {"08:00", "Start"}, {"8:0", "stop"}}),
         {{"2024-06-03 08:00:02", 0}, {"2024-06-03 08:00:07", 5000}},
         {s1}},
        {"a late pass runs the minute no pass saw, once",
         scheduledGroup(1, "daily", "", "", {{"10:01", "start"}}),
         {{"2024-06-03 10:00:55", 0}, {"2024-06-03 10:02:05", 70000}, {"2024-06-03 10:02:10", 75000}},
         {s1}},
        {"the hour skipped when daylight saving starts still runs",
         scheduledGroup(1, "daily", "", "", {{"02:30", "start"}}),
         {{"2024-03-31 01:59:58", 0}, {"2024-03-31 03:00:03", 5000}, {"2024-03-31 03:00:08", 10000}},
         {s1}},
        {"the hour repeated when daylight saving ends runs once",
         scheduledGroup(1, "daily", "", "", {{"02:30", "start"}}),
         {{"2024-10-27 02:30:01", 0}, {"2024-10-27 02:59:58", 1797000}, {"2024-10-27 02:00:03", 1802000},
          {"2024-10-27 02:29:58", 3597000}, {"2024-10-27 02:30:03", 3602000}},
         {s1}},
        {"a clock set back across midnight replays nothing",
         scheduledGroup(1, "daily", "", "", {{"23:59", "stop"}, {"00:00", "start"}}),
         {{"2024-06-03 23:59:02", 0}, {"2024-06-04 00:00:03", 61000}, {"2024-06-03 23:59:30", 66000},
          {"2024-06-04 00:00:10", 71000}},
         {p1, s1}},
        {"a pass across midnight runs both sides on their own days",
         scheduledGroup(1, "weekly", "0", "", {{"23:59", "start"}, {"00:00", "stop"}}),
         {{"2024-06-01 23:58:59", 0}, {"2024-06-02 00:00:04", 65000}},
         {p1}},
        {"a forward clock jump runs what it skipped in order",
         scheduledGroup(1, "daily", "", "", {{"11:00", "stop"}, {"10:30", "start"}}),
         {{"2024-06-03 10:00:03", 0}, {"2024-06-03 12:00:03", 5000}},
         {s1, p1}},
        {"after a long real pause only the current minute counts",
         scheduledGroup(1, "daily", "", "", {{"10:15", "start"}, {"10:30", "stop"}}),
         {{"2024-06-03 10:00:03", 0}, {"2024-06-03 10:30:03", 1800000}},
         {p1}},
    };
    for (const ScheduleCase &c : cases) {
        // Every case starts with an empty record, a new thread and a new recorder, so no run
        // carries over from one case to the next.
        auto record = std::make_shared<VelmarRunRecord>();
        VelmarScheduleThread thread(record);
        Recorder recorder;
        thread.setActions(recorder.actions());
        for (const Pass &pass : c.passes) {
            // A time that fails to parse stops the case here instead of passing quietly with no
            // runs.
            ASSERT_TRUE(PaTest::localTime(pass.time).isValid()) << c.what << ": " << pass.time;
            thread.runPass({c.group}, PaTest::localTime(pass.time), pass.steadyMs);
        }
        EXPECT_EQ(recorder.taken(), c.expected) << c.what;
    }
}

TEST(VelmarScheduleThread, ZonesInDatabaseOrderAndOnlyWithTheScheduleOn)
{
    auto record = std::make_shared<VelmarRunRecord>();
    VelmarScheduleThread thread(record);
    Recorder recorder;
    thread.setActions(recorder.actions());
    RDGroup off = scheduledGroup(3, "daily", "", "", {{"09:00", "start"}});
    off.scheduleEnable = 0;
    // Zone 3 has its schedule off; the expected order, 3002 then 3001, follows the list passed in,
    // not the ids.
    thread.runPass({scheduledGroup(2, "daily", "", "", {{"09:00", "start"}}), off,
                    scheduledGroup(1, "daily", "", "", {{"09:00", "start"}})},
                   PaTest::localTime("2024-06-03 09:00:01"), 0);
    EXPECT_EQ(recorder.taken(), (QStringList{QStringLiteral("start 3002"), QStringLiteral("start 3001")}));
}

// A zone runs, the operator edits it (the central object clears the
// thread's record of it), the services restart, and it runs again.
TEST(VelmarScheduleThread, EditsBetweenTwoRunsNeitherReplayNorBlock)
{
    const QString s1 = QStringLiteral("start 3001");
    const QString p1 = QStringLiteral("stop 3001");
    RDGroup renamed = scheduledGroup(1, "daily", "", "", {{"08:00", "start"}});
    renamed.name = QStringLiteral("renamed");
    const struct
    {
        const char *what;
        RDGroup before;
        const char *firstRun;
        RDGroup after;
        const char *secondRun;
        QStringList expected;
    } cases[] = {
        {"a rename within the minute replays nothing",
         scheduledGroup(1, "daily", "", "", {{"08:00", "start"}}), "2024-06-03 08:00:02",
         renamed, "2024-06-03 08:00:30", {s1}},
        {"a once-only zone edited within its minute replays nothing",
         scheduledGroup(1, "onceonly", "", "20240603", {{"08:00", "start"}, {"08:00", "stop"}}), "2024-06-03 08:00:02",
         scheduledGroup(1, "onceonly", "", "20240603", {{"08:00", "start"}, {"08:00", "stop"}}),
         "2024-06-03 08:00:40", {s1, p1}},
        {"a once-only date moved on runs on the new date",
         scheduledGroup(1, "onceonly", "", "20240603", {{"08:00", "start"}}), "2024-06-03 08:00:02",
         scheduledGroup(1, "onceonly", "", "20240605", {{"08:00", "start"}}), "2024-06-05 08:00:02", {s1, s1}},
        {"daily made once-only for a later day runs on that day",
         scheduledGroup(1, "daily", "", "", {{"08:00", "start"}}), "2024-06-03 08:00:02",
         scheduledGroup(1, "onceonly", "", "20240604", {{"08:00", "start"}}), "2024-06-04 08:00:02", {s1, s1}},
        {"daily made once-only for today within the minute replays nothing",
         scheduledGroup(1, "daily", "", "", {{"08:00", "start"}}), "2024-06-03 08:00:02",
         scheduledGroup(1, "onceonly", "", "20240603", {{"08:00", "start"}}), "2024-06-03 08:00:40", {s1}},
        {"once-only made daily runs the next day",
         scheduledGroup(1, "onceonly", "", "20240603", {{"08:00", "stop"}}), "2024-06-03 08:00:02",
         scheduledGroup(1, "daily", "", "", {{"08:00", "stop"}}), "2024-06-04 08:00:02", {p1, p1}},
        {"an operation moved to the current minute runs there",
         scheduledGroup(1, "daily", "", "", {{"08:00", "start"}}), "2024-06-03 08:00:02",
         scheduledGroup(1, "daily", "", "", {{"08:01", "start"}}), "2024-06-03 08:01:01", {s1, s1}},
        {"a once-only date moved back to one that passed does nothing",
         scheduledGroup(1, "onceonly", "", "20240603", {{"08:00", "start"}}), "2024-06-03 08:00:02",
         scheduledGroup(1, "onceonly", "", "20240602", {{"08:00", "start"}}), "2024-06-03 08:00:40", {s1}},
    };
    for (const auto &c : cases) {
        auto record = std::make_shared<VelmarRunRecord>();
        Recorder recorder;
        {
            // The first thread runs the old zone, then clears it with its edited form before it is
            // destroyed; the second thread shares the same record, as after a restart of the
            // services, and sees only the edited zone. In the once-only start and stop case, for
            // example, the pass at 08:00:40 adds nothing, leaving only the s1 and p1 of the first
            // run.
            VelmarScheduleThread first(record);
            first.setActions(recorder.actions());
            first.runPass({c.before}, PaTest::localTime(c.firstRun), 0);
            first.clearGroup(c.after);
        }
        VelmarScheduleThread second(record);
        second.setActions(recorder.actions());
        second.runPass({c.after}, PaTest::localTime(c.secondRun), 0);
        EXPECT_EQ(recorder.taken(), c.expected) << c.what;
    }
}

TEST(VelmarScheduleThread, ClearingAZoneDropsOnlyTheRecordsOfOperationsItLost)
{
    auto record = std::make_shared<VelmarRunRecord>();
    Recorder recorder;
    VelmarScheduleThread thread(record);
    thread.setActions(recorder.actions());
    const RDGroup one = scheduledGroup(1, "daily", "", "", {{"08:00", "start"}, {"08:00", "stop"}});
    const RDGroup two = scheduledGroup(2, "daily", "", "", {{"08:00", "start"}});
    thread.runPass({one, two}, PaTest::localTime("2024-06-03 08:00:02"), 0);
    // Zone 1 ran two operations and zone 2 ran one, giving three records.
    ASSERT_EQ(record->size(), 3);

    // Zone 1 loses its stop; zone 2 is removed, with the thread stopped.
    thread.clearGroup(scheduledGroup(1, "weekly", "1", "", {{"08:00", "start"}}));
    // Only zone 1's stop goes: its start is still at 08:00, so that record stays even though the
    // repeat type changed.
    EXPECT_EQ(record->size(), 2);
    RDGroup removed;
    removed.id = 2;
    // The static overload works on the record alone, with no thread, and needs only the removed
    // zone's id.
    VelmarScheduleThread::clearGroup(*record, removed);
    EXPECT_EQ(record->size(), 1);
    // What zone 1 kept still holds: a pass in the minute replays nothing.
    thread.runPass({scheduledGroup(1, "weekly", "1", "", {{"08:00", "start"}})},
                   PaTest::localTime("2024-06-03 08:00:30"), 0);
    EXPECT_EQ(recorder.taken().size(), 3);
}

TEST(VelmarScheduleThread, ItemEventActsOnlyInItsMinute)
{
    VelmarScheduleThread thread(std::make_shared<VelmarRunRecord>());
    Recorder recorder;
    thread.setActions(recorder.actions());
    // The zone has no operations of its own; each call passes one in directly, together with the
    // time to check it against.
    const RDGroup group = scheduledGroup(1, "daily", "", "", {});
    // 08:01 is the wrong minute and "8:0" is not read as a time, so both calls return false;
    // seconds inside the right minute do not matter, and a capitalised Stop still records a stop.
    EXPECT_FALSE(thread.runGroupItemEvent(group, {QStringLiteral("08:00"), QStringLiteral("start")}, QTime(8, 1)));
    EXPECT_FALSE(thread.runGroupItemEvent(group, {QStringLiteral("8:0"), QStringLiteral("start")}, QTime(8, 0)));
    EXPECT_TRUE(thread.runGroupItemEvent(group, {QStringLiteral("08:00"), QStringLiteral("Stop")}, QTime(8, 0, 59)));
    // An unknown action does nothing but counts as run.
    EXPECT_TRUE(thread.runGroupItemEvent(group, {QStringLiteral("08:00"), QStringLiteral("pause")}, QTime(8, 0)));
    EXPECT_EQ(recorder.taken(), QStringList{QStringLiteral("stop 3001")});
}

TEST(VelmarScheduleThread, ThreadReadsZonesFromTheDatabaseOnItsClockAndStopsAtOnce)
{
    QTemporaryDir data;
    ASSERT_TRUE(data.isValid());
    const QString oldDir = VDB::dataDir();
    // The database lives in a temporary directory, and the old directory is put back at the end.
    VDB::setDataDir(data.path());
    {
        VelmarDB db(true);
        db.checkUpgrade();
        // Id 0 because the database assigns the id; SIP numbers are filled in before the insert.
        RDGroup group = scheduledGroup(0, "daily", "", "", {{"07:30", "start"}});
        group.name = QStringLiteral("Hall");
        group.conference = QStringLiteral("3100");
        VelmarDB::fillSipNumbers(group);
        ASSERT_GT(db.insertGroup(group), 0);
    }
    auto record = std::make_shared<VelmarRunRecord>();
    // The thread is on the heap so it can be stopped and waited on before it is deleted.
    auto *thread = new VelmarScheduleThread(record);
    Recorder recorder;
    thread->setActions(recorder.actions());
    std::atomic<int> passes{0};
    // The wall clock counts passes and always reads 07:30:04, while the steady clock gives 5000 ms
    // per pass, so each pass looks like a later moment of the same minute; five or more passes
    // must still produce a single start.
    thread->setClock({[&passes] {
                          ++passes;
                          return PaTest::localTime("2024-06-03 07:30:04");
                      },
                      [&passes] { return qint64(passes.load()) * 5000; }});
    // A 20 ms period makes the five passes arrive within moments.
    thread->setPeriodMs(20);
    thread->start();
    EXPECT_TRUE(PaTest::waitUntil([&] { return passes.load() >= 5; }, 5000));
    EXPECT_EQ(recorder.taken(), QStringList{QStringLiteral("start 3100")});

    // A stop ends the pause between passes at once, whatever its length.
    // The new period applies from the next pause on: once the passes have
    // stopped coming the thread sits in the long one.
    thread->setPeriodMs(60000);
    // The count has settled once two samples taken 100 ms apart agree, which means the thread is
    // now waiting in the 60 s pause.
    int last = -1;
    EXPECT_TRUE(PaTest::waitUntil(
        [&] {
            const int now = passes.load();
            const bool settled = now == last;
            last = now;
            QThread::msleep(100);
            return settled;
        },
        5000));
    QElapsedTimer stopping;
    stopping.start();
    thread->stop();
    thread->wait();
    // The stop must end that 60 s pause within one second.
    EXPECT_LT(stopping.elapsed(), 1000);
    delete thread;
    VDB::setDataDir(oldDir);
}
