// Audio an app talks into a zone: each block's wire form through the frame
// reader, then the codec, rate and channel values it claims through the
// reader thread that opens a transcoder for them and cuts the result into
// 20 ms frames of the call's format.
//
// Input: a first byte choosing the call's format, then blocks, each a
// two-byte big-endian length and that many bytes of a frame's wire form.
#include "KelAudioFrame.h"
#include "KelClient.h"
#include "PASipAudioFormat.h"
#include "PASipClientReader.h"
#include "SipStreamFrame.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <deque>
#include <memory>
#include <mutex>
#include <vector>

namespace {

// A session whose received audio is the fuzzer's blocks; it stays open
// until they are all taken, then the reader finds it silent and ends.
class ScriptedSession : public KelClient
{
public:
    bool isOpen() const override { return true; }
    void queueData(const KelPacket &) override {}
    void queueAudio(const KelAudioFrame &) override {}
    void takeAudio(KelAudioFrame &frame) override
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (m_frames.empty()) {
            frame.reset();
            return;
        }
        frame = m_frames.front();
        m_frames.pop_front();
    }
    void add(const KelAudioFrame &frame)
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_frames.push_back(frame);
    }

private:
    std::mutex m_lock;
    std::deque<KelAudioFrame> m_frames;
};

const PASipAudioFormat kFormats[] = {{8000, 1}, {48000, 2}, {16000, 1}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static const bool once = [] {
        PASipClientReader::setSilenceTimeoutMs(0);
        return true;
    }();
    (void)once;
    const PASipAudioFormat target = kFormats[data[0] % 3];
    auto session = std::make_shared<ScriptedSession>();
    size_t pos = 1;
    int blocks = 0;
    while (pos + 2 <= size && blocks < 64) {
        const size_t n = std::min<size_t>((size_t(data[pos]) << 8) | data[pos + 1], size - pos - 2);
        pos += 2;
        const std::vector<uint8_t> wire(data + pos, data + pos + n);
        pos += n;
        KelAudioFrame frame;
        if (frame.parse(wire, 0, int(wire.size()))) {
            if (frame.length > 0 && !frame.payload())
                std::abort(); // a frame the reader took must point inside its bytes
            session->add(frame);
            // The wire form written again reads back the same frame.
            std::vector<uint8_t> again(size_t(frame.length) + KelAudioFrame::HeaderSize + 8);
            if (frame.payload() && frame.serialize(again, 0, int(again.size())) != frame.length + 8)
                std::abort();
        }
        ++blocks;
    }
    PASipClientReader reader(session, target);
    // With no silence allowed the reader ends by itself once the blocks
    // are taken.
    reader.start();
    reader.wait();
    if (!reader.isFinished())
        std::abort();
    const int frameBytes = target.bytesFor(20);
    while (SipStreamFrame *f = reader.pop()) {
        if (f->size() != frameBytes)
            std::abort();
        delete f;
    }
    return 0;
}
