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
    if (limit.rlim_cur < limit.rlim_max) {
        // Refused (a sandbox, say): the program goes on with what it has,
        // and its bounds follow that.
        rlimit raised = limit;
        raised.rlim_cur = limit.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &raised);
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
