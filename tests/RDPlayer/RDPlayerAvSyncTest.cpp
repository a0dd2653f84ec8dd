// Pictures follow the audio heard, not the wall clock: the sound output of
// the tests' private PulseAudio server is suspended for a while in mid-play, which
// holds the audio where it is; the pictures must wait for it, unless there
// is no audio to follow.
#include "PictureSink.h"
#include "PlatformPulseConnection.h"
#include "PlayerStatusLog.h"
#include "PlayerTestMedia.h"
#include "PlayerSoundServer.h"
#include "RDPlayer.h"
#include "RDThread.h"
#include "TestSupport.h"

#include <gtest/gtest.h>

#include <pulse/introspect.h>

#include <algorithm>
#include <cmath>
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace {

// One picture of the 25 fps test clips.
const double kFrame = 0.04;
// How long the sound output is held.
const double kStall = 0.8;
// Lag is measured from this long after the release (the pictures held back
// come out at once then).
const double kSettle = 0.2;
// The audio the sound output may already hold when it is suspended: the
// player takes it as heard, so the pictures may run on by this much.
const double kDeviceBuffer = 0.3;
// Two pictures of drift, and one more for a loaded machine's scheduling.
const double kReach = 3 * kFrame;
// A loaded machine can starve the player for a whole play (its audio runs
// dry, its pictures fall behind): a play is tried this often, and a player
// fails when every try does. One that follows the wrong clock fails them all.
const int kTries = 3;

// When the test asked the server to suspend or resume its sink, and when
// the answer came back: the server made the change somewhere in between.
// On a loaded machine the test thread can be late on either side, so the
// change is known only within these bounds.
struct SinkSwitch {
    double asked = 0.0;
    double answered = 0.0;
};

// Suspends or resumes the test server's sink through `connection`; false
// when the server refused or did not answer within five seconds.
bool suspendSink(PlatformPulseConnection &connection, bool suspend, SinkSwitch *when = nullptr)
{
    struct Reply {
        bool done = false;
        bool ok = false;
    } reply;
    const double asked = monotonicSeconds();
    pa_operation *op = pa_context_suspend_sink_by_name(
        connection.context(), PlayerSoundServer::kSink, suspend ? 1 : 0,
        [](pa_context *, int success, void *data) {
            auto *r = static_cast<Reply *>(data);
            r->done = true;
            r->ok = success != 0;
        },
        &reply);
    if (!op)
        return false;
    const double deadline = asked + 5.0;
    while (!reply.done && monotonicSeconds() < deadline && connection.iterate(100)) {
    }
    if (!reply.done)
        pa_operation_cancel(op);
    pa_operation_unref(op);
    if (when)
        *when = {asked, monotonicSeconds()};
    return reply.ok;
}

double median(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

// A loaded machine makes pictures late, never early: the lag a clock gives
// them is near the low end of theirs, not their middle.
double lowQuarter(std::vector<double> values)
{
    if (values.empty())
        return 0.0;
    std::sort(values.begin(), values.end());
    return values[(values.size() - 1) / 4];
}

// The clock is judged over runs of this many pictures in a row (0.48 s):
// longer than a loaded machine keeps the player's thread from running.
const size_t kRun = 12;

// How far the lag strays from `reference`, over runs of `kRun` pictures in
// a row: a clock that runs fast or slow, or jumps, moves a whole run, so the
// run's earliest picture too; a loaded machine that keeps the player's
// thread waiting, whose pictures then come out late and together, moves
// some of them but not the run's earliest.
double drift(const std::vector<double> &lags, double reference)
{
    double most = 0.0;
    for (size_t i = 0; i + kRun <= lags.size(); ++i) {
        const double earliest = *std::min_element(lags.begin() + long(i), lags.begin() + long(i + kRun));
        most = std::max(most, std::fabs(earliest - reference));
    }
    return most;
}

// Whether the last `kRun` pictures came in step with one clock: their lags
// lie within a picture of each other.
bool inStep(const std::vector<PictureSink::Arrival> &arrivals)
{
    if (arrivals.size() < kRun)
        return false;
    double low = arrivals.back().at - arrivals.back().time;
    double high = low;
    for (auto a = arrivals.end() - long(kRun); a != arrivals.end(); ++a) {
        low = std::min(low, a->at - a->time);
        high = std::max(high, a->at - a->time);
    }
    return high - low <= kFrame;
}

// Lags (arrival less media time) of the last `kRun` pictures that arrived
// before `instant`; empty when there were fewer.
std::vector<double> lagsBefore(const std::vector<PictureSink::Arrival> &arrivals, double instant)
{
    std::vector<double> lags;
    for (const PictureSink::Arrival &a : arrivals) {
        if (a.at < instant)
            lags.push_back(a.at - a.time);
    }
    if (lags.size() < kRun)
        return {};
    return {lags.end() - long(kRun), lags.end()};
}

// The checks of one try, kept rather than reported, so that a try a loaded
// machine spoilt can be played again.
class TryChecks
{
public:
    void atMost(const char *what, double value, double bound)
    {
        if (value > bound)
            add("%s: %.3f is more than %.3f", what, value, bound);
    }
    void atLeast(const char *what, double value, double bound)
    {
        if (value < bound)
            add("%s: %.3f is less than %.3f", what, value, bound);
    }
    void near(const char *what, double value, double target, double reach)
    {
        if (std::fabs(value - target) > reach)
            add("%s: %.3f is not within %.3f of %.3f", what, value, reach, target);
    }
    void holds(bool ok, const char *what)
    {
        if (!ok)
            add("%s", what);
    }
    bool passed() const { return m_failures.empty(); }
    const std::string &failures() const { return m_failures; }

private:
    template <typename... Values>
    void add(const char *format, const Values &...values)
    {
        char line[240];
        std::snprintf(line, sizeof line, format, values...);
        m_failures += std::string("\n  ") + line;
    }

    std::string m_failures;
};

struct SyncCase {
    const char *name;
    const char *file;
    double volume;
    // Whether the pictures must wait out the held audio.
    bool followsAudio;
};

// One play of a clip with the test server's sink held for `kStall` in
// mid-play: when it was held and let go, and the pictures shown.
struct HeldPlay {
    SinkSwitch hold;
    SinkSwitch release;
    std::vector<PictureSink::Arrival> arrivals;
};

class PlayerSyncFixture : public ::testing::Test
{
protected:
    void SetUp() override
    {
        ASSERT_TRUE(PlayerTestMedia::instance().isReady()) << PlayerTestMedia::instance().error().toStdString();
        PLAYER_SOUND_SERVER_OR_SKIP();
        // Made now: a connection reads where the server is when it is made.
        controlConnection = std::make_unique<PlatformPulseConnection>();
        ASSERT_TRUE(controlConnection->connect(5000));
    }

    void TearDown() override
    {
        // The next test starts with the sound output running.
        if (controlConnection && controlConnection->isConnected())
            suspendSink(*controlConnection, false);
    }

    // A loaded machine may have kept the player from starting in step, and
    // it may still be catching up: the sink is held once it plays in step,
    // or when a try cannot wait longer (by `latest` into the clip).
    static void waitInStep(const PictureSink &sink, double latest)
    {
        std::vector<PictureSink::Arrival> arrivals = sink.arrivals();
        while (!inStep(arrivals) && arrivals.back().time < latest) {
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
            arrivals = sink.arrivals();
        }
    }

    // Plays `file` to its end with a player of its own, holding the sink a
    // while once it plays in step (the sound output takes a moment to start).
    void playHeld(const SyncCase &c, HeldPlay *play)
    {
        PlayerStatusLog log;
        PictureSink sink;
        RDPlayer player;
        player.setObserver(&log);
        player.setVideoView(&sink);
        player.setVolume(c.volume);
        ASSERT_EQ(player.play(PlayerTestMedia::instance().path(c.file)), 0);
        ASSERT_TRUE(sink.waitFor([](const RDYUV420P &p) { return p.time() >= 1.2; }, 10.0));
        waitInStep(sink, 2.0);
        ASSERT_TRUE(suspendSink(*controlConnection, true, &play->hold));
        std::this_thread::sleep_for(std::chrono::duration<double>(kStall));
        ASSERT_TRUE(suspendSink(*controlConnection, false, &play->release));
        ASSERT_TRUE(log.waitFor(3, 15.0));
        player.stop();
        play->arrivals = sink.arrivals();
    }

    // Plays long.mp4 and holds the sink until the player has given it up,
    // counting how often the picture thread wakes while it waits.
    void holdUntilGivenUp(TryChecks *checks)
    {
        PlayerStatusLog log;
        PictureSink sink;
        RDPlayer player;
        player.setObserver(&log);
        player.setVideoView(&sink);
        // A joined thread may linger a moment under its name.
        const QList<int> earlier = PaTest::threadIdsNamed("OutputVideo");
        ASSERT_EQ(player.play(PlayerTestMedia::instance().path("long.mp4")), 0);
        ASSERT_TRUE(sink.waitFor([](const RDYUV420P &p) { return p.time() >= 1.2; }, 10.0));
        waitInStep(sink, 1.6);
        const QList<int> pacer = PaTest::threadIdsNamed("OutputVideo", earlier);
        ASSERT_EQ(pacer.size(), 1);
        SinkSwitch hold;
        ASSERT_TRUE(suspendSink(*controlConnection, true, &hold));

        // Counted from when the held audio has surely been played, and the
        // pictures it carried are out (a loaded machine may show them late),
        // to well before the output is given up on. The picture waiting is at
        // most one picture (40 ms) ahead of the clock: a thread that looked
        // again whenever it might be due would wake some twenty times here.
        std::this_thread::sleep_for(std::chrono::duration<double>(kDeviceBuffer + kSettle));
        const auto sinceLastPicture = [&sink] { return monotonicSeconds() - sink.arrivals().back().at; };
        while (sinceLastPicture() < 2 * kFrame && monotonicSeconds() < hold.asked + 1.0)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        const long long wakeUps = PaTest::switchesOver(pacer, 800);
        const double countedUntil = monotonicSeconds();

        // The media time in step when the sink was surely held, and the
        // newest picture shown by the end of the count: a late picture
        // thread only shows less.
        const std::vector<PictureSink::Arrival> arrivals = sink.arrivals();
        const std::vector<double> before = lagsBefore(arrivals, hold.asked);
        ASSERT_FALSE(before.empty());
        const double timeAtHold = hold.answered - lowQuarter(before);
        double newestWhileCounted = -1.0;
        for (const PictureSink::Arrival &a : arrivals) {
            if (a.at < countedUntil)
                newestWhileCounted = std::max(newestWhileCounted, a.time);
        }

        // Well past the two seconds the player waits for a stuck output.
        const bool movedOn = sink.waitFor(
            [&](const RDYUV420P &p) { return p.time() >= timeAtHold + kDeviceBuffer + 0.4; },
            4.0 - (monotonicSeconds() - hold.answered));
        ASSERT_TRUE(suspendSink(*controlConnection, false));
        std::printf("picture thread woke %lld times in 0.8 s of held audio, pictures advanced %.3f s by then, "
                    "%s\n",
                    wakeUps, newestWhileCounted - timeAtHold, movedOn ? "then went on" : "and stayed");
        // -1: the picture thread had ended, as it does when the pictures
        // run to the end of the clip instead of waiting.
        checks->atLeast("picture thread wake-ups", double(wakeUps), 0.0);
        checks->atMost("picture thread wake-ups", double(wakeUps), 3.0);
        checks->atMost("pictures advanced while the output was held", newestWhileCounted - timeAtHold,
                       kDeviceBuffer + kReach);
        checks->holds(movedOn, "the pictures stayed with the stuck sound output");
        ASSERT_TRUE(log.waitFor(3, 15.0));
    }

    std::unique_ptr<PlatformPulseConnection> controlConnection;
};

class PlayerAvSyncTest : public PlayerSyncFixture, public ::testing::WithParamInterface<SyncCase>
{
};

// Lag of each picture: when it arrived less its media time. In step it is
// constant; the stall adds its length to it when the pictures follow the
// audio, and nothing when they follow the wall clock. A loaded machine
// makes pictures late, never early, and some at a time, so lags are judged
// by the low end of many, never by one picture.
void judgeHeldPlay(const SyncCase &c, const HeldPlay &play, TryChecks *checks)
{
    const std::vector<PictureSink::Arrival> &arrivals = play.arrivals;
    // The server held its sink from some moment between the hold's request
    // and its answer to one between the release's request and its answer.
    const double surelyHeld = play.release.asked - play.hold.answered;
    const double atMostHeld = play.release.answered - play.hold.asked;
    const std::vector<double> before = lagsBefore(arrivals, play.hold.asked);
    // A player kept waiting by a loaded machine shows the pictures it owes
    // at once, each hard on the one before: they tell nothing of its clock
    // and are left out after the release.
    std::vector<double> after;
    for (size_t i = 1; i < arrivals.size(); ++i) {
        const PictureSink::Arrival &a = arrivals[i];
        if (a.at > play.release.answered + kSettle && a.at - arrivals[i - 1].at >= kFrame / 4)
            after.push_back(a.at - a.time);
    }
    checks->atLeast("pictures before the hold", double(before.size()), double(kRun));
    checks->atLeast("pictures in their time after the release", double(after.size()), double(kRun));
    if (before.empty() || after.size() < kRun)
        return;
    const double lag = lowQuarter(before);
    const double shift = lowQuarter(after) - lag;

    // The media time in step when the sink was surely held, and the newest
    // picture shown before it was surely let go: how far the pictures
    // advanced while it was held. A late picture thread only shows less.
    const double timeAtHold = play.hold.answered - lag;
    double newestWhileHeld = -1.0;
    // The pictures that, in step with the wall clock, fall in the hold once
    // the audio the output held may have been played: their lag tells
    // whether they kept to the wall clock, waited for the audio, or froze
    // and came out at the release.
    std::vector<double> lateInHold;
    for (const PictureSink::Arrival &a : arrivals) {
        if (a.at < play.release.asked)
            newestWhileHeld = std::max(newestWhileHeld, a.time);
        if (a.time >= timeAtHold + kDeviceBuffer && a.time < play.release.asked - lag)
            lateInHold.push_back(a.at - a.time);
    }
    const double advanceWhileHeld = newestWhileHeld - timeAtHold;
    const double lateLag = median(lateInHold) - lag;
    const double driftBefore = drift(before, lag);
    const double driftAfter = drift(after, lag + shift);
    std::printf("%s: held at %.2f s for %.3f-%.3f s, lag grew %.3f s, pictures advanced %.3f s while held, "
                "%zu pictures late in the hold %.3f s behind, drift from the clock followed %.3f s before and "
                "%.3f s after\n",
                c.name, timeAtHold, surelyHeld, atMostHeld, shift, advanceWhileHeld, lateInHold.size(), lateLag,
                driftBefore, driftAfter);

    checks->atMost("drift before the hold", driftBefore, kReach);
    checks->atMost("drift after the release", driftAfter, kReach);
    if (c.followsAudio) {
        // What the output held when it was suspended may or may not have
        // been played by then.
        checks->atMost("lag grown over the hold", shift, atMostHeld + kReach);
        checks->atLeast("lag grown over the hold", shift, surelyHeld - kDeviceBuffer);
        checks->atMost("pictures advanced while held", advanceWhileHeld, kDeviceBuffer + kReach);
    } else {
        checks->near("lag grown over the hold", shift, 0.0, kReach);
        // Shown in their time, not held back to the release nor skipped.
        checks->atLeast("pictures due late in the hold", double(lateInHold.size()),
                        (surelyHeld - kDeviceBuffer) / kFrame - 1);
        checks->near("lag of the pictures due late in the hold", lateLag, 0.0, kReach);
    }
}

TEST_P(PlayerAvSyncTest, PicturesWaitForHeldAudioOnlyWhenThereIsAudio)
{
    const SyncCase &c = GetParam();
    std::string failures;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        HeldPlay play;
        ASSERT_NO_FATAL_FAILURE(playHeld(c, &play));
        TryChecks checks;
        judgeHeldPlay(c, play, &checks);
        if (checks.passed())
            return;
        failures += "\ntry " + std::to_string(attempt) + ":" + checks.failures();
    }
    ADD_FAILURE() << "every try failed:" << failures;
}

INSTANTIATE_TEST_SUITE_P(Sources, PlayerAvSyncTest,
                         ::testing::Values(SyncCase{"WithAudio", "sync.mp4", 1.0, true},
                                           SyncCase{"NoAudioStream", "sync_video.mp4", 1.0, false},
                                           SyncCase{"Muted", "sync.mp4", 0.0, false}),
                         [](const auto &info) { return std::string(info.param.name); });

// A sound output that takes no audio for seconds is given up on as a clock:
// the pictures go on at the wall clock's pace instead of freezing with it.
// Until then, once the audio the output held has been played, the clock
// stands still: the picture waiting for it sleeps until the audio moves or
// the output is given up on, it does not wake up to look.
TEST_F(PlayerSyncFixture, PicturesGoOnWhenTheSoundOutputStaysStuck)
{
    std::string failures;
    for (int attempt = 1; attempt <= kTries; ++attempt) {
        TryChecks checks;
        ASSERT_NO_FATAL_FAILURE(holdUntilGivenUp(&checks));
        if (checks.passed())
            return;
        failures += "\ntry " + std::to_string(attempt) + ":" + checks.failures();
    }
    ADD_FAILURE() << "every try failed:" << failures;
}

} // namespace
