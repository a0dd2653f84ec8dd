// The input and decoder stages without an output, and the audio converter.
#include "LogCapture.h"
#include "PlayerTestMedia.h"
#include "RDAudioConverter.h"
#include "RDBasePlayerDecoderFrame.h"
#include "RDBasePlayerInputPacket.h"
#include "RDPlayerDecoder.h"
#include "RDPlayerInput.h"
#include "RDThread.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
#include <libavcodec/codec_id.h>
#include <libavutil/channel_layout.h>
#include <libavutil/error.h>
#include <libavutil/frame.h>
#include <libavutil/samplefmt.h>
}

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <mutex>
#include <vector>

namespace {

bool waitUntil(const std::function<bool()> &condition, double seconds)
{
    QElapsedTimer clock;
    clock.start();
    while (!condition()) {
        if (clock.elapsed() > seconds * 1000)
            return false;
        RDThread::msleep(10);
    }
    return true;
}

TEST(PlayerInputTest, QueueLimitHoldsReadingAndDropWhenFullThrowsTheBacklogAway)
{
    ASSERT_TRUE(PlayerTestMedia::instance().isReady());
    for (bool drop : {false, true}) {
        RDPlayerInput input;
        RDBasePlayerInputPacket *packet = nullptr;
        EXPECT_EQ(input.popVideoPacket(&packet), -1);
        input.setUrl(PlayerTestMedia::instance().path("long.mp4"));
        input.setVideoQueueLimit(10);
        input.setDropWhenFull(drop);
        ASSERT_EQ(input.start(), 0);
        // Nobody takes packets. Without dropping, reading waits just past the
        // limit; with dropping, it reads on to the end (75 video packets)
        // and never holds more than the limit allows.
        if (drop) {
            ASSERT_TRUE(waitUntil([&] { return !input.isRunning(); }, 5.0));
        } else {
            ASSERT_TRUE(waitUntil([&] { return input.videoPacketCount() > 10; }, 5.0));
            RDThread::msleep(200);
            EXPECT_TRUE(input.isRunning());
        }
        EXPECT_GT(input.videoPacketCount(), 0) << "drop " << drop;
        EXPECT_LE(input.videoPacketCount(), 11) << "drop " << drop;
        EXPECT_NEAR(input.duration(), 3.0, 0.05);
        input.stop();
        EXPECT_FALSE(input.isRunning());
    }
}

// The states an input reports, as the player would see them; a seek's
// outcome also flushes the decoder, as the player does.
struct InputStates {
    std::mutex lock;
    std::condition_variable changed;
    std::vector<int> states;
    RDPlayerDecoder *decoder = nullptr;
    // The input whose queues are counted when its seek ends.
    RDPlayerInput *input = nullptr;
    int queuedAtSeek = -1;

    static InputStates &instance()
    {
        static InputStates s;
        return s;
    }
    static void report(RDBasePlayer *, int state)
    {
        InputStates &s = instance();
        if ((state == 4 || state == 5) && s.decoder)
            s.decoder->requestFlush();
        std::lock_guard<std::mutex> guard(s.lock);
        if ((state == 4 || state == 5) && s.input)
            s.queuedAtSeek = s.input->videoPacketCount() + s.input->audioPacketCount();
        s.states.push_back(state);
        s.changed.notify_all();
    }
    void reset(RDPlayerDecoder *flushed, RDPlayerInput *counted = nullptr)
    {
        std::lock_guard<std::mutex> guard(lock);
        states.clear();
        decoder = flushed;
        input = counted;
        queuedAtSeek = -1;
    }
    // Waits for the first state of `wanted`; -1 after `seconds`.
    int waitFor(std::initializer_list<int> wanted, double seconds)
    {
        std::unique_lock<std::mutex> guard(lock);
        int found = -1;
        changed.wait_for(guard, std::chrono::duration<double>(seconds), [&] {
            for (int state : states)
                for (int w : wanted)
                    if (state == w) {
                        found = state;
                        return true;
                    }
            return false;
        });
        return found;
    }
};

double packetTime(const RDBasePlayerInputPacket *item)
{
    const AVPacket *p = item->packet();
    return double(p->pts) * av_q2d(p->time_base);
}

// A seek asks for the exact target: the first key frame at or after it is
// where reading goes on, and with no key frame after it the seek fails
// (the file has key frames at 0, 29, 30.5 and 31.5 s).
TEST(PlayerInputTest, SeekGoesToTheFirstKeyFrameAtOrAfterTheTarget)
{
    ASSERT_TRUE(PlayerTestMedia::instance().isReady());
    struct Case {
        double target;
        int state;
        double landing;
    } cases[] = {{30.5, 4, 30.5}, {30.0, 4, 30.5}, {29.0, 4, 29.0}, {31.8, 5, 0.0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.target);
        RDPlayerInput input;
        InputStates::instance().reset(nullptr, &input);
        input.setOwner(nullptr, &InputStates::report);
        input.setUrl(PlayerTestMedia::instance().path("keys.mp4"));
        ASSERT_EQ(input.start(), 0);
        ASSERT_EQ(InputStates::instance().waitFor({0, 1}, 5.0), 0);
        ASSERT_TRUE(waitUntil([&] { return input.videoPacketCount() > 0; }, 5.0));
        input.seek(c.target);
        ASSERT_EQ(InputStates::instance().waitFor({4, 5}, 5.0), c.state);
        {
            // Both queues were emptied before the seek was carried out.
            std::lock_guard<std::mutex> guard(InputStates::instance().lock);
            EXPECT_EQ(InputStates::instance().queuedAtSeek, 0);
        }
        if (c.state == 4) {
            // What was read before the seek is gone; reading goes on from
            // the landing.
            ASSERT_TRUE(waitUntil([&] { return input.videoPacketCount() > 0; }, 5.0));
            RDBasePlayerInputPacket *first = nullptr;
            ASSERT_EQ(input.popVideoPacket(&first), 0);
            EXPECT_NEAR(packetTime(first), c.landing, 0.001);
            EXPECT_TRUE(first->packet()->flags & AV_PKT_FLAG_KEY);
            input.releaseVideoPacket(first);
        }
        input.stop();
        InputStates::instance().reset(nullptr);
    }
}

// What a seek asks the demultiplexer for: the exact target in microseconds
// as all three time stamps, on every stream, frame-exact. A target past the
// end or before the start is passed on (the demultiplexer fails it or lands
// on the nearest frame); one beyond what the time stamps can hold is kept in
// range.
TEST(PlayerInputTest, SeekAsksForTheExactTargetInAllThreeTimeStamps)
{
    struct Case {
        double seconds;
        int64_t microseconds;
    } cases[] = {
        {0.0, 0},
        {30.5, 30500000},
        {2.9, 2900000},
        {86400.0, 86400000000LL},
        {-1.5, -1500000},
        {1e300, INT64_MAX},
        {-1e300, -INT64_MAX},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.seconds);
        const RDPlayerInput::SeekArguments seek = RDPlayerInput::seekArguments(c.seconds);
        EXPECT_EQ(seek.streamIndex, -1);
        EXPECT_EQ(seek.minTs, c.microseconds);
        EXPECT_EQ(seek.ts, c.microseconds);
        EXPECT_EQ(seek.maxTs, c.microseconds);
        EXPECT_EQ(seek.flags, AVSEEK_FLAG_FRAME);
    }
}

// A transport stream is searched by time: the seek lands on the packet at
// the target (2.9 s; key frames at 1.4, 2.4, 3.4 s), which is no key frame.
// The decoder waits for the next key frame instead of showing the frames it
// has no reference for.
TEST(PlayerDecoderTest, SeekOntoAFrameThatIsNoKeyFrameShowsTheNextKeyFrameFirst)
{
    ASSERT_TRUE(PlayerTestMedia::instance().isReady());
    RDPlayerInput input;
    RDPlayerDecoder decoder;
    InputStates::instance().reset(&decoder);
    input.setOwner(nullptr, &InputStates::report);
    input.setUrl(PlayerTestMedia::instance().path("keys.ts"));
    decoder.setSource(&input);
    ASSERT_EQ(input.start(), 0);
    ASSERT_EQ(decoder.start(), 0);
    // The decoder holds a few frames of the beginning and waits.
    ASSERT_TRUE(waitUntil([&] { return decoder.videoFrameCount() > 4; }, 5.0));
    input.seek(2.9);
    ASSERT_EQ(InputStates::instance().waitFor({4, 5}, 5.0), 4);

    double firstAfter = -1.0;
    bool firstIsKey = false;
    ASSERT_TRUE(waitUntil([&] {
        RDBasePlayerDecoderFrame *frame = nullptr;
        while (firstAfter < 0 && decoder.popVideoFrame(&frame) == 0) {
            if (frame->time() >= 2.85) {
                firstAfter = frame->time();
                firstIsKey = frame->frame()->key_frame;
            }
            decoder.releaseVideoFrame(frame);
        }
        return firstAfter >= 0;
    }, 5.0));
    EXPECT_NEAR(firstAfter, 3.4, 0.001);
    EXPECT_TRUE(firstIsKey);
    InputStates::instance().reset(nullptr);
    decoder.stop();
    input.stop();
}

TEST(PlayerDecoderTest, AudioIsDecodedOnlyWhileSwitchedOn)
{
    ASSERT_TRUE(PlayerTestMedia::instance().isReady());
    RDPlayerInput input;
    input.setUrl(PlayerTestMedia::instance().path("long.mp4"));
    RDPlayerDecoder decoder;
    decoder.setSource(&input);
    decoder.setDecodeAudio(false);
    ASSERT_EQ(input.start(), 0);
    ASSERT_EQ(decoder.start(), 0);

    // Video fills its small queue and waits there; audio packets are taken
    // and dropped undecoded.
    ASSERT_TRUE(waitUntil([&] { return decoder.videoFrameCount() > 4; }, 5.0));
    RDThread::msleep(200);
    EXPECT_EQ(decoder.videoFrameCount(), 5);
    EXPECT_EQ(decoder.audioFrameCount(), 0);

    decoder.setDecodeAudio(true);
    // Reading resumes once video frames are taken.
    for (int i = 0; i < 20 && decoder.audioFrameCount() == 0; ++i) {
        RDBasePlayerDecoderFrame *frame = nullptr;
        if (decoder.popVideoFrame(&frame) == 0)
            decoder.releaseVideoFrame(frame);
        RDThread::msleep(20);
    }
    EXPECT_GT(decoder.audioFrameCount(), 0);
    decoder.stop();
    input.stop();
    EXPECT_FALSE(decoder.isRunning());
}

// A WAV file of G.726 with 8 bits a sample: the demuxer takes it, the
// decoder refuses to open (it knows 2 to 5 bits only).
QByteArray g726WavWithEightBits()
{
    auto le16 = [](QByteArray &b, quint16 v) { b.append(reinterpret_cast<const char *>(&v), 2); };
    auto le32 = [](QByteArray &b, quint32 v) { b.append(reinterpret_cast<const char *>(&v), 4); };
    QByteArray fmt;
    le16(fmt, 0x45); // G.726 ADPCM
    le16(fmt, 1);
    le32(fmt, 8000);
    le32(fmt, 8000);
    le16(fmt, 1);
    le16(fmt, 8);
    const QByteArray data(1024, '\0');
    QByteArray wav("RIFF");
    le32(wav, quint32(4 + 8 + fmt.size() + 8 + data.size()));
    wav += "WAVEfmt ";
    le32(wav, quint32(fmt.size()));
    wav += fmt;
    wav += "data";
    le32(wav, quint32(data.size()));
    return wav + data;
}

TEST(PlayerDecoderTest, AnAudioDecoderThatDoesNotOpenIsLogged)
{
    QTemporaryDir dir;
    ASSERT_TRUE(dir.isValid());
    QFile file(dir.filePath("g726.wav"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly));
    file.write(g726WavWithEightBits());
    file.close();

    LogCapture log;
    RDPlayerInput input;
    input.setUrl(file.fileName());
    RDPlayerDecoder decoder;
    decoder.setSource(&input);
    ASSERT_EQ(input.start(), 0);
    ASSERT_EQ(decoder.start(), 0);
    const QString line = QStringLiteral("(int __cdecl RDPlayerDecoder::_initAudioCodec(enum AVCodecID)) "
                                            "avcodec_open2(audio = %1) failed = %2")
                             .arg(int(AV_CODEC_ID_ADPCM_G726))
                             .arg(AVERROR(EINVAL));
    EXPECT_TRUE(log.waitFor(line, 5000)) << log.lines().join('\n').toStdString();
    decoder.stop();
    input.stop();
}

TEST(AudioConverterTest, ConvertsRateLayoutAndFormatWithoutLosingSamples)
{
    // 48 kHz stereo planar float in, 8 kHz mono 16-bit out.
    RDAudioConverter converter(8000, AV_CH_LAYOUT_MONO, 1, AV_SAMPLE_FMT_S16);
    AVFrame *frame = av_frame_alloc();
    frame->format = AV_SAMPLE_FMT_FLTP;
    frame->sample_rate = 48000;
    frame->nb_samples = 4800;
    av_channel_layout_default(&frame->ch_layout, 2);
    ASSERT_GE(av_frame_get_buffer(frame, 0), 0);
    for (int i = 0; i < 10; ++i) {
        for (int c = 0; c < 2; ++c) {
            auto *samples = reinterpret_cast<float *>(frame->data[c]);
            for (int s = 0; s < frame->nb_samples; ++s)
                samples[s] = 0.5f;
        }
        ASSERT_EQ(converter.convert(frame), 0);
    }
    av_frame_free(&frame);
    // One second in: 8000 samples of 2 bytes out, less the resampler's delay.
    EXPECT_NEAR(converter.available(), 16000, 100);
    int16_t out[1024];
    EXPECT_EQ(converter.read(reinterpret_cast<uint8_t *>(out), sizeof(out)), int(sizeof(out)));
    // A constant level stays a constant level: 0.5 full scale.
    EXPECT_NEAR(out[400], 16384, 200);
}

} // namespace
