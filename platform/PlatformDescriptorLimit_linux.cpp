#include "PlatformDescriptorLimit.h"

#include <climits>
#include <sys/resource.h>

namespace Platform {

namespace {

long long asCount(rlim_t value)
{
    return value == RLIM_INFINITY || value > static_cast<rlim_t>(LLONG_MAX) ? LLONG_MAX
                                                                             : static_cast<long long>(value);
}

} // namespace

long long raiseDescriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return descriptorLimit();
    if (limit.rlim_cur != limit.rlim_max) {
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        // An unlimited hard limit is refused as a soft one (the kernel caps
        // descriptors at nr_open): then the raise stays where it was.
        if (::setrlimit(RLIMIT_NOFILE, &raised) != 0 && limit.rlim_max == RLIM_INFINITY) {
            raised.rlim_cur = 1024 * 1024;
            ::setrlimit(RLIMIT_NOFILE, &raised);
        }
    }
    return descriptorLimit();
}

long long descriptorLimit()
{
    rlimit limit{};
    if (::getrlimit(RLIMIT_NOFILE, &limit) != 0)
        return 1024;
    return asCount(limit.rlim_cur);
}

} // namespace Platform
