// The opening handshake of an app's WebSocket connection, as the listen
// thread reads it: bytes arrive in pieces until the head is complete (or
// refused), then its fields are split and the upgrade answer is built from
// the key the app sent.
#include "WSHandshake.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    const std::string input(reinterpret_cast<const char *>(data), size);
    std::string buffer;
    size_t pos = 0;
    size_t piece = 1;
    while (pos < input.size()) {
        const size_t n = std::min(piece, input.size() - pos);
        buffer.append(input, pos, n);
        pos += n;
        piece = piece * 3 + 1;
        size_t headLength = 0;
        const WSHandshake::Status st = WSHandshake::findHead(buffer, headLength);
        if (st == WSHandshake::Status::Bad)
            return 0;
        if (st == WSHandshake::Status::NeedMore) {
            if (buffer.size() >= WSHandshake::MaxHeadSize)
                std::abort(); // a head past the cap must be refused, not awaited
            continue;
        }
        if (headLength > buffer.size() || headLength > WSHandshake::MaxHeadSize)
            std::abort();
        const auto headers = WSHandshake::parseHeaders(buffer.substr(0, headLength));
        for (const auto &h : headers) {
            if (h.first.empty() || h.second.empty())
                std::abort();
        }
        if (WSHandshake::isUpgradeRequest(headers)) {
            const auto key = headers.find("Sec-WebSocket-Key");
            const std::string accept =
                WSHandshake::acceptValue(key == headers.end() ? std::string() : key->second);
            // base64 of a SHA-1 digest is always 28 characters.
            if (accept.size() != 28)
                std::abort();
            const std::string answer = WSHandshake::response(accept);
            if (answer.compare(0, 12, "HTTP/1.1 101") != 0)
                std::abort();
        }
        return 0;
    }
    return 0;
}
