/*
 * Reads a media url with FFmpeg's demultiplexer on a receive thread and splits its packets into a
 * video and an audio queue for the decoder. start creates the queues and then the thread, which
 * runs doRecv: openInput, then a loop that applies flush and seek requests posted by other threads
 * through atomic flags and reads packets until the end, an error or a stop. Stream codec
 * parameters are copied under m_parametersMutex, so decoder threads can build contexts and copy
 * parameters, even after the source is closed. interruptCallback lets FFmpeg's blocking calls
 * return on a stop or an open timeout.
 */
#include "RDPlayerInput.h"

#include "RDBasePlayerInputPacket.h"
#include "RDLog.h"
#include "RDPlayerInputRecvThread.h"
#include "RDThread.h"

extern "C" {
#include <libavcodec/avcodec.h>
#include <libavformat/avformat.h>
}

#include <cmath>

#define INPUT_LOG(...) RDLogDetail("RDPlayerInput", __FUNCTION__, __LINE__, 5, __VA_ARGS__)

namespace {
// Longest single wait of the receive thread while the video queue is full;
// the decoder taking a packet or a stop ends it sooner.
const int kFullQueueWaitMs = 10;
} // namespace

RDPlayerInput::RDPlayerInput(QObject *parent) : RDBasePlayerInput(parent) {}

RDPlayerInput::~RDPlayerInput()
{
    stop();
    avcodec_parameters_free(&m_videoParameters);
    avcodec_parameters_free(&m_audioParameters);
}

void RDPlayerInput::setUrl(const QString &url)
{
    m_url = url;
}

void RDPlayerInput::setDropWhenFull(bool drop)
{
    m_dropWhenFull = drop;
}

void RDPlayerInput::setTimeout(double seconds)
{
    m_timeout = seconds;
}

void RDPlayerInput::setVideoQueueLimit(int limit)
{
    m_videoQueueLimit = limit;
}

int RDPlayerInput::start()
{
    // Only one receive thread exists; a second start changes nothing.
    if (m_thread)
        return 0;
    // The duration is unknown until openInput reads it from the opened source.
    m_duration = -1.0;
    m_videoQueue = new RDPlayerQueue<RDBasePlayerInputPacket>();
    m_audioQueue = new RDPlayerQueue<RDBasePlayerInputPacket>();
    m_thread = new RDPlayerInputRecvThread(this);
    m_thread->start();
    return 0;
}

void RDPlayerInput::stop()
{
    if (m_thread) {
        // The stop flag also makes interruptCallback return 1, so a read blocked inside FFmpeg
        // returns; the wake frees a waitWithin or waitForPacket, and the queues are deleted only
        // after the join.
        m_thread->stop();
        wakeWaiters();
        RDPlayerStageThread::join(m_thread);
    }
    delete m_videoQueue;
    m_videoQueue = nullptr;
    delete m_audioQueue;
    m_audioQueue = nullptr;
}

void RDPlayerInput::seek(double seconds)
{
    // The target is stored before the flag, so the receive thread that sees the flag reads this
    // target.
    m_seekTarget = seconds;
    m_seekRequested = true;
    // Wakes the receive thread if it waits for room in the video queue, so a seek is not held up
    // by a full queue.
    if (m_videoQueue)
        m_videoQueue->wake();
}

double RDPlayerInput::duration()
{
    return m_duration;
}

int RDPlayerInput::popVideoPacket(RDBasePlayerInputPacket **packet)
{
    return RDPlayerQueue<RDBasePlayerInputPacket>::popFrom(m_videoQueue, packet);
}

int RDPlayerInput::popAudioPacket(RDBasePlayerInputPacket **packet)
{
    return RDPlayerQueue<RDBasePlayerInputPacket>::popFrom(m_audioQueue, packet);
}

void RDPlayerInput::releaseVideoPacket(RDBasePlayerInputPacket *packet)
{
    delete packet;
}

void RDPlayerInput::releaseAudioPacket(RDBasePlayerInputPacket *packet)
{
    delete packet;
}

// The codec id is not used: the decoder comes from the stream parameters saved by openInput, and
// -1 when the source had no such stream lets the decoder fall back to its own context.
int RDPlayerInput::createCodecContext(int type, int, AVCodecContext **context, const AVCodec **codec)
{
    if (type != 0 && type != 1)
        return -1;
    QMutexLocker guard(&m_parametersMutex);
    const AVCodecParameters *parameters = type == 0 ? m_videoParameters : m_audioParameters;
    if (!parameters)
        return -1;
    const AVCodec *decoder = avcodec_find_decoder(parameters->codec_id);
    if (!decoder)
        return -1;
    if (codec)
        *codec = decoder;
    AVCodecContext *created = avcodec_alloc_context3(decoder);
    if (!created)
        return -1;
    if (avcodec_parameters_to_context(created, parameters) < 0) {
        avcodec_free_context(&created);
        return -1;
    }
    *context = created;
    return 0;
}

int RDPlayerInput::freeCodecContext(int type, AVCodecContext **context, const AVCodec **codec)
{
    if (type != 0 && type != 1)
        return -1;
    // avcodec_free_context also sets *context to null.
    avcodec_free_context(context);
    if (codec)
        *codec = nullptr;
    return 0;
}

int RDPlayerInput::status()
{
    return 0;
}

bool RDPlayerInput::isRunning()
{
    return RDPlayerStageThread::isActive(m_thread);
}

void RDPlayerInput::flush()
{
    // The demultiplexer belongs to the receive thread: it drops its own
    // buffers on its next round.
    m_demuxFlushRequested = true;
    // Queued packets are dropped at once, on the calling thread.
    emptyQueues();
}

int RDPlayerInput::copyCodecParameters(int type, AVCodecParameters *out)
{
    QMutexLocker guard(&m_parametersMutex);
    const AVCodecParameters *parameters = type == 0 ? m_videoParameters : type == 1 ? m_audioParameters : nullptr;
    if (!parameters || !out)
        return -1;
    return avcodec_parameters_copy(out, parameters) < 0 ? -1 : 0;
}

void RDPlayerInput::waitForPacket(int mediaType, int timeoutMs)
{
    RDPlayerQueue<RDBasePlayerInputPacket> *queue = mediaType == RDBasePlayerInputPacket::Video ? m_videoQueue
                                                                                                : m_audioQueue;
    // No wait once the receive thread has finished.
    if (queue && RDPlayerStageThread::isActive(m_thread))
        queue->waitForItem(timeoutMs);
}

void RDPlayerInput::wakeWaiters()
{
    if (m_videoQueue)
        m_videoQueue->wake();
    if (m_audioQueue)
        m_audioQueue->wake();
}

int RDPlayerInput::videoPacketCount() const
{
    return m_videoQueue ? m_videoQueue->count() : 0;
}

int RDPlayerInput::audioPacketCount() const
{
    return m_audioQueue ? m_audioQueue->count() : 0;
}

void RDPlayerInput::emptyQueues()
{
    if (m_videoQueue)
        m_videoQueue->clear();
    if (m_audioQueue)
        m_audioQueue->clear();
}

int RDPlayerInput::interruptCallback(void *opaque)
{
    auto *input = static_cast<RDPlayerInput *>(opaque);
    // A nonzero return makes FFmpeg end the blocking call it is in.
    if (!input)
        return -1;
    const double openStart = input->m_openStartTime;
    // The timeout only counts while an open is under way (openStart above 0); with a 5 s timeout
    // and an open begun at 100 s, the call returns 1 from 105 s on.
    if (input->m_timeout > 0 && openStart > 0 && monotonicSeconds() > openStart + input->m_timeout)
        return 1;
    if (!input->m_thread || input->m_thread->isStopped())
        return 1;
    return 0;
}

int RDPlayerInput::openInput()
{
    m_formatContext = avformat_alloc_context();
    if (!m_formatContext)
        return AVERROR(ENOMEM);
    // Set before the open, so avformat_open_input itself can be cut short.
    m_formatContext->interrupt_callback.callback = &RDPlayerInput::interruptCallback;
    m_formatContext->interrupt_callback.opaque = this;

    // The steady clock: a change of the PC's time must not cut an open short.
    m_openStartTime = monotonicSeconds();
    const QByteArray url = m_url.toUtf8();
    int result = avformat_open_input(&m_formatContext, url.constData(), nullptr, nullptr);
    // A successful open may still report no streams; probing packets finds them, and none found is
    // an error.
    if (result >= 0 && m_formatContext->nb_streams == 0) {
        // Formats without a header (MPEG-TS, raw streams) only show their
        // streams once packets have been looked at.
        result = avformat_find_stream_info(m_formatContext, nullptr);
        if (result >= 0 && m_formatContext->nb_streams == 0)
            result = AVERROR_STREAM_NOT_FOUND;
    }
    // Cleared so the open timeout no longer applies to reading.
    m_openStartTime = 0.0;
    if (result < 0) {
        closeInput();
        return result;
    }

    // When a file has several streams of one kind, the last one listed is used.
    for (unsigned i = 0; i < m_formatContext->nb_streams; ++i) {
        AVStream *stream = m_formatContext->streams[i];
        if (stream->codecpar->codec_type == AVMEDIA_TYPE_VIDEO)
            m_videoStream = stream;
        else if (stream->codecpar->codec_type == AVMEDIA_TYPE_AUDIO)
            m_audioStream = stream;
    }
    {
        // Decoder threads may read these parameters, so they are replaced under the lock.
        QMutexLocker guard(&m_parametersMutex);
        avcodec_parameters_free(&m_videoParameters);
        avcodec_parameters_free(&m_audioParameters);
        if (m_videoStream && (m_videoParameters = avcodec_parameters_alloc()))
            avcodec_parameters_copy(m_videoParameters, m_videoStream->codecpar);
        if (m_audioStream && (m_audioParameters = avcodec_parameters_alloc()))
            avcodec_parameters_copy(m_audioParameters, m_audioStream->codecpar);
    }

    // The container's duration comes first, in microseconds (90,000,000 is 90 s), then the video
    // stream's in its time base, then the audio stream's; -1 means unknown.
    if (m_formatContext->duration != AV_NOPTS_VALUE && m_formatContext->duration > 0)
        m_duration = double(m_formatContext->duration) / AV_TIME_BASE;
    else if (m_videoStream && m_videoStream->duration != AV_NOPTS_VALUE && m_videoStream->duration > 0)
        m_duration = double(m_videoStream->duration) * av_q2d(m_videoStream->time_base);
    else if (m_audioStream && m_audioStream->duration != AV_NOPTS_VALUE && m_audioStream->duration > 0)
        m_duration = double(m_audioStream->duration) * av_q2d(m_audioStream->time_base);
    else
        m_duration = -1.0;
    return 0;
}

void RDPlayerInput::closeInput()
{
    // The duration stays known after the last packet was read: the pictures
    // still queued are shown against it.
    m_videoStream = nullptr;
    m_audioStream = nullptr;
    avformat_close_input(&m_formatContext);
}

RDPlayerInput::SeekArguments RDPlayerInput::seekArguments(double seconds)
{
    // A target past what 64 bits of microseconds hold (or none at all) is
    // kept in range: converting it would be undefined.
    constexpr double kLimit = 9.2e18;
    // For example 12.5 s becomes 12,500,000 microseconds; NaN leaves the target at 0.
    const double microseconds = seconds * AV_TIME_BASE;
    int64_t target = 0;
    if (microseconds >= kLimit)
        target = INT64_MAX;
    else if (microseconds <= -kLimit)
        target = -INT64_MAX;
    else if (!std::isnan(microseconds))
        target = int64_t(microseconds);
    // Stream index -1 lets FFmpeg seek across all streams with times in AV_TIME_BASE units.
    return SeekArguments{-1, target, target, target, AVSEEK_FLAG_FRAME};
}

void RDPlayerInput::seekNow()
{
    // Packets read before the seek are dropped first.
    emptyQueues();
    int result = -1;
    if (m_formatContext) {
        // The exact target as the least, wanted and greatest time: indexed
        // containers land on the first key frame at or after it, and fail
        // when none follows it (the last GOP); streams searched by time
        // land on the packet at the target, and the decoder then waits for
        // a key frame, so no broken picture is shown either way.
        const SeekArguments seek = seekArguments(m_seekTarget);
        result = avformat_seek_file(m_formatContext, seek.streamIndex, seek.minTs, seek.ts, seek.maxTs, seek.flags);
    }
    m_seekRequested = false;
    // 4 reports a seek done, 5 one that failed or had no open source.
    reportState(result >= 0 ? 4 : 5);
}

void RDPlayerInput::doRecv()
{
    const int opened = openInput();
    if (opened < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {0};
        av_strerror(opened, text, sizeof(text));
        INPUT_LOG("open %s failed = %d, %s\n", m_url.toUtf8().constData(), opened, text);
        // Marked finished before the wake, so woken waiters see the input no longer running.
        m_thread->markFinished();
        wakeWaiters();
        reportState(1);
        return;
    }
    reportState(0);

    AVPacket *packet = av_packet_alloc();
    // A failed packet allocation skips the loop and is logged below as ENOMEM.
    int result = packet ? 0 : AVERROR(ENOMEM);
    while (packet && !m_thread->isStopped()) {
        // More video packets queued than the limit (31 with the default 30) either drops
        // everything queued or waits up to 10 ms for the decoder; the audio queue has no bound.
        if (m_videoQueueLimit > 0 && m_videoQueue->count() > m_videoQueueLimit) {
            if (m_dropWhenFull)
                emptyQueues();
            else
                m_videoQueue->waitWithin(m_videoQueueLimit, kFullQueueWaitMs);
            // A pending seek goes on past the full queue, since seekNow empties the queues anyway.
            if (!m_seekRequested)
                continue;
        }
        // The demultiplexer is only touched on this thread, so a flush asked for elsewhere is
        // carried out here.
        if (m_demuxFlushRequested.exchange(false))
            avformat_flush(m_formatContext);
        if (m_seekRequested)
            seekNow();

        result = av_read_frame(m_formatContext, packet);
        if (result < 0)
            break;
        if (m_videoStream && packet->stream_index == m_videoStream->index) {
            // The decoder reads this time base to turn timestamps into seconds.
            packet->time_base = m_videoStream->time_base;
            auto *item = new RDBasePlayerInputPacket(packet, m_videoStream->codecpar->codec_id,
                                                     RDBasePlayerInputPacket::Video);
            // The listener sees each packet before it is queued, while no decoder can have taken
            // and deleted it.
            deliverPacket(item);
            m_videoQueue->push(item);
        } else if (m_audioStream && packet->stream_index == m_audioStream->index) {
            packet->time_base = m_audioStream->time_base;
            auto *item = new RDBasePlayerInputPacket(packet, m_audioStream->codecpar->codec_id,
                                                     RDBasePlayerInputPacket::Audio);
            deliverPacket(item);
            m_audioQueue->push(item);
        }
        // Packets of streams other than the chosen two are dropped here.
        av_packet_unref(packet);
    }
    av_packet_free(&packet);

    // End of file is the normal end and AVERROR_EXIT the interrupt callback's stop; neither is
    // logged.
    if (result < 0 && result != AVERROR_EOF && result != AVERROR_EXIT) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {0};
        av_strerror(result, text, sizeof(text));
        INPUT_LOG("av_read_frame error = %d\n%s", result, text);
    }
    // The codec parameters outlive the close, so late decoders still find them.
    closeInput();
    m_thread->markFinished();
    wakeWaiters();
    reportState(2);
}
