// The ISIDs of this process's logins (buildIsid in iscsi_exchange.h) and the
// login numbers they carry.
#include <ctime>
#include <sys/random.h>
#include <unistd.h>

#include "service_libiscsi/exchange_internal.h"
#include "service_libiscsi/service_status.h"

namespace {

ULONG gLoginCount = 0;

// The random part of this process's ISIDs and the process that drew it.
ULONG gIsidRandom = 0;
pid_t gIsidRandomOwner = 0;

// The random part of this process's ISIDs, drawn once per process: a forked
// child draws its own.
ULONG isidRandomBits()
{
    pid_t self = getpid();
    if (gIsidRandomOwner != self) {
        ULONG drawn = 0;
        if (getrandom(&drawn, sizeof drawn, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof drawn))
            drawn = static_cast<ULONG>(realtimeNs()) ^ static_cast<ULONG>(self) * 2654435761u;
        gIsidRandom = drawn;
        gIsidRandomOwner = self;
    }
    return gIsidRandom;
}

}  // namespace

long long realtimeNs()
{
    struct timespec now;
    clock_gettime(CLOCK_REALTIME, &now);
    return static_cast<long long>(now.tv_sec) * 1000000000ll + now.tv_nsec;
}

ISDSC_STATUS takeLoginNumber(ULONG *number)
{
    if (gLoginCount >= 0xFFFF)
        return SERVICE_TOO_MANY_LOGINS;
    *number = ++gLoginCount;
    return ISDSC_SUCCESS;
}

unsigned long long isidOfLogin(ULONG loginNumber)
{
    return buildIsid(static_cast<unsigned long>(getpid()), isidRandomBits(), loginNumber);
}

unsigned long long buildIsid(unsigned long processId, ULONG randomBits, ULONG loginNumber)
{
    // Type "random" (0x80); its 24-bit field holds two random bits above the
    // process id (at most 22 bits), which no live process of the same PID
    // namespace shares; the qualifier is the login's number, unique in the
    // process, mixed with 16 random bits, which tell apart processes of
    // other namespaces (containers) that have the same id.
    unsigned long long field = (static_cast<unsigned long long>((randomBits >> 16) & 0x3u) << 22) |
                               (processId & 0x3FFFFFul);
    unsigned long long qualifier = (loginNumber ^ randomBits) & 0xFFFFu;
    return (0x80ull << 40) | (field << 16) | qualifier;
}
