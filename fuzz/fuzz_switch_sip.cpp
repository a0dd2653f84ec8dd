// Requests from the LAN at the switch's two SIP profiles, end to end: the
// user agent stack parses them, and the switch routes what it gets
// (REGISTER to the registrar, INVITE through the access list and the
// dialplan to a conference, an intercom bridge or a refusal, BYE, CANCEL,
// OPTIONS and the rest). A switch runs for the whole fuzzing session; each
// input is sent as datagrams from one loopback host, and an OPTIONS probe
// after them shows when the switch has handled them all.
//
// The call scripts and the trunk's dialplan are the ones the program writes,
// so a fuzzed caller number on a trunk call runs through the script code
// (the reporter is /bin/true instead of the program's HTTP helper). A call
// from a device to a zone must pass the registrar's digest check first,
// which a fuzzed request does not (fuzz_switch_sip_device signs one in).
//
// Input: blocks, each a byte choosing the profile (even: internal, odd:
// external), a two-byte big-endian length and that many bytes of datagram.
#include "FuzzSwitch.h"

#include <QCoreApplication>

#include <algorithm>
#include <cstddef>
#include <cstdint>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    static int argc = 1;
    static char name[] = "fuzz_switch_sip";
    static char *argv[] = {name, nullptr};
    static QCoreApplication *app = new QCoreApplication(argc, argv);
    static FuzzSwitch *sw = new FuzzSwitch("fuzz_switch_sip");
    (void)app;

    size_t pos = 0;
    bool sentInternal = false, sentExternal = false;
    while (pos + 3 <= size) {
        const bool external = data[pos] & 1;
        const size_t n = std::min<size_t>((size_t(data[pos + 1]) << 8) | data[pos + 2], size - pos - 3);
        pos += 3;
        sw->send(external ? sw->externalPort() : sw->internalPort(), data + pos, n);
        (external ? sentExternal : sentInternal) = true;
        pos += n;
    }
    if (sentInternal)
        sw->settle(sw->internalPort());
    if (sentExternal)
        sw->settle(sw->externalPort());
    return 0;
}
