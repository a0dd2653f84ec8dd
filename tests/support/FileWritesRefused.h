#pragma once

#include <csignal>
#include <sys/resource.h>

namespace PaTest {

// While alive, every write of this process into a regular file fails
// (EFBIG), as on a disk with no room: new files can still be made, their
// bytes cannot. Pipes and terminals are not affected, so the test's own
// output still reaches ctest.
class FileWritesRefused
{
public:
    FileWritesRefused()
    {
        m_armed = getrlimit(RLIMIT_FSIZE, &m_saved) == 0;
        m_oldHandler = std::signal(SIGXFSZ, SIG_IGN);
        if (m_armed) {
            rlimit none = m_saved;
            none.rlim_cur = 0;
            m_armed = setrlimit(RLIMIT_FSIZE, &none) == 0;
        }
    }
    ~FileWritesRefused()
    {
        if (m_armed)
            setrlimit(RLIMIT_FSIZE, &m_saved);
        std::signal(SIGXFSZ, m_oldHandler);
    }
    FileWritesRefused(const FileWritesRefused &) = delete;
    FileWritesRefused &operator=(const FileWritesRefused &) = delete;

    // False when the limit could not be set: the test cannot show anything.
    bool armed() const { return m_armed; }

private:
    rlimit m_saved{};
    void (*m_oldHandler)(int) = SIG_DFL;
    bool m_armed = false;
};

} // namespace PaTest
