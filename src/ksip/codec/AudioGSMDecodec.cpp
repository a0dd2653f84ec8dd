/*
 * Decodes GSM 06.10 packets through libgsm. init() replaces any earlier state with a fresh one,
 * and decode() turns whole frames into 16-bit samples, counting its output in bytes.
 */
#include "AudioGSMDecodec.h"

#include <gsm.h>

AudioGSMDecodec::AudioGSMDecodec() = default;

AudioGSMDecodec::~AudioGSMDecodec()
{
    release();
}

int AudioGSMDecodec::init(const SipPayload &payload)
{
    SipAudioDecoder::init(payload);
    release();
    m_gsm = gsm_create();
    return m_gsm ? 0 : -1;
}

void AudioGSMDecodec::release()
{
    if (m_gsm) {
        gsm_destroy(m_gsm);
        m_gsm = nullptr;
    }
}

int AudioGSMDecodec::decode(const uint8_t *data, int bytes, int16_t *out, int capacity)
{
    if (!m_gsm || !data || !out) {
        return 0;
    }
    // Each whole 33-byte frame gives 160 samples; a frame without the GSM
    // signature nibble ends the packet.
    int written = 0;
    // capacity and written count bytes: 66 input bytes with room for 640 give two frames and
    // return 640. A tail shorter than a frame is ignored.
    for (int used = 0; bytes - used >= kFrameBytes && capacity - written >= kFrameSamples * 2; used += kFrameBytes) {
        if (gsm_decode(m_gsm, const_cast<gsm_byte *>(data + used), out + written / 2) != 0) {
            break;
        }
        written += kFrameSamples * 2;
    }
    return written;
}
