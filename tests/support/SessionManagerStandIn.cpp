/*
 * Acts as an X session manager over libSM and libICE, listening only on local sockets, for tests
 * of how the program answers session requests. The constructor initializes libSM, opens the
 * listeners and starts one thread that polls a wake pipe, the listeners and every open connection.
 * Only that thread calls into libICE during the object's life. saveYourself() and die() queue a
 * command under the lock and write a byte to the pipe, and the thread sends the command to each
 * registered client. clients(), savesDone() and interactions() read atomics, so any thread may
 * ask. The destructor queues Stop, joins the thread, then frees what is left.
 */
#include "SessionManagerStandIn.h"

#include <QStringList>

#include <X11/ICE/ICElib.h>
#include <X11/SM/SMlib.h>

#include <atomic>
#include <cstdlib>
#include <mutex>
#include <thread>
#include <vector>

#include <fcntl.h>
#include <poll.h>
#include <unistd.h>

// Part of libICE's transport layer, not of its headers: keeps a listener off
// TCP, as desktop session managers do, so the stand-in listens on a local
// socket alone.
extern "C" int _IceTransNoListen(const char *protocol);

namespace PaTest {

namespace {

// Stop only ends the thread's loop; the other commands go to each registered client.
enum class Command { SaveYourself, SaveYourselfShutdown, Die, Stop };

} // namespace

// Lives behind a unique_ptr, so its address stays fixed for the thread and for the libSM callbacks
// that hold it as their data.
struct SessionManagerStandIn::State
{
    QString error;
    QString address;
    int listenCount = 0;
    // Owned here until IceFreeListenObjs() in the destructor.
    IceListenObj *listeners = nullptr;
    // Touched on the stand-in's thread only.
    std::vector<IceConn> connections;
    std::vector<SmsConn> registered;

    // Guards `commands` alone; the other fields are plain or atomic.
    std::mutex lock;
    std::vector<Command> commands;
    // [0] is read by the thread, [1] is written by send(); -1 until the pipe is made.
    int wake[2] = {-1, -1};
    // Mirrors registered.size(), so that other threads can read the count.
    std::atomic<int> clients{0};
    std::atomic<int> savesDone{0};
    std::atomic<int> interactions{0};
    std::thread thread;

    void run();
    void send(Command command);
    void drop(IceConn connection);
    void forget(SmsConn client);
};

namespace {

// Only local connections reach it at all.
Bool acceptAnyHost(char *)
{
    return True;
}

Status registerClient(SmsConn client, SmPointer data, char *previousId)
{
    auto *state = static_cast<SessionManagerStandIn::State *>(data);
    // The previous ID is freed and never reused: each registration gets a fresh ID.
    std::free(previousId);
    char *id = SmsGenerateClientID(client);
    // A client is counted only when the reply went out.
    const Status ok = id ? SmsRegisterClientReply(client, id) : 0;
    std::free(id);
    if (ok) {
        state->registered.push_back(client);
        state->clients = static_cast<int>(state->registered.size());
    }
    return ok;
}

void interactRequest(SmsConn client, SmPointer data, int)
{
    // Every interaction request is granted at once and counted.
    ++static_cast<SessionManagerStandIn::State *>(data)->interactions;
    SmsInteract(client);
}

void interactDone(SmsConn, SmPointer, Bool) {}

void saveYourselfRequest(SmsConn, SmPointer, int, Bool, int, Bool, Bool) {}

void phase2Request(SmsConn client, SmPointer)
{
    // Phase 2 is granted at once, so a client that asks for it is not left waiting.
    SmsSaveYourselfPhase2(client);
}

void saveYourselfDone(SmsConn, SmPointer data, Bool)
{
    ++static_cast<SessionManagerStandIn::State *>(data)->savesDone;
}

void closeConnection(SmsConn client, SmPointer data, int count, char **reasons)
{
    SmFreeReasons(count, reasons);
    auto *state = static_cast<SessionManagerStandIn::State *>(data);
    // The ICE connection is fetched before SmsCleanUp(), which ends the client handle, and is
    // closed after it.
    IceConn connection = SmsGetIceConnection(client);
    state->forget(client);
    SmsCleanUp(client);
    state->drop(connection);
}

void setProperties(SmsConn, SmPointer, int count, SmProp **props)
{
    // The property callbacks only free what libSM handed over; nothing is kept, and getProperties
    // always answers with none.
    for (int i = 0; i < count; ++i)
        SmFreeProperty(props[i]);
    std::free(props);
}

void deleteProperties(SmsConn, SmPointer, int count, char **names)
{
    for (int i = 0; i < count; ++i)
        std::free(names[i]);
    std::free(names);
}

void getProperties(SmsConn client, SmPointer)
{
    SmsReturnProperties(client, 0, nullptr);
}

Status newClient(SmsConn, SmPointer data, unsigned long *mask, SmsCallbacks *callbacks, char **)
{
    *mask = SmsRegisterClientProcMask | SmsInteractRequestProcMask | SmsInteractDoneProcMask
          | SmsSaveYourselfRequestProcMask | SmsSaveYourselfP2RequestProcMask | SmsSaveYourselfDoneProcMask
          | SmsCloseConnectionProcMask | SmsSetPropertiesProcMask | SmsDeletePropertiesProcMask
          | SmsGetPropertiesProcMask;
    callbacks->register_client = {registerClient, data};
    callbacks->interact_request = {interactRequest, data};
    callbacks->interact_done = {interactDone, data};
    callbacks->save_yourself_request = {saveYourselfRequest, data};
    callbacks->save_yourself_phase2_request = {phase2Request, data};
    callbacks->save_yourself_done = {saveYourselfDone, data};
    callbacks->close_connection = {closeConnection, data};
    callbacks->set_properties = {setProperties, data};
    callbacks->delete_properties = {deleteProperties, data};
    callbacks->get_properties = {getProperties, data};
    return 1;
}

} // namespace

void SessionManagerStandIn::State::forget(SmsConn client)
{
    for (auto it = registered.begin(); it != registered.end(); ++it) {
        if (*it == client) {
            registered.erase(it);
            break;
        }
    }
    // The count is refreshed even when the client was not in the list.
    clients = static_cast<int>(registered.size());
}

void SessionManagerStandIn::State::drop(IceConn connection)
{
    // Only connections still in the list are closed, so dropping one twice does nothing the second
    // time.
    for (auto it = connections.begin(); it != connections.end(); ++it) {
        if (*it == connection) {
            connections.erase(it);
            // With shutdown negotiation off, the connection is closed at once, without asking the
            // other side.
            IceSetShutdownNegotiation(connection, False);
            IceCloseConnection(connection);
            return;
        }
    }
}

void SessionManagerStandIn::State::send(Command command)
{
    {
        std::lock_guard<std::mutex> hold(lock);
        commands.push_back(command);
    }
    // The byte is written after the lock is released. Several sends before the thread wakes leave
    // several bytes and several commands, all handled in one pass.
    const char byte = 1;
    (void)::write(wake[1], &byte, 1);
}

void SessionManagerStandIn::State::run()
{
    for (;;) {
        std::vector<pollfd> fds;
        // The set is rebuilt on each pass because connections come and go: index 0 is the pipe, 1
        // to listenCount are the listeners, then the open connections in order.
        fds.push_back({wake[0], POLLIN, 0});
        for (int i = 0; i < listenCount; ++i)
            fds.push_back({IceGetListenConnectionNumber(listeners[i]), POLLIN, 0});
        // A copy, since handling messages may drop connections from the list within this pass.
        const std::vector<IceConn> open = connections;
        for (IceConn connection : open)
            fds.push_back({IceConnectionNumber(connection), POLLIN, 0});
        // The 200 ms timeout bounds each wait; a failed poll, such as one cut short by a signal,
        // just starts a new pass.
        if (::poll(fds.data(), fds.size(), 200) < 0)
            continue;

        if (fds[0].revents) {
            char bytes[16];
            // The pipe is non-blocking, so this drains every pending byte and stops when it is
            // empty.
            while (::read(wake[0], bytes, sizeof bytes) > 0) {
            }
            std::vector<Command> now;
            {
                std::lock_guard<std::mutex> hold(lock);
                now.swap(commands);
            }
            for (Command command : now) {
                // Commands queued before Stop in the same batch are sent first; any after it are
                // dropped.
                if (command == Command::Stop)
                    return;
                // Iterates over a copy, since sending to a client may run callbacks that change
                // `registered`.
                for (SmsConn client : std::vector<SmsConn>(registered)) {
                    if (command == Command::Die)
                        SmsDie(client);
                    else
                        SmsSaveYourself(client, SmSaveBoth, command == Command::SaveYourselfShutdown ? True : False,
                                        SmInteractStyleAny, False);
                }
            }
        }
        for (int i = 0; i < listenCount; ++i) {
            if (!fds[size_t(1 + i)].revents)
                continue;
            IceAcceptStatus status;
            if (IceConn connection = IceAcceptConnection(listeners[i], &status))
                connections.push_back(connection);
        }
        for (size_t i = 0; i < open.size(); ++i) {
            if (!fds[size_t(1 + listenCount) + i].revents)
                continue;
            IceConn connection = open[i];
            // A connection may already have been dropped in this pass; its handle is closed then
            // and must not be read.
            bool still = false;
            for (IceConn c : connections)
                still = still || c == connection;
            if (!still)
                continue;
            // Only an I/O error is treated as a lost client; any other status leaves the
            // connection open.
            if (IceProcessMessages(connection, nullptr, nullptr) != IceProcessMessagesIOError)
                continue;
            // The client went away without saying so.
            for (SmsConn client : std::vector<SmsConn>(registered)) {
                if (SmsGetIceConnection(client) == connection) {
                    forget(client);
                    SmsCleanUp(client);
                }
            }
            drop(connection);
        }
    }
}

SessionManagerStandIn::SessionManagerStandIn() : m_state(std::make_unique<State>())
{
    State &s = *m_state;
    char error[256] = {};
    // The State is handed to libSM as data, and newClient() passes it on to every callback.
    if (!SmsInitialize("PaTest", "1", newClient, &s, acceptAnyHost, sizeof error, error)) {
        s.error = QStringLiteral("SmsInitialize: ") + QString::fromLocal8Bit(error);
        return;
    }
    // Called before listening starts, so no TCP listener is opened.
    _IceTransNoListen("tcp");
    // Succeeding with zero listeners counts as failure too, since no client could connect.
    if (!IceListenForConnections(&s.listenCount, &s.listeners, sizeof error, error) || s.listenCount == 0) {
        s.error = QStringLiteral("IceListenForConnections: ") + QString::fromLocal8Bit(error);
        s.listenCount = 0;
        return;
    }
    for (int i = 0; i < s.listenCount; ++i)
        IceSetHostBasedAuthProc(s.listeners[i], acceptAnyHost);
    char *ids = IceComposeNetworkIdList(s.listenCount, s.listeners);
    s.address = QString::fromLocal8Bit(ids);
    std::free(ids);
    // The address is a comma-separated list of network IDs; each must start with "local/" or
    // "unix/".
    for (const QString &id : s.address.split(QLatin1Char(','))) {
        if (!id.startsWith(QLatin1String("local/")) && !id.startsWith(QLatin1String("unix/"))) {
            s.error = QStringLiteral("listens beyond a local socket: ") + s.address;
            return;
        }
    }
    // The non-blocking read end is what lets run() drain the pipe without blocking.
    if (::pipe2(s.wake, O_NONBLOCK | O_CLOEXEC) != 0) {
        s.error = QStringLiteral("no pipe");
        return;
    }
    // The thread starts only after every step above succeeded, which is what isValid() checks.
    s.thread = std::thread([&s] { s.run(); });
}

SessionManagerStandIn::~SessionManagerStandIn()
{
    State &s = *m_state;
    // A joinable thread means the constructor got to its end; Stop then ends the loop before
    // anything is freed.
    if (s.thread.joinable()) {
        s.send(Command::Stop);
        s.thread.join();
    }
    // The thread has ended, so the clients and connections are freed here without racing it.
    for (SmsConn client : std::vector<SmsConn>(s.registered))
        SmsCleanUp(client);
    for (IceConn connection : std::vector<IceConn>(s.connections))
        s.drop(connection);
    if (s.listenCount)
        IceFreeListenObjs(s.listenCount, s.listeners);
    for (int fd : s.wake) {
        if (fd >= 0)
            ::close(fd);
    }
}

bool SessionManagerStandIn::isValid() const
{
    // Both checks are needed: an error set before the thread started leaves the thread not
    // joinable.
    return m_state->error.isEmpty() && m_state->thread.joinable();
}

QString SessionManagerStandIn::error() const
{
    return m_state->error;
}

QString SessionManagerStandIn::address() const
{
    return m_state->address;
}

int SessionManagerStandIn::clients() const
{
    return m_state->clients;
}

void SessionManagerStandIn::saveYourself(bool shutdown)
{
    // Asynchronous: this returns before any client has the request, so a test waits on savesDone()
    // for the replies.
    m_state->send(shutdown ? Command::SaveYourselfShutdown : Command::SaveYourself);
}

int SessionManagerStandIn::savesDone() const
{
    return m_state->savesDone;
}

int SessionManagerStandIn::interactions() const
{
    return m_state->interactions;
}

void SessionManagerStandIn::die()
{
    m_state->send(Command::Die);
}

} // namespace PaTest
