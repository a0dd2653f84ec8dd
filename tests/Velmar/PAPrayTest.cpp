/*
 * Tests the prayer-time feature: the method table, the calendar request address and cache file
 * name, reading the service's JSON answer, the month cache, and the watch thread that starts a
 * zone's prayer file when its minute comes. Fixture tests point the prayer folder at a temporary
 * directory and the calendar at a FakePrayService, build zones with prayGroup, and drive
 * PAPrayWatchThread::runPass with a wall-clock time plus a steady millisecond counter. Every
 * watcher from watcher() gets the fixture's one VelmarRunRecord, so a watcher built later sees
 * what an earlier one played. Started prayers are kept as "conference:index" strings under a mutex
 * for comparison.
 */
#include "FakePrayService.h"
#include "PAPrayCalendar.h"
#include "PAPrayMethod.h"
#include "PAPrayWatchThread.h"
#include "TestSupport.h"
#include "Velmar.h"
#include "VelmarRunRecord.h"

#include <gtest/gtest.h>

#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QMutex>
#include <QMutexLocker>
#include <QRegularExpression>
#include <QTemporaryDir>

#include <atomic>
#include <thread>

namespace {

// Builds a pray-source zone whose conference is 3000 + id (id 1 gives "3001"), with method 5,
// school 0 and latitude adjustment 3. Of the nine file slots, only the listed indexes get
// "prayerN.mp3" and the rest stay empty; index 2 is the Dhuhr slot in the tests below.
RDGroup prayGroup(int id, const QString &location, std::initializer_list<int> filesAt)
{
    RDGroup group;
    group.id = id;
    group.conference = QString::number(3000 + id);
    group.source = QStringLiteral("pray");
    group.prayLocation = location;
    group.prayMethod = 5;
    group.praySchool = 0;
    group.prayLatitudeAdjustmentMethod = 3;
    QVector<QString> files(9);
    for (int i : filesAt)
        files[i] = QStringLiteral("prayer%1.mp3").arg(i);
    group.setPrayFiles(files);
    group.updatePrayFiles();
    return group;
}

// An unopenable or missing file reads as empty bytes, so comparing it with an expected answer
// fails rather than throwing.
QByteArray readAll(const QString &path)
{
    QFile f(path);
    return f.open(QIODevice::ReadOnly) ? f.readAll() : QByteArray();
}

// True only when the file opens and every byte is written; QFile's WriteOnly truncates, so a
// shorter broken body fully replaces a cached answer.
bool writeAll(const QString &path, const QByteArray &bytes)
{
    QFile f(path);
    return f.open(QIODevice::WriteOnly) && f.write(bytes) == bytes.size();
}

// Prayer folder and service address of one test, restored afterwards.
class PrayTest : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(m_dir.isValid());
        // A folder whose path holds place-marker look-alikes.
        m_prayDir = m_dir.path() + QStringLiteral("/pray%1%3");
        Velmar::setPrayDir(m_prayDir);
        // A 3-second request timeout for fixture tests; some tests lower it or raise it before
        // asking.
        PAPrayCalendar::setRequestTimeoutMs(3000);
    }
    // Clears the static folder, service address and timeout so the next test does not inherit this
    // one's settings.
    void TearDown() override
    {
        Velmar::setPrayDir(QString());
        PAPrayCalendar::setServiceUrl(QString());
        PAPrayCalendar::setRequestTimeoutMs(0);
    }

    // A watcher that records the prayer indexes it starts, as "3001:2".
    std::unique_ptr<PAPrayWatchThread> watcher()
    {
        // The watcher shares m_record with the fixture, so a second watcher built in the same test
        // knows which prayers the first already started.
        auto thread = std::make_unique<PAPrayWatchThread>(m_record);
        thread->setStartAction([this](const RDGroup &group, int index) {
            // Taken here and in starts() so the list is never read while a start is being
            // appended.
            QMutexLocker locker(&m_lock);
            m_starts.append(QStringLiteral("%1:%2").arg(group.conference).arg(index));
        });
        return thread;
    }
    QStringList starts()
    {
        QMutexLocker locker(&m_lock);
        return m_starts;
    }

    QTemporaryDir m_dir;
    QString m_prayDir;
    // A shared_ptr so the test and each watcher hold the same record; the edit test swaps in a new
    // one per case.
    std::shared_ptr<VelmarRunRecord> m_record = std::make_shared<VelmarRunRecord>();
    QMutex m_lock;
    QStringList m_starts;
};

} // namespace

TEST(PrayModel, MethodTableAndTimeText)
{
    const QVector<PAPrayMethod> methods = PAPrayMethod::methods();
    // Fifteen methods with ids up to 15 but none with id 6, so from position 6 onward the id is
    // position + 1 (methods[6].id is 7).
    ASSERT_EQ(methods.size(), 15);
    EXPECT_EQ(methods[0].code, QStringLiteral("JAFARI"));
    EXPECT_EQ(methods[6].id, 7);
    EXPECT_EQ(methods[6].description, QStringLiteral("Institute of Geophysics, University of Tehran"));
    EXPECT_EQ(methods[14].id, 15);
    EXPECT_EQ(methods[14].code, QStringLiteral("MOONSIGHTING"));
    for (const PAPrayMethod &m : methods)
        EXPECT_NE(m.id, 6);
    PAPrayTime time;
    time.hour = 4;
    time.minute = 7;
    // Hours and minutes are zero-padded to two digits each.
    EXPECT_EQ(time.toString(), QStringLiteral("04:07"));
}

TEST_F(PrayTest, QueryAndCacheNameCarryAddressSettingsAndMonth)
{
    PAPrayCalendar::setServiceUrl(QStringLiteral("http://127.0.0.1:1/"));
    // The address is percent-encoded (", " becomes %2C%20, ü becomes its UTF-8 bytes %C3%BC, "/"
    // becomes %2F, while ~ _ . - stay), and the parameters always follow the order method, school,
    // latitudeAdjustmentMethod, month, year.
    EXPECT_EQ(prayCalendarUrl(QStringLiteral("Cairo, Egypt"), 15, 1, 3, 2024, 12),
              QStringLiteral("http://127.0.0.1:1/v1/calendarByAddress?address=Cairo%2C%20Egypt&method=15&school=1"
                             "&latitudeAdjustmentMethod=3&month=12&year=2024"));
    EXPECT_EQ(prayCalendarUrl(QStringLiteral("Z\u00fcrich/~a_b.c-d"), 3, 0, 3, 2025, 5),
              QStringLiteral("http://127.0.0.1:1/v1/calendarByAddress?address=Z%C3%BCrich%2F~a_b.c-d&method=3"
                             "&school=0&latitudeAdjustmentMethod=3&month=5&year=2025"));

    const QString md5 = QString::fromLatin1(
        QCryptographicHash::hash(QByteArray("Cairo, Egypt"), QCryptographicHash::Md5).toHex());
    // The name is the address's MD5 hex followed by method, school, adjustment, year and month run
    // together: 15, 1, 3, 2024, 12 gives "1513202412", written as two joined literals.
    EXPECT_EQ(QFileInfo(Velmar::prayCacheFile(QStringLiteral("Cairo, Egypt"), 15, 1, 3, 2024, 12)).fileName(),
              md5 + QStringLiteral("151320241" "2"));
    // An address never names a path: the file stays in the prayer folder.
    for (const char *address : {"../../etc/passwd", "a/b", "..", "/tmp/x", ""}) {
        const QFileInfo file(Velmar::prayCacheFile(QString::fromUtf8(address), 3, 0, 3, 2025, 5));
        EXPECT_EQ(file.absolutePath(), QDir(m_prayDir).absolutePath()) << address;
        // For 3, 0, 3, 2025, 5 the suffix is "30320255", whatever the address holds.
        EXPECT_EQ(file.fileName(), QString(file.fileName().left(32) + QStringLiteral("30320255"))) << address;
        // The first 32 characters are all lowercase hex, so slashes and dots from the address
        // never reach the file name.
        EXPECT_EQ(file.fileName().left(32).count(QRegularExpression(QStringLiteral("[0-9a-f]"))), 32) << address;
    }
}

TEST(PrayModel, AnswerReading)
{
    const QByteArray answer = R"json({"data":[
        {"timings":{"Fajr":"04:31 (EET)","Sunrise":"06:02","Dhuhr":"0431","Asr":"25:10","Sunset":"17:60",
                    "Maghrib":17,"Isha":"xx:yy","Imsak":"4:5 (+03) extra"},
         "date":{"gregorian":{"year":"2024","month":{"number":5},"day":"07"}},
         "meta":{"latitude":30.5,"longitude":31.25,"timezone":"Africa/Cairo"}},
        3,
        {"date":{"gregorian":{"year":"2024","month":{"number":2},"day":"30"}},"meta":{"latitude":"north"}}
    ]})json";
    // The bare number 3 still yields an entry (three days in all), just not a valid one.
    const QVector<PAPrayDay> days = parsePrayDays(answer);
    ASSERT_EQ(days.size(), 3);
    const PAPrayDay &day = days[0];
    EXPECT_EQ(day.date, QDate(2024, 5, 7));
    EXPECT_DOUBLE_EQ(day.latitude, 30.5);
    EXPECT_DOUBLE_EQ(day.longitude, 31.25);
    EXPECT_EQ(day.timeZone, QStringLiteral("Africa/Cairo"));
    EXPECT_EQ(day.times[0].name, QStringLiteral("Fajr"));
    EXPECT_EQ(day.times[0].toString(), QStringLiteral("04:31"));
    EXPECT_EQ(day.times[0].suffix, QStringLiteral("(EET)"));
    EXPECT_EQ(day.times[1].toString(), QStringLiteral("06:02"));
    EXPECT_TRUE(day.times[1].suffix.isEmpty());
    // "4:5 (+03) extra" reads as 04:05 with suffix "(+03)": one-digit parts are padded and the
    // word after the suffix is dropped.
    EXPECT_EQ(day.times[7].toString(), QStringLiteral("04:05"));
    EXPECT_EQ(day.times[7].suffix, QStringLiteral("(+03)"));
    // No colon, out of range, not a string, unreadable, missing: never fires.
    for (int i : {2, 3, 4, 5, 6, 8}) {
        EXPECT_FALSE(day.times[i].isGiven()) << i;
        EXPECT_EQ(day.times[i].hour, 0) << i;
        EXPECT_EQ(day.times[i].minute, 0) << i;
    }
    // Neither a non-object element nor a day without timings is valid.
    EXPECT_FALSE(days[1].isValid());
    EXPECT_FALSE(days[2].isValid());
    // A latitude given as a string reads as 0.
    EXPECT_DOUBLE_EQ(days[2].latitude, 0);

    // Empty input, non-JSON, a top-level array, "data" holding a string, or truncated JSON each
    // yield no days at all.
    for (const char *bad : {"", "not json", "[1,2]", R"({"code":400,"data":"Unable to geocode"})",
                            R"({"data":[{"timings":{"Fajr":"04:3)"}) {
        EXPECT_TRUE(parsePrayDays(QByteArray(bad)).isEmpty()) << bad;
    }
}

TEST_F(PrayTest, MonthLookupFetchesOnceCachesTheAnswerAndRefetchesABrokenFile)
{
    FakePrayService service([](const QString &) {
        return FakePrayService::Reply{200, FakePrayService::monthAnswer(2024, 6, 30)};
    });
    PAPrayCalendar::setServiceUrl(service.url());
    const RDGroup group = prayGroup(1, QStringLiteral("Cairo, Egypt"), {2});
    auto thread = watcher();

    // The first lookup fetches the whole of June and writes it to the cache.
    const PAPrayDay last = thread->getPrayDay(group, 2024, 6, 30);
    EXPECT_EQ(last.date, QDate(2024, 6, 30));
    EXPECT_EQ(last.times[2].toString(), QStringLiteral("11:47"));
    // June 31 is missing from the answer, so it is invalid, and looking it up makes no second
    // request.
    EXPECT_FALSE(thread->getPrayDay(group, 2024, 6, 31).isValid());
    ASSERT_EQ(service.requestCount(), 1);
    EXPECT_TRUE(service.targets().first().startsWith(
        QStringLiteral("/v1/calendarByAddress?address=Cairo%2C%20Egypt&method=5&school=0"
                       "&latitudeAdjustmentMethod=3&month=6&year=2024")));
    const QString file = Velmar::prayCacheFile(group.prayLocation, 5, 0, 3, 2024, 6);
    // The cache file holds the service's bytes unchanged.
    EXPECT_EQ(readAll(file), FakePrayService::monthAnswer(2024, 6, 30));

    // A truncated file and one that is not JSON are ignored and fetched again.
    for (const QByteArray &broken : {FakePrayService::monthAnswer(2024, 6, 30).left(200), QByteArray("<html>")}) {
        const int before = service.requestCount();
        ASSERT_TRUE(writeAll(file, broken));
        auto fresh = watcher();
        // A new watcher each round still finds a valid day because the broken file is refetched.
        EXPECT_TRUE(fresh->getPrayDay(group, 2024, 6, 15).isValid());
        EXPECT_EQ(service.requestCount(), before + 1);
        EXPECT_EQ(readAll(file), FakePrayService::monthAnswer(2024, 6, 30));
    }
    // The screens read the cache alone: a month never fetched is empty.
    EXPECT_EQ(Velmar::getPrayDay(group.prayLocation, 5, 0, 3, 2024, 6, 30).times[2].toString(),
              QStringLiteral("11:47"));
    // July was never fetched, so this cache-only lookup finds nothing.
    EXPECT_FALSE(Velmar::getPrayDay(group.prayLocation, 5, 0, 3, 2024, 7, 1).isValid());
    EXPECT_FALSE(Velmar::getPrayDay(QString(), 5, 0, 3, 2024, 6, 30).isValid());
    // No location, no request.
    EXPECT_FALSE(thread->getPrayDay(prayGroup(2, QString(), {2}), 2024, 6, 1).isValid());
    // Three requests: the first fetch plus one per broken file; the zone with no location adds
    // none.
    EXPECT_EQ(service.requestCount(), 3);
}

TEST_F(PrayTest, DhuhrStartsItsFileOnceAndSharedMinutesStartOnePerPass)
{
    FakePrayService service([](const QString &) {
        return FakePrayService::Reply{200, FakePrayService::monthAnswer(2024, 6, 30)};
    });
    PAPrayCalendar::setServiceUrl(service.url());
    auto thread = watcher();
    const RDGroup dhuhrOnly = prayGroup(1, QStringLiteral("Cairo"), {2});
    const RDGroup three = prayGroup(2, QStringLiteral("Cairo"), {0, 4, 5});
    qint64 steady = 0;
    for (const char *time : {"2024-06-03 04:30:59", "2024-06-03 04:31:01", "2024-06-03 04:31:03",
                             "2024-06-03 11:46:58", "2024-06-03 11:47:01", "2024-06-03 11:47:03",
                             "2024-06-03 11:48:00", "2024-06-03 17:31:01", "2024-06-03 17:31:03",
                             "2024-06-03 17:31:05"}) {
        // Passes are 2 s apart in steady time. 04:30:59 starts nothing, 04:31:01 starts zone
        // 3002's Fajr, and 04:31:03 does not repeat it. Indexes 4 and 5 share 17:31: the pass at
        // 17:31:01 starts 4, the one at 17:31:03 starts 5, and the one at 17:31:05 starts nothing.
        thread->runPass({dhuhrOnly, three}, PaTest::localTime(time), steady);
        steady += 2000;
    }
    EXPECT_EQ(starts(), (QStringList{"3002:0", "3001:2", "3002:4", "3002:5"}));
    // Both zones use Cairo with the same settings, so one month request serves them.
    EXPECT_EQ(service.requestCount(), 1);

    // A restart of the services within the minute replays nothing.
    auto again = watcher();
    // The new watcher shares the record, so the 17:31 and 11:47 prayers, already played, are not
    // started again, even though the second pass goes back in wall time.
    again->runPass({dhuhrOnly, three}, PaTest::localTime("2024-06-03 17:31:30"), 0);
    again->runPass({dhuhrOnly, three}, PaTest::localTime("2024-06-03 11:47:30"), 2000);
    EXPECT_EQ(starts().size(), 4);
}

// Dhuhr of zone 3001 plays in Cairo at 11:47; the operator edits the zone
// (the central object clears the watcher's record of it), the services
// restart, and the zone is watched again that day.
TEST_F(PrayTest, EditsAfterAPrayerPlayedNeitherReplayNorSuppressTheNextOne)
{
    // Alexandria's Dhuhr is at 11:52, Giza's in Cairo's minute.
    FakePrayService service([](const QString &target) {
        // Only Alexandria answers 11:52; Cairo and Giza both get 11:47.
        const bool alexandria = target.contains(QStringLiteral("address=Alexandria"));
        return FakePrayService::Reply{
            200, FakePrayService::monthAnswer(2024, 6, 30, alexandria ? QStringLiteral("11:52") : QStringLiteral("11:47"))};
    });
    PAPrayCalendar::setServiceUrl(service.url());
    RDGroup renamed = prayGroup(1, QStringLiteral("Cairo"), {2});
    renamed.name = QStringLiteral("Prayer hall");
    RDGroup noDhuhr = prayGroup(1, QStringLiteral("Cairo"), {0});
    RDGroup notPray = prayGroup(1, QStringLiteral("Cairo"), {2});
    notPray.source = QStringLiteral("media");
    // "after" is the edited zone handed to clearGroup, and "kept" is how many entries the record
    // still holds after the second watcher's passes.
    const struct
    {
        const char *what;
        RDGroup after;
        std::vector<const char *> passes;
        QStringList expected;
        int kept;
    } cases[] = {
        {"a rename within the minute replays nothing", renamed, {"2024-06-03 11:47:30"}, {"3001:2"}, 1},
        {"moved to a place whose Dhuhr comes later: that Dhuhr starts",
         prayGroup(1, QStringLiteral("Alexandria"), {2}),
         {"2024-06-03 11:47:40", "2024-06-03 11:52:01", "2024-06-03 11:52:03"},
         {"3001:2", "3001:2"}, 2},
        {"moved within the minute to a place whose Dhuhr is at the same minute replays nothing",
         prayGroup(1, QStringLiteral("Giza"), {2}), {"2024-06-03 11:47:40"}, {"3001:2"}, 1},
        {"a Dhuhr file removed drops its record", noDhuhr, {"2024-06-03 11:47:30"}, {"3001:2"}, 0},
        {"no longer a prayer zone drops every record", notPray, {}, {"3001:2"}, 0},
    };
    for (const auto &c : cases) {
        // A fresh record and start list per case keep one case's plays out of the next.
        m_record = std::make_shared<VelmarRunRecord>();
        m_starts.clear();
        {
            auto first = watcher();
            // The first watcher plays Cairo's Dhuhr at 11:47:01, then clearGroup is told of the
            // edit; the block destroys it before the second watcher starts.
            first->runPass({prayGroup(1, QStringLiteral("Cairo"), {2})}, PaTest::localTime("2024-06-03 11:47:01"), 0);
            first->clearGroup(c.after);
        }
        auto second = watcher();
        qint64 steady = 0;
        for (const char *time : c.passes) {
            second->runPass({c.after}, PaTest::localTime(time), steady);
            steady += 2000;
        }
        EXPECT_EQ(starts(), c.expected) << c.what;
        // Removing the Dhuhr file or leaving the pray source leaves no entries, while a rename or
        // a move keeps them.
        EXPECT_EQ(m_record->size(), c.kept) << c.what;
    }
}

TEST_F(PrayTest, NightPrayersAfterMidnightComeFromThePreviousDaysRow)
{
    FakePrayService service([](const QString &target) {
        // June answers have 30 days and July answers 31, each with Isha at 23:30 and index 8 at
        // "00:20 (+03)".
        const bool june = target.contains(QStringLiteral("month=6&"));
        return FakePrayService::Reply{
            200, FakePrayService::monthAnswer(2024, june ? 6 : 7, june ? 30 : 31, QStringLiteral("11:47"),
                                              QStringLiteral("23:30"), QStringLiteral("00:20 (+03)"))};
    });
    PAPrayCalendar::setServiceUrl(service.url());
    auto thread = watcher();
    const RDGroup group = prayGroup(1, QStringLiteral("Tromso"), {6, 8});
    qint64 steady = 0;
    // Across a month's end: Isha of the 30th, then its Midnight on the 1st.
    for (const char *time : {"2024-06-30 00:20:01", "2024-06-30 23:30:01", "2024-06-30 23:59:58",
                             "2024-07-01 00:00:02", "2024-07-01 00:20:01", "2024-07-01 00:20:03"}) {
        // At 06-30 00:20:01 index 8 comes from the 29th's row, at 23:30:01 Isha comes from the
        // 30th, and at 07-01 00:20:01 index 8 comes from June 30's row; 00:20:03 repeats nothing.
        thread->runPass({group}, PaTest::localTime(time), steady);
        steady += 2000;
    }
    EXPECT_EQ(starts(), (QStringList{"3001:8", "3001:6", "3001:8"}));
    // One request for June and one for July, once the date crosses into July.
    EXPECT_EQ(service.requestCount(), 2);
}

TEST_F(PrayTest, UnreachableServiceNeitherDelaysCachedZonesNorIsAskedEveryPass)
{
    std::atomic<bool> hang{true};
    FakePrayService service([&hang](const QString &) {
        FakePrayService::Reply reply;
        // While hang is set the request never gets an answer, so the first one runs into the 500
        // ms timeout.
        reply.hang = hang.load();
        reply.status = 400;
        reply.body = R"({"code":400,"status":"BAD_REQUEST","data":"Unable to geocode address."})";
        return reply;
    });
    PAPrayCalendar::setServiceUrl(service.url());
    PAPrayCalendar::setRequestTimeoutMs(500);
    const RDGroup unknown = prayGroup(1, QStringLiteral("Nowhere"), {2});
    const RDGroup cached = prayGroup(2, QStringLiteral("Cairo"), {2});
    ASSERT_TRUE(writeAll(Velmar::prayCacheFile(QStringLiteral("Cairo"), 5, 0, 3, 2024, 6),
                         FakePrayService::monthAnswer(2024, 6, 30)));
    auto thread = watcher();
    int requestsAtStart = -1;
    // Replaces the recording action to note how many requests the service had seen when the cached
    // zone started.
    thread->setStartAction([&](const RDGroup &group, int index) {
        requestsAtStart = service.requestCount();
        QMutexLocker locker(&m_lock);
        m_starts.append(QStringLiteral("%1:%2").arg(group.conference).arg(index));
    });
    QElapsedTimer timer;
    timer.start();
    thread->runPass({unknown, cached}, PaTest::localTime("2024-06-03 11:47:01"), 0);
    EXPECT_EQ(starts(), QStringList{"3002:2"});
    // Zero shows Cairo's Dhuhr started before the unknown zone's request reached the service.
    EXPECT_EQ(requestsAtStart, 0);
    EXPECT_EQ(service.requestCount(), 1);
    // Well under 3 s even though the unknown zone's request hangs until its timeout.
    EXPECT_LT(timer.elapsed(), 3000);

    // Rejected: asked again after 1 min, then after 2 more; 2 minutes of
    // passes every 2 s make 2 requests.
    hang.store(false);
    // Sixty passes, 2 s apart, cover steady times 2000 to 120000 ms.
    for (qint64 steady = 2000; steady <= 120000; steady += 2000)
        thread->runPass({unknown, cached}, PaTest::localTime("2024-06-03 12:00:00").addMSecs(steady), steady);
    EXPECT_EQ(service.requestCount(), 2);
    // The zone whose address is rejected never starts anything.
    EXPECT_EQ(starts().size(), 1);
}

TEST_F(PrayTest, ServiceDownKeepsTheLastGoodTimetable)
{
    std::atomic<bool> down{false};
    FakePrayService service([&down](const QString &) {
        return down.load() ? FakePrayService::Reply{503, "busy"}
                           : FakePrayService::Reply{200, FakePrayService::monthAnswer(2024, 6, 30)};
    });
    PAPrayCalendar::setServiceUrl(service.url());
    const RDGroup group = prayGroup(1, QStringLiteral("Cairo"), {0, 2});
    auto thread = watcher();
    // Fajr starts while the service answers, which caches June.
    thread->runPass({group}, PaTest::localTime("2024-06-03 04:31:01"), 0);
    ASSERT_EQ(starts(), QStringList{"3001:0"});

    // The cache file breaks and the service goes down: the prayers go on.
    down.store(true);
    // A truncated body replaces the cache while the service answers 503.
    ASSERT_TRUE(writeAll(Velmar::prayCacheFile(QStringLiteral("Cairo"), 5, 0, 3, 2024, 6), "{\"data\":[{"));
    thread->runPass({group}, PaTest::localTime("2024-06-03 11:47:01"), 2000);
    EXPECT_EQ(starts(), (QStringList{"3001:0", "3001:2"}));
    // Dhuhr still starts at 11:47:01; the second request shows the broken file was refetched and
    // the failed answer did not drop the timetable already held.
    EXPECT_EQ(service.requestCount(), 2);
}

TEST_F(PrayTest, StopEndsAPendingRequestAtOnceAndCachesNothing)
{
    FakePrayService service([](const QString &) {
        FakePrayService::Reply reply;
        reply.hang = true;
        return reply;
    });
    PAPrayCalendar::setServiceUrl(service.url());
    // A 15 s timeout, so a quick return can only come from stop().
    PAPrayCalendar::setRequestTimeoutMs(15000);
    auto thread = watcher();
    const RDGroup group = prayGroup(1, QStringLiteral("Cairo"), {2});
    std::atomic<bool> returned{false};
    PAPrayDay day;
    // The lookup blocks on the hanging service, so it runs on its own thread.
    std::thread asking([&] {
        day = thread->getPrayDay(group, 2024, 6, 3);
        returned.store(true);
    });
    // Stop is called only once the request has reached the service.
    ASSERT_TRUE(PaTest::waitUntil([&] { return service.requestCount() == 1; }, 5000));
    QElapsedTimer timer;
    timer.start();
    thread->stop();
    const bool ended = PaTest::waitUntil([&] { return returned.load(); }, 5000);
    asking.join();
    EXPECT_TRUE(ended);
    // Returning within 1 s, far below the 15 s timeout, shows stop ends the pending request.
    EXPECT_LT(timer.elapsed(), 1000);
    EXPECT_FALSE(day.isValid());
    // No cache file is written for the abandoned request.
    EXPECT_FALSE(QFile::exists(Velmar::prayCacheFile(QStringLiteral("Cairo"), 5, 0, 3, 2024, 6)));
}
