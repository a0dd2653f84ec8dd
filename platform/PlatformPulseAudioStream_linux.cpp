/*
 * Blocking PulseAudio capture and playback of 48 kHz stereo float samples. openRecord and
 * openPlayback build a stream, and connectStream drives the connection until the stream is ready
 * or fails. read and write then wait on the connection's loop until data or room appears. read
 * hands out one peeked fragment across several calls and drops it only when it is fully consumed;
 * the destructor drops one left partly read. interrupt sets an atomic flag and wakes the loop, so
 * a blocked read or write returns 0.
 */
#include "PlatformPulseAudioStream.h"

#include <algorithm>
#include <cstring>
#include <pulse/context.h>
#include <pulse/error.h>
#include <pulse/stream.h>

namespace {
constexpr int kRate = 48000;
constexpr int kChannels = 2;
constexpr int kConnectTimeoutMs = 3000;
// How many milliseconds of audio one capture fragment carries.
constexpr int kFragmentMs = 10;
} // namespace

PlatformPulseAudioStream::PlatformPulseAudioStream()
    : m_format(PlatformAudioFormat::make(kRate, kChannels, 32, PlatformAudioFormat::Float))
{
}

PlatformPulseAudioStream::~PlatformPulseAudioStream()
{
    if (m_stream) {
        // A fragment read only in part is still held by the peek, so it is dropped before
        // disconnecting.
        if (m_peek)
            pa_stream_drop(m_stream);
        pa_stream_disconnect(m_stream);
        pa_stream_unref(m_stream);
    }
}

std::unique_ptr<PlatformPulseAudioStream> PlatformPulseAudioStream::openRecord(const std::string &device,
                                                                               int bufferMs,
                                                                               PlatformAudioBackend::Error *error)
{
    std::unique_ptr<PlatformPulseAudioStream> s(new PlatformPulseAudioStream());
    // Capture fragments are fixed at kFragmentMs. A failed open returns null, with *error set by
    // connectStream.
    if (!s->connectStream(true, device, bufferMs, kFragmentMs, error))
        return nullptr;
    return s;
}

std::unique_ptr<PlatformPulseAudioStream> PlatformPulseAudioStream::openPlayback(int bufferMs, int periodMs,
                                                                                 PlatformAudioBackend::Error *error)
{
    std::unique_ptr<PlatformPulseAudioStream> s(new PlatformPulseAudioStream());
    if (!s->connectStream(false, std::string(), bufferMs, periodMs, error))
        return nullptr;
    return s;
}

bool PlatformPulseAudioStream::connectStream(bool record, const std::string &device, int bufferMs, int periodMs,
                                             PlatformAudioBackend::Error *error)
{
    *error = PlatformAudioBackend::Error::Unavailable;
    // Every early return reports Unavailable unless a later step sets a more precise error.
    if (!m_connection.connect(kConnectTimeoutMs))
        return false;

    pa_sample_spec sampleFormat;
    sampleFormat.format = PA_SAMPLE_FLOAT32LE;
    sampleFormat.rate = kRate;
    sampleFormat.channels = kChannels;
    m_stream = pa_stream_new(m_connection.context(), record ? "capture" : "playback", &sampleFormat, nullptr);
    if (!m_stream) {
        *error = PlatformAudioBackend::Error::Refused;
        return false;
    }
    // Example: bufferMs 100 gives 48000*100/1000 = 4800 frames; with 8-byte frames the capture
    // maxlength is 38400 bytes.
    m_bufferFrames = kRate * bufferMs / 1000;
    const uint32_t frameBytes = uint32_t(m_format.blockAlign);
    pa_buffer_attr attr;
    // -1 leaves each field to the server; only the fields that matter for the direction are set
    // below.
    attr.maxlength = uint32_t(-1);
    attr.tlength = uint32_t(-1);
    attr.prebuf = uint32_t(-1);
    attr.minreq = uint32_t(-1);
    attr.fragsize = uint32_t(-1);
    int ret;
    if (record) {
        attr.maxlength = uint32_t(m_bufferFrames) * frameBytes;
        // The size of each delivered capture fragment: periodMs 10 gives 480 frames.
        attr.fragsize = uint32_t(kRate * periodMs / 1000) * frameBytes;
        // A capture of a named endpoint stays with it: when it goes, the
        // server would otherwise move the stream to another source (another
        // microphone) instead of ending it.
        const pa_stream_flags_t flags =
            pa_stream_flags_t(PA_STREAM_ADJUST_LATENCY | (device.empty() ? 0 : PA_STREAM_DONT_MOVE));
        ret = pa_stream_connect_record(m_stream, device.empty() ? nullptr : device.c_str(), &attr, flags);
    } else {
        const pa_stream_flags_t flags = PA_STREAM_ADJUST_LATENCY;
        // tlength is the playback buffer the server aims to keep filled, and minreq the smallest
        // amount it asks for at a time.
        attr.tlength = uint32_t(m_bufferFrames) * frameBytes;
        attr.minreq = uint32_t(kRate * periodMs / 1000) * frameBytes;
        ret = pa_stream_connect_playback(m_stream, nullptr, &attr, flags, nullptr, nullptr);
    }
    if (ret < 0) {
        *error = PlatformAudioBackend::Error::Refused;
        return false;
    }
    // Waits on the connection loop, each wait bounded by kConnectTimeoutMs, until the stream is
    // READY or has failed. A failure with PA_ERR_NOENTITY, a missing device, reports NoDevice.
    for (;;) {
        const pa_stream_state_t state = pa_stream_get_state(m_stream);
        if (state == PA_STREAM_READY)
            break;
        if (!PA_STREAM_IS_GOOD(state)) {
            *error = pa_context_errno(m_connection.context()) == PA_ERR_NOENTITY
                         ? PlatformAudioBackend::Error::NoDevice
                         : PlatformAudioBackend::Error::Refused;
            return false;
        }
        if (!m_connection.iterate(kConnectTimeoutMs)) {
            *error = PlatformAudioBackend::Error::Unavailable;
            return false;
        }
    }
    *error = PlatformAudioBackend::Error::None;
    return true;
}

bool PlatformPulseAudioStream::streamReady() const
{
    return m_connection.isConnected() && pa_stream_get_state(m_stream) == PA_STREAM_READY;
}

int PlatformPulseAudioStream::read(void *data, int maxBytes)
{
    const int frame = m_format.blockAlign;
    // Rounded down to whole frames: maxBytes 20 with 8-byte frames asks for 16. Less than one
    // frame returns 0 without touching the stream.
    const size_t want = size_t(maxBytes / frame) * size_t(frame);
    if (want == 0)
        return 0;
    for (;;) {
        if (m_interrupted.load())
            return 0;
        // Serves from the held fragment first, so a read may return fewer bytes than asked: at
        // most what is left in that fragment.
        if (m_peek) {
            const size_t n = std::min(want, m_peekSize - m_peekOffset);
            std::memcpy(data, m_peek + m_peekOffset, n);
            m_peekOffset += n;
            if (m_peekOffset >= m_peekSize) {
                pa_stream_drop(m_stream);
                m_peek = nullptr;
            }
            return int(n);
        }
        if (!streamReady())
            return -1;
        const void *fragment = nullptr;
        size_t size = 0;
        // A failed peek or a stream that is no longer ready returns -1, while an interrupt returns
        // 0.
        if (pa_stream_peek(m_stream, &fragment, &size) < 0)
            return -1;
        if (size == 0) {
            // Nothing captured yet: sleep until the server sends some, the
            // stream fails or interrupt() wakes us.
            if (!m_connection.iterate(-1))
                return -1;
            continue;
        }
        if (!fragment) {
            // A hole in the capture: nothing to hand out for it.
            pa_stream_drop(m_stream);
            continue;
        }
        // Kept until it is fully handed out; the next pass of the loop copies from it.
        m_peek = static_cast<const unsigned char *>(fragment);
        m_peekSize = size;
        m_peekOffset = 0;
    }
}

int PlatformPulseAudioStream::write(const void *data, int bytes)
{
    const unsigned char *p = static_cast<const unsigned char *>(data);
    int done = 0;
    while (done < bytes) {
        if (m_interrupted.load())
            return 0;
        if (!streamReady())
            return -1;
        const size_t room = pa_stream_writable_size(m_stream);
        // size_t(-1) is the library's error result.
        if (room == size_t(-1))
            return -1;
        if (room == 0) {
            if (!m_connection.iterate(-1))
                return -1;
            continue;
        }
        // Writes only what the server has room for. The loop repeats until every byte is queued,
        // so a full count is returned only when all were written.
        const size_t n = std::min(room, size_t(bytes - done));
        if (pa_stream_write(m_stream, p + done, n, nullptr, 0, PA_SEEK_RELATIVE) < 0)
            return -1;
        done += int(n);
        // Send it now rather than with the next wait.
        if (!m_connection.iterate(0))
            return -1;
    }
    return bytes;
}

// A read or write waiting in iterate(-1) is woken, sees the flag on its next pass and returns 0.
void PlatformPulseAudioStream::interrupt()
{
    m_interrupted.store(true);
    m_connection.wakeup();
}
