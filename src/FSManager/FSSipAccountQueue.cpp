#include "FSSipAccountQueue.h"

#include <chrono>
#include <utility>
#include <vector>

FSSipAccountQueue::~FSSipAccountQueue()
{
    {
        std::lock_guard<std::mutex> lock(m_lock);
        m_quit = true;
    }
    m_changed.notify_all();
    if (m_thread.joinable())
        m_thread.join();
}

std::deque<FSSipAccountQueue::Queued>::iterator FSSipAccountQueue::lastFor(const QString &accounts)
{
    for (auto it = m_changes.end(); it != m_changes.begin();) {
        --it;
        if (it->accounts == accounts)
            return it;
    }
    return m_changes.end();
}

bool FSSipAccountQueue::dropRunThatNeverSignedIn(const QString &accounts)
{
    // The newest waiting sign-in of these accounts with no sign-out after it.
    auto signIn = m_changes.end();
    for (auto it = m_changes.end(); it != m_changes.begin();) {
        --it;
        if (it->accounts != accounts || it->kind == Kind::Other)
            continue;
        if (it->kind == Kind::SignIn)
            signIn = it;
        break;
    }
    if (signIn == m_changes.end())
        return false;
    // It and what followed it for the same accounts (talk, listen) were for
    // a run that ends before its accounts ever signed in: none of it has
    // anything to act on. Taken out of the queue, so a flood of such turns
    // leaves no work behind however fast it comes; released on the queue's
    // thread.
    for (auto it = signIn; it != m_changes.end();) {
        if (it->accounts == accounts) {
            m_released.push_back(std::move(it->change));
            it = m_changes.erase(it);
        } else {
            ++it;
        }
    }
    return true;
}

void FSSipAccountQueue::post(Change change, const QString &accounts, Kind kind)
{
    const auto now = std::chrono::steady_clock::now();
    {
        std::lock_guard<std::mutex> lock(m_lock);
        if (kind == Kind::SignOut && !accounts.isEmpty()) {
            const bool dropped = dropRunThatNeverSignedIn(accounts);
            const auto last = lastFor(accounts);
            if (last != m_changes.end() && last->kind == Kind::SignOut) {
                // A sign-out already waits: this one is needless.
                if (dropped)
                    m_changed.notify_all();
                return;
            }
        }
        // Changes already waiting, or one being carried out, mean the thread
        // is awake and comes to this one without a wake-up.
        const bool awake = !m_changes.empty() || m_running;
        m_changes.push_back({std::move(change), accounts, kind, now});
        if (awake && m_released.empty())
            return;
        if (!m_thread.joinable())
            m_thread = std::thread([this] { run(); });
    }
    m_changed.notify_all();
}

bool FSSipAccountQueue::waitIdle(int timeoutMs)
{
    std::unique_lock<std::mutex> lock(m_lock);
    return m_changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                              [this] { return m_changes.empty() && m_released.empty() && !m_running; });
}

void FSSipAccountQueue::run()
{
    std::unique_lock<std::mutex> lock(m_lock);
    for (;;) {
        m_changed.wait(lock, [this] { return m_quit || !m_changes.empty() || !m_released.empty(); });
        if (!m_released.empty()) {
            std::vector<Change> released;
            released.swap(m_released);
            lock.unlock();
            released.clear(); // what they captured ends here, with no lock held
            lock.lock();
            m_changed.notify_all();
            continue;
        }
        if (m_changes.empty())
            return;
        const Queued &front = m_changes.front();
        if (!m_quit && front.kind != Kind::Other) {
            // Still settling: a later post may yet drop it. Posts wake
            // nobody while changes wait, so this wait ends on time or at
            // shut-down; then the front is looked at again.
            const auto due = front.posted + m_settle;
            if (std::chrono::steady_clock::now() < due) {
                m_changed.wait_until(lock, due, [this] { return m_quit || !m_released.empty(); });
                continue;
            }
        }
        Change change = std::move(m_changes.front().change);
        m_changes.pop_front();
        m_running = true;
        lock.unlock();
        change();
        change = nullptr; // what it captured goes before the queue counts as idle
        lock.lock();
        m_running = false;
        m_changed.notify_all();
    }
}
