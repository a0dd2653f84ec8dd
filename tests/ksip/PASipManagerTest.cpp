// The program's SIP agent as the switch control and the call dialogs use
// it: zone accounts signed in with expiry 360 s, calls answered at once and
// fed from the zone's stream, app talk and listen on running calls, volume
// kept in range, accounts signed out again.
#include "FakeAppSession.h"
#include "PASipCall.h"
#include "PASipChannel.h"
#include "PASipManager.h"
#include "PASipStreamReader.h"
#include "RDCoreDevice.h"
#include "RtpPacket.h"
#include "SipTestPeer.h"
#include "TestSupport.h"
#include "ToneMedia.h"
#include "UdpPeer.h"

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <regex>
#include <thread>

namespace {

// A minimal SDP offer from loopback. `payloads` lists payload types in preference order; for
// example, "0 8 101" offers 0 (PCMU), 8 (PCMA) and 101.
std::string peerSdp(int rtpPort, const std::string &payloads)
{
    return "v=0\r\no=peer 1 1 IN IP4 127.0.0.1\r\ns=-\r\nc=IN IP4 127.0.0.1\r\nt=0 0\r\nm=audio "
        + std::to_string(rtpPort) + " RTP/AVP " + payloads + "\r\n";
}

int sdpAudioPort(const std::string &sdp)
{
    std::smatch m;
    // Returns the first m=audio port, or 0 when there is none, so callers can assert a positive
    // port.
    return std::regex_search(sdp, m, std::regex("m=audio ([0-9]+)")) ? std::stoi(m[1]) : 0;
}

// `ms` of PCMU audio arriving at `rtp`, decoded.
std::vector<double> receiveUlaw(PaTest::UdpPeer &rtp, int ms, int timeoutMs)
{
    std::vector<double> x;
    QElapsedTimer t;
    t.start();
    // At 8 kHz there are 8 samples per millisecond, so 1000 ms needs 8000 samples; the time-out
    // can end the loop short of that.
    while (int(x.size()) < ms * 8 && t.elapsed() < timeoutMs) {
        const std::vector<uint8_t> data = rtp.receive(200);
        RtpPacket p;
        // Skips receive time-outs, unparsable packets and any payload type other than PCMU (0).
        if (data.empty() || !p.parse(data.data(), int(data.size())) || p.payloadType() != 0)
            continue;
        const auto d = ToneMedia::fromUlaw(p.payload(), p.payloadLength());
        x.insert(x.end(), d.begin(), d.end());
    }
    return x;
}

// The dominant tone among the candidates, by Goertzel share.
double dominant(const std::vector<double> &x, std::initializer_list<double> candidates)
{
    double best = 0, share = 0;
    for (double hz : candidates) {
        const double s = Tone::goertzelShare(x, hz, 8000);
        if (s > share) {
            share = s;
            best = hz;
        }
    }
    // Requires more than half the energy; for example, shares of 0.4 and 0.3 give 0.0, meaning no
    // candidate clearly leads.
    return share > 0.5 ? best : 0.0;
}

// The fixture owns the process-wide manager. Each test creates it on a free SIP port and RTP range
// and destroys it afterwards, so no accounts carry over between tests.
class SipAccounts : public ::testing::Test
{
protected:
    void SetUp() override
    {
        // The manager is a single instance, so the previous test must have destroyed it.
        ASSERT_EQ(PASipManager::instance(), nullptr);
        ASSERT_TRUE(PASipManager::createInstance(QStringLiteral("127.0.0.1"), PaTest::freeUdpPort(),
                                                 PaTest::freeRtpRange(), QStringLiteral("127.0.0.1"),
                                                 PaTest::kRtpRangePorts));
        m_sip = PASipManager::instance();
        ASSERT_NE(m_sip, nullptr);
        // The agent's actual SIP port, which the peers send INVITEs to.
        m_agentPort = m_sip->listenPort();
    }
    void TearDown() override
    {
        PASipManager::destroyInstance();
        EXPECT_EQ(PASipManager::instance(), nullptr);
    }

    // As the switch control signs a zone's account in: under the lock.
    PASipChannel *signIn(SipTestPeer &registrar, const QString &user, const QString &source, int volume,
                         const std::shared_ptr<KelClient> &session = nullptr, const QString &publish = QString())
    {
        // The manager lock is held only across registerSourceAccount. The tests only check the
        // returned channel for null after unlocking; they do not use it.
        m_sip->lock();
        PASipChannel *c = m_sip->registerSourceAccount("127.0.0.1", registrar.port(), user, "pw-" + user, source,
                                                       RDCoreDevice(), session, publish, volume);
        m_sip->unlock();
        return c;
    }
    // Answers the next REGISTER 200; returns it.
    SipReceived acceptRegister(SipTestPeer &registrar)
    {
        // Gives an empty SipReceived when no REGISTER came within 3 s, and then nothing is
        // answered.
        SipReceived r = registrar.waitRequest("REGISTER", 3000);
        if (r)
            registrar.respond(r, 200);
        return r;
    }
    PASipManager::Account account(int port, const QString &user)
    {
        PASipManager::Account a;
        // The failure is recorded but a default Account is still returned, so the caller's own
        // checks still run.
        EXPECT_TRUE(m_sip->account("127.0.0.1", port, user, &a)) << user.toStdString();
        return a;
    }

    PASipManager *m_sip = nullptr;
    int m_agentPort = 0;
};

TEST_F(SipAccounts, ZoneAccountSignsInForSixMinutesRefreshesInPlaceAndSignsOut)
{
    SipTestPeer registrar;
    ASSERT_TRUE(signIn(registrar, "4001", "http://127.0.0.1:1/a", 120));
    SipReceived first = acceptRegister(registrar);
    ASSERT_TRUE(first);
    // A sign-in asks for an expiry of 360 s.
    EXPECT_EQ(first.header("Expires"), "360");
    EXPECT_NE(first.header("From").find("sip:4001@127.0.0.1"), std::string::npos) << first.header("From");
    EXPECT_TRUE(PaTest::waitUntil([&] { return m_sip->isRegistered("127.0.0.1", registrar.port(), "4001"); }, 3000));

    // Started again: the same account signs in anew with the new source.
    ASSERT_TRUE(signIn(registrar, "4001", "http://127.0.0.1:1/b", 250));
    ASSERT_TRUE(acceptRegister(registrar));
    // Signing in the same user at the same registrar again updates the one account rather than
    // adding another.
    EXPECT_EQ(m_sip->accountCount(), 1);
    const PASipManager::Account a = account(registrar.port(), "4001");
    EXPECT_EQ(a.password, "pw-4001");
    EXPECT_EQ(a.sourceUrl, "http://127.0.0.1:1/b");
    // The given 250 is clamped to the maximum of 200.
    EXPECT_EQ(a.volume, 200);
    // Lookups match port and user exactly: a neighbouring port or a prefix of the user finds
    // nothing.
    EXPECT_FALSE(m_sip->isRegistered("127.0.0.1", registrar.port() + 1, "4001"));
    EXPECT_FALSE(m_sip->isRegistered("127.0.0.1", registrar.port(), "400"));

    EXPECT_TRUE(m_sip->unregisterAccount("127.0.0.1", registrar.port(), "4001"));
    SipReceived bye = registrar.waitRequest("REGISTER", 3000);
    ASSERT_TRUE(bye);
    // Expires 0 marks the sign-out REGISTER.
    EXPECT_EQ(bye.header("Expires"), "0");
    // The count drops before the registrar answers; the channel goes away only after the 200
    // below.
    EXPECT_EQ(m_sip->accountCount(), 0) << "an account signing out no longer counts";
    registrar.respond(bye, 200);
    EXPECT_TRUE(PaTest::waitUntil([&] {
        // channels() is read under the manager lock, because the agent's threads change it.
        m_sip->lock();
        const bool gone = m_sip->channels().isEmpty();
        m_sip->unlock();
        return gone;
    }, 3000));
    // Unknown accounts: nothing happens.
    EXPECT_TRUE(m_sip->unregisterAccount("127.0.0.1", registrar.port(), "9999"));
    EXPECT_FALSE(m_sip->isTalking("127.0.0.1", registrar.port(), "9999"));
}

TEST_F(SipAccounts, AZoneRestartedWhileItsAccountSignsOutGetsAFreshAccountThatStopsAgain)
{
    SipTestPeer registrar;
    ASSERT_TRUE(signIn(registrar, "4001", QString(), 100));
    ASSERT_TRUE(acceptRegister(registrar));
    // The sign-out REGISTER is left unanswered, so the old account is still leaving when the zone
    // signs in again.
    m_sip->unregisterAccount("127.0.0.1", registrar.port(), "4001");
    ASSERT_TRUE(registrar.waitRequest("REGISTER", 3000)); // left unanswered: still signing out

    ASSERT_TRUE(signIn(registrar, "4001", QString(), 150));
    SipReceived fresh = acceptRegister(registrar);
    ASSERT_TRUE(fresh);
    // The new sign-in sends a REGISTER of its own with the full expiry, instead of merging into
    // the account that is leaving.
    EXPECT_EQ(fresh.header("Expires"), "360");
    EXPECT_EQ(m_sip->accountCount(), 1);
    // setVolume finds the account by user alone; with two accounts named 4001 in play, this checks
    // that it reaches the live one.
    m_sip->setVolume("4001", 60);
    EXPECT_EQ(account(registrar.port(), "4001").volume, 60) << "the live account is the one changed";

    m_sip->unregisterAccount("127.0.0.1", registrar.port(), "4001");
    SipReceived out = registrar.waitRequest("REGISTER", 3000);
    ASSERT_TRUE(out);
    EXPECT_EQ(out.header("Expires"), "0");
    EXPECT_EQ(m_sip->accountCount(), 0);
}

TEST_F(SipAccounts, TheCallDialogPlacesACallFromARegisteredAccount)
{
    SipTestPeer registrar;
    m_sip->lock();
    // User and password are both "8888". Like registerSourceAccount, this call is made under the
    // manager lock.
    ASSERT_TRUE(m_sip->registerAccount("127.0.0.1", registrar.port(), "8888", "8888"));
    m_sip->unlock();
    ASSERT_TRUE(acceptRegister(registrar));
    ASSERT_TRUE(PaTest::waitUntil([&] { return m_sip->isRegistered("127.0.0.1", registrar.port(), "8888"); }, 3000));

    m_sip->lock();
    // The manager is locked before the channel and unlocked after it, around both the call and the
    // lookups.
    PASipChannel *channel = m_sip->findChannel("127.0.0.1", registrar.port(), "8888");
    ASSERT_TRUE(channel);
    channel->lock();
    EXPECT_TRUE(channel->call("6001", RDCoreDevice(), false));
    EXPECT_TRUE(channel->findCall("6001"));
    // findCall matches the whole number: a prefix or an empty number finds no call.
    EXPECT_FALSE(channel->findCall("600")) << "whole numbers only";
    EXPECT_FALSE(channel->findCall(""));
    channel->unlock();
    m_sip->unlock();

    SipReceived invite = registrar.waitRequest("INVITE", 3000);
    ASSERT_TRUE(invite);
    EXPECT_EQ(invite.header("Subject"), "ksip");
    EXPECT_NE(invite.body().find("m=audio"), std::string::npos);
    // The offer lists payload types 102, 9, 3, 0 and 8 in that order.
    EXPECT_NE(invite.body().find("RTP/AVP 102 9 3 0 8"), std::string::npos) << invite.body();
    // 486 rejects the call. The wait below accepts either the call gone from the channel or marked
    // invalid.
    registrar.respond(invite, 486);
    EXPECT_TRUE(PaTest::waitUntil([&] {
        m_sip->lock();
        PASipChannel *c = m_sip->findChannel("127.0.0.1", registrar.port(), "8888");
        c->lock();
        PASipCall *call = c->findCall("6001");
        const bool ended = !call || call->isInvalid();
        c->unlock();
        m_sip->unlock();
        return ended;
    }, 5000));
}

TEST_F(SipAccounts, VolumeIsSetByUserAloneAndKeptInRange)
{
    SipTestPeer registrar, other;
    signIn(registrar, "4001", QString(), 100);
    // A negative volume at sign-in is raised to 0.
    signIn(other, "5001", QString(), -5);
    EXPECT_EQ(account(other.port(), "5001").volume, 0);
    // Each case pairs a given volume with the one kept: values are clamped to 0..200, so 201
    // becomes 200 and -1 becomes 0.
    const struct { int given; int kept; } cases[] = {{0, 0}, {150, 150}, {200, 200}, {201, 200}, {-1, 0}};
    for (const auto &c : cases) {
        m_sip->setVolume("5001", c.given);
        EXPECT_EQ(account(other.port(), "5001").volume, c.kept) << c.given;
        // The other account stays at 100 each time, so only the named user is changed.
        EXPECT_EQ(account(registrar.port(), "4001").volume, 100) << c.given;
    }
    m_sip->setVolume("7777", 10); // no such account: nothing happens
    EXPECT_EQ(m_sip->accountCount(), 2);
}

// Adds a 1000 Hz tone WAV as the zone source in a temporary directory, and restores the stream
// reader's process-wide retry delay after each test.
class SipCalls : public SipAccounts
{
protected:
    void SetUp() override
    {
        SipAccounts::SetUp();
        m_retry = PASipStreamReader::retryDelayMs();
        ASSERT_TRUE(m_dir.isValid());
        m_wav = m_dir.filePath("zone.wav");
        ASSERT_TRUE(ToneMedia::writeWav(m_wav, 1000.0, 8000, 20000));
    }
    void TearDown() override
    {
        PASipStreamReader::setRetryDelayMs(m_retry);
        // The delay is restored before the base TearDown destroys the manager.
        SipAccounts::TearDown();
    }

    // The switch calls the zone account from `caller`; true when answered
    // 200 with PCMU (the answer is kept in m_ok).
    bool call(SipTestPeer &caller, const char *user, const char *from, int rtpPort, SipReceived *ok)
    {
        caller.invite(m_agentPort, user, from, peerSdp(rtpPort, "0 8 101"));
        // 180 is awaited before 200, so a call answered without ringing counts as a failure.
        SipReceived ringing = caller.waitResponse("INVITE", 180, 3000);
        SipReceived answer = caller.waitResponse("INVITE", 200, 3000);
        if (!ringing || !answer)
            return false;
        // The ACK completes the INVITE's three-way handshake.
        caller.ack(m_agentPort, answer);
        const std::string sdp = answer.body();
        // The answer must keep only 0 and 8, in the caller's order, and drop 101.
        EXPECT_NE(sdp.find("RTP/AVP 0 8\r\n"), std::string::npos) << "caller's order, only what is carried: " << sdp;
        *ok = std::move(answer);
        return true;
    }

    // Account 4001 with `source`, signed in at `registrar` and called from
    // 3001 with RTP to `rtp`.
    bool answeredCall(SipTestPeer &registrar, const QString &source, PaTest::UdpPeer &rtp, SipReceived *ok)
    {
        // Sign-in, registration and the call run in that order; the first failure ends the chain.
        return signIn(registrar, "4001", source, 100) && acceptRegister(registrar)
            && call(registrar, "4001", "3001", rtp.port(), ok);
    }

    QTemporaryDir m_dir;
    QString m_wav;
    int m_retry = 0;
};

TEST_F(SipCalls, ACallIsAnsweredAtOnceAndCarriesTheZoneStream)
{
    SipTestPeer registrar;
    PaTest::UdpPeer rtp(PaTest::freeRtpPort());
    SipReceived ok;
    ASSERT_TRUE(answeredCall(registrar, m_wav, rtp, &ok));
    std::vector<double> x = receiveUlaw(rtp, 1000, 5000);
    // At least 7000 of the 8000 samples asked for must arrive within 5 s.
    ASSERT_GE(x.size(), size_t(7000));
    // The tone must be 1000 Hz rather than 500 Hz, with more than half the energy, before the
    // finer frequency check below.
    EXPECT_EQ(dominant(x, {500.0, 1000.0}), 1000.0);
    EXPECT_NEAR(Tone::frequency(x, 8000), 1000.0, 5.0);

    registrar.inDialog(m_agentPort, ok, "BYE", 2);
    EXPECT_TRUE(registrar.waitResponse("BYE", 200, 3000));
    // Once the BYE is answered, the account's call count falls back to 0.
    EXPECT_TRUE(PaTest::waitUntil([&] { return account(registrar.port(), "4001").calls == 0; }, 3000));
}

TEST_F(SipCalls, ASecondCallFromTheSameNumberReplacesTheFirst)
{
    SipTestPeer registrar, second;
    PaTest::UdpPeer rtp1(PaTest::freeRtpPort()), rtp2(PaTest::freeRtpPort());
    SipReceived ok1;
    ASSERT_TRUE(answeredCall(registrar, QString(), rtp1, &ok1));
    // A second INVITE from caller 3001 to the same account, sent by another peer.
    second.invite(m_agentPort, "4001", "3001", peerSdp(rtp2.port(), "0"));
    // The first call is ended by a BYE sent to the first caller.
    SipReceived bye = registrar.waitRequest("BYE", 3000);
    ASSERT_TRUE(bye) << "the first call ends";
    registrar.respond(bye, 200);
    EXPECT_TRUE(second.waitResponse("INVITE", 200, 3000));
    // Exactly one call remains: the second.
    EXPECT_TRUE(PaTest::waitUntil([&] { return account(registrar.port(), "4001").calls == 1; }, 3000));
}

TEST_F(SipCalls, AppTalkAndListenReachTheRunningCall)
{
    SipTestPeer registrar;
    PaTest::UdpPeer rtp(PaTest::freeRtpPort());
    SipReceived ok;
    ASSERT_TRUE(answeredCall(registrar, m_wav, rtp, &ok));
    // Before any talk, the zone stream's 1000 Hz dominates.
    EXPECT_EQ(dominant(receiveUlaw(rtp, 300, 5000), {500.0, 1000.0}), 1000.0);

    // The app talks a 500 Hz tone: the call carries it instead of the stream.
    auto app = std::make_shared<FakeAppSession>();
    // Three seconds of 500 Hz, which is 24000 mu-law bytes, sent below as 150 frames of 160 bytes
    // (20 ms each).
    const auto talk = ToneMedia::ulaw(Tone::sine(500.0, 8000, 1, 8000 * 3, 8000.0));
    m_sip->startTalk("127.0.0.1", registrar.port(), "4001", app);
    EXPECT_TRUE(m_sip->isTalking("127.0.0.1", registrar.port(), "4001"));
    // The account keeps the talk session, so later calls on it start with talk too.
    EXPECT_EQ(account(registrar.port(), "4001").talkSession, app);
    for (size_t i = 0; i + 160 <= talk.size(); i += 160)
        app->talk(0, std::vector<uint8_t>(talk.begin() + long(i), talk.begin() + long(i) + 160));
    // Each try listens for 200 ms; waitUntil repeats until 500 Hz dominates or 5 s pass.
    EXPECT_TRUE(PaTest::waitUntil([&] { return dominant(receiveUlaw(rtp, 200, 1000), {500.0, 1000.0}) == 500.0; }, 5000));

    m_sip->stopTalk("127.0.0.1", registrar.port(), "4001", app);
    EXPECT_FALSE(m_sip->isTalking("127.0.0.1", registrar.port(), "4001"));
    EXPECT_EQ(account(registrar.port(), "4001").talkSession, nullptr) << "later calls start without talk";
    // After stopTalk, the stream's 1000 Hz comes back.
    EXPECT_TRUE(PaTest::waitUntil([&] { return dominant(receiveUlaw(rtp, 200, 1000), {500.0, 1000.0}) == 1000.0; }, 5000));

    // Listen: what the switch sends into the call reaches the app.
    auto listener = std::make_shared<FakeAppSession>();
    m_sip->startListen("127.0.0.1", registrar.port(), "4001", listener);
    // The agent's RTP port is taken from its SDP answer, and packets are sent straight there.
    const int agentRtp = sdpAudioPort(ok.body());
    ASSERT_GT(agentRtp, 0);
    // One second of 1000 Hz, 8000 mu-law bytes, which is exactly the 50 packets of 160 bytes
    // below.
    const auto sent = ToneMedia::ulaw(Tone::sine(1000.0, 8000, 1, 8000, 8000.0));
    for (int i = 0; i < 50; ++i) {
        uint8_t packet[300];
        // Sequence number i, timestamp i*160 (20 ms at 8 kHz), a fixed SSRC, payload type 0.
        const int n = RtpPacket::write(0, false, uint16_t(i), uint32_t(i * 160), 0x1234, sent.data() + i * 160, 160,
                                       packet, sizeof(packet));
        rtp.sendTo(agentRtp, packet, n);
        // 2 ms apart, much faster than real time; 30 of the 50 frames reaching the listener is
        // enough.
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    const auto heard = listener->waitSent(30, 5000);
    ASSERT_GE(heard.size(), size_t(30));
    std::vector<double> x;
    for (const KelAudioFrame &f : heard) {
        const auto d = ToneMedia::fromUlaw(f.payload(), f.length);
        x.insert(x.end(), d.begin(), d.end());
    }
    EXPECT_EQ(dominant(x, {500.0, 1000.0}), 1000.0);
    m_sip->stopListen("127.0.0.1", registrar.port(), "4001", listener);
    EXPECT_EQ(listener.use_count(), 1) << "the call let go of the listener";
}

// The manager's RTP time-out reaches the application's calls: with 500 ms,
// a peer that sends nothing is hung up within the next 2 s pass, not after
// the 20 s default; for a call the switch places to a zone account and for
// one placed from the PC alike.
TEST_F(SipCalls, ASilentPeerIsHungUpAfterTheManagersRtpTimeout)
{
    // 500 ms instead of the default; the BYE must come within 6 s, which allows for the checking
    // pass interval.
    m_sip->setRtpTimeoutMs(500);
    SipTestPeer registrar;
    PaTest::UdpPeer rtp(PaTest::freeRtpPort()); // never sends
    QElapsedTimer silent;

    SipReceived ok;
    ASSERT_TRUE(answeredCall(registrar, QString(), rtp, &ok));
    // The silence is timed from the answered call.
    silent.start();
    SipReceived bye = registrar.waitRequest("BYE", 10000);
    ASSERT_TRUE(bye) << "the call to the zone account was not hung up";
    EXPECT_LT(silent.elapsed(), 6000);
    registrar.respond(bye, 200);
    EXPECT_TRUE(PaTest::waitUntil([&] { return account(registrar.port(), "4001").calls == 0; }, 3000));

    m_sip->lock();
    // The zone account's channel places an outgoing call, to show the time-out applies to
    // PC-placed calls too.
    PASipChannel *channel = m_sip->findChannel("127.0.0.1", registrar.port(), "4001");
    ASSERT_TRUE(channel);
    channel->lock();
    EXPECT_TRUE(channel->call("6001", RDCoreDevice(), false));
    channel->unlock();
    m_sip->unlock();
    SipReceived invite = registrar.waitRequest("INVITE", 3000);
    ASSERT_TRUE(invite);
    // Answered 200 with SDP that points RTP at the silent peer.
    registrar.respond(invite, 200, std::string(), peerSdp(rtp.port(), "0"));
    ASSERT_TRUE(registrar.waitRequest("ACK", 3000));
    // The timing restarts once the agent's ACK has come.
    silent.restart();
    bye = registrar.waitRequest("BYE", 10000);
    ASSERT_TRUE(bye) << "the call placed from the PC was not hung up";
    EXPECT_LT(silent.elapsed(), 6000);
    registrar.respond(bye, 200);
}

} // namespace

namespace {

// The program's agent takes the ports its environment names, so runs of the
// program side by side keep apart; anything else leaves the field's ports.
TEST(PASipManagerPorts, EnvironmentNamesTheAgentsPorts)
{
    // The defaults are SIP 10020 and RTP 35000 with 2000 ports. A range "a-b" gives base a and
    // b-a+1 ports, so 24000-24199 gives 200. Each variable is judged on its own: a port of 0,
    // above 65535, negative or with trailing characters is rejected, as is an RTP range starting
    // at 24001, running backwards, passing 65535 or given as a single number.
    const struct {
        const char *sip;
        const char *rtp;
        int wantSip;
        int wantRtpBase;
        int wantRtpPorts;
    } cases[] = {
        {nullptr, nullptr, 10020, 35000, 2000},
        {"21000", "24000-24199", 21000, 24000, 200},
        {"21000", nullptr, 21000, 35000, 2000},
        {nullptr, "24000-24001", 10020, 24000, 2},
        {"", "", 10020, 35000, 2000},
        {"0", "24001-24199", 10020, 35000, 2000},
        {"65536", "24000-23998", 10020, 35000, 2000},
        {"21000x", "24000", 10020, 35000, 2000},
        {"-5", "24000-70000", 10020, 35000, 2000},
    };
    const char *const names[] = {"VELMAR_SIP_AGENT_PORT", "VELMAR_SIP_AGENT_RTP"};
    // The earlier values are saved and put back after the loop, so later tests see the environment
    // unchanged.
    const bool wasSet[] = {qEnvironmentVariableIsSet(names[0]), qEnvironmentVariableIsSet(names[1])};
    const QByteArray saved[] = {qgetenv(names[0]), qgetenv(names[1])};
    for (const auto &c : cases) {
        SCOPED_TRACE(std::string(c.sip ? c.sip : "(unset)") + " / " + (c.rtp ? c.rtp : "(unset)"));
        if (c.sip)
            qputenv("VELMAR_SIP_AGENT_PORT", c.sip);
        else
            qunsetenv("VELMAR_SIP_AGENT_PORT");
        if (c.rtp)
            qputenv("VELMAR_SIP_AGENT_RTP", c.rtp);
        else
            qunsetenv("VELMAR_SIP_AGENT_RTP");
        const PASipManager::Ports ports = PASipManager::portsFromEnvironment();
        EXPECT_EQ(ports.sip, c.wantSip);
        EXPECT_EQ(ports.rtpBase, c.wantRtpBase);
        EXPECT_EQ(ports.rtpPorts, c.wantRtpPorts);
    }
    for (int i = 0; i < 2; ++i) {
        if (wasSet[i])
            qputenv(names[i], saved[i]);
        else
            qunsetenv(names[i]);
    }
}

TEST(PASipManagerLifetime, DestroyWaitsAsleepForItsUsersAndNewUsersSeeNone)
{
    ASSERT_TRUE(PASipManager::createInstance(QStringLiteral("127.0.0.1"), PaTest::freeUdpPort(),
                                             PaTest::freeRtpRange(), QString(), PaTest::kRtpRangePorts));
    std::mutex lock;
    std::condition_variable changed;
    bool holding = false, release = false;
    std::thread user([&] {
        // The Use holds the manager for this thread, and destroyInstance has to wait until it is
        // released.
        PASipManager::Use sip;
        EXPECT_TRUE(sip);
        std::unique_lock<std::mutex> guard(lock);
        holding = true;
        changed.notify_all();
        // Holds the Use until the test releases it, at most 10 s.
        changed.wait_for(guard, std::chrono::seconds(10), [&] { return release; });
    });
    {
        std::unique_lock<std::mutex> guard(lock);
        // The destroyer starts only once the user surely holds the manager.
        ASSERT_TRUE(changed.wait_for(guard, std::chrono::seconds(10), [&] { return holding; }));
    }

    std::atomic<int> destroyerTid{0};
    std::atomic<bool> destroyed{false};
    std::thread destroyer([&] {
        destroyerTid = PaTest::currentThreadId();
        PASipManager::destroyInstance();
        destroyed = true;
    });
    // instance() becomes null as soon as destruction starts, even though the held Use still keeps
    // the manager alive.
    ASSERT_TRUE(PaTest::waitUntil([&] { return PASipManager::instance() == nullptr; }));
    // A Use made now is empty.
    EXPECT_FALSE(PASipManager::Use());
    // The manager stays while its user holds it, and the destroyer sleeps
    // meanwhile: looking every millisecond would switch hundreds of times.
    const long long switches = PaTest::switchesOver({destroyerTid.load()}, 300);
    EXPECT_GE(switches, 0);
    EXPECT_LE(switches, 5);
    // The destroyer is still blocked after 300 ms.
    EXPECT_FALSE(destroyed.load());

    // Times how quickly destroyInstance finishes once released. Under 250 ms means it is woken,
    // not left waiting for a long poll interval.
    QElapsedTimer timer;
    timer.start();
    {
        // release is set under the mutex so the waiting user cannot miss the notification.
        std::lock_guard<std::mutex> guard(lock);
        release = true;
    }
    changed.notify_all();
    user.join();
    EXPECT_TRUE(PaTest::waitUntil([&] { return destroyed.load(); }, 5000));
    EXPECT_LT(timer.elapsed(), 250);
    destroyer.join();
}

} // namespace
