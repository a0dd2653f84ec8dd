/*
 * Uses up file descriptors by opening /dev/null until open fails, then closes `left` of them
 * again; the soft limit is first lowered to just above the highest open descriptor so the loop
 * stays short. release closes what was taken and restores the saved soft limit.
 */
#include "DescriptorsUsedUp.h"

#include <cstdlib>
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

namespace PaTest {

namespace {

int highestOpenDescriptor()
{
    // Starting at 2 keeps the standard streams counted if the directory cannot be read; entries
    // such as "." give 0 from atoi and change nothing.
    int highest = 2;
    if (DIR *d = ::opendir("/proc/self/fd")) {
        while (dirent *e = ::readdir(d)) {
            const int fd = std::atoi(e->d_name);
            highest = fd > highest ? fd : highest;
        }
        ::closedir(d);
    }
    return highest;
}

} // namespace

DescriptorsUsedUp::DescriptorsUsedUp(int left)
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return;
    m_savedSoft = limit.rlim_cur;
    // A limit a little above what is open keeps the filling short.
    const rlim_t low = static_cast<rlim_t>(highestOpenDescriptor()) + 64;
    // A soft limit already at or below the target is kept, and m_lowered stays false so release
    // leaves the limit alone.
    if (low < limit.rlim_cur) {
        limit.rlim_cur = low;
        if (::setrlimit(RLIMIT_NOFILE, &limit) != 0)
            return;
        m_lowered = true;
    }
    int fd;
    while ((fd = ::open("/dev/null", O_RDONLY | O_CLOEXEC)) >= 0)
        m_taken.push_back(fd);
    for (int i = 0; i < left && !m_taken.empty(); ++i) {
        ::close(m_taken.back());
        m_taken.pop_back();
    }
    m_valid = !m_taken.empty();
}

DescriptorsUsedUp::~DescriptorsUsedUp()
{
    release();
}

void DescriptorsUsedUp::release()
{
    for (int fd : m_taken)
        ::close(fd);
    m_taken.clear();
    if (m_lowered) {
        rlimit limit{};
        ::getrlimit(RLIMIT_NOFILE, &limit);
        limit.rlim_cur = static_cast<rlim_t>(m_savedSoft);
        ::setrlimit(RLIMIT_NOFILE, &limit);
        m_lowered = false;
    }
}

} // namespace PaTest
