#pragma once

#include <QString>

#include <chrono>
#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>
#include <thread>
#include <vector>

// Changes to the zones' SIP accounts (sign in, sign out, volume, talk and
// listen sessions), carried out one at a time, in the order they were
// posted, on the queue's own thread. A group start or stop posts its
// account changes while it holds the conference lock, so they reach the SIP
// agent in the order of the record changes, and returns without waiting for
// the agent: a busy SIP stack never holds up a start, a stop or another
// group's request.
//
// A zone started and stopped again faster than the agent keeps up leaves
// no work behind: a sign-out drops the sign-in of the same accounts still
// waiting behind it, with the talk and listen changes of those accounts
// posted after it (the run they were for has ended before its accounts
// signed in: they have nothing to act on), and a sign-out already waiting
// makes a second one needless. Every other change is carried out as
// posted. Dropped changes are released on the queue's thread, never in
// post(): what they captured (an app's session, say) may end there, and
// post() runs under its caller's locks.
//
// Sign-ins and sign-outs settle for a moment (kSettle) before they are
// carried out, so that a zone started and stopped in quick turns (a flood of
// HTTP requests, a schedule crossing an operator) ends in one sign-in or
// sign-out instead of a register for every turn. Other changes (talk,
// listen, volume) go at once, unless an account change ahead of them still
// settles: the order is kept.
//
// Nothing posted is lost: the destructor carries out every queued change
// before it returns (a stopped group's accounts still sign out).
class FSSipAccountQueue
{
public:
    using Change = std::function<void()>;
    enum class Kind { SignIn, SignOut, Other };

    static constexpr std::chrono::milliseconds kSettle{50};

    explicit FSSipAccountQueue(std::chrono::milliseconds settle = kSettle) : m_settle(settle) {}
    ~FSSipAccountQueue();

    FSSipAccountQueue(const FSSipAccountQueue &) = delete;
    FSSipAccountQueue &operator=(const FSSipAccountQueue &) = delete;

    // `accounts` names the accounts `change` acts on (empty: none known).
    void post(Change change, const QString &accounts = QString(), Kind kind = Kind::Other);
    // Waits until every change posted so far has been carried out; false
    // when `timeoutMs` ran out first.
    bool waitIdle(int timeoutMs);

private:
    void run();

    std::mutex m_lock;
    std::condition_variable m_changed;
    struct Queued
    {
        Change change;
        QString accounts;
        Kind kind;
        std::chrono::steady_clock::time_point posted;
    };
    // The last queued change for `accounts`, or end(); lock held.
    std::deque<Queued>::iterator lastFor(const QString &accounts);
    // Lock held, for a sign-out of `accounts`: takes out a sign-in still
    // waiting (with no sign-out after it) and the changes of the same
    // accounts behind it, for release; true when there was one.
    bool dropRunThatNeverSignedIn(const QString &accounts);

    std::deque<Queued> m_changes;
    std::vector<Change> m_released; // dropped, to be released on the thread
    const std::chrono::milliseconds m_settle;
    bool m_running = false; // a change is being carried out
    bool m_quit = false;
    std::thread m_thread;
};
