/*
 * Tests CoreAudioDevice capture against FakeAudioBackend, whose endpoints are added, removed or
 * made unavailable while a RecordingObserver records the open, data and close callbacks, the
 * format, the samples and the threads they came on. Each test waits on the observer's condition
 * variable instead of sleeping. It then checks the tone in the samples with Tone's Goertzel share
 * and frequency estimate, the buffer length asked of the backend, the log lines, and that no
 * stream is left open after stop.
 */
#include "CoreAudioDevice.h"
#include "CoreAudioDeviceObserver.h"
#include "FakeAudioBackend.h"
#include "LogCapture.h"
#include "Tone.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <future>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>
#include <vector>

namespace {

// Records what a capture device reports, and on which threads.
class RecordingObserver : public CoreAudioDeviceObserver
{
public:
    // openedAt notes how many samples had arrived at each open, so a test can measure the audio
    // after a reopen on its own.
    void onDeviceOpened(CoreAudioDevice *device) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        events.push_back("opened");
        openedAt.push_back(samples.size());
        // The format is copied so onDeviceData can check each packet's size against blockAlign; a
        // second open replaces it.
        format = *device->format();
        openThread = std::this_thread::get_id();
        m_changed.notify_all();
    }
    void onDeviceClosed(CoreAudioDevice *) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        events.push_back("closed");
        m_changed.notify_all();
    }
    void onDeviceData(CoreAudioDevice *, unsigned char *data, int frames, int bytes) override
    {
        std::unique_lock<std::mutex> lock(m_lock);
        // Consecutive packets collapse into one "data" entry, so events reads opened, data, closed
        // however many packets came.
        if (events.empty() || events.back() != "data")
            events.push_back("data");
        ++packets;
        dataThread = std::this_thread::get_id();
        // Frames times block alignment must equal the byte count: 480 frames of stereo float
        // (blockAlign 8) are 3840 bytes.
        if (frames * format.blockAlign != bytes)
            badSizes = true;
        const float *f = reinterpret_cast<const float *>(data);
        // The bytes are read as 32-bit floats, bytes/4 of them, which matches the float mix
        // formats these tests use.
        samples.insert(samples.end(), f, f + bytes / 4);
        m_changed.notify_all();
        // With holdDelivery the capture thread stays inside this callback, its lock released by
        // the wait, until release(); this keeps later packets queued behind the first.
        if (holdDelivery)
            m_changed.wait(lock, [&] { return releaseDelivery; });
    }

    bool waitFor(const std::function<bool()> &done, int timeoutMs)
    {
        // The predicate is checked at once and after each notify, always under the lock, so it may
        // read the fields the callbacks write; false when it still fails at the time-out.
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
    }
    void release()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        releaseDelivery = true;
        m_changed.notify_all();
    }

    std::vector<std::string> events;
    RDAudioFormat format;
    std::vector<float> samples;
    // How many samples had come when each onDeviceOpened came.
    std::vector<size_t> openedAt;
    int packets = 0;
    bool badSizes = false;
    bool holdDelivery = false;
    bool releaseDelivery = false;
    std::thread::id openThread;
    std::thread::id dataThread;

private:
    std::mutex m_lock;
    std::condition_variable m_changed;
};

// Takes every channels-th value and scales it by 32768 to the 16-bit range: stereo [a, b, c, d]
// gives [a*32768, c*32768].
std::vector<double> firstChannel(const std::vector<float> &interleaved, int channels)
{
    std::vector<double> x;
    for (size_t i = 0; i < interleaved.size(); i += size_t(channels))
        x.push_back(interleaved[i] * 32768.0);
    return x;
}

} // namespace

TEST(CoreAudioDeviceTest, CapturesTheEndpointInItsMixFormatOffTheCaptureThread)
{
    FakeAudioBackend backend;
    backend.addEndpoint("mic.usb", "USB Microphone", 0, 1000.0, 0.5);
    RecordingObserver observer;
    CoreAudioDevice device;
    device.setDevice("mic.usb", 0);
    device.setObserver(&observer);
    ASSERT_TRUE(device.start());

    // 48000 frames per second / 4 is 12000 frames for 250 ms; times 2 channels gives 24000
    // samples.
    const size_t wanted = 48000 / 4 * 2; // 250 ms of stereo
    ASSERT_TRUE(observer.waitFor([&] { return observer.samples.size() >= wanted; }, 5000))
        << "only " << observer.samples.size() << " samples captured";
    device.stop();

    EXPECT_EQ(observer.format.sampleRate, 48000);
    EXPECT_EQ(observer.format.channels, 2);
    EXPECT_EQ(observer.format.bitsPerSample, 32);
    EXPECT_EQ(observer.format.blockAlign, 8);
    EXPECT_EQ(observer.format.formatTag, RDAudioFormat::Float);
    // 4800 frames at 48 kHz are the 100 ms buffer the backend was asked for.
    EXPECT_EQ(device.bufferFrames(), 4800);
    EXPECT_EQ(backend.lastCaptureBufferMs(), 100);
    EXPECT_FALSE(observer.badSizes);
    EXPECT_NE(observer.dataThread, observer.openThread);
    EXPECT_EQ(observer.events, (std::vector<std::string>{"opened", "data", "closed"}));
    // Every sample as delivered, in order: a pure, unbroken tone.
    const std::vector<double> x = firstChannel(observer.samples, 2);
    EXPECT_GT(Tone::goertzelShare(x, 1000.0, 48000), 0.99);
    EXPECT_NEAR(Tone::frequency(x, 48000), 1000.0, 1.0);
    EXPECT_EQ(backend.openStreams(), 0);
}

TEST(CoreAudioDeviceTest, EndpointThatCannotOpenReportsOnlyClosed)
{
    // Each case fails a different way; the device must report only "closed" and log the named
    // failure.
    struct Case {
        const char *name;
        const char *id;
        int loopback;
        bool serverDown;
        const char *logLine;
    } cases[] = {
        {"unknown id", "mic.gone", 0, false, "GetDevice failure"},
        {"no id", nullptr, 0, false, "GetDevice failure"},
        {"loopback of a capture endpoint", "mic.usb", 1, false, "GetDevice failure"},
        {"no sound server", "mic.usb", 0, true, "CoCreateInstance failure"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        FakeAudioBackend backend;
        backend.addEndpoint("mic.usb", "USB Microphone", 0);
        backend.setUnavailable(c.serverDown);
        LogCapture log;
        RecordingObserver observer;
        CoreAudioDevice device;
        device.setDevice(c.id, c.loopback);
        device.setObserver(&observer);
        device.start();
        // Waits for the first event, so the check below sees what the failed start reported rather
        // than the effect of a stop that came first.
        ASSERT_TRUE(observer.waitFor([&] { return !observer.events.empty(); }, 5000));
        device.stop();
        EXPECT_EQ(observer.events, std::vector<std::string>{"closed"});
        EXPECT_TRUE(log.contains(c.logLine));
        device.clearDevice();
    }
}

TEST(CoreAudioDeviceTest, LoopbackCapturesWhatTheRenderEndpointPlaysWithATwoSecondBuffer)
{
    FakeAudioBackend backend;
    backend.addEndpoint("spk.front", "Front Speakers", 1);
    RecordingObserver observer;
    CoreAudioDevice device;
    device.setDevice("spk.front", 1);
    device.setObserver(&observer);
    device.start();
    ASSERT_TRUE(observer.waitFor([&] { return !observer.events.empty(); }, 5000));
    EXPECT_EQ(backend.lastCaptureBufferMs(), 2000);
    // 96000 frames are 2 s at 48 kHz, the 2000 ms asked of the backend for loopback.
    EXPECT_EQ(device.bufferFrames(), 96000);
    device.stop();
    EXPECT_EQ(observer.events, (std::vector<std::string>{"opened", "closed"}));
}

TEST(CoreAudioDeviceTest, StopFreesQueuedPacketsWithoutDeliveringThem)
{
    FakeAudioBackend backend;
    backend.addEndpoint("mic.usb", "USB Microphone", 0);
    backend.setRealTime(false);
    // 48000 frames at 48 kHz are 1 s, the 100 packets of 10 ms; with real time off they are all
    // produced at once.
    backend.setCaptureLimit(48000); // 100 packets of 10 ms, at once
    RecordingObserver observer;
    observer.holdDelivery = true;
    CoreAudioDevice device;
    device.setDevice("mic.usb", 0);
    device.setObserver(&observer);
    device.start();
    // The observer holds the first packet while the capture queues the rest.
    ASSERT_TRUE(observer.waitFor([&] { return observer.packets == 1; }, 5000));
    // stop runs on its own thread, so the test thread stays free to call release() while the
    // capture thread is held in the callback.
    std::thread stopper([&] { device.stop(); });
    // Let the held packet go once the stop has begun (the capture is
    // interrupted after delivery was told to end); the others stay queued
    // and must be dropped, not delivered.
    const bool interrupted = backend.waitInterrupted(5000);
    observer.release();
    stopper.join();
    // Asserted only after the join, so a failed wait still releases the observer and lets the
    // stopper thread end before the test returns.
    ASSERT_TRUE(interrupted);
    EXPECT_EQ(observer.packets, 1);
    EXPECT_EQ(observer.events.back(), "closed");
    EXPECT_EQ(backend.openStreams(), 0);
}

// An unplugged endpoint does not end the capture: nothing is delivered
// while it is away, and once it is back (here in another mix format) the
// observer is told it is open again and gets its audio.
TEST(CoreAudioDeviceTest, DeviceThatDisappearsIsWaitedForAndCapturedAgainWhenBack)
{
    FakeAudioBackend backend;
    backend.addEndpoint("mic.usb", "USB Microphone", 0, 1000.0, 0.5);
    LogCapture log;
    RecordingObserver observer;
    CoreAudioDevice device;
    device.setDevice("mic.usb", 0);
    device.setObserver(&observer);
    device.start();
    ASSERT_TRUE(observer.waitFor([&] { return observer.packets >= 3; }, 5000));

    backend.removeEndpoint("mic.usb");
    ASSERT_TRUE(log.waitFor("capture device mic.usb lost", 5000));

    // The returning endpoint comes back as 44.1 kHz mono float, so the second open must report the
    // new format.
    backend.setFormat(PlatformAudioFormat::make(44100, 1, 32, PlatformAudioFormat::Float));
    backend.addEndpoint("mic.usb", "USB Microphone", 0, 500.0, 0.5);
    // 44100/4 is 250 ms of mono samples, counted from the second open.
    ASSERT_TRUE(observer.waitFor(
        [&] { return observer.openedAt.size() == 2 && observer.samples.size() >= observer.openedAt[1] + 44100 / 4; },
        5000))
        << "no audio after the endpoint came back";
    device.stop();

    EXPECT_TRUE(log.contains("capture device mic.usb is back"));
    EXPECT_EQ(observer.events, (std::vector<std::string>{"opened", "data", "opened", "data", "closed"}));
    EXPECT_EQ(observer.format.sampleRate, 44100);
    EXPECT_EQ(observer.format.channels, 1);
    EXPECT_FALSE(observer.badSizes);
    // Everything from the first endpoint was delivered before it was
    // reported open again.
    const std::vector<double> x =
        firstChannel({observer.samples.begin() + long(observer.openedAt[1]), observer.samples.end()}, 1);
    EXPECT_NEAR(Tone::frequency(x, 44100), 500.0, 1.0);
    EXPECT_EQ(backend.openStreams(), 0);
}

// A stop while the endpoint is away ends the looking at once.
TEST(CoreAudioDeviceTest, StopWhileTheEndpointIsAwayReturnsAtOnce)
{
    FakeAudioBackend backend;
    backend.addEndpoint("mic.usb", "USB Microphone", 0);
    LogCapture log;
    RecordingObserver observer;
    CoreAudioDevice device;
    device.setDevice("mic.usb", 0);
    device.setObserver(&observer);
    device.start();
    ASSERT_TRUE(observer.waitFor([&] { return observer.packets >= 1; }, 5000));
    backend.removeEndpoint("mic.usb");
    ASSERT_TRUE(log.waitFor("capture device mic.usb lost", 5000));
    // The next look is a second away; the stop does not wait for it.
    std::future<void> stopped = std::async(std::launch::async, [&] { device.stop(); });
    EXPECT_EQ(stopped.wait_for(std::chrono::milliseconds(500)), std::future_status::ready);
    // Waits out the stop whatever the check found, so the device is not destroyed while stop still
    // runs.
    stopped.wait();
    EXPECT_EQ(observer.events, (std::vector<std::string>{"opened", "data", "closed"}));
    EXPECT_EQ(backend.openStreams(), 0);
}
