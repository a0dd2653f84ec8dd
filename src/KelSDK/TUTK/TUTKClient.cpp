/*
 * Runs one phone-app session over the P2P library on three threads of its own. open starts the AV
 * server on a free channel of the session and then the send, read and audio threads: send drains
 * the send queue into the library, read passes IO-control messages of MessageType to
 * notifyMessage, and audio parses received frames into the queue that takeAudio empties. The
 * session and AV ids are atomics that endSession swaps to -1; every loop and the send wait test
 * them, so whichever thread meets a failure ends the session and the others wind down. close sets
 * the stop flags, ends a start still waiting and the session so blocked receives return, then
 * joins the threads and empties the send queue.
 */
#include "TUTKClient.h"

#include "TUTKClientAudioThread.h"
#include "TUTKClientReadThread.h"
#include "TUTKClientSendThread.h"

#include "RDLog.h"

#include "av_api.h"
#include "iotc_api.h"

#include <vector>

namespace {

// Taken by reference so the member pointer is cleared: a second close, as from the destructor
// after an earlier close, finds null and does nothing.
template <class T> void stopThread(T *&thread)
{
    if (!thread)
        return;
    thread->stop();
    thread->wait();
    delete thread;
    thread = nullptr;
}

// Returns 0 for any credentials; open passes it as both the password check and the identity check.
int32_t acceptEveryClient(const char *, const char *)
{
    return 0;
}

// Answers with the 4-byte string only when the library supplied a respond callback.
void answerNoIdentity(int32_t handle, void (*respond)(int32_t, const char *, int32_t))
{
    if (respond)
        respond(handle, "NULL", 4);
}

int32_t requestNoIdentity(int32_t handle, void (*respond)(int32_t, const char *, int32_t))
{
    answerNoIdentity(handle, respond);
    return 0;
}

// Results of a receive that mean "nothing now" rather than "session gone".
bool isQuiet(int result)
{
    // Zero, a timeout and the four codes from -20014 to -20011 keep the loop going; any other
    // non-positive result ends the session in doRead and doReadAudio.
    return result == 0 || result == AV_ERR_TIMEOUT || (result >= -20014 && result <= -20011);
}

} // namespace

const unsigned char TUTKClient::FrameInfo[16] = {137, 0, 2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0};

TUTKClient::TUTKClient(int session) : m_session(session) {}

// close is called by its qualified name, so this class's version ends the session and joins the
// threads before the received audio is cleared under its lock.
TUTKClient::~TUTKClient()
{
    TUTKClient::close();
    std::lock_guard<std::mutex> lock(m_audioMutex);
    m_audioQueue.clear();
}

void TUTKClient::open()
{
    // Threads left from an earlier open are joined first; a session already ended (negative)
    // returns with nothing started.
    stopThreads();
    const int session = m_session.load();
    if (session < 0)
        return;
    const int channel = IOTC_Session_Get_Free_Channel(session);
    m_channel = channel;
    AVServStartInConfig in{};
    in.size = sizeof in;
    in.session = session;
    // The start is only attempted when the channel is not negative; the clamp only keeps the cast
    // in range.
    in.channel = uint8_t(channel < 0 ? 0 : channel);
    in.timeoutSeconds = StartTimeoutSeconds;
    in.resend = 1;
    in.serverType = 1;
    in.passwordCheck = acceptEveryClient;
    in.identityRequest = requestNoIdentity;
    in.identityCheck = acceptEveryClient;
    AVServStartOutConfig out{};
    out.size = sizeof out;
    out.resend = 1;
    out.twoWayAudio = 1;
    int av = -1;
    if (channel >= 0) {
        // m_starting is true only while avServStartEx blocks, so close or abortStart on another
        // thread can call avServExit to end that wait; m_channel was stored beforehand for the
        // same reason.
        m_starting = true;
        av = avServStartEx(&in, &out);
        m_starting = false;
    }
    // A failed start goes through close, which swaps the session to -1, so isOpen is false and the
    // server does not announce this client.
    if (av < 0) {
        close();
        return;
    }
    m_avIndex = av;
    // The pointers are set under the same lock requestStop and stopThreads take, so a concurrent
    // close sees each pointer either null or fully set.
    std::lock_guard<std::mutex> lock(m_threadsMutex);
    m_sendThread = new TUTKClientSendThread(this);
    m_sendThread->setName("TUTK Send");
    m_sendThread->start();
    m_readThread = new TUTKClientReadThread(this);
    m_readThread->setName("TUTK Read");
    m_readThread->start();
    m_audioThread = new TUTKClientAudioThread(this);
    m_audioThread->setName("TUTK Read Audio");
    m_audioThread->start();
}

// Threads of a session that is still live block in their receive until
// something arrives or ReceiveWaitMs pass; close() ends the session first so
// that they return at once.
void TUTKClient::stopThreads()
{
    // The lock is held through each join, so a second caller waits until all three threads are
    // gone and then finds only null pointers.
    std::lock_guard<std::mutex> lock(m_threadsMutex);
    stopThread(m_audioThread);
    stopThread(m_sendThread);
    stopThread(m_readThread);
}

void TUTKClient::requestStop()
{
    std::lock_guard<std::mutex> lock(m_threadsMutex);
    for (RDThread *thread : {static_cast<RDThread *>(m_audioThread), static_cast<RDThread *>(m_sendThread),
                             static_cast<RDThread *>(m_readThread)}) {
        if (thread)
            thread->stop();
    }
}

void TUTKClient::close()
{
    // The read and audio threads sleep in the library until data comes or
    // the AV server or session ends: flag them, end both, then wait for
    // them. Ending the server and the session first wakes them at once.
    requestStop();
    // Wakes a talk reader waiting for audio so it finds the session closed rather than waiting on.
    notifyAudio(); // a talk reader waiting for audio finds the session closed
    const int session = m_session.load();
    const int channel = m_channel.load();
    if (m_starting.load() && session >= 0 && channel >= 0)
        avServExit(session, channel);
    // The session ends before the threads are joined; otherwise a read or audio thread could stay
    // blocked in its receive for up to ReceiveWaitMs.
    endSession();
    stopThreads();
    // Cleared with the audio count set to zero, so a later open starts with an empty queue and a
    // correct cap count.
    std::lock_guard<std::mutex> lock(m_sendMutex);
    m_sendQueue.clear();
    m_queuedAudio = 0;
}

void TUTKClient::abortStart()
{
    const int session = m_session.load();
    const int channel = m_channel.load();
    if (m_starting.load() && session >= 0 && channel >= 0)
        avServExit(session, channel);
}

void TUTKClient::endSession()
{
    // exchange hands the valid id to one caller only; a thread racing in afterwards reads -1 and
    // calls nothing.
    const int av = m_avIndex.exchange(-1);
    if (av >= 0)
        avServStop(av);
    const int session = m_session.exchange(-1);
    if (session >= 0)
        IOTC_Session_Close(session);
    // The send thread's wait tests isLive, so this wake lets it see the session gone and leave.
    wakeSender();
}

bool TUTKClient::isRunning() const
{
    std::lock_guard<std::mutex> lock(m_threadsMutex);
    // Only the send and read threads count; the audio thread is not looked at.
    return m_sendThread || m_readThread;
}

bool TUTKClient::isOpen() const
{
    return m_session.load() >= 0;
}

void TUTKClient::queueData(const KelPacket &packet)
{
    const uint8_t *bytes = packet.bytes();
    // Null bytes or a non-positive length queue nothing.
    if (!bytes || packet.length <= 0)
        return;
    TUTKSendItem item;
    item.kind = TUTKSendItem::Message;
    item.payload.assign(bytes, bytes + packet.length);
    item.length = packet.length;
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        m_sendQueue.push_back(std::move(item));
    }
    m_sendCond.notify_one();
}

void TUTKClient::queueAudio(const KelAudioFrame &frame)
{
    // The first serialize with a null buffer only measures; frames shorter than the header or
    // longer than AudioBufferSize (1280) are dropped.
    const int wire = frame.serialize(nullptr, 0, 0);
    if (wire < KelAudioFrame::HeaderSize || wire > AudioBufferSize)
        return;
    TUTKSendItem item;
    item.kind = TUTKSendItem::Audio;
    item.payload.resize(size_t(wire));
    frame.serialize(item.payload, 0, wire);
    item.length = wire;
    {
        std::lock_guard<std::mutex> lock(m_sendMutex);
        // Live audio is worthless late: past the cap the oldest goes.
        if (m_queuedAudio >= MaxQueuedAudio) {
            for (auto it = m_sendQueue.begin(); it != m_sendQueue.end(); ++it) {
                if (it->kind == TUTKSendItem::Audio) {
                    m_sendQueue.erase(it);
                    --m_queuedAudio;
                    break;
                }
            }
        }
        m_sendQueue.push_back(std::move(item));
        ++m_queuedAudio;
    }
    m_sendCond.notify_one();
}

void TUTKClient::takeAudio(KelAudioFrame &frame)
{
    std::lock_guard<std::mutex> lock(m_audioMutex);
    if (m_audioQueue.empty()) {
        frame.reset();
        return;
    }
    frame = std::move(m_audioQueue.front());
    m_audioQueue.pop_front();
}

size_t TUTKClient::receivedAudioCount()
{
    std::lock_guard<std::mutex> lock(m_audioMutex);
    return m_audioQueue.size();
}

void TUTKClient::wakeSender()
{
    { std::lock_guard<std::mutex> lock(m_sendMutex); }
    m_sendCond.notify_all();
}

void TUTKClient::doSend(TUTKClientSendThread *thread)
{
    while (!thread->isStopped() && isLive()) {
        TUTKSendItem item;
        {
            std::unique_lock<std::mutex> lock(m_sendMutex);
            // Wakes on a stop, on the session ending or on a queued item; the first two leave
            // without taking anything.
            m_sendCond.wait(lock, [&] { return thread->isStopped() || !isLive() || !m_sendQueue.empty(); });
            if (thread->isStopped() || !isLive())
                break;
            item = std::move(m_sendQueue.front());
            m_sendQueue.pop_front();
            if (item.kind == TUTKSendItem::Audio)
                --m_queuedAudio;
        }
        // An item whose offset and length do not fit inside its payload is skipped, never sent.
        if (item.length < 1 || item.offset < 0 || size_t(item.offset) + size_t(item.length) > item.payload.size())
            continue;
        const int av = m_avIndex.load();
        const char *bytes = reinterpret_cast<const char *>(item.payload.data()) + item.offset;
        int result;
        if (item.kind == TUTKSendItem::Message)
            result = avSendIOCtrl(av, MessageType, bytes, item.length);
        else
            result = avSendAudioData(av, bytes, item.length, FrameInfo, sizeof FrameInfo);
        // Only a full queue ends the session; any other send failure is ignored and the next item
        // is tried.
        if (result == AV_ERR_QUEUE_FULL) {
            // The app has stopped taking messages: end the session instead
            // of buffering without bound; the server's sweep announces it.
            RDLogDetail(__FILE__, "TUTKClient::doSend", __LINE__, 5, "send queue full, closing session\n");
            endSession();
        }
    }
}

void TUTKClient::doRead(TUTKClientReadThread *thread)
{
    std::vector<char> buffer(MessageBufferSize);
    while (!thread->isStopped() && isLive()) {
        unsigned int type = 0;
        const int n = avRecvIOCtrl(m_avIndex.load(), &type, buffer.data(), MessageBufferSize, ReceiveWaitMs);
        if (n > 0) {
            // Messages of any other type are read and dropped.
            if (type == MessageType)
                notifyMessage(KelPacket(std::vector<uint8_t>(buffer.begin(), buffer.begin() + n), 0, n));
            continue;
        }
        if (isQuiet(n))
            continue;
        // A hard error ends the session for all three threads, not just this one.
        endSession();
        break;
    }
}

void TUTKClient::doReadAudio(TUTKClientAudioThread *thread)
{
    std::vector<char> buffer(AudioBufferSize);
    char info[16];
    // This loop tests only the AV index, not the session id, unlike doRead and doSend.
    while (!thread->isStopped() && m_avIndex.load() >= 0) {
        unsigned int frameNo = 0;
        // The library blocks until a frame comes or the AV server or the
        // session ends (at most a second), so an idle session neither spins
        // nor wakes to look again.
        const int n = avRecvAudioData(m_avIndex.load(), buffer.data(), AudioBufferSize, info, sizeof info, &frameNo);
        if (n > 0) {
            KelAudioFrame frame;
            // A frame that does not parse is skipped.
            if (!frame.parse(reinterpret_cast<const uint8_t *>(buffer.data()), 0, n))
                continue;
            {
                std::lock_guard<std::mutex> lock(m_audioMutex);
                m_audioQueue.push_back(std::move(frame));
                // Past 100 the oldest frame goes: the 101st push pops the front, leaving 100.
                if (m_audioQueue.size() > MaxReceivedAudio) {
                    m_audioQueue.pop_front();
                    RDLogDetail(__FILE__, "TUTKClient::doReadAudio", __LINE__, 5,
                                "remove first audio frame cause audio size over 100\n");
                }
            }
            // Observers are notified after the lock is released.
            notifyAudio();
            continue;
        }
        if (isQuiet(n))
            continue;
        endSession();
        break;
    }
}
