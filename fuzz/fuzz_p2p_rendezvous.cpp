// Datagrams from the network at the P2P rendezvous service and at a
// device's endpoint: logins, look-ups, connects, session data, audio and
// acknowledgements from a few hosts, with time moving on between them, so
// expiry, session set-up, reassembly and the timers all meet hostile input.
//
// Input: blocks, each a byte choosing the sender and the time step, a byte of
// length, and that many bytes of datagram.
#include "P2PEndpoint.h"
#include "P2PPacket.h"
#include "P2PRendezvous.h"
#include "P2PSession.h"

#include <arpa/inet.h>
#include <netinet/in.h>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstdlib>

namespace {

sockaddr_in host(uint8_t which)
{
    sockaddr_in a{};
    a.sin_family = AF_INET;
    // Loopback addresses nobody listens on: answers go nowhere.
    a.sin_addr.s_addr = htonl(0x7f000001u + (which & 3));
    a.sin_port = htons(uint16_t(9 + (which >> 2 & 3)));
    return a;
}

double steadyNow()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count();
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static P2PRendezvous *rendezvous = [] {
        auto *r = new P2PRendezvous;
        r->start("127.0.0.1", 0, "fuzz-key");
        return r;
    }();
    static P2PEndpoint &device = *[] {
        auto *e = new P2PEndpoint;
        if (!e->open(0x7f000001u, 0, 4))
            std::abort();
        e->setAccepting("FUZZDEVICEUID0000001");
        return e;
    }();
    double t = steadyNow();
    size_t pos = 0;
    while (pos + 2 <= size) {
        const uint8_t who = data[pos];
        const size_t n = std::min<size_t>(data[pos + 1], size - pos - 2);
        pos += 2;
        const sockaddr_in from = host(who);
        // Steps of 0 to 15 s: enough to pass retransmissions, keep-alives,
        // a peer's silence and a login's expiry.
        t += double(who >> 4);
        rendezvous->handle(data + pos, n, from, t);
        device.handleDatagram(data + pos, n, from, t);
        device.runTimersAt(t);
        pos += n;
        int slot;
        while ((slot = device.accept(0)) >= 0) {
            P2PSession::Message m;
            while (device.receiveMessage(slot, P2PPacket::IoCtrl, 0, m, 0) == 1) {
            }
            P2PSession::Frame f;
            while (device.receiveAudio(slot, 0, f, 0) == 1) {
            }
            if (device.sessionState(slot) != 0)
                device.closeSession(slot, false);
        }
    }
    if (device.sessionCount() > 4)
        std::abort(); // the table never holds more sessions than it has room for
    // The next input starts with an empty table.
    for (int slot = 0; slot < 4; ++slot) {
        if (device.isValidSlot(slot))
            device.closeSession(slot, false);
    }
    if (device.sessionCount() != 0)
        std::abort();
    return 0;
}
