// RTP from the network on a switch call leg's port: datagrams from the peer
// and from a stranger reach the session's receive side (source latching,
// duplicates, late packets, statistics) and then the leg's jitter buffer and
// decoder, while the mix takes 20 ms frames the way the media thread does.
//
// Input: a byte choosing the leg's codec, then blocks, each a byte choosing
// the sender (and whether the mix takes a frame after it), a byte of length
// and that many bytes of datagram.
#include "MediaCodec.h"
#include "MediaLeg.h"
#include "TestPorts.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstddef>
#include <cstdio>
#include <cstdint>
#include <cstdlib>

namespace {

// A UDP socket on 127.0.0.1 at a port the system chose.
int boundSocket(int *port)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr *>(&a), sizeof a) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr *>(&a), &len) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    *port = ntohs(a.sin_port);
    return fd;
}

// The leg's ports: an even one and the one above, taken once from the
// shared allocator (so no test or other fuzzing run is handed them) and
// reused by every input, each leg being closed before the next opens.
bool openLeg(MediaLeg &leg)
{
    static const int port = PaTest::TestPorts::take(2, 2);
    if (port <= 0) {
        std::fprintf(stderr, "fuzz_rtp_session: no free port pair\n");
        std::abort();
    }
    return leg.open("127.0.0.1", port);
}

const MediaCodec kCodecs[] = {
    {"PCMU", 0, 8000, 1, ""}, {"PCMA", 8, 8000, 1, ""}, {"G722", 9, 8000, 1, ""}, {"opus", 102, 48000, 2, ""}};

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    static int peerPort = 0, strangerPort = 0;
    static const int peer = boundSocket(&peerPort);
    static const int stranger = boundSocket(&strangerPort);
    if (peer < 0 || stranger < 0)
        return 0;
    MediaLeg leg("fuzz-leg");
    if (!openLeg(leg))
        return 0;
    if (!leg.start("3001", kCodecs[data[0] % 4], "127.0.0.1", peerPort))
        return 0;
    sockaddr_in to{};
    to.sin_family = AF_INET;
    to.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    to.sin_port = htons(uint16_t(leg.port()));
    size_t pos = 1;
    int16_t frame[4096];
    while (pos + 2 <= size) {
        const uint8_t how = data[pos];
        const size_t n = std::min<size_t>(data[pos + 1], size - pos - 2);
        pos += 2;
        // Loopback delivers before sendto returns, so the leg sees it now.
        ::sendto((how & 1) ? stranger : peer, data + pos, n, 0, reinterpret_cast<sockaddr *>(&to), sizeof to);
        pos += n;
        if (how & 2)
            leg.setMuted(!leg.isMuted());
        leg.pump();
        if (how & 4)
            leg.takeFrame(frame);
    }
    while (leg.takeFrame(frame)) {
    }
    leg.close();
    return 0;
}
