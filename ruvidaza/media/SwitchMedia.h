#pragma once

#include "MediaCodec.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <condition_variable>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

class ConferenceMixer;
class FileSource;
class MediaLeg;
class PageSender;

// The switch's media: RTP ports for the call legs, the conference mixes,
// file playback and paging. Every call comes from the switch's owner
// thread; the mixing and all RTP run on one media thread of its own that
// wakes every 20 ms on the steady clock while a conference exists, and
// sleeps without waking otherwise.
//
// The owner thread never waits for the mix: its calls do their own work
// (ports, sockets, files) under a small lock of their own and hand changes
// of legs and conferences to the media thread through a queue, which the
// media thread applies before each tick and at pauses within it (between a
// few dozen legs, between conferences). What the owner thread asks is
// answered from its own bookkeeping and from what the media thread
// publishes after each tick. Only closing a started leg waits, for the next
// such pause, so that its port is free when closeLeg returns.
//
// Every started leg sends a frame every 20 ms (silence when the mix is
// empty), so peers never see the stream stop.
class SwitchMedia
{
public:
    // RTP ports are taken from the even ports of [rtpPortFirst, rtpPortLast]
    // (each with the port above for RTCP), bound on `rtpIp` (empty: every
    // address).
    SwitchMedia(const std::string &rtpIp, int rtpPortFirst, int rtpPortLast);
    ~SwitchMedia();
    SwitchMedia(const SwitchMedia &) = delete;
    SwitchMedia &operator=(const SwitchMedia &) = delete;

    // The codecs the switch offers, in the order of `prefs` (names as in
    // the codec preference list, "OPUS@48000h" style options ignored);
    // every codec it has, in its own order, when `prefs` names none of them.
    static std::vector<MediaCodec> supportedCodecs(const std::vector<std::string> &prefs);

    // Reserves an even RTP port for the leg; -1 when none is free or the
    // uuid already has one.
    int openLeg(const std::string &uuid);
    // Starts RTP to the peer in `codec` and joins the leg to the conference
    // (speaking, unless muted before). False for an unknown uuid, a leg
    // already started, a codec the switch cannot code, or a bad address.
    bool startLeg(const std::string &uuid, const std::string &conference, const MediaCodec &codec,
                  const std::string &remoteIp, int remotePort);
    // A muted leg is not heard in the mix; it still hears it.
    bool setLegMuted(const std::string &uuid, bool muted);
    // Stops RTP, frees the port and leaves the mix. Unknown uuids are ignored.
    void closeLeg(const std::string &uuid);
    // The RTP port of an opened leg, or -1.
    int legPort(const std::string &uuid) const;

    // Plays a media file into the conference, replacing what played; the
    // file is playing when this returns true.
    bool play(const std::string &conference, const std::string &path, std::string *error);
    // False when nothing played.
    bool stopPlay(const std::string &conference);
    // "<path> <played ms>/<length ms>" and true while a file plays, else
    // "not playing" and false.
    bool playStatus(const std::string &conference, std::string *text) const;
    // File level -13 (silence) .. 13, three decibels a step; false for a
    // level outside that or a conference the media does not know.
    bool setFileVolume(const std::string &conference, int level);
    // Sends the conference's mix as G.711 mu-law RTP to host:port.
    bool startPage(const std::string &conference, const std::string &host, int port);
    void stopPage(const std::string &conference);

private:
    // A change handed from the owner thread to the media thread.
    struct Change
    {
        enum Kind { AddLeg, MuteLeg, CloseLeg, Play, StopPlay, FileVolume, StartPage, StopPage };
        Change(Kind k, const std::string &name);
        Change(Change &&) noexcept;
        Change &operator=(Change &&) noexcept;
        ~Change();
        Kind kind;
        std::string conference;
        std::unique_ptr<MediaLeg> leg; // AddLeg
        MediaLeg *target = nullptr;    // MuteLeg, CloseLeg
        bool muted = false;
        int level = 0;
        std::unique_ptr<FileSource> file;
        std::unique_ptr<PageSender> page;
    };
    // The owner thread's view of a leg: its own until started, the media
    // thread's after.
    struct OwnerLeg
    {
        std::unique_ptr<MediaLeg> leg; // until started
        MediaLeg *started = nullptr;   // once handed to the media thread
        int port = -1;
    };
    // The owner thread's view of a conference, for the changes the media
    // thread has not yet published.
    struct OwnerConference
    {
        uint64_t made = 0;   // the last change that makes it exist
        uint64_t played = 0; // the last play or stopPlay
        bool playing = false;
        std::string path;
        int64_t lengthMs = -1;
    };
    // What the media thread publishes of a conference.
    struct Published
    {
        bool playing = false;
        std::string status;
    };

    // Owner thread, under m_ownerLock.
    uint64_t hand(Change change);
    OwnerConference *ownerConference(const std::string &name);
    bool isPlaying(const std::string &name, std::string *text) const;

    // Media thread.
    void run();
    void tick();
    void applyChanges();
    void apply(Change &change);
    void publish();
    ConferenceMixer *conference(const std::string &name, bool create);
    void dropIdle(const std::string &name);

    std::string m_ip;
    int m_first;
    int m_last;

    // The owner thread's bookkeeping.
    mutable std::mutex m_ownerLock;
    int m_next;
    std::map<std::string, OwnerLeg> m_ownerLegs;
    std::set<int> m_ports;
    std::map<std::string, OwnerConference> m_ownerConferences;

    // The queue of changes and what the media thread publishes; held only
    // for moments by either thread.
    mutable std::mutex m_lock;
    std::condition_variable m_wake;
    std::condition_variable m_applied;
    bool m_stop = false;
    std::vector<Change> m_changes;
    std::atomic<bool> m_changesWaiting{false};
    uint64_t m_handed = 0;        // changes handed so far
    uint64_t m_appliedCount = 0;  // changes the media thread has applied
    uint64_t m_publishedCount = 0; // changes applied before the published state
    std::map<std::string, Published> m_published;

    // The media thread's own.
    uint64_t m_mediaApplied = 0;
    std::map<MediaLeg *, std::unique_ptr<MediaLeg>> m_legs;
    std::map<std::string, std::unique_ptr<ConferenceMixer>> m_conferences;
    bool m_ticking = false; // a tick is under way (maybe applying changes at a pause)
    // Closed during a tick's pause, which may still refer to them; freed by
    // the next tick.
    std::vector<std::unique_ptr<MediaLeg>> m_closedLegs;
    std::vector<std::unique_ptr<ConferenceMixer>> m_closedConferences;
    std::thread m_thread;
};
