#include "ConsoleClient.h"

#include "Arena.h"
#include "ConsoleProtocol.h"
#include "DecimalText.h"
#include "HmacSha256.h"
#include "Sys.h"
#include "TextBuilder.h"

namespace {

// Closes the descriptor when it leaves scope. A negative value, as a failed open or socket
// returns, is never closed.
class Fd
{
public:
    explicit Fd(long fd) : m_fd(int(fd)) {}
    ~Fd()
    {
        if (m_fd >= 0)
            Sys::close(m_fd);
    }
    Fd(const Fd &) = delete;
    Fd &operator=(const Fd &) = delete;
    int get() const { return m_fd; }

private:
    int m_fd;
};

// Gives back to the scratch memory what was taken from it in a scope.
class ScratchScope
{
public:
    explicit ScratchScope(Arena &scratch) : m_scratch(scratch), m_mark(scratch.mark()) {}
    ~ScratchScope() { m_scratch.release(m_mark); }
    ScratchScope(const ScratchScope &) = delete;
    ScratchScope &operator=(const ScratchScope &) = delete;

private:
    Arena &m_scratch;
    size_t m_mark;
};

// Run and secret files larger than this are refused.
constexpr size_t kMaxSmallFile = 65536;
// Frames up to these sizes are kept in the scratch memory, longer ones get a
// mapping of their own, so no page is touched that a frame does not need.
constexpr size_t kInlineGreeting = 512;
constexpr size_t kInlineAnswer = 1024;

// Clamped at 0, so a deadline that has passed turns poll into a check that does not wait.
int remainingMs(int64_t deadline)
{
    const int64_t left = deadline - Sys::monotonicMs();
    return left > 0 ? int(left) : 0;
}

// True once poll reports the descriptor. False on timeout or on any error other than EINTR; EINTR
// retries with whatever time is left.
bool waitFd(int fd, short events, int64_t deadline)
{
    for (;;) {
        Sys::PollFd p{fd, events, 0};
        const long r = Sys::poll(&p, 1, remainingMs(deadline));
        if (r > 0)
            return true;
        if (r == 0)
            return false;
        if (r != -Sys::kEintr)
            return false;
    }
}

// Sends every byte of the buffers in order.
bool sendAll(int fd, Sys::IoVec *iov, size_t count, int64_t deadline)
{
    while (count > 0) {
        // Empty buffers are skipped before polling, so an empty command adds no send of its own.
        if (iov->size == 0) {
            ++iov;
            --count;
            continue;
        }
        if (!waitFd(fd, Sys::kPollOut, deadline))
            return false;
        // sendv may take only part of the buffers, and the loop below walks past what was sent.
        // Example: with buffers of 10, 8 and 3 bytes, n = 14 empties the first and leaves the
        // second starting at its fifth byte with 4 left.
        long n = Sys::sendv(fd, iov, count, Sys::kMsgNoSignal);
        if (n < 0) {
            if (n == -Sys::kEintr || n == -Sys::kEagain)
                continue;
            return false;
        }
        while (n > 0) {
            const size_t step = size_t(n) < iov->size ? size_t(n) : iov->size;
            iov->base = static_cast<const char *>(iov->base) + step;
            iov->size -= step;
            n -= long(step);
            if (iov->size == 0) {
                ++iov;
                --count;
            }
        }
    }
    return true;
}

bool recvAll(int fd, char *buf, size_t size, int64_t deadline)
{
    size_t done = 0;
    while (done < size) {
        if (!waitFd(fd, Sys::kPollIn, deadline))
            return false;
        const long n = Sys::recv(fd, buf + done, size - done, 0);
        // A peer that closes before the count is reached fails the read.
        if (n == 0)
            return false;
        if (n < 0) {
            if (n == -Sys::kEintr || n == -Sys::kEagain)
                continue;
            return false;
        }
        done += size_t(n);
    }
    return true;
}

// One frame's payload: in `scratch` when it is at most `inlineLimit` bytes,
// else in a mapping of its own size (*mapped true; the caller unmaps it).
bool recvFrame(int fd, Arena &scratch, size_t inlineLimit, char **payload, size_t *size, bool *mapped,
               int64_t deadline)
{
    *mapped = false;
    unsigned char header[ConsoleProtocol::kHeaderSize];
    if (!recvAll(fd, reinterpret_cast<char *>(header), sizeof(header), deadline))
        return false;
    const uint32_t n = ConsoleProtocol::frameSize(header);
    // Checked before any memory is reserved, so a length above kMaxFrame never allocates.
    if (n > ConsoleProtocol::kMaxFrame)
        return false;
    // take also returns null when the arena lacks room, and that case falls back to a mapping too.
    char *buf = n <= inlineLimit ? scratch.take(n) : nullptr;
    if (!buf) {
        buf = static_cast<char *>(Sys::mapAnonymous(n == 0 ? 1 : n));
        if (!buf)
            return false;
        *mapped = true;
    }
    *payload = buf;
    *size = n;
    if (n == 0 || recvAll(fd, buf, n, deadline))
        return true;
    // A failed body undoes its own mapping here, so a caller unmaps only a frame that arrived
    // whole.
    if (*mapped)
        Sys::unmap(buf, n);
    *mapped = false;
    return false;
}

// A whole small file, read with plain system calls into the scratch memory
// (kept there; false when it is larger than kMaxSmallFile or does not fit).
bool readSmallFile(const char *path, Arena &scratch, char **text, size_t *size)
{
    const long fd = Sys::open(path, Sys::kReadOnly | Sys::kCloseOnExec);
    if (fd < 0)
        return false;
    Fd guard(fd);
    // The read goes straight into the free space at the arena's top, and only a successful read
    // reserves it with take.
    char *buf = scratch.top();
    // One byte beyond kMaxSmallFile is allowed so that a larger file is caught: filling all 65537
    // bytes makes the next pass fail. A smaller arena caps it at its room.
    const size_t capacity = scratch.room() < kMaxSmallFile + 1 ? scratch.room() : kMaxSmallFile + 1;
    size_t done = 0;
    for (;;) {
        // The buffer filled before end of file: the file is too large or the arena has too little
        // room.
        if (done == capacity)
            return false;
        const long n = Sys::read(guard.get(), buf + done, capacity - done);
        if (n == -Sys::kEintr)
            continue;
        if (n < 0)
            return false;
        if (n == 0) {
            if (done > kMaxSmallFile)
                return false;
            *text = scratch.take(done);
            *size = done;
            return true;
        }
        done += size_t(n);
    }
}

// True when the first `size` bytes start with the null-terminated prefix; `text` need not be
// terminated.
bool startsWith(const char *text, size_t size, const char *prefix)
{
    size_t i = 0;
    for (; prefix[i] != '\0'; ++i) {
        if (i >= size || text[i] != prefix[i])
            return false;
    }
    return true;
}

bool sameText(const char *a, size_t aSize, const char *b, size_t bSize)
{
    if (aSize != bSize)
        return false;
    for (size_t i = 0; i < aSize; ++i) {
        if (a[i] != b[i])
            return false;
    }
    return true;
}

} // namespace

ConsoleClient::ConsoleClient(const char *switchFolder, size_t folderSize, Arena &scratch)
    : m_folder(switchFolder), m_folderSize(folderSize), m_scratch(scratch)
{
}

ConsoleClient::~ConsoleClient()
{
    releaseAnswer();
}

// Frees the mapping of a previous answer, if there is one. An answer kept in the scratch arena is
// not rewound here.
void ConsoleClient::releaseAnswer()
{
    if (m_answerMapped)
        Sys::unmap(m_answer, m_answerSize);
    m_answer = nullptr;
    m_answerSize = 0;
    m_answerMapped = false;
}

bool ConsoleClient::readRunFolderFile(const char *file, const char **path, char **text, size_t *size) const
{
    // Builds the path at the arena's top and reserves its bytes plus one, so the file read lands
    // after it. The path stays readable for error messages until the caller's scope ends.
    TextBuilder name(m_scratch.top(), m_scratch.room());
    name.add(m_folder, m_folderSize).add('/').add(ConsoleProtocol::kRunFolder).add('/').add(file);
    m_scratch.take(name.size() + 1);
    *path = name.data();
    *text = nullptr;
    *size = 0;
    // A path cut short for lack of room is never opened.
    return !name.truncated() && readSmallFile(name.data(), m_scratch, text, size);
}

bool ConsoleClient::readRunFile(int *port, TextBuilder *error) const
{
    // The path and the file text are given back when this returns; only the port is copied out.
    const ScratchScope scope(m_scratch);
    const char *path = nullptr;
    char *text = nullptr;
    size_t size = 0;
    if (!readRunFolderFile(ConsoleProtocol::kRunFile, &path, &text, &size)) {
        error->add("switch not running (no ").add(path).add(')');
        return false;
    }
    long portValue = 0;
    const char *folder = nullptr;
    size_t folderSize = 0;
    long pid = 0;
    const char *end = text + size;
    // Lines are split on '\n'. The last line need not end with one, and unknown keys are skipped.
    for (const char *line = text; line < end;) {
        const char *lineEnd = line;
        while (lineEnd < end && *lineEnd != '\n')
            ++lineEnd;
        const size_t length = size_t(lineEnd - line);
        const char *stop = nullptr; // where a number ends; the rest of its line is not read
        if (startsWith(line, length, "port=")) {
            // Example: "port=4711" reads 4711, starting after the five-character key.
            DecimalText::read(line + 5, lineEnd, &portValue, &stop);
        } else if (startsWith(line, length, "folder=")) {
            folder = line + 7;
            folderSize = length - 7;
        } else if (startsWith(line, length, "pid=")) {
            DecimalText::read(line + 4, lineEnd, &pid, &stop);
        }
        line = lineEnd + 1;
    }
    // A run file without a folder line skips this check; a different folder means it was written
    // by another switch.
    if (folderSize > 0 && !sameText(folder, folderSize, m_folder, m_folderSize)) {
        error->add("run file ").add(path).add(" belongs to a switch in ").add(folder, folderSize);
        return false;
    }
    // An m_expectedPid of 0 or less skips the pid check.
    if (m_expectedPid > 0 && pid != m_expectedPid) {
        error->add("console belongs to switch process ").addNumber(pid).add(", not ").addNumber(m_expectedPid);
        return false;
    }
    // A missing port line leaves 0 and fails here.
    if (portValue <= 0 || portValue > 65535) {
        error->add("bad run file ").add(path);
        return false;
    }
    *port = int(portValue);
    return true;
}

bool ConsoleClient::readSecret(unsigned char key[64], size_t *keySize, TextBuilder *error) const
{
    const ScratchScope scope(m_scratch);
    const char *path = nullptr;
    char *text = nullptr;
    size_t size = 0;
    // A missing file goes on with size 0 to the error below, which names the path.
    if (!readRunFolderFile(ConsoleProtocol::kSecretFile, &path, &text, &size))
        size = 0;
    // Only the first line is the key.
    for (size_t i = 0; i < size; ++i) {
        if (text[i] == '\n') {
            size = i;
            break;
        }
    }
    if (size == 0) {
        error->add("cannot read console secret ").add(path);
        return false;
    }
    // Keys longer than 64 bytes are hashed to a digest first, as HMAC-SHA256 does with keys beyond
    // its 64-byte block, so `key` always has room.
    if (size > 64) {
        HmacSha256::sha256(text, size, key);
        *keySize = HmacSha256::kDigestSize;
    } else {
        for (size_t i = 0; i < size; ++i)
            key[i] = static_cast<unsigned char>(text[i]);
        *keySize = size;
    }
    return true;
}

bool ConsoleClient::run(const char *command, int timeoutMs, TextBuilder *error)
{
    // A new run first drops the mapping of the previous answer.
    releaseAnswer();
    const int64_t deadline = Sys::monotonicMs() + timeoutMs;
    int port = 0;
    unsigned char key[64];
    size_t keySize = 0;
    // Both files are read before any socket exists, so a switch that is not running fails without
    // connecting.
    if (!readRunFile(&port, error) || !readSecret(key, &keySize, error))
        return false;

    // Non-blocking, so connect, send and receive are all bounded by the deadline.
    Fd sock(Sys::socket(Sys::kAfInet, Sys::kSockStream | Sys::kCloseOnExec | Sys::kNonBlock, 0));
    if (sock.get() < 0) {
        error->add("socket: ").add(Sys::errorText(sock.get()));
        return false;
    }
    Sys::SockAddrIn addr{};
    addr.family = Sys::kAfInet;
    // Swaps the two bytes so that, on a little-endian host, the field holds the port big-endian:
    // 0x1F90 is stored as 0x901F.
    addr.portBigEndian = uint16_t(((port & 0xff) << 8) | ((port >> 8) & 0xff));
    addr.addrBigEndian = 0x0100007f;  // 127.0.0.1
    const long connected = Sys::connect(sock.get(), &addr);
    if (connected != 0) {
        // EINPROGRESS is the usual answer of a non-blocking connect. Its outcome is read through
        // SO_ERROR once the socket is writable.
        if (connected != -Sys::kEinprogress) {
            error->add("connect: ").add(Sys::errorText(connected));
            return false;
        }
        if (!waitFd(sock.get(), Sys::kPollOut, deadline)) {
            error->add("connect timed out");
            return false;
        }
        int soErr = 0;
        uint32_t len = sizeof(soErr);
        Sys::getsockopt(sock.get(), Sys::kSolSocket, Sys::kSoError, &soErr, &len);
        if (soErr != 0) {
            error->add("connect: ").add(Sys::errorText(soErr));
            return false;
        }
    }
    const int one = 1;
    // Turns off send coalescing so the small frames leave at once; the result is ignored.
    Sys::setsockopt(sock.get(), Sys::kIpprotoTcp, Sys::kTcpNoDelay, &one, sizeof(one));

    // Marked before the greeting, so its bytes in scratch are given back once the HMAC is written.
    const size_t mark = m_scratch.mark();
    char *hello = nullptr;
    size_t helloSize = 0;
    bool helloMapped = false;
    if (!recvFrame(sock.get(), m_scratch, kInlineGreeting, &hello, &helloSize, &helloMapped, deadline)
        || !startsWith(hello, helloSize, "hello ")) {
        if (helloMapped)
            Sys::unmap(hello, helloSize);
        error->add("no greeting from the switch");
        return false;
    }

    // Both frames in one call: "auth <hex>" and "cmd <command>".
    unsigned char authFrame[ConsoleProtocol::kHeaderSize + 5 + HmacSha256::kHexSize + 1];
    ConsoleProtocol::writeFrameHeader(uint32_t(5 + HmacSha256::kHexSize), authFrame);
    const char authWord[] = "auth ";
    for (size_t i = 0; i < 5; ++i)
        authFrame[ConsoleProtocol::kHeaderSize + i] = static_cast<unsigned char>(authWord[i]);
    // The HMAC covers the nonce text after "hello ", which startsWith has checked, and its hex
    // goes straight after "auth " in the frame.
    HmacSha256::hex(key, keySize, hello + 6, helloSize - 6,
                    reinterpret_cast<char *>(authFrame + ConsoleProtocol::kHeaderSize + 5));
    if (helloMapped)
        Sys::unmap(hello, helloSize);
    // The answer received below then reuses the greeting's scratch space.
    m_scratch.release(mark);
    size_t commandSize = 0;
    while (command[commandSize] != '\0')
        ++commandSize;
    // The header and "cmd " form one buffer and the caller's command text another, so the command
    // is never copied.
    unsigned char cmdHead[ConsoleProtocol::kHeaderSize + 4];
    ConsoleProtocol::writeFrameHeader(uint32_t(4 + commandSize), cmdHead);
    cmdHead[4] = 'c';
    cmdHead[5] = 'm';
    cmdHead[6] = 'd';
    cmdHead[7] = ' ';
    Sys::IoVec out[3] = {{authFrame, ConsoleProtocol::kHeaderSize + 5 + HmacSha256::kHexSize},
                         {cmdHead, sizeof(cmdHead)},
                         {command, commandSize}};
    // Both frames go in one gather send. Any byte not sent by the deadline fails the run.
    if (!sendAll(sock.get(), out, 3, deadline)) {
        error->add("send failed");
        return false;
    }
    // Up to kInlineAnswer bytes the answer stays in scratch, past the rewound mark; a larger one
    // gets its own mapping, which releaseAnswer frees later.
    if (!recvFrame(sock.get(), m_scratch, kInlineAnswer, &m_answer, &m_answerSize, &m_answerMapped, deadline)) {
        error->add("no answer from the switch");
        // recvFrame has already undone any mapping, so only the pointer and size need resetting.
        m_answer = nullptr;
        m_answerSize = 0;
        return false;
    }
    return true;
}
