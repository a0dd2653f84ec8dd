/*
 * Plays a group of answering SIP phones through SippDevices and collects the audio the switch
 * sends them. Each Speaker records a number, the SIP port it signed in from, a loopback UDP socket
 * named in its answer as its RTP destination, and the sipp run currently answering. The usual
 * order is registerAll or registerAndAnswer, then awaitCalls to answer, receivedAudio on a
 * speaker's socket, waitHungUp to check that every call ended with one completed call, and dropAll
 * to kill what remains.
 */
#include "SippSpeakers.h"

#include "SipG711.h"
#include "TestSupport.h"

#include <QElapsedTimer>
#include <QHostAddress>
#include <QNetworkDatagram>

#include <algorithm>
#include <cmath>

namespace PaTest {

SippSpeakers::SippSpeakers(const QString &workDir)
    : m_devices(workDir)
{
}

std::vector<double> SippSpeakers::g711Audio(const QByteArray &packet)
{
    // Anything shorter than a fixed RTP header, or whose top two bits are not version 2, yields no
    // samples.
    std::vector<double> out;
    if (packet.size() < 12 || (quint8(packet[0]) >> 6) != 2)
        return out;
    // The payload starts after the 12-byte header and four bytes per CSRC, counted in the low four
    // bits of the first byte.
    int offset = 12 + 4 * (quint8(packet[0]) & 0x0f);
    // With the extension bit set, the extension's own four-byte header and its length in 32-bit
    // words, read from its third and fourth bytes, are skipped as well.
    if (quint8(packet[0]) & 0x10) {
        if (packet.size() < offset + 4)
            return out;
        offset += 4 + 4 * ((quint8(packet[offset + 2]) << 8) | quint8(packet[offset + 3]));
    }
    const int type = quint8(packet[1]) & 0x7f;
    // Only payload type 0 (μ-law) and type 8 (A-law) are decoded, one byte per sample.
    if (type != 0 && type != 8)
        return out;
    for (int i = offset; i < packet.size(); ++i) {
        const quint8 code = quint8(packet[i]);
        out.push_back(type == 0 ? SipG711::ulawToLinear(code) : SipG711::alawToLinear(code));
    }
    return out;
}

std::vector<double> SippSpeakers::receivedAudio(QUdpSocket &socket, int skipMs, int ms, int timeoutMs)
{
    std::vector<double> audio;
    // G.711 carries 8000 samples a second, so a millisecond is 8 samples: skipMs 100 and ms 200
    // give skip 800 and wanted 2400.
    const size_t skip = size_t(skipMs) * 8;
    const size_t wanted = skip + size_t(ms) * 8;
    QElapsedTimer clock;
    clock.start();
    // Whole frames are appended, so the result can run past ms; when the time-out comes first, it
    // holds whatever arrived.
    while (audio.size() < wanted && clock.elapsed() < timeoutMs) {
        if (!socket.hasPendingDatagrams() && !socket.waitForReadyRead(int(timeoutMs - clock.elapsed())))
            break;
        while (socket.hasPendingDatagrams()) {
            const std::vector<double> frame = g711Audio(socket.receiveDatagram().data());
            auto from = frame.begin();
            // Until a sample above 500 in magnitude arrives, the quiet lead is dropped, packet by
            // packet; skip is counted from that first loud sample.
            if (audio.empty())
                from = std::find_if(frame.begin(), frame.end(), [](double v) { return std::abs(v) > 500; });
            audio.insert(audio.end(), from, frame.end());
        }
    }
    // Nothing, or no more than the skipped part, gives an empty vector.
    if (audio.size() <= skip)
        return {};
    return std::vector<double>(audio.begin() + long(skip), audio.end());
}

::testing::AssertionResult SippSpeakers::registerOne(int switchPort, const Account &account)
{
    const int port = m_devices.signIn(switchPort, account.number, account.password);
    if (port <= 0)
        return ::testing::AssertionFailure() << m_devices.error().toStdString();
    Speaker speaker;
    speaker.number = account.number;
    speaker.sipPort = port;
    m_speakers.push_back(std::move(speaker));
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SippSpeakers::answer(Speaker &speaker)
{
    // Cleared first, so a failure leaves no pointer to an earlier run. Assigning the new socket
    // destroys the speaker's previous one.
    speaker.answering = nullptr;
    speaker.audio = std::make_unique<QUdpSocket>();
    if (!speaker.audio->bind(QHostAddress(QStringLiteral("127.0.0.1")), 0))
        return ::testing::AssertionFailure() << "no audio socket";
    // The new socket's port goes into the device's answer, so the audio sent to the device arrives
    // here for receivedAudio.
    speaker.answering = m_devices.answer(speaker.sipPort, speaker.audio->localPort());
    if (!speaker.answering)
        return ::testing::AssertionFailure() << speaker.number.toStdString() << ": "
                                             << m_devices.error().toStdString();
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SippSpeakers::registerAll(int switchPort, const std::vector<Account> &accounts)
{
    for (const Account &account : accounts) {
        const ::testing::AssertionResult registered = registerOne(switchPort, account);
        if (!registered)
            return registered;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SippSpeakers::registerAndAnswer(int switchPort, const std::vector<Account> &accounts)
{
    for (const Account &account : accounts) {
        ::testing::AssertionResult done = registerOne(switchPort, account);
        // Each speaker answers right after its own registration; at the first failure the speakers
        // already added stay in m_speakers.
        if (done)
            done = answer(m_speakers.back());
        if (!done)
            return done;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SippSpeakers::awaitCalls()
{
    // Every pointer is cleared before any answer starts, so a speaker left without a new run after
    // a failure is skipped by waitHungUp. The old runs stay owned by SippDevices.
    for (Speaker &speaker : m_speakers)
        speaker.answering = nullptr;
    for (Speaker &speaker : m_speakers) {
        const ::testing::AssertionResult answering = answer(speaker);
        if (!answering)
            return answering;
    }
    return ::testing::AssertionSuccess();
}

::testing::AssertionResult SippSpeakers::waitHungUp(int timeoutMs)
{
    QElapsedTimer clock;
    clock.start();
    for (const Speaker &speaker : m_speakers) {
        QProcess *d = speaker.answering;
        if (!d)
            continue;
        // All speakers share one time budget; a speaker reached after it is spent gets 0 ms.
        const int left = std::max(0, int(timeoutMs - clock.elapsed()));
        if (!PaTest::waitForEnd(*d, left) && d->state() != QProcess::NotRunning)
            return ::testing::AssertionFailure() << speaker.number.toStdString() << " got no BYE";
        const QByteArray screen = d->readAll();
        // Exactly one completed call must show in sipp's output.
        if (sippCompletedCalls(screen) != 1)
            return ::testing::AssertionFailure() << speaker.number.toStdString() << " did not complete its call\n"
                                                 << screen.toStdString();
    }
    // Cleared only on success; after a failure the pointers remain, so dropAll still kills those
    // runs.
    for (Speaker &speaker : m_speakers)
        speaker.answering = nullptr;
    return ::testing::AssertionSuccess();
}

void SippSpeakers::dropAll()
{
    for (const Speaker &speaker : m_speakers) {
        if (speaker.answering) {
            speaker.answering->kill();
            speaker.answering->waitForFinished(5000);
        }
    }
    // Clearing also destroys the audio sockets; the registrations on the switch are not withdrawn
    // here.
    m_speakers.clear();
}

} // namespace PaTest
