/*
 * Plays the far end of one RTP leg for tests. It owns a loopback RTP session and an encoder and
 * decoder for one codec. A background thread sends a sine tone as one encoded packet every 20 ms.
 * A blocking capture call decodes whatever arrives until its deadline. startTone and stopTone
 * share the m_sending flag and the m_sender thread, and the destructor stops the sender before any
 * member it uses is destroyed.
 */
#include "RtpPeer.h"

#include "SipAudioDecoder.h"
#include "SipAudioEncoder.h"
#include "SipPayload.h"
#include "TestSupport.h"

#include <chrono>
#include <cmath>
#include <strings.h>

RtpPeer::RtpPeer(const MediaCodec &codec) : m_codec(codec)
{
    // The codec library's G.722 coder works on 8 kHz samples.
    m_pcmRate = strcasecmp(codec.name.c_str(), "G722") == 0 ? 8000 : codec.clockRate;
    // The payload is built from the codec's clock rate, even for G722, where the PCM rate above
    // differs from it.
    const SipPayload payload(codec.name.c_str(), codec.payloadType, codec.clockRate, codec.channels);
    m_encoder.reset(SipAudioEncoder::create(payload));
    m_decoder.reset(SipAudioDecoder::create(payload));
    // A pair no other test process is handed while this one runs.
    m_session.open("127.0.0.1", PaTest::freeRtpPort());
    m_session.setDestination("127.0.0.1", 9); // until a tone is sent
}

RtpPeer::~RtpPeer()
{
    stopTone();
}

void RtpPeer::startTone(double hz, int amplitude)
{
    // Joins any earlier sender first, so at most one thread sends; assigning over a joinable
    // std::thread would terminate the program.
    stopTone();
    m_sending = true;
    m_sender = std::thread([this, hz, amplitude] {
        // One 20 ms frame per channel: 48000 / 50 = 960 for opus, 8000 / 50 = 160 for the 8 kHz
        // codecs.
        const int samples = m_pcmRate / 50;
        const int channels = m_codec.channels;
        std::vector<int16_t> pcm(samples * channels);
        std::vector<uint8_t> out(1500);
        const double step = 2 * 3.14159265358979 * hz / m_pcmRate;
        // The phase carries over from frame to frame, so the tone has no break at packet edges.
        double phase = 0;
        auto next = std::chrono::steady_clock::now();
        while (m_sending) {
            for (int i = 0; i < samples; ++i) {
                const auto v = static_cast<int16_t>(std::lrint(amplitude * std::sin(phase)));
                phase += step;
                for (int c = 0; c < channels; ++c) {
                    pcm[i * channels + c] = v;
                }
            }
            // The input length is given in bytes, two per int16 sample.
            const int n = m_encoder->encode(pcm.data(), static_cast<int>(pcm.size() * 2), out.data(),
                                            static_cast<int>(out.size()));
            // The timestamp advances in clock-rate units: 960 per packet for opus, 160 for G722,
            // PCMU and PCMA.
            m_session.sendPacket(out.data(), n, static_cast<uint8_t>(m_codec.payloadType), false,
                                 static_cast<uint32_t>(m_codec.clockRate / 50));
            // Sleeping until an absolute deadline keeps the 50-packets-a-second pace from drifting
            // by the time spent encoding and sending.
            next += std::chrono::milliseconds(20);
            std::this_thread::sleep_until(next);
        }
    });
}

void RtpPeer::stopTone()
{
    // The sender checks the flag once per frame, so the join waits at most about one frame.
    m_sending = false;
    if (m_sender.joinable()) {
        m_sender.join();
    }
}

std::vector<int16_t> RtpPeer::capture(int ms, std::vector<Received> *packets)
{
    std::vector<int16_t> audio;
    std::vector<RtpPacket> batch(16);
    std::vector<int16_t> pcm(5760 * 2);
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(ms);
    for (;;) {
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(end - std::chrono::steady_clock::now()).count();
        if (left <= 0) {
            break;
        }
        // The time still left before the deadline is used as the receive timeout, so the loop ends
        // close to `ms`, whatever the traffic.
        const int n = m_session.receive(batch.data(), static_cast<int>(batch.size()), static_cast<int>(left));
        for (int i = 0; i < n; ++i) {
            const RtpPacket &p = batch[i];
            if (packets) {
                packets->push_back({p.payloadType(), p.sequence(), p.timestamp(), p.payloadLength()});
            }
            const int bytes = m_decoder->decode(p.payload(), p.payloadLength(), pcm.data(),
                                                static_cast<int>(pcm.size() * 2));
            const int channels = m_codec.channels;
            // Keeps only the first channel of each decoded frame: bytes / 2 / channels frames, so
            // a stereo opus frame of 3840 bytes yields 960 samples.
            for (int s = 0; s < bytes / 2 / channels; ++s) {
                audio.push_back(pcm[s * channels]);
            }
        }
    }
    return audio;
}
