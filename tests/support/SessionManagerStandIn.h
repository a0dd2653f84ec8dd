#pragma once

#include <QString>

#include <memory>

namespace PaTest {

// A desktop session manager of the test's own, speaking X11 session
// management (XSMP over ICE) on a local socket only. A Qt program started
// with SESSION_MANAGER set to address() registers with it; the test then
// asks it to save its state the way a logoff, a restart or a shutdown does,
// and to die. Requests a client makes on the way (interaction, phase 2) are
// granted at once, as a desktop does when nobody cancels. Its work runs on
// a thread of its own; everything here may be called from the test thread.
class SessionManagerStandIn
{
public:
    SessionManagerStandIn();
    ~SessionManagerStandIn();
    SessionManagerStandIn(const SessionManagerStandIn &) = delete;
    SessionManagerStandIn &operator=(const SessionManagerStandIn &) = delete;

    // False when it could not listen; error() says why.
    bool isValid() const;
    QString error() const;
    // The value of SESSION_MANAGER that leads a client here.
    QString address() const;

    // Clients registered and still connected.
    int clients() const;
    // Sends every connected client "save yourself": both global and local
    // state, interaction allowed. `shutdown`: the session ends afterwards.
    void saveYourself(bool shutdown);
    // "Save yourself done" answers received so far, and the interaction
    // requests granted.
    int savesDone() const;
    int interactions() const;
    // Sends every connected client "die".
    void die();

    // What the stand-in keeps; named here for libSM's callbacks alone.
    struct State;

private:
    std::unique_ptr<State> m_state;
};

} // namespace PaTest
