/*
 * Decodes the packets of an RDBasePlayerInput source into two frame queues, one thread for video
 * and one for audio. start creates both queues and then both threads; each thread runs decodeVideo
 * or decodeAudio, which takes packets from source(), opens the codec on the first packet or when
 * the codec id changes, and pushes timed frames through sendPacket and receiveFrames. stop flags
 * the threads, wakes anything blocked on the source or on these queues, joins both threads and
 * only then deletes the queues. Flush requests are atomic flags that each thread consumes on its
 * next packet, and m_codecMutex keeps copyCodecParameters from reading a context while it is being
 * stored or freed.
 */
#include "RDPlayerDecoder.h"

#include "RDBasePlayerDecoderFrame.h"
#include "RDBasePlayerInput.h"
#include "RDBasePlayerInputPacket.h"
#include "RDLog.h"
#include "RDPlayerDecoderAudioThread.h"
#include "RDPlayerDecoderVideoThread.h"

extern "C" {
#include <libavcodec/avcodec.h>
}

#define DECODER_LOG(...) RDLogDetail("RDPlayerDecoder", __FUNCTION__, __LINE__, 5, __VA_ARGS__)

namespace {
// Longest single wait for a packet or for room in the frame queue; new
// packets, taken frames and stops end it sooner.
const int kWaitMs = 100;
} // namespace

RDPlayerDecoder::RDPlayerDecoder(QObject *parent) : RDBasePlayerDecoder(parent)
{
    // Type 0 is video and 1 is audio; openCodec and closeCodec pass this value to the source, and
    // copyCodecParameters selects by it.
    m_video.type = 0;
    m_audio.type = 1;
}

RDPlayerDecoder::~RDPlayerDecoder()
{
    stop();
}

int RDPlayerDecoder::start()
{
    // A second start while either thread exists keeps the running threads and queues and still
    // returns 0.
    if (m_videoThread || m_audioThread)
        return 0;
    // Clears requests left from an earlier run, so the first packet of this run does not clear the
    // new queue or flush the codec.
    m_videoFlushRequested = false;
    m_audioFlushRequested = false;
    m_videoQueue = new RDPlayerQueue<RDBasePlayerDecoderFrame>();
    m_audioQueue = new RDPlayerQueue<RDBasePlayerDecoderFrame>();
    m_videoThread = new RDPlayerDecoderVideoThread(this);
    m_videoThread->start();
    m_audioThread = new RDPlayerDecoderAudioThread(this);
    m_audioThread->start();
    return 0;
}

void RDPlayerDecoder::stop()
{
    // Threads are only flagged here; waking the source's waiters and this decoder's queues makes
    // blocked takes and waits return, so the joins below finish, and the queues are deleted only
    // after the joins because the threads wake them on their way out.
    if (m_audioThread)
        m_audioThread->stop();
    if (m_videoThread)
        m_videoThread->stop();
    if (source())
        source()->wakeWaiters();
    wakeWaiters();
    RDPlayerStageThread::join(m_audioThread);
    RDPlayerStageThread::join(m_videoThread);
    delete m_videoQueue;
    m_videoQueue = nullptr;
    delete m_audioQueue;
    m_audioQueue = nullptr;
}

AVCodecContext *RDPlayerDecoder::videoCodecContext()
{
    return m_video.context;
}

AVCodecContext *RDPlayerDecoder::audioCodecContext()
{
    return m_audio.context;
}

int RDPlayerDecoder::videoFrameCount()
{
    return m_videoQueue ? m_videoQueue->count() : 0;
}

int RDPlayerDecoder::audioFrameCount()
{
    return m_audioQueue ? m_audioQueue->count() : 0;
}

int RDPlayerDecoder::popVideoFrame(RDBasePlayerDecoderFrame **frame)
{
    // A frame taken here belongs to the caller until it is handed to releaseVideoFrame, which
    // deletes it.
    return RDPlayerQueue<RDBasePlayerDecoderFrame>::popFrom(m_videoQueue, frame);
}

int RDPlayerDecoder::popAudioFrame(RDBasePlayerDecoderFrame **frame)
{
    return RDPlayerQueue<RDBasePlayerDecoderFrame>::popFrom(m_audioQueue, frame);
}

void RDPlayerDecoder::releaseVideoFrame(RDBasePlayerDecoderFrame *frame)
{
    delete frame;
}

void RDPlayerDecoder::releaseAudioFrame(RDBasePlayerDecoderFrame *frame)
{
    delete frame;
}

bool RDPlayerDecoder::isRunning()
{
    return RDPlayerStageThread::isActive(m_videoThread) || RDPlayerStageThread::isActive(m_audioThread);
}

void RDPlayerDecoder::requestFlush()
{
    // Nothing is cleared here; each thread clears its queue and flushes its codec when it takes
    // its next packet.
    m_videoFlushRequested = true;
    m_audioFlushRequested = true;
}

void RDPlayerDecoder::waitForFrame(int mediaType, int timeoutMs)
{
    RDPlayerQueue<RDBasePlayerDecoderFrame> *queue = mediaType == RDBasePlayerInputPacket::Video ? m_videoQueue
                                                                                                 : m_audioQueue;
    // Once both threads have finished there is no wait, so a caller polling after the end does not
    // sleep out the timeout each time.
    if (queue && isRunning())
        queue->waitForItem(timeoutMs);
}

void RDPlayerDecoder::wakeWaiters()
{
    if (m_videoQueue)
        m_videoQueue->wake();
    if (m_audioQueue)
        m_audioQueue->wake();
}

int RDPlayerDecoder::copyCodecParameters(int type, AVCodecParameters *out)
{
    QMutexLocker guard(&m_codecMutex);
    // Any type other than 0 or 1, or a codec not yet opened, gives -1.
    const AVCodecContext *context = type == 0 ? m_video.context : type == 1 ? m_audio.context : nullptr;
    if (!context || !out)
        return -1;
    return avcodec_parameters_from_context(out, context) < 0 ? -1 : 0;
}

void RDPlayerDecoder::setDecodeAudio(bool decode)
{
    m_decodeAudio = decode;
}

int RDPlayerDecoder::openCodec(Codec &codec, int codecId)
{
    // Any earlier context is released first, so a codec change replaces it; codec id 0 opens
    // nothing.
    closeCodec(codec);
    if (codecId == 0)
        return -1;
    AVCodecContext *context = nullptr;
    const AVCodec *found = nullptr;
    // The source's context, built from its stream parameters, comes first; if there is no source
    // or it refuses, a default context for the bare codec id is allocated.
    RDBasePlayerInput *input = source();
    if (!input || input->createCodecContext(codec.type, codecId, &context, &found) < 0) {
        found = avcodec_find_decoder(AVCodecID(codecId));
        context = found ? avcodec_alloc_context3(found) : nullptr;
    }
    if (!context)
        return -1;
    const int result = avcodec_open2(context, found, nullptr);
    if (result < 0) {
        // Only the audio side says why it ends; the video side ends quietly.
        if (codec.type == 1)
            RDLogDetail("RDPlayerDecoder", "int __cdecl RDPlayerDecoder::_initAudioCodec(enum AVCodecID)", __LINE__, 5,
                        "avcodec_open2(audio = %d) failed = %d", codecId, result);
        // The context goes back the way it may have come: the source frees it when it accepts,
        // otherwise FFmpeg frees it.
        if (!input || input->freeCodecContext(codec.type, &context, &found) < 0)
            avcodec_free_context(&context);
        return -1;
    }
    // avcodec_open2 runs outside the lock; only the finished fields are published under it.
    QMutexLocker guard(&m_codecMutex);
    codec.codecId = codecId;
    codec.codec = found;
    codec.context = context;
    codec.frame = av_frame_alloc();
    // -1 means no frame time yet, so receiveFrames gives the first frame without a timestamp the
    // time 0.
    codec.lastTime = -1.0;
    return codec.frame ? 0 : -1;
}

void RDPlayerDecoder::closeCodec(Codec &codec)
{
    // The frame is only touched by the decode thread, so it is freed before taking the lock.
    av_frame_free(&codec.frame);
    QMutexLocker guard(&m_codecMutex);
    if (codec.context) {
        RDBasePlayerInput *input = source();
        if (!input || input->freeCodecContext(codec.type, &codec.context, &codec.codec) < 0)
            avcodec_free_context(&codec.context);
    }
    codec.context = nullptr;
    codec.codec = nullptr;
    codec.codecId = 0;
}

void RDPlayerDecoder::receiveFrames(Codec &codec, RDPlayerQueue<RDBasePlayerDecoderFrame> *queue)
{
    // Takes every frame the decoder has ready; EAGAIN (more input needed) and other errors end the
    // loop, and EOF after a drain resets the decoder so it accepts packets again.
    for (;;) {
        const int result = avcodec_receive_frame(codec.context, codec.frame);
        if (result == AVERROR_EOF) {
            avcodec_flush_buffers(codec.context);
            return;
        }
        if (result < 0)
            return;
        // The decoder's best guess copes with missing or reordered
        // timestamps; without one the frame follows the previous.
        const AVRational base{codec.timeBaseNum, codec.timeBaseDen};
        const int64_t stamp = codec.frame->best_effort_timestamp;
        double time;
        if (stamp != AV_NOPTS_VALUE && base.den != 0) {
            // For example a stamp of 3000 in a 1/90000 time base gives 0.0333 s.
            time = double(stamp) * base.num / base.den;
        } else {
            // The step comes from the packet duration, else audio samples over rate (1024 at 48000
            // Hz is 0.0213 s), else the inverse frame rate (25/1 gives 0.04 s); with none of these
            // the previous time repeats.
            double step = 0.0;
            if (codec.frame->pkt_duration > 0 && base.den != 0)
                step = double(codec.frame->pkt_duration) * base.num / base.den;
            else if (codec.frame->sample_rate > 0)
                step = double(codec.frame->nb_samples) / codec.frame->sample_rate;
            else if (codec.context->framerate.num > 0 && codec.context->framerate.den > 0)
                step = av_q2d(av_inv_q(codec.context->framerate));
            time = codec.lastTime >= 0 ? codec.lastTime + step : 0.0;
        }
        codec.lastTime = time;
        queue->push(new RDBasePlayerDecoderFrame(codec.frame, time));
        // codec.frame is reused for the next frame, so it is unreferenced after the push.
        av_frame_unref(codec.frame);
    }
}

void RDPlayerDecoder::sendPacket(Codec &codec, RDPlayerQueue<RDBasePlayerDecoderFrame> *queue,
                                 RDBasePlayerInputPacket *item)
{
    AVPacket *packet = item->packet();
    // RDPlayerInput stamps each packet with its stream's time base; a packet without one keeps the
    // base already held.
    if (packet->time_base.den != 0) {
        codec.timeBaseNum = packet->time_base.num;
        codec.timeBaseDen = packet->time_base.den;
    }
    int result = avcodec_send_packet(codec.context, packet);
    // EAGAIN means the decoder's output is full: frames are pulled out to make room and the same
    // packet is sent again until it is taken or fails.
    while (result == AVERROR(EAGAIN)) {
        receiveFrames(codec, queue);
        result = avcodec_send_packet(codec.context, packet);
    }
    if (result < 0) {
        char text[AV_ERROR_MAX_STRING_SIZE] = {0};
        av_strerror(result, text, sizeof(text));
        if (codec.type == 0)
            DECODER_LOG("_sendVideoPacket error = %d\n len = %d, %s", result, packet->size, text);
        else
            DECODER_LOG("_sendAudioPacket error = %d\n%s", result, text);
        // A refused packet is only logged and dropped; the thread goes on with the next one.
        return;
    }
    receiveFrames(codec, queue);
}

void RDPlayerDecoder::drain(Codec &codec, RDPlayerQueue<RDBasePlayerDecoderFrame> *queue)
{
    // The source has ended: the frames the decoder still holds back (those
    // waiting for reordering) come out now.
    if (codec.context && avcodec_send_packet(codec.context, nullptr) >= 0)
        receiveFrames(codec, queue);
}

void RDPlayerDecoder::decodeVideo(RDPlayerStageThread *thread)
{
    RDBasePlayerInput *input = source();
    // Pictures before the first key frame would reference missing ones, so packets are dropped
    // until a key frame arrives.
    bool keyFrameSeen = false;
    while (input && !thread->isStopped()) {
        // With a limit above 0, more than that many queued frames makes the thread wait up to
        // kWaitMs for the consumer to take some, then check again.
        if (m_videoFrameLimit > 0 && m_videoQueue->count() > m_videoFrameLimit) {
            m_videoQueue->waitWithin(m_videoFrameLimit, kWaitMs);
            continue;
        }
        RDBasePlayerInputPacket *item = nullptr;
        const auto took = RDPlayerStageThread::take(input, RDBasePlayerInputPacket::Video, kWaitMs, &item);
        // Again means the wait for a packet timed out; looping rechecks the stop flag.
        if (took == RDPlayerStageThread::Take::Again)
            continue;
        if (took == RDPlayerStageThread::Take::Ended) {
            // Draining is only worth it when packets were actually sent to the decoder.
            if (keyFrameSeen)
                drain(m_video, m_videoQueue);
            break;
        }
        if (!m_video.context || item->codecId() != m_video.codecId) {
            // A codec that cannot be opened ends this thread.
            if (openCodec(m_video, item->codecId()) < 0) {
                input->releaseVideoPacket(item);
                break;
            }
        }
        if (m_videoFlushRequested.exchange(false)) {
            // After a seek: what was decoded before is stale, but this packet
            // is where the seek landed, so it is decoded below.
            m_videoQueue->clear();
            avcodec_flush_buffers(m_video.context);
            keyFrameSeen = false;
        }
        if (!keyFrameSeen && !(item->packet()->flags & AV_PKT_FLAG_KEY)) {
            input->releaseVideoPacket(item);
            continue;
        }
        keyFrameSeen = true;
        sendPacket(m_video, m_videoQueue, item);
        input->releaseVideoPacket(item);
    }
    // markFinished comes before the wake, so waiters in waitForFrame see the decoder no longer
    // running and stop waiting.
    closeCodec(m_video);
    thread->markFinished();
    m_videoQueue->wake();
}

void RDPlayerDecoder::decodeAudio(RDPlayerStageThread *thread)
{
    RDBasePlayerInput *input = source();
    while (input && !thread->isStopped()) {
        RDBasePlayerInputPacket *item = nullptr;
        const auto took = RDPlayerStageThread::take(input, RDBasePlayerInputPacket::Audio, kWaitMs, &item);
        if (took == RDPlayerStageThread::Take::Again)
            continue;
        if (took == RDPlayerStageThread::Take::Ended) {
            if (m_decodeAudio)
                drain(m_audio, m_audioQueue);
            break;
        }
        // The audio codec is opened even when audio decoding is off.
        if (!m_audio.context || item->codecId() != m_audio.codecId) {
            if (openCodec(m_audio, item->codecId()) < 0) {
                input->releaseAudioPacket(item);
                break;
            }
        }
        if (m_audioFlushRequested.exchange(false)) {
            m_audioQueue->clear();
            avcodec_flush_buffers(m_audio.context);
        }
        // With decoding off, packets are still taken and released, so the source's audio queue
        // keeps draining.
        if (m_decodeAudio)
            sendPacket(m_audio, m_audioQueue, item);
        input->releaseAudioPacket(item);
    }
    closeCodec(m_audio);
    thread->markFinished();
    m_audioQueue->wake();
}
