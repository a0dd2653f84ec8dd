/*
 * Runs the switch's media on a thread of its own, while owner-thread calls only prepare work and
 * queue it. Each owner call does its slow part (binding ports, starting a leg, opening a file or
 * page socket) under m_ownerLock, then hand() queues a numbered Change under m_lock. The media
 * thread's applyChanges drains that queue at the start of each tick and at pauses inside it.
 * publish then copies the play status out, together with the count of changes it reflects. The
 * owner answers queries by comparing its own change numbers with that count, and closeLeg blocks
 * until m_appliedCount reaches its change's number.
 */
#include "SwitchMedia.h"

#include "ConferenceMixer.h"
#include "FileSource.h"
#include "MediaLeg.h"
#include "PageSender.h"

#include <algorithm>
#include <chrono>
#include <strings.h>

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::milliseconds kFrameTime(20);
// Behind by more than this, the clock starts afresh instead of catching up.
constexpr std::chrono::milliseconds kMaxLag(200);
// Legs pumped between two looks for changes from the owner thread.
constexpr size_t kLegsPerTurn = 32;

// supportedCodecs matches against this table, and returns all of it, in this order, when no
// preference matches.
const MediaCodec kCodecs[] = {
    {"opus", 102, 48000, 2, ""},
    {"G722", 9, 8000, 1, ""},
    {"PCMU", 0, 8000, 1, ""},
    {"PCMA", 8, 8000, 1, ""},
};

} // namespace

// The first port is rounded up to even and kept at 2 or above, and the last is capped at 65535: a
// first port of 10001 becomes 10002, and 0 becomes 2. The thread starts in the body, after every
// member it reads is initialised.
SwitchMedia::SwitchMedia(const std::string &rtpIp, int rtpPortFirst, int rtpPortLast)
    : m_ip(rtpIp), m_first(std::max(2, rtpPortFirst + (rtpPortFirst & 1))), m_last(std::min(65535, rtpPortLast)),
      m_next(m_first)
{
    m_thread = std::thread(&SwitchMedia::run, this);
}

SwitchMedia::~SwitchMedia()
{
    {
        // m_stop is set under m_lock, so the media thread cannot miss it between checking its wait
        // predicate and sleeping.
        std::lock_guard<std::mutex> guard(m_lock);
        m_stop = true;
    }
    m_wake.notify_all();
    m_thread.join();
    // Queued changes may still own legs, files and page senders, so they go first. Conferences are
    // cleared before legs because addLeg gave the mixers raw pointers to the legs.
    m_changes.clear();
    m_conferences.clear();
    m_legs.clear();
    m_closedConferences.clear();
    m_closedLegs.clear();
}

std::vector<MediaCodec> SwitchMedia::supportedCodecs(const std::vector<std::string> &prefs)
{
    std::vector<MediaCodec> out;
    for (const std::string &pref : prefs) {
        // Options after '@' are dropped before the case-insensitive match, and a codec already
        // taken is not added twice: prefs {"pcmu", "OPUS@48000h", "PCMU"} give PCMU, then opus.
        const std::string name = pref.substr(0, pref.find('@'));
        for (const MediaCodec &c : kCodecs) {
            const bool listed = std::any_of(out.begin(), out.end(),
                                            [&](const MediaCodec &o) { return o.name == c.name; });
            if (!listed && strcasecmp(name.c_str(), c.name.c_str()) == 0) {
                out.push_back(c);
            }
        }
    }
    if (out.empty()) {
        out.assign(std::begin(kCodecs), std::end(kCodecs));
    }
    return out;
}

SwitchMedia::Change::Change(Kind k, const std::string &name) : kind(k), conference(name) {}
SwitchMedia::Change::Change(Change &&) noexcept = default;
SwitchMedia::Change &SwitchMedia::Change::operator=(Change &&) noexcept = default;
SwitchMedia::Change::~Change() = default;

uint64_t SwitchMedia::hand(Change change)
{
    uint64_t seq;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_changes.push_back(std::move(change));
        // Numbers start at 1 and rise by one per change. Callers keep the returned number and
        // later compare it with m_appliedCount or m_publishedCount.
        seq = ++m_handed;
        // The flag is set under the same lock as the push, so the lock-free check in applyChanges
        // cannot see it cleared while a change waits.
        m_changesWaiting.store(true, std::memory_order_release);
    }
    // The media thread sleeps while there is no conference, and between
    // ticks.
    m_wake.notify_all();
    return seq;
}

SwitchMedia::OwnerConference *SwitchMedia::ownerConference(const std::string &name)
{
    // Past 256 entries, every entry whose made and played numbers the published state already
    // covers is dropped, since m_published now answers for it.
    if (m_ownerConferences.size() > 256) {
        // Forget what the media thread has published since.
        std::lock_guard<std::mutex> guard(m_lock);
        for (auto it = m_ownerConferences.begin(); it != m_ownerConferences.end();) {
            if (it->second.made <= m_publishedCount && it->second.played <= m_publishedCount) {
                it = m_ownerConferences.erase(it);
            } else {
                ++it;
            }
        }
    }
    return &m_ownerConferences[name];
}

bool SwitchMedia::isPlaying(const std::string &name, std::string *text) const
{
    auto it = m_ownerConferences.find(name);
    std::lock_guard<std::mutex> guard(m_lock);
    // An owner entry whose last play or stopPlay is newer than the published state answers alone.
    // A fresh play reports 0 ms played out of the probed length.
    if (it != m_ownerConferences.end() && it->second.played > m_publishedCount) {
        // Started or stopped since the media thread last published.
        if (!it->second.playing) {
            *text = "not playing";
            return false;
        }
        *text = it->second.path + " 0/" + std::to_string(it->second.lengthMs);
        return true;
    }
    // Otherwise the last published status answers, and a conference missing from it is not
    // playing.
    auto pub = m_published.find(name);
    if (pub == m_published.end() || !pub->second.playing) {
        *text = "not playing";
        return false;
    }
    *text = pub->second.status;
    return true;
}

int SwitchMedia::openLeg(const std::string &uuid)
{
    const std::lock_guard<std::mutex> guard(m_ownerLock);
    if (uuid.empty() || m_ownerLegs.count(uuid)) {
        return -1;
    }
    // span counts the even ports whose odd partner also fits, so each is tried at most once: with
    // ports 10000..10005 it is 3, trying 10000, 10002 and 10004.
    const int span = (m_last - m_first + 1) / 2; // even ports with room for RTCP above
    for (int i = 0; i < span; ++i) {
        int port = m_next;
        m_next += 2;
        // The cursor wraps before it would leave no room for the RTCP port. Because the search
        // resumes where the last one stopped, a just-freed port is reached again only after a full
        // round.
        if (m_next + 1 > m_last) {
            m_next = m_first;
        }
        // Ports held by a leg here are skipped; a port the socket fails to bind also moves the
        // search on.
        if (port + 1 > m_last || m_ports.count(port)) {
            continue;
        }
        auto leg = std::make_unique<MediaLeg>(uuid);
        if (leg->open(m_ip, port)) {
            OwnerLeg &entry = m_ownerLegs[uuid];
            entry.leg = std::move(leg);
            entry.port = port;
            m_ports.insert(port);
            return port;
        }
    }
    return -1;
}

ConferenceMixer *SwitchMedia::conference(const std::string &name, bool create)
{
    // A mixer is created only when asked. Stop, volume and close pass false, so they never make a
    // conference.
    auto it = m_conferences.find(name);
    if (it != m_conferences.end()) {
        return it->second.get();
    }
    if (!create) {
        return nullptr;
    }
    auto *mixer = new ConferenceMixer(name);
    m_conferences.emplace(name, std::unique_ptr<ConferenceMixer>(mixer));
    return mixer;
}

void SwitchMedia::dropIdle(const std::string &name)
{
    auto it = m_conferences.find(name);
    // During a tick, that tick's mixer list may still point at the mixer, so it is parked in
    // m_closedConferences and freed by the next tick. Outside a tick it is freed at once.
    if (it != m_conferences.end() && it->second->isIdle()) {
        if (m_ticking) {
            m_closedConferences.push_back(std::move(it->second));
        }
        m_conferences.erase(it);
    }
}

bool SwitchMedia::startLeg(const std::string &uuid, const std::string &conferenceName, const MediaCodec &codec,
                           const std::string &remoteIp, int remotePort)
{
    const std::lock_guard<std::mutex> guard(m_ownerLock);
    auto it = m_ownerLegs.find(uuid);
    if (it == m_ownerLegs.end() || !it->second.leg || conferenceName.empty()) {
        return false;
    }
    // Not yet the media thread's: set up here, codecs and all.
    if (!it->second.leg->start(conferenceName, codec, remoteIp, remotePort)) {
        return false;
    }
    // The owner keeps the raw pointer so that later mute and close changes can name the leg. The
    // media thread looks it up in m_legs before use.
    it->second.started = it->second.leg.get();
    Change change{Change::AddLeg, conferenceName};
    change.leg = std::move(it->second.leg);
    const uint64_t seq = hand(std::move(change));
    // Recording the number lets setFileVolume accept the conference before the media thread has
    // published it.
    ownerConference(conferenceName)->made = seq;
    return true;
}

bool SwitchMedia::setLegMuted(const std::string &uuid, bool muted)
{
    const std::lock_guard<std::mutex> guard(m_ownerLock);
    auto it = m_ownerLegs.find(uuid);
    if (it == m_ownerLegs.end()) {
        return false;
    }
    // A leg not yet started still belongs to this thread and is muted directly. Once started, the
    // mute travels as a change.
    if (it->second.leg) {
        it->second.leg->setMuted(muted);
        return true;
    }
    Change change{Change::MuteLeg, std::string()};
    change.target = it->second.started;
    change.muted = muted;
    hand(std::move(change));
    return true;
}

void SwitchMedia::closeLeg(const std::string &uuid)
{
    const std::lock_guard<std::mutex> guard(m_ownerLock);
    auto it = m_ownerLegs.find(uuid);
    if (it == m_ownerLegs.end()) {
        return;
    }
    if (it->second.leg) {
        it->second.leg->close();
    } else {
        // The media thread closes it at its next pause; the port is free
        // when this returns.
        Change change{Change::CloseLeg, std::string()};
        change.target = it->second.started;
        const uint64_t seq = hand(std::move(change));
        std::unique_lock<std::mutex> lock(m_lock);
        // m_stop also ends the wait, and run notifies m_applied as it exits, so a close during
        // shutdown returns.
        m_applied.wait(lock, [&] { return m_stop || m_appliedCount >= seq; });
    }
    // The port and uuid are released only after the leg's socket is closed, so openLeg cannot hand
    // out a port that is still bound.
    m_ports.erase(it->second.port);
    m_ownerLegs.erase(it);
}

int SwitchMedia::legPort(const std::string &uuid) const
{
    const std::lock_guard<std::mutex> guard(m_ownerLock);
    auto it = m_ownerLegs.find(uuid);
    return it == m_ownerLegs.end() ? -1 : it->second.port;
}

bool SwitchMedia::play(const std::string &conferenceName, const std::string &path, std::string *error)
{
    // Opening probes the file: done here, so the mix never waits on a slow
    // disk.
    auto file = std::make_unique<FileSource>();
    std::string reason;
    if (!file->open(path, &reason)) {
        if (error) {
            *error = reason;
        }
        return false;
    }
    const std::lock_guard<std::mutex> guard(m_ownerLock);
    // played and playing are recorded now, so playStatus reports the new file before the media
    // thread publishes.
    const int64_t lengthMs = file->durationMs();
    Change change{Change::Play, conferenceName};
    change.file = std::move(file);
    const uint64_t seq = hand(std::move(change));
    OwnerConference *c = ownerConference(conferenceName);
    c->made = seq;
    c->played = seq;
    c->playing = true;
    c->path = path;
    c->lengthMs = lengthMs;
    return true;
}

bool SwitchMedia::stopPlay(const std::string &conferenceName)
{
    const std::lock_guard<std::mutex> guard(m_ownerLock);
    std::string text;
    // Whether something played is judged before the stop is queued, from the pending owner entry
    // or else the published state.
    const bool was = isPlaying(conferenceName, &text);
    const uint64_t seq = hand(Change{Change::StopPlay, conferenceName});
    OwnerConference *c = ownerConference(conferenceName);
    c->played = seq;
    c->playing = false;
    return was;
}

bool SwitchMedia::playStatus(const std::string &conferenceName, std::string *text) const
{
    const std::lock_guard<std::mutex> guard(m_ownerLock);
    return isPlaying(conferenceName, text);
}

bool SwitchMedia::setFileVolume(const std::string &conferenceName, int level)
{
    if (level < -13 || level > 13) {
        return false;
    }
    const std::lock_guard<std::mutex> guard(m_ownerLock);
    bool known = false;
    {
        auto it = m_ownerConferences.find(conferenceName);
        std::lock_guard<std::mutex> lock(m_lock);
        // The conference counts as known if it is published, or if a change that makes it
        // (startLeg, play, startPage) is newer than the published state. apply ignores FileVolume
        // for a missing mixer.
        known = m_published.count(conferenceName) > 0
                || (it != m_ownerConferences.end() && it->second.made > m_publishedCount);
    }
    if (!known) {
        return false;
    }
    Change change{Change::FileVolume, conferenceName};
    change.level = level;
    hand(std::move(change));
    return true;
}

bool SwitchMedia::startPage(const std::string &conferenceName, const std::string &host, int port)
{
    auto page = std::make_unique<PageSender>();
    if (!page->open(host, port)) {
        return false;
    }
    const std::lock_guard<std::mutex> guard(m_ownerLock);
    Change change{Change::StartPage, conferenceName};
    change.page = std::move(page);
    const uint64_t seq = hand(std::move(change));
    ownerConference(conferenceName)->made = seq;
    return true;
}

void SwitchMedia::stopPage(const std::string &conferenceName)
{
    const std::lock_guard<std::mutex> guard(m_ownerLock);
    // This is queued even for an unknown conference; apply ignores it when no mixer exists.
    hand(Change{Change::StopPage, conferenceName});
}

void SwitchMedia::apply(Change &change)
{
    switch (change.kind) {
    case Change::AddLeg: {
        MediaLeg *leg = change.leg.get();
        // m_legs owns the leg, keyed by the same pointer the owner keeps in OwnerLeg::started.
        m_legs.emplace(leg, std::move(change.leg));
        conference(change.conference, true)->addLeg(leg);
        break;
    }
    case Change::MuteLeg:
        // The pointer is used only while the leg is still in m_legs, so a mute queued after a
        // close does nothing.
        if (m_legs.count(change.target)) {
            change.target->setMuted(change.muted);
        }
        break;
    case Change::CloseLeg: {
        auto it = m_legs.find(change.target);
        if (it == m_legs.end()) {
            break;
        }
        const std::string name = it->second->conference();
        // Leaving the mixer first means no later mix includes the leg, and the conference goes if
        // that leaves it idle.
        if (ConferenceMixer *mixer = conference(name, false)) {
            mixer->removeLeg(it->second.get());
            dropIdle(name);
        }
        // Within a tick the tick still refers to the leg: its port is given
        // back now, the leg itself is freed by the next tick.
        it->second->close();
        if (m_ticking) {
            m_closedLegs.push_back(std::move(it->second));
        }
        m_legs.erase(it);
        break;
    }
    case Change::Play:
        // Play and StartPage create the conference when needed, so a file or page can run with no
        // legs.
        conference(change.conference, true)->play(std::move(change.file));
        break;
    case Change::StopPlay:
        if (ConferenceMixer *mixer = conference(change.conference, false)) {
            mixer->stopPlay();
            dropIdle(change.conference);
        }
        break;
    case Change::FileVolume:
        if (ConferenceMixer *mixer = conference(change.conference, false)) {
            mixer->setFileLevel(change.level);
        }
        break;
    case Change::StartPage:
        conference(change.conference, true)->startPage(std::move(change.page));
        break;
    case Change::StopPage:
        if (ConferenceMixer *mixer = conference(change.conference, false)) {
            mixer->stopPage();
            dropIdle(change.conference);
        }
        break;
    }
}

void SwitchMedia::applyChanges()
{
    // The atomic flag lets each pause skip the lock when nothing is queued.
    if (!m_changesWaiting.load(std::memory_order_acquire)) {
        return;
    }
    std::vector<Change> changes;
    uint64_t upTo;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        changes.swap(m_changes);
        // Every change numbered up to m_handed is in the swapped vector, because numbering and
        // pushing happen together under m_lock.
        upTo = m_handed;
        m_changesWaiting.store(false, std::memory_order_relaxed);
    }
    for (Change &change : changes) {
        apply(change);
    }
    // What the changes replaced or closed goes before the owner thread
    // hears they are applied.
    changes.clear();
    // publish reads this media-thread copy without taking the lock.
    m_mediaApplied = upTo;
    {
        std::lock_guard<std::mutex> guard(m_lock);
        m_appliedCount = upTo;
    }
    m_applied.notify_all();
}

void SwitchMedia::publish()
{
    // The snapshot is built without m_lock, which is held only for the swap.
    std::map<std::string, Published> state;
    for (const auto &c : m_conferences) {
        Published &p = state[c.first];
        p.playing = c.second->playStatus(&p.status);
    }
    std::lock_guard<std::mutex> guard(m_lock);
    m_published.swap(state);
    // Tags the snapshot with the number of changes it includes, so the owner can tell which of its
    // own entries are newer.
    m_publishedCount = m_mediaApplied;
}

void SwitchMedia::tick()
{
    // What was closed before this tick began is referred to by nothing now.
    m_closedLegs.clear();
    m_closedConferences.clear();
    // While m_ticking is set, CloseLeg and dropIdle park objects instead of freeing them, because
    // the lists below may still point at them.
    m_ticking = true;
    applyChanges();
    // The tick applies the owner thread's changes between legs and between
    // conferences, so it works on lists taken now: a leg or conference
    // closed meanwhile stays alive (closed) until the next tick.
    std::vector<MediaLeg *> legs;
    legs.reserve(m_legs.size());
    for (auto &leg : m_legs) {
        if (leg.second->isStarted()) {
            legs.push_back(leg.second.get());
        }
    }
    std::vector<ConferenceMixer *> mixers;
    mixers.reserve(m_conferences.size());
    for (auto &c : m_conferences) {
        mixers.push_back(c.second.get());
    }
    for (size_t i = 0; i < legs.size(); ++i) {
        legs[i]->pump();
        // Changes are applied after every 32 legs (after the 32nd, the 64th, and so on), which
        // bounds how long closeLeg waits.
        if ((i + 1) % kLegsPerTurn == 0) {
            applyChanges();
        }
    }
    for (ConferenceMixer *mixer : mixers) {
        // Changes are also applied before each mixer ticks; a mixer closed here stays alive until
        // the next tick.
        applyChanges();
        mixer->tick();
    }
    for (auto it = m_conferences.begin(); it != m_conferences.end();) {
        // A conference whose file just ended and that has nobody is done.
        if (it->second->isIdle()) {
            // These are freed outright because no pause follows within this tick.
            it = m_conferences.erase(it);
        } else {
            ++it;
        }
    }
    m_ticking = false;
    // Publishing after the tick reports the state with every change applied during it.
    publish();
}

void SwitchMedia::run()
{
    // m_lock is held except while applying, ticking or publishing, so the checks of m_changes and
    // the waits below cannot miss a hand().
    std::unique_lock<std::mutex> lock(m_lock);
    Clock::time_point next = Clock::now();
    while (!m_stop) {
        // Pending changes are applied and published even with no conference, so closeLeg and
        // status queries get answers while nothing is mixed.
        if (!m_changes.empty()) {
            lock.unlock();
            applyChanges();
            publish();
            lock.lock();
            continue;
        }
        if (m_conferences.empty()) {
            // After sleeping with no conference, the clock restarts from now instead of ticking
            // for the time slept.
            m_wake.wait(lock, [this] { return m_stop || !m_changes.empty(); });
            next = Clock::now();
            continue;
        }
        // This returns true when a change or stop arrives before the tick is due, which loops back
        // to handle it; false means the tick time has come.
        if (m_wake.wait_until(lock, next, [this] { return m_stop || !m_changes.empty(); })) {
            continue;
        }
        lock.unlock();
        tick();
        lock.lock();
        // Each tick is scheduled from the previous due time, not from now, so the 20 ms cadence
        // does not drift by how long a tick takes.
        next += kFrameTime;
        const Clock::time_point now = Clock::now();
        // When more than kMaxLag behind (a tick due 300 ms ago, say), the schedule restarts 20 ms
        // from now instead of running the missed ticks back to back.
        if (now - next > kMaxLag) {
            next = now + kFrameTime;
        }
    }
    // Releases any closeLeg still waiting after the loop has stopped.
    m_applied.notify_all();
}
