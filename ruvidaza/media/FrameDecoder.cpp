/*
 * Decodes RTP payloads of one codec into mono samples at the mix rate. init builds the codec
 * decoder and a rate converter from the codec's PCM rate to FrameEncoder::kMixRate, and must
 * succeed before decode does anything. decode then folds stereo to mono and appends the converted
 * samples.
 */
#include "FrameDecoder.h"

#include "FrameEncoder.h"
#include "SipAudioDecoder.h"
#include "SipPayload.h"

namespace {

// 120 ms of 48 kHz stereo: the longest Opus packet.
constexpr int kMaxPcmSamples = 5760 * 2;

} // namespace

FrameDecoder::FrameDecoder() = default;

FrameDecoder::~FrameDecoder() = default;

bool FrameDecoder::init(const MediaCodec &codec)
{
    if (codec.clockRate <= 0 || codec.channels < 1 || codec.channels > 2) {
        return false;
    }
    const SipPayload payload(codec.name.c_str(), codec.payloadType, codec.clockRate, codec.channels,
                             codec.fmtp.empty() ? nullptr : codec.fmtp.c_str());
    m_decoder.reset(SipAudioDecoder::create(payload));
    if (!m_decoder) {
        return false;
    }
    const int rate = FrameEncoder::pcmRate(codec);
    // One rate must be a whole multiple of the other. If not, the decoder is released, so a failed
    // init leaves decode returning 0.
    if (rate % FrameEncoder::kMixRate != 0 && FrameEncoder::kMixRate % rate != 0) {
        m_decoder.reset();
        return false;
    }
    m_converter = std::make_unique<RateConverter>(rate, FrameEncoder::kMixRate);
    m_channels = codec.channels;
    if (!m_pcm) {
        m_pcm.reset(new int16_t[kMaxPcmSamples]);
    }
    return true;
}

int FrameDecoder::decode(const uint8_t *payload, int length, std::vector<int16_t> *out)
{
    if (!m_decoder || length <= 0) {
        return 0;
    }
    // The capacity is passed in bytes because the decoder reports its output in bytes.
    const int bytes = m_decoder->decode(payload, length, m_pcm.get(), kMaxPcmSamples * 2);
    if (bytes <= 0) {
        return 0;
    }
    // Stereo example: 3840 bytes make 1920 samples, which is 960 frames.
    const int frames = bytes / 2 / m_channels;
    const int16_t *mono = m_pcm.get();
    if (m_channels == 2) {
        m_mono.resize(frames);
        for (int i = 0; i < frames; ++i) {
            // The pair is summed as int, so it cannot overflow before halving.
            m_mono[i] = static_cast<int16_t>((m_pcm[2 * i] + m_pcm[2 * i + 1]) / 2);
        }
        mono = m_mono.data();
    }
    const size_t before = out->size();
    m_converter->convert(mono, frames, out);
    // Returns only the number of samples appended, not the size of `out`.
    return static_cast<int>(out->size() - before);
}
