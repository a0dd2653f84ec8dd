/*
 * Computes SHA-256 with a streaming hasher that gathers input into 64-byte blocks and compresses
 * each full block into an eight-word state, then builds HMAC-SHA256 on top of it. The key is
 * brought to one block, zero-padded or first hashed when longer than 64 bytes, and XORed into
 * inner and outer pads. The message digest is taken as H(opad || H(ipad || message)) and written
 * out as lower-case hex. All working buffers live on the stack, and each Sha256 object yields
 * exactly one digest.
 */
#include "HmacSha256.h"

namespace {

// Round constants: block() adds one of them in each of its 64 rounds.
constexpr uint32_t K[64] = {
    0x428a2f98, 0x71374491, 0xb5c0fbcf, 0xe9b5dba5, 0x3956c25b, 0x59f111f1, 0x923f82a4, 0xab1c5ed5,
    0xd807aa98, 0x12835b01, 0x243185be, 0x550c7dc3, 0x72be5d74, 0x80deb1fe, 0x9bdc06a7, 0xc19bf174,
    0xe49b69c1, 0xefbe4786, 0x0fc19dc6, 0x240ca1cc, 0x2de92c6f, 0x4a7484aa, 0x5cb0a9dc, 0x76f988da,
    0x983e5152, 0xa831c66d, 0xb00327c8, 0xbf597fc7, 0xc6e00bf3, 0xd5a79147, 0x06ca6351, 0x14292967,
    0x27b70a85, 0x2e1b2138, 0x4d2c6dfc, 0x53380d13, 0x650a7354, 0x766a0abb, 0x81c2c92e, 0x92722c85,
    0xa2bfe8a1, 0xa81a664b, 0xc24b8b70, 0xc76c51a3, 0xd192e819, 0xd6990624, 0xf40e3585, 0x106aa070,
    0x19a4c116, 0x1e376c08, 0x2748774c, 0x34b0bcb5, 0x391c0cb3, 0x4ed8aa4a, 0x5b9cca4f, 0x682e6ff3,
    0x748f82ee, 0x78a5636f, 0x84c87814, 0x8cc70208, 0x90befffa, 0xa4506ceb, 0xbef9a3f7, 0xc67178f2};

// Every call here passes n between 2 and 25, so neither shift reaches 32 bits.
inline uint32_t rotr(uint32_t x, int n)
{
    return (x >> n) | (x << (32 - n));
}

// Compresses one 64-byte block into the state h: the 16 big-endian input words are expanded to 64
// schedule words, mixed over 64 rounds, and added back into h modulo 2^32.
void block(uint32_t h[8], const unsigned char *p)
{
    uint32_t w[64];
    for (int i = 0; i < 16; ++i)
        w[i] = (uint32_t(p[4 * i]) << 24) | (uint32_t(p[4 * i + 1]) << 16) | (uint32_t(p[4 * i + 2]) << 8)
               | uint32_t(p[4 * i + 3]);
    for (int i = 16; i < 64; ++i) {
        const uint32_t s0 = rotr(w[i - 15], 7) ^ rotr(w[i - 15], 18) ^ (w[i - 15] >> 3);
        const uint32_t s1 = rotr(w[i - 2], 17) ^ rotr(w[i - 2], 19) ^ (w[i - 2] >> 10);
        w[i] = w[i - 16] + s0 + w[i - 7] + s1;
    }
    uint32_t a = h[0], b = h[1], c = h[2], d = h[3], e = h[4], f = h[5], g = h[6], hh = h[7];
    for (int i = 0; i < 64; ++i) {
        const uint32_t S1 = rotr(e, 6) ^ rotr(e, 11) ^ rotr(e, 25);
        const uint32_t ch = (e & f) ^ (~e & g);
        const uint32_t t1 = hh + S1 + ch + K[i] + w[i];
        const uint32_t S0 = rotr(a, 2) ^ rotr(a, 13) ^ rotr(a, 22);
        const uint32_t maj = (a & b) ^ (a & c) ^ (b & c);
        const uint32_t t2 = S0 + maj;
        hh = g;
        g = f;
        f = e;
        e = d + t1;
        d = c;
        c = b;
        b = a;
        a = t1 + t2;
    }
    h[0] += a;
    h[1] += b;
    h[2] += c;
    h[3] += d;
    h[4] += e;
    h[5] += f;
    h[6] += g;
    h[7] += hh;
}

// Running SHA-256 over data given in pieces.
class Sha256
{
public:
    // Copies input into m_block until it holds 64 bytes, compresses that block and resets m_fill;
    // m_length counts every byte that passes through, including the padding that finish() feeds
    // through here.
    void add(const void *data, size_t size)
    {
        const unsigned char *p = static_cast<const unsigned char *>(data);
        m_length += size;
        while (size > 0) {
            size_t take = 64 - m_fill;
            if (take > size)
                take = size;
            for (size_t i = 0; i < take; ++i)
                m_block[m_fill + i] = p[i];
            m_fill += take;
            p += take;
            size -= take;
            if (m_fill == 64) {
                block(m_h, m_block);
                m_fill = 0;
            }
        }
    }

    void finish(unsigned char digest[HmacSha256::kDigestSize])
    {
        // The bit count is taken before padding, because the padding also goes through add() and
        // raises m_length.
        const uint64_t bits = m_length * 8;
        const unsigned char one = 0x80;
        const unsigned char zero = 0;
        add(&one, 1);
        // Pads with zeros until 56 bytes are buffered, leaving exactly 8 for the length: after 60
        // data bytes plus 0x80 (fill 61), three zeros complete a compressed block and 56 more
        // follow in the next.
        while (m_fill != 56)
            add(&zero, 1);
        unsigned char length[8];
        // The message length in bits, most significant byte first.
        for (int i = 0; i < 8; ++i)
            length[i] = (unsigned char)(bits >> (56 - 8 * i));
        add(length, 8);
        for (int i = 0; i < 8; ++i) {
            digest[4 * i] = (unsigned char)(m_h[i] >> 24);
            digest[4 * i + 1] = (unsigned char)(m_h[i] >> 16);
            digest[4 * i + 2] = (unsigned char)(m_h[i] >> 8);
            digest[4 * i + 3] = (unsigned char)(m_h[i]);
        }
    }

private:
    // The standard SHA-256 initial state.
    uint32_t m_h[8] = {0x6a09e667, 0xbb67ae85, 0x3c6ef372, 0xa54ff53a, 0x510e527f, 0x9b05688c, 0x1f83d9ab, 0x5be0cd19};
    unsigned char m_block[64] = {};
    size_t m_fill = 0;
    uint64_t m_length = 0;
};

} // namespace

void HmacSha256::sha256(const void *data, size_t size, unsigned char digest[kDigestSize])
{
    Sha256 h;
    h.add(data, size);
    h.finish(digest);
}

void HmacSha256::hex(const void *key, size_t keySize, const void *message, size_t messageSize, char out[kHexSize + 1])
{
    // A key longer than a block is replaced by its 32-byte digest, and either way k ends up
    // zero-padded to 64 bytes; a key of exactly 64 bytes is used as it is.
    unsigned char k[64] = {};
    if (keySize > 64) {
        sha256(key, keySize, k);
    } else {
        for (size_t i = 0; i < keySize; ++i)
            k[i] = static_cast<const unsigned char *>(key)[i];
    }
    unsigned char ipad[64];
    unsigned char opad[64];
    for (int i = 0; i < 64; ++i) {
        ipad[i] = (unsigned char)(k[i] ^ 0x36);
        opad[i] = (unsigned char)(k[i] ^ 0x5c);
    }
    unsigned char inner[kDigestSize];
    Sha256 in;
    in.add(ipad, 64);
    in.add(message, messageSize);
    in.finish(inner);
    unsigned char digest[kDigestSize];
    Sha256 outer;
    outer.add(opad, 64);
    outer.add(inner, kDigestSize);
    outer.finish(digest);
    static const char digits[] = "0123456789abcdef";
    // Two hex characters per digest byte, high nibble first: byte 0xa7 gives "a7".
    for (size_t i = 0; i < kDigestSize; ++i) {
        out[2 * i] = digits[digest[i] >> 4];
        out[2 * i + 1] = digits[digest[i] & 0xf];
    }
    out[kHexSize] = '\0';
}
