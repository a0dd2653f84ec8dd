#pragma once

// The number of descriptors the process may hold open at once. A desktop
// session starts programs with a soft limit of 1024 and a much higher hard
// one: a program that serves many connections raises its own soft limit, and
// sizes what it lets peers open from what it has.
namespace Platform {

// Raises the soft limit to the hard limit (once at start, before threads and
// sockets are made); gives the soft limit in force afterwards.
long long raiseDescriptorLimit();
// The soft limit now in force; a very large figure when there is none.
long long descriptorLimit();

} // namespace Platform
