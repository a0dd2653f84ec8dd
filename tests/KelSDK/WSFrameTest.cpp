/*
 * Tests the WebSocket frame parser, the frame encoder, the message assembler and the handshake
 * helpers against fixed wire bytes and fixed header text. Client frames are built by hand with one
 * fixed mask key, and then fed through parse() to get frames. Frames that parse Ok go to the
 * assembler, which joins fragments, passes control frames through and enforces a size cap and
 * UTF-8. The encoder is checked by parsing its output back with a parser that also accepts
 * unmasked frames. The handshake tests cover head detection, header parsing, the upgrade rules,
 * the accept value and the exact response text.
 */
#include "WSFrame.h"
#include "WSFrameParser.h"
#include "WSHandshake.h"
#include "WSMessageAssembler.h"

#include <gtest/gtest.h>

namespace {

// Turns a string into bytes so it can be compared directly with Frame::payload and assembled
// payloads, which are byte vectors.
std::vector<uint8_t> bytes(const std::string &s)
{
    return std::vector<uint8_t>(s.begin(), s.end());
}

// A client frame with a fixed key, built by hand so the parser is checked
// against literal wire bytes and not against our own encoder.
std::string literalClientFrame(int opcode, const std::string &payload, bool fin = true)
{
    const uint8_t key[4] = {0x37, 0xfa, 0x21, 0x3d};
    std::string f;
    // FIN is the top bit of the first byte and the opcode sits in the low bits, so a final Ping
    // becomes 0x80 | Ping.
    f.push_back(char((fin ? 0x80 : 0) | opcode));
    if (payload.size() < 126) {
        // The mask bit is always set, as a client frame needs. Lengths up to 125 fit in the seven
        // low bits. Longer ones take the marker 126 and then two big-endian bytes, so 126 bytes
        // give 0xFE 0x00 0x7E.
        f.push_back(char(0x80 | payload.size()));
    } else {
        f.push_back(char(0x80 | 126));
        f.push_back(char(payload.size() >> 8));
        f.push_back(char(payload.size() & 0xFF));
    }
    f.append(reinterpret_cast<const char *>(key), 4);
    for (size_t i = 0; i < payload.size(); ++i)
        f.push_back(char(uint8_t(payload[i]) ^ key[i & 3]));
    return f;
}

// parse() is const and receives the whole buffer on each call, so one parser can check many
// separate buffers. Each buffer must start at a frame boundary.
WSFrameParser::Result parseString(const WSFrameParser &p, const std::string &s, WSFrameParser::Frame &f)
{
    return p.parse(reinterpret_cast<const uint8_t *>(s.data()), s.size(), f);
}

} // namespace

TEST(WSFrameParser, Rfc6455MaskedHelloAndEveryPrefixNeedsMore)
{
    // RFC 6455 section 5.7: a single-frame masked text message "Hello".
    const std::string wire("\x81\x85\x37\xfa\x21\x3d\x7f\x9f\x4d\x51\x58", 11);
    WSFrameParser parser;
    WSFrameParser::Frame f;
    // Every proper prefix, from 0 to 10 of the 11 bytes, must give NeedMore. A truncated header,
    // key or payload must never be reported as Ok or Bad.
    for (size_t n = 0; n < wire.size(); ++n) {
        auto r = parser.parse(reinterpret_cast<const uint8_t *>(wire.data()), n, f);
        EXPECT_EQ(r.status, WSFrameParser::Status::NeedMore) << n;
    }
    // A second frame is appended, so consumed must stop at the end of the first frame (11 bytes)
    // and not swallow the rest of the buffer.
    const std::string two = wire + literalClientFrame(WSFrame::Ping, "x");
    auto r = parseString(parser, two, f);
    ASSERT_EQ(r.status, WSFrameParser::Status::Ok);
    EXPECT_EQ(r.consumed, wire.size());
    EXPECT_TRUE(f.fin);
    EXPECT_EQ(f.opcode, 1);
    EXPECT_EQ(f.payload, bytes("Hello"));
    // The next frame starts right behind the consumed bytes.
    r = parser.parse(reinterpret_cast<const uint8_t *>(two.data()) + r.consumed, two.size() - r.consumed, f);
    ASSERT_EQ(r.status, WSFrameParser::Status::Ok);
    EXPECT_EQ(f.opcode, WSFrame::Ping);
}

TEST(WSFrameParser, RefusesBadFramesWithoutBufferingThem)
{
    struct Case {
        const char *name;
        std::string wire;
        uint16_t code;
    };
    std::string len64 = std::string("\x82\xFF", 2) + std::string("\x80\0\0\0\0\0\0\x01", 8);   // top bit set
    std::string len4g = std::string("\x82\xFF", 2) + std::string("\0\0\0\x01\0\0\0\0", 8);     // 4 GiB
    std::string len17m = std::string("\x82\xFF", 2) + std::string("\0\0\0\0\x01\x10\0\0", 8);  // 17 MiB
    std::string len2g = std::string("\x82\xFF", 2) + std::string("\0\0\0\0\x80\0\0\0", 8);    // 2^31
    const Case cases[] = {
        {"unmasked client frame", std::string("\x81\x05Hello", 7), WSFrameParser::CloseProtocolError},
        {"64-bit length, top bit", len64, WSFrameParser::CloseProtocolError},
        {"4 GiB", len4g, WSFrameParser::CloseTooBig},
        {"17 MiB", len17m, WSFrameParser::CloseTooBig},
        {"2^31", len2g, WSFrameParser::CloseTooBig},
        {"16-bit length over cap", std::string("\x82\xFE\xFF\xFF", 4), WSFrameParser::CloseTooBig},
        {"ping of 126 bytes", literalClientFrame(WSFrame::Ping, std::string(126, 'p')),
         WSFrameParser::CloseProtocolError},
        {"fragmented ping", literalClientFrame(WSFrame::Ping, "p", false), WSFrameParser::CloseProtocolError},
    };
    // The cap is 60000, so the 16-bit length 0xFFFF (65535) is over it while still being a legal
    // length form.
    WSFrameParser parser(60000);
    for (const Case &c : cases) {
        WSFrameParser::Frame f;
        std::string w = c.wire;
        if (w.size() > 1 && c.code == WSFrameParser::CloseTooBig)
            w[1] = char(uint8_t(w[1]) | 0x80); // masked, so the length is what fails
        // Each case is rejected from its header alone: the frames that declare gigabytes carry no
        // payload bytes at all.
        const auto r = parseString(parser, w, f);
        EXPECT_EQ(r.status, WSFrameParser::Status::Bad) << c.name;
        EXPECT_EQ(r.closeCode, c.code) << c.name;
    }
}

TEST(WSFrame, EncodeLengthFormsAndMaskRoundTrip)
{
    struct Case {
        size_t size;
        std::vector<uint8_t> lengthBytes;
    };
    // 200 is 0xC8, so it uses the 16-bit form. 65536 is one past 0xFFFF and needs the marker 127
    // plus eight big-endian bytes, which read 0x0000000000010000.
    const Case cases[] = {
        {0, {0x00}},
        {125, {125}},
        {126, {126, 0x00, 126}},
        {200, {126, 0x00, 0xC8}},
        {65535, {126, 0xFF, 0xFF}},
        {65536, {127, 0, 0, 0, 0, 0, 1, 0, 0}},
    };
    for (const Case &c : cases) {
        std::string payload(c.size, '\0');
        // The payload bytes vary by position, so a mask applied at the wrong offset would change
        // the decoded bytes.
        for (size_t i = 0; i < c.size; ++i)
            payload[i] = char(i * 7);
        const std::string plain = WSFrame::encode(WSFrame::Binary, payload, false);
        EXPECT_EQ(uint8_t(plain[0]), 0x82);
        EXPECT_EQ(std::vector<uint8_t>(plain.begin() + 1, plain.begin() + 1 + long(c.lengthBytes.size())),
                  c.lengthBytes)
            << c.size;
        EXPECT_EQ(plain.size(), 1 + c.lengthBytes.size() + c.size);

        const std::string masked = WSFrame::encode(WSFrame::Binary, payload, true);
        // Masking sets the top bit of the second byte, whatever the length form, and adds the four
        // key bytes.
        EXPECT_EQ(uint8_t(masked[1]), uint8_t(c.lengthBytes[0] | 0x80));
        EXPECT_EQ(masked.size(), plain.size() + 4);

        // Both decode back to the payload with a parser that allows them.
        WSFrameParser lenient(1 << 20, false);
        // Both encodings must decode the same payload, and each must be consumed whole.
        for (const std::string *w : {&plain, &masked}) {
            WSFrameParser::Frame f;
            const auto r = parseString(lenient, *w, f);
            ASSERT_EQ(r.status, WSFrameParser::Status::Ok) << c.size;
            EXPECT_EQ(r.consumed, w->size());
            EXPECT_EQ(f.payload, bytes(payload));
        }
    }
}

TEST(WSMessageAssembler, FragmentsControlInterleavingAndCaps)
{
    WSFrameParser parser;
    // The cap of 16 bytes holds "abcdef" (6 bytes) but not two 10-byte fragments (20 bytes).
    WSMessageAssembler asmb(16);
    auto feed = [&](const std::string &wire) {
        WSFrameParser::Frame f;
        const auto r = parseString(parser, wire, f);
        EXPECT_EQ(r.status, WSFrameParser::Status::Ok);
        return asmb.add(std::move(f));
    };

    // A text message in three frames with a ping between the fragments.
    EXPECT_EQ(feed(literalClientFrame(WSFrame::Text, "ab", false)).kind, WSMessageAssembler::Kind::None);
    // A control frame between fragments comes back at once as Control. The message being assembled
    // stays open, so the later continuations still join "ab".
    auto ping = feed(literalClientFrame(WSFrame::Ping, "hi"));
    EXPECT_EQ(ping.kind, WSMessageAssembler::Kind::Control);
    EXPECT_EQ(ping.opcode, WSFrame::Ping);
    EXPECT_EQ(feed(literalClientFrame(WSFrame::Continuation, "cd", false)).kind, WSMessageAssembler::Kind::None);
    auto msg = feed(literalClientFrame(WSFrame::Continuation, "ef"));
    EXPECT_EQ(msg.kind, WSMessageAssembler::Kind::Message);
    EXPECT_EQ(msg.opcode, WSFrame::Text);
    EXPECT_EQ(msg.payload, bytes("abcdef"));

    // Continuation frames cannot grow a message past the cap.
    EXPECT_EQ(feed(literalClientFrame(WSFrame::Binary, "0123456789", false)).kind, WSMessageAssembler::Kind::None);
    auto big = feed(literalClientFrame(WSFrame::Continuation, "0123456789", false));
    EXPECT_EQ(big.kind, WSMessageAssembler::Kind::Bad);
    EXPECT_EQ(big.closeCode, WSFrameParser::CloseTooBig);

    // Text must be UTF-8; binary need not be.
    asmb.reset();
    auto badText = feed(literalClientFrame(WSFrame::Text, "a\xC0\xAF"));
    EXPECT_EQ(badText.kind, WSMessageAssembler::Kind::Bad);
    EXPECT_EQ(badText.closeCode, WSFrameParser::CloseInvalidPayload);
    EXPECT_EQ(feed(literalClientFrame(WSFrame::Binary, "a\xC0\xAF")).kind, WSMessageAssembler::Kind::Message);
    // A one-byte close body is malformed.
    EXPECT_EQ(feed(literalClientFrame(WSFrame::Close, "x")).kind, WSMessageAssembler::Kind::Bad);
}

TEST(WSMessageAssembler, Utf8Validation)
{
    struct Case {
        std::string s;
        bool ok;
    };
    const Case cases[] = {
        {"", true},
        {"plain ascii", true},
        {"\xC3\xA9", true},           // é
        {"\xE4\xB8\xAD\xE6\x96\x87", true},
        {"\xF0\x9F\x98\x80", true},   // U+1F600
        {"\xC0\x80", false},          // overlong NUL
        {"\xE0\x80\xAF", false},      // overlong
        {"\xED\xA0\x80", false},      // surrogate
        {"\xF4\x90\x80\x80", false},  // past U+10FFFF
        {"\xE4\xB8", false},          // truncated
        {"\x80", false},              // stray continuation
        {"\xFF", false},
    };
    // Valid input must use the shortest encoding, avoid the surrogate range, stay at or below
    // U+10FFFF and end on a complete sequence. The empty string counts as valid.
    for (const Case &c : cases)
        EXPECT_EQ(WSMessageAssembler::isValidUtf8(reinterpret_cast<const uint8_t *>(c.s.data()), c.s.size()), c.ok)
            << c.s;
}

TEST(WSHandshake, AcceptValueAndUpgradeChecks)
{
    // RFC 6455 section 1.3.
    EXPECT_EQ(WSHandshake::acceptValue("dGhlIHNhbXBsZSBub25jZQ=="), "s3pPLMBiTxaQ9kYGzzhZRbK+xOo=");

    const std::string head = "GET /chat HTTP/1.1\r\n"
                             "Host: server.example.com\r\n"
                             "Upgrade: WebSocket\r\n"
                             "Connection: upgrade\r\n"
                             "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\n"
                             "Bogus line without colon\r\n"
                             "Empty:\r\n"
                             "Sec-WebSocket-Version: 13\r\n\r\n";
    size_t n = 0;
    // n is set to the end of the blank line that closes the head, so bytes after it are left for
    // the caller.
    ASSERT_EQ(WSHandshake::findHead(head + "trailing", n), WSHandshake::Status::Ok);
    EXPECT_EQ(n, head.size());
    EXPECT_EQ(WSHandshake::findHead(head.substr(0, head.size() - 1), n), WSHandshake::Status::NeedMore);
    auto headers = WSHandshake::parseHeaders(head);
    EXPECT_EQ(headers["Sec-WebSocket-Key"], "dGhlIHNhbXBsZSBub25jZQ==");
    // A line without a colon is dropped. A header with an empty value is not stored at all.
    EXPECT_EQ(headers.count("Empty"), 0u);
    // Header values are compared without regard to case: "WebSocket" and "upgrade" are both
    // accepted.
    EXPECT_TRUE(WSHandshake::isUpgradeRequest(headers));

    auto h2 = headers;
    h2["Connection"] = "keep-alive, Upgrade";
    // Connection must be exactly an "upgrade" value: a list of tokens that contains Upgrade is
    // refused.
    EXPECT_FALSE(WSHandshake::isUpgradeRequest(h2));
    auto h3 = headers;
    h3.erase("Upgrade");
    h3["upgrade"] = "websocket";
    // Header names are looked up with their exact case, so a lowercase "upgrade" name does not
    // count.
    EXPECT_FALSE(WSHandshake::isUpgradeRequest(h3));

    // A head that never ends is refused once it passes the cap.
    EXPECT_EQ(WSHandshake::findHead(std::string(WSHandshake::MaxHeadSize, 'a'), n), WSHandshake::Status::Bad);

    // The accept value is copied into the reply as given, and the header order is fixed.
    const std::string resp = WSHandshake::response("abc=");
    EXPECT_EQ(resp, "HTTP/1.1 101 Switching Protocols\r\nUpgrade: WebSocket\r\nConnection: Upgrade\r\n"
                    "Sec-WebSocket-Accept: abc=\r\n\r\n");
}
