#include "CoreAudioDevice.h"
#include "CoreAudioDeviceObserver.h"
#include "CoreAudioRender.h"
#include "CoreAudioRenderObserver.h"
#include "LogCapture.h"
#include "PlatformPulseConnection.h"
#include "PulseServerProcess.h"
#include "RDCoreAudio.h"
#include "TestSupport.h"
#include "Tone.h"

#include <algorithm>
#include <chrono>
#include <cmath>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <pulse/introspect.h>
#include <vector>

namespace {

// Loads a null sink named `name` on the server `connection` is connected
// to, as plugging in a sound card would add its endpoints; its module
// index, or -1 when the server refused or did not answer in five seconds.
int loadNullSink(PlatformPulseConnection &connection, const char *name)
{
    struct Reply {
        bool done = false;
        int index = -1;
    } reply;
    const std::string arguments = std::string("sink_name=") + name;
    pa_operation *op = pa_context_load_module(
        connection.context(), "module-null-sink", arguments.c_str(),
        [](pa_context *, uint32_t index, void *data) {
            auto *r = static_cast<Reply *>(data);
            r->done = true;
            r->index = index == PA_INVALID_INDEX ? -1 : int(index);
        },
        &reply);
    for (int i = 0; op && !reply.done && i < 50 && connection.iterate(100); ++i) {
    }
    if (op)
        pa_operation_unref(op);
    return reply.index;
}

// Unloads module `index`, as unplugging the card would; false when the
// server refused or did not answer in five seconds.
bool unloadModule(PlatformPulseConnection &connection, int index)
{
    struct Reply {
        bool done = false;
        bool ok = false;
    } reply;
    pa_operation *op = pa_context_unload_module(
        connection.context(), uint32_t(index),
        [](pa_context *, int success, void *data) {
            auto *r = static_cast<Reply *>(data);
            r->done = true;
            r->ok = success != 0;
        },
        &reply);
    for (int i = 0; op && !reply.done && i < 50 && connection.iterate(100); ++i) {
    }
    if (op)
        pa_operation_unref(op);
    return reply.ok;
}

// Counts what a capture delivers, silence included.
class PacketCounter : public CoreAudioDeviceObserver
{
public:
    void onDeviceOpened(CoreAudioDevice *) override { ++opened; }
    void onDeviceData(CoreAudioDevice *, unsigned char *, int, int) override { ++packets; }
    std::atomic<int> opened{0};
    std::atomic<int> packets{0};
};

// Plays a 1 kHz tone in whatever mix format the endpoint has.
class TonePlayer : public CoreAudioRenderObserver
{
public:
    void onRenderData(CoreAudioRender *render, unsigned char *buffer, int frames, int) override
    {
        const RDAudioFormat *f = render->format();
        for (int i = 0; i < frames; ++i) {
            const double v = 0.5 * std::sin(2.0 * M_PI * 1000.0 * double(m_frame++) / f->sampleRate);
            for (int c = 0; c < f->channels; ++c) {
                unsigned char *at = buffer + size_t(i) * f->blockAlign + size_t(c) * (f->bitsPerSample / 8);
                if (f->formatTag == RDAudioFormat::Float)
                    *reinterpret_cast<float *>(at) = float(v);
                else
                    *reinterpret_cast<int16_t *>(at) = int16_t(v * 32767.0);
            }
        }
    }
    void onRenderClosed(CoreAudioRender *) override { closed = true; }
    std::atomic<bool> closed{false};

private:
    long m_frame = 0;
};

// Keeps the first channel of what is captured, from the first sound on.
class ToneListener : public CoreAudioDeviceObserver
{
public:
    void onDeviceOpened(CoreAudioDevice *device) override { m_format = *device->format(); }
    void onDeviceClosed(CoreAudioDevice *) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        closed = true;
        m_changed.notify_all();
    }
    void onDeviceData(CoreAudioDevice *, unsigned char *data, int frames, int) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        for (int i = 0; i < frames; ++i) {
            const unsigned char *at = data + size_t(i) * m_format.blockAlign;
            const double v = m_format.formatTag == RDAudioFormat::Float
                                 ? *reinterpret_cast<const float *>(at) * 32768.0
                                 : double(*reinterpret_cast<const int16_t *>(at));
            if (samples.empty() && std::fabs(v) < 1.0)
                continue;
            samples.push_back(v);
        }
        m_changed.notify_all();
    }
    bool waitFor(const std::function<bool()> &done, int timeoutMs)
    {
        std::unique_lock<std::mutex> lock(m_lock);
        return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), done);
    }
    // `count` samples from `from` on (which must be there).
    std::vector<double> slice(size_t from, size_t count)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        return std::vector<double>(samples.begin() + long(from), samples.begin() + long(from + count));
    }
    void clear()
    {
        std::lock_guard<std::mutex> lock(m_lock);
        samples.clear();
    }
    std::vector<double> samples;
    bool closed = false;

private:
    RDAudioFormat m_format;
    std::mutex m_lock;
    std::condition_variable m_changed;
};

// Whether `listener` hears the 1 kHz tone: from 0.1 s after the first
// sound, three 0.1 s blocks in a row that are all of it (share and
// frequency) within 15 s. On a loaded machine the render can run late and
// leave gaps of silence, and the capture can drop what it read late; a gap
// spoils the block it falls in, and the count starts again after it. A
// render that plays no tone, another frequency or a distorted one fails
// every block.
::testing::AssertionResult hearsTone(ToneListener &listener, int rate)
{
    const size_t block = size_t(rate) / 10;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(15);
    size_t at = block;
    int inRow = 0;
    int blocks = 0;
    double share = 0;
    double hz = 0;
    while (inRow < 3) {
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (!listener.waitFor([&] { return listener.samples.size() >= at + block; }, int(std::max<long>(0, left.count()))))
            return ::testing::AssertionFailure()
                   << "no 0.3 s of the tone in " << blocks << " blocks heard in 15 s; the last had a share of " << share
                   << " at 1 kHz and a frequency of " << hz << " Hz";
        const std::vector<double> part = listener.slice(at, block);
        share = Tone::goertzelShare(part, 1000.0, rate);
        hz = Tone::frequency(part, rate);
        inRow = share > 0.9 && std::fabs(hz - 1000.0) <= 5.0 ? inRow + 1 : 0;
        at += block;
        ++blocks;
    }
    return ::testing::AssertionSuccess();
}

} // namespace

TEST(CoreAudioPulseTest, ToneRenderedOnANullSinkComesBackThroughItsLoopback)
{
    PulseServerProcess server("pa_test_sink", "TestSink");
    ASSERT_TRUE(server.start(10000)) << "PulseAudio is needed for this test and did not start: "
                                     << server.errorText().toStdString();

    // The sink is a render endpoint; its monitor is not offered as a capture one.
    const QVector<RDCoreDevice> devices = getAllDevices();
    EXPECT_TRUE(devices.contains(RDCoreDevice("pa_test_sink", "TestSink", RDCoreDevice::Render)));
    for (const RDCoreDevice &d : devices)
        EXPECT_FALSE(d.id().endsWith(".monitor")) << d.id().toStdString();

    TonePlayer player;
    CoreAudioRender render;
    render.setObserver(&player);
    ToneListener listener;
    CoreAudioDevice loopback;
    loopback.setDevice("pa_test_sink", 1);
    loopback.setObserver(&listener);
    loopback.start();
    render.start();

    const int rate = 48000;
    ASSERT_TRUE(hearsTone(listener, rate));

    // The server goes away under both streams: playback ends with a log
    // line and its closing call; capture says it lost the sink and waits.
    LogCapture log;
    server.kill();
    EXPECT_TRUE(log.waitFor("capture device pa_test_sink lost", 5000));
    EXPECT_TRUE(log.waitFor("playback device lost", 5000));
    render.stop();
    EXPECT_TRUE(player.closed);

    // The server comes back with the sink: the same capture finds it again
    // and hears the tone played there anew.
    ASSERT_TRUE(server.start(10000)) << server.errorText().toStdString();
    listener.clear();
    render.start();
    EXPECT_TRUE(log.waitFor("capture device pa_test_sink is back", 5000));
    EXPECT_TRUE(hearsTone(listener, rate)) << "after the server came back";
    render.stop();
    loopback.stop();
    EXPECT_TRUE(listener.closed);
}

// Unplugging the captured card removes its endpoints while the server runs
// on: the capture must not be moved to another endpoint the server still
// has (it would feed the zone from the wrong microphone); it waits and
// takes the card again when it is plugged back in.
TEST(CoreAudioPulseTest, CaptureOfAnUnpluggedCardWaitsForItInsteadOfMovingElsewhere)
{
    PulseServerProcess server("pa_test_sink", "TestSink");
    ASSERT_TRUE(server.start(10000)) << "PulseAudio is needed for this test and did not start: "
                                     << server.errorText().toStdString();
    PlatformPulseConnection control;
    ASSERT_TRUE(control.connect(5000));
    const int card = loadNullSink(control, "pa_usb_sink");
    ASSERT_GE(card, 0);

    LogCapture log;
    PacketCounter counter;
    CoreAudioDevice capture;
    capture.setDevice("pa_usb_sink", 1);
    capture.setObserver(&counter);
    capture.start();
    ASSERT_TRUE(PaTest::waitUntil([&] { return counter.packets > 10; }, 10000));

    ASSERT_TRUE(unloadModule(control, card));
    EXPECT_TRUE(log.waitFor("capture device pa_usb_sink lost", 5000))
        << "the capture went on elsewhere after its endpoint was removed";

    ASSERT_GE(loadNullSink(control, "pa_usb_sink"), 0);
    EXPECT_TRUE(log.waitFor("capture device pa_usb_sink is back", 5000));
    const int before = counter.packets;
    EXPECT_TRUE(PaTest::waitUntil([&] { return counter.packets > before + 10; }, 5000));
    capture.stop();
    EXPECT_EQ(counter.opened, 2);
}
