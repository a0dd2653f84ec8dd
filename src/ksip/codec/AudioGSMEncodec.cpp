/*
 * Encodes 16-bit PCM into GSM 06.10 frames through libgsm. init() replaces any earlier state, and
 * encode() takes its input length in bytes.
 */
#include "AudioGSMEncodec.h"

#include <gsm.h>

AudioGSMEncodec::AudioGSMEncodec() = default;

AudioGSMEncodec::~AudioGSMEncodec()
{
    release();
}

int AudioGSMEncodec::init(const SipPayload &payload)
{
    SipAudioEncoder::init(payload);
    release();
    m_gsm = gsm_create();
    return m_gsm ? 0 : -1;
}

void AudioGSMEncodec::release()
{
    if (m_gsm) {
        gsm_destroy(m_gsm);
        m_gsm = nullptr;
    }
}

int AudioGSMEncodec::encode(const int16_t *pcm, int bytes, uint8_t *out, int capacity)
{
    if (!m_gsm || !pcm || !out) {
        return 0;
    }
    // Every whole block of 160 samples becomes one frame.
    int written = 0;
    // bytes / 2 is samples: 640 bytes are 320 samples, so two frames give 66 bytes when capacity
    // allows. A remainder under 160 samples is dropped.
    for (int done = 0; (bytes / 2) - done >= kFrameSamples && capacity - written >= kFrameBytes; done += kFrameSamples) {
        gsm_encode(m_gsm, const_cast<gsm_signal *>(pcm + done), out + written);
        written += kFrameBytes;
    }
    return written;
}
