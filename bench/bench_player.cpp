// Player figures: CPU of decoding and showing a 1080p H.264 file against a
// bare FFmpeg decode of the same file, frames dropped, the CPU of one
// audio-only live stream, and the display-interval jitter of a 25 fps live
// source. Media and live sources come from the ffmpeg command-line tool.
//
//   bench_player            full run (about 40 s)
//   PA_BENCH_SMOKE=1 ...    one short pass of each, figures meaningless
#include "BenchSmoke.h"
#include "RDPlayer.h"
#include "RDPlayerObserver.h"
#include "RDThread.h"
#include "RDVideoSink.h"
#include "RDYUV420P.h"
#include "TestPorts.h"

#include <QCoreApplication>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <condition_variable>
#include <cstdio>
#include <ctime>
#include <mutex>
#include <vector>

namespace {

// Counts the CPU time of every thread in the process, so the player's own threads are included, in
// seconds.
double cpuSeconds()
{
    timespec ts{};
    clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &ts);
    return ts.tv_sec + ts.tv_nsec / 1e9;
}

int freePort()
{
    return PaTest::TestPorts::take();
}

// Adds -y to overwrite, -v error and -nostdin. Returns true only if ffmpeg finishes within 300000
// ms with exit code 0.
bool runFfmpeg(const QStringList &arguments)
{
    QProcess process;
    process.start("ffmpeg", QStringList{"-y", "-v", "error", "-nostdin"} + arguments);
    return process.waitForFinished(300000) && process.exitCode() == 0;
}

// Counts pictures and notes when each arrived; drops them.
class CountingSink : public RDVideoSink
{
public:
    // Takes each picture, notes its arrival on the monotonic clock under the lock, and deletes it.
    void updateYUV420Async(RDYUV420P *picture) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_arrivals.push_back(monotonicSeconds());
        delete picture;
    }
    // Returns a copy taken under the lock, so it can be read while the player is still delivering.
    std::vector<double> arrivals()
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        return m_arrivals;
    }

private:
    std::mutex m_mutex;
    std::vector<double> m_arrivals;
};

class StatusWaiter : public RDPlayerObserver
{
public:
    // Keeps every status ever reported, not just the latest. waitFor therefore succeeds for a
    // status that came and went before the wait began.
    void onPlayerStatusChanged(int status, double, double) override
    {
        std::lock_guard<std::mutex> guard(m_mutex);
        m_seen.push_back(status);
        m_changed.notify_all();
    }
    // wait_for with a predicate checks the history first. With 0.0 seconds it only answers whether
    // status was ever seen, without blocking.
    bool waitFor(int status, double seconds)
    {
        std::unique_lock<std::mutex> guard(m_mutex);
        return m_changed.wait_for(guard, std::chrono::duration<double>(seconds),
                                  [&] { return std::find(m_seen.begin(), m_seen.end(), status) != m_seen.end(); });
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<int> m_seen;
};

// Decodes every video frame of `path` with FFmpeg alone; returns frames.
int bareDecode(const QByteArray &path)
{
    // Returns -1 if the file does not open or has no video stream. Otherwise it counts every frame
    // the decoder yields.
    AVFormatContext *format = nullptr;
    if (avformat_open_input(&format, path.constData(), nullptr, nullptr) < 0)
        return -1;
    avformat_find_stream_info(format, nullptr);
    const int index = av_find_best_stream(format, AVMEDIA_TYPE_VIDEO, -1, -1, nullptr, 0);
    if (index < 0) {
        avformat_close_input(&format);
        return -1;
    }
    const AVCodec *codec = avcodec_find_decoder(format->streams[index]->codecpar->codec_id);
    AVCodecContext *context = avcodec_alloc_context3(codec);
    avcodec_parameters_to_context(context, format->streams[index]->codecpar);
    avcodec_open2(context, codec, nullptr);
    AVPacket *packet = av_packet_alloc();
    AVFrame *frame = av_frame_alloc();
    int frames = 0;
    // Collects every frame the decoder has ready after one packet, because one packet can yield
    // zero or several frames.
    auto drain = [&] {
        while (avcodec_receive_frame(context, frame) >= 0) {
            ++frames;
            av_frame_unref(frame);
        }
    };
    while (av_read_frame(format, packet) >= 0) {
        if (packet->stream_index == index && avcodec_send_packet(context, packet) >= 0)
            drain();
        av_packet_unref(packet);
    }
    // A null packet puts the decoder into drain mode, so the frames it still holds come out and
    // are counted. Without it, the last delayed frames would be missing from the total.
    avcodec_send_packet(context, nullptr);
    drain();
    av_frame_free(&frame);
    av_packet_free(&packet);
    avcodec_free_context(&context);
    avformat_close_input(&format);
    return frames;
}

// Each figure function says whether what it measured happened: a source
// that was never made or never played gives no figure worth printing.

bool fileFigures(const QTemporaryDir &dir)
{
    // A smoke run makes 1 s at 320x240; a full run makes 10 s at 1920x1080.
    const int seconds = BenchSmoke::on() ? 1 : 10;
    const QString size = BenchSmoke::on() ? "320x240" : "1920x1080";
    const QString path = dir.filePath("hd.mp4");
    if (!runFfmpeg({"-f", "lavfi", "-i", QString("testsrc2=size=%1:rate=25:duration=%2").arg(size).arg(seconds),
                    "-c:v", "libx264", "-preset", "veryfast", "-pix_fmt", "yuv420p", path})) {
        std::fprintf(stderr, "cannot make the test file\n");
        return false;
    }
    // At 25 fps a full run expects 250 frames and a smoke run 25.
    const int total = seconds * 25;

    // The bare decode is timed first, alone, so its CPU time includes none of the player's
    // threads.
    double before = cpuSeconds();
    const int decoded = bareDecode(path.toUtf8());
    const double bare = cpuSeconds() - before;

    CountingSink sink;
    StatusWaiter waiter;
    RDPlayer player;
    player.setVideoView(&sink);
    player.setObserver(&waiter);
    before = cpuSeconds();
    const double wallBefore = monotonicSeconds();
    player.play(path);
    // The code treats status 3 as the end of playback. The player paces to real time, so the wait
    // allows the clip's length plus 30 s. CPU time is read before stop().
    const bool ended = waiter.waitFor(3, seconds + 30.0);
    const double wall = monotonicSeconds() - wallBefore;
    const double played = cpuSeconds() - before;
    player.stop();
    // Frames dropped are total minus shown. For example, 250 expected and 240 shown gives 10
    // dropped.
    const int shown = int(sink.arrivals().size());

    std::printf("file %s, %d s at 25 fps (%d frames)\n", size.toUtf8().constData(), seconds, total);
    // CPU per second of video: for example, 2.0 s of CPU over a 10 s clip prints 200.0 ms.
    std::printf("  bare FFmpeg decode:   %d frames, %.1f ms CPU per second of video\n", decoded,
                bare * 1000.0 / seconds);
    std::printf("  player decode+output: %d frames shown, %d dropped, %.1f ms CPU per second of video, "
                "%.2f s wall (paced)\n",
                shown, total - shown, played * 1000.0 / seconds, wall);
    // The figures are printed before this check, so a failed run still shows what it measured.
    if (decoded <= 0 || !ended || shown == 0) {
        std::fprintf(stderr, "the file was not played: %d decoded, %d shown, %s\n", decoded, shown,
                     ended ? "ended" : "never ended");
        return false;
    }
    return true;
}

// Starts an ffmpeg process serving a live source over HTTP on loopback.
class LiveSource
{
public:
    LiveSource(const QStringList &input, const QStringList &output, const char *container)
    {
        m_port = freePort();
        // -re feeds the input at its native rate, and -listen 1 makes ffmpeg serve the stream as
        // an HTTP server on the port taken from freePort.
        m_process.start("ffmpeg", QStringList{"-v", "error", "-nostdin", "-re"} + input + output
                                      + QStringList{"-f", container, "-listen", "1",
                                                    QString("http://127.0.0.1:%1/live").arg(m_port)});
        m_process.waitForStarted(10000);
        // The server listens a moment after the process starts.
        for (int i = 0; i < 200 && !m_ready; ++i) {
            // Polls up to 200 times at 50 ms intervals, about 10 s. m_ready stays false if the
            // port never listens.
            m_ready = listening();
            if (!m_ready)
                RDThread::msleep(50);
        }
    }
    // The lavfi inputs have no end, so the process is killed, not waited for.
    ~LiveSource()
    {
        m_process.kill();
        m_process.waitForFinished(5000);
    }
    QString url() const { return QString("http://127.0.0.1:%1/live").arg(m_port); }
    // The server listened (ffmpeg started and opened its port).
    bool ready() const { return m_ready; }
    // Its one connection was taken: it listens no more.
    bool taken() const { return m_ready && !listening(); }

private:
    // Whether the server is listening yet, without taking its one connection.
    bool listening() const
    {
        // Reads the kernel's IPv4 socket table instead of connecting, because a connection would
        // use up ffmpeg's single one.
        QFile table("/proc/net/tcp");
        if (!table.open(QIODevice::ReadOnly))
            return false;
        const QByteArray local = QByteArray("0100007F:") + QByteArray::number(m_port, 16).toUpper().rightJustified(4, '0');
        for (const QByteArray &line : table.readAll().split('\n')) {
            const QList<QByteArray> fields = line.simplified().split(' ');
            // Field 1 is the local address and field 3 the socket state; "0A" is the listening
            // state in this table.
            if (fields.size() > 3 && fields[1] == local && fields[3] == "0A")
                return true;
        }
        return false;
    }

private:
    QProcess m_process;
    int m_port = 0;
    bool m_ready = false;
};

bool audioStreamFigures()
{
    const int seconds = BenchSmoke::on() ? 2 : 10;
    LiveSource source({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100"},
                      {"-c:a", "libmp3lame", "-b:a", "128k"}, "mp3");
    if (!source.ready()) {
        std::fprintf(stderr, "live MP3 source did not start\n");
        return false;
    }
    StatusWaiter waiter;
    RDPlayer player;
    player.setObserver(&waiter);
    player.play(source.url());
    // The player gets 1 s to connect and start before the window opens, so start-up work is not
    // counted.
    RDThread::msleep(1000);
    const double before = cpuSeconds();
    RDThread::msleep(seconds * 1000);
    const double used = cpuSeconds() - before;
    // Playing means the player took the stream and could read it.
    const bool playing = source.taken() && !waiter.waitFor(1, 0.0);
    player.stop();
    std::printf("audio-only live MP3 stream: %.2f ms CPU per second (%.3f %% of a core), over %d s\n",
                used * 1000.0 / seconds, used * 100.0 / seconds, seconds);
    if (!playing) {
        std::fprintf(stderr, "the player did not play the live MP3 stream\n");
        return false;
    }
    return true;
}

bool liveJitterFigures()
{
    const int seconds = BenchSmoke::on() ? 2 : 15;
    LiveSource source({"-f", "lavfi", "-i", "testsrc=size=640x360:rate=25"},
                      {"-c:v", "libx264", "-preset", "ultrafast", "-tune", "zerolatency", "-g", "25"}, "mpegts");
    CountingSink sink;
    StatusWaiter waiter;
    RDPlayer player;
    player.setVideoView(&sink);
    player.setObserver(&waiter);
    player.play(source.url());
    // The code treats status 2 as the start of play. CPU is measured only after it is reached.
    if (!waiter.waitFor(2, 15.0)) {
        std::fprintf(stderr, "live source did not start\n");
        return false;
    }
    const double before = cpuSeconds();
    RDThread::msleep(seconds * 1000);
    const double used = cpuSeconds() - before;
    player.stop();
    std::vector<double> arrivals = sink.arrivals();
    std::vector<double> intervals;
    // n arrivals give n - 1 intervals, in milliseconds.
    for (size_t i = 1; i < arrivals.size(); ++i)
        intervals.push_back((arrivals[i] - arrivals[i - 1]) * 1000.0);
    if (intervals.size() < 10) {
        std::fprintf(stderr, "live source: too few pictures (%zu)\n", arrivals.size());
        return false;
    }
    // Skip the first second: the stream's start-up burst.
    intervals.erase(intervals.begin(), intervals.begin() + std::min<size_t>(25, intervals.size() / 2));
    double sum = 0, squares = 0;
    for (double v : intervals) {
        sum += v;
        squares += v * v;
    }
    const double mean = sum / intervals.size();
    // Population deviation as sqrt(mean of squares minus squared mean). It is clamped at 0 because
    // rounding can make the difference slightly negative.
    const double deviation = std::sqrt(std::max(0.0, squares / intervals.size() - mean * mean));
    std::vector<double> sorted = intervals;
    std::sort(sorted.begin(), sorted.end());
    // Nearest-rank index, rounded down. For example, 345 intervals give 0.99 * 344 = 340.56, which
    // selects index 340.
    const double p99 = sorted[size_t(0.99 * (sorted.size() - 1))];
    std::printf("live 25 fps H.264 over HTTP: %zu intervals, mean %.1f ms, sd %.1f ms, p99 %.1f ms, max %.1f ms; "
                "%.1f ms CPU per second\n",
                intervals.size(), mean, deviation, p99, sorted.back(), used * 1000.0 / seconds);
    return true;
}

} // namespace

int main(int argc, char **argv)
{
    QCoreApplication app(argc, argv);
    // The directory holds hd.mp4 and is removed with it when main returns.
    QTemporaryDir dir;
    if (!dir.isValid())
        return 1;
    // Every figure is taken even when one fails.
    bool ok = fileFigures(dir);
    // The call comes before && ok so it runs even when ok is already false; written the other way
    // round, a failed earlier figure would skip it.
    ok = audioStreamFigures() && ok;
    ok = liveJitterFigures() && ok;
    return ok ? 0 : 1;
}
