// The sessions this process logged in: kept open until the process ends,
// then logged out all at once, under the bound of one logout.
#include <climits>
#include <cstdlib>
#include <cstring>
#include <unistd.h>

#include <iscsi/iscsi.h>

#include "service_libiscsi/exchange_internal.h"
#include "service_libiscsi/service_testing.h"
#include "service_support/step_time.h"

namespace {

// The sessions logged out together at exit (closeAllSessions).  Each batch
// costs one round trip more; a larger one holds more memory at the peak.
#define LOGOUT_BATCH 16

struct OpenSession {
    iscsi_context *context;
    ContextState *state;
    pid_t owner;  // a forked child inherits the table, not the sessions
};

OpenSession *gSessions = nullptr;
size_t gSessionCount = 0;
size_t gSessionCapacity = 0;
bool gExitHandlerRegistered = false;

void closeAtExit()
{
    closeAllSessions();
}

bool keepSession(iscsi_context *context, ContextState *state)
{
    if (gSessionCount == gSessionCapacity) {
        size_t capacity = gSessionCapacity == 0 ? 8 : gSessionCapacity * 2;
        OpenSession *grown =
            static_cast<OpenSession *>(realloc(gSessions, capacity * sizeof(OpenSession)));
        if (grown == nullptr)
            return false;
        gSessions = grown;
        gSessionCapacity = capacity;
    }
    if (!gExitHandlerRegistered) {
        if (atexit(closeAtExit) != 0)
            return false;
        gExitHandlerRegistered = true;
    }
    gSessions[gSessionCount].context = context;
    gSessions[gSessionCount].state = state;
    gSessions[gSessionCount].owner = getpid();
    gSessionCount++;
    return true;
}

}  // namespace

ISDSC_STATUS openSession(const PortalEndpoint &portal, const char *initiatorName,
                         const char *targetName, const ChapCredentials &chap, bool headerDigest,
                         SessionIdentity *identity)
{
    Exchange *exchange = static_cast<Exchange *>(calloc(1, sizeof(Exchange)));
    if (exchange == nullptr)
        return ISDSC_ERROR_NOT_ENOUGH_MEMORY;
    exchange->portal = &portal;
    exchange->initiatorName = initiatorName;
    exchange->targetName = targetName;
    exchange->chap = &chap;
    exchange->headerDigest = headerDigest;
    exchange->lastDeadline = LLONG_MAX;
    startExchange(exchange);
    runExchanges(exchange, 1);
    ISDSC_STATUS status = exchange->status;
    if (status == ISDSC_SUCCESS && !keepSession(exchange->context, exchange->state))
        status = ISDSC_ERROR_NOT_ENOUGH_MEMORY;
    if (status == ISDSC_SUCCESS) {
        // The login's number is in the ISID; the login time tells apart
        // sessions of an earlier process that had the same ISID.
        unsigned long long isid = isidOfLogin(exchange->loginNumber);
        unsigned long long stamp = static_cast<unsigned long long>(realtimeNs());
        identity->session.AdapterUnique = isid;
        identity->session.AdapterSpecific = stamp;
        identity->connection.AdapterUnique = isid | (1ull << 48);
        identity->connection.AdapterSpecific = stamp;
    } else {
        dropContext(exchange);
    }
    free(exchange);
    return status;
}

void closeAllSessions()
{
    if (gSessionCount == 0)
        return;
    // Sessions inherited from a parent process stay the parent's: this
    // process only closes its copies of their sockets, without a logout.
    size_t count = 0;
    pid_t self = getpid();
    for (size_t i = 0; i < gSessionCount; i++) {
        if (gSessions[i].owner == self) {
            gSessions[count++] = gSessions[i];
        } else {
            iscsi_destroy_context(gSessions[i].context);
            free(gSessions[i].state);
        }
    }
    // Logged out LOGOUT_BATCH at a time, all under the bound of one logout;
    // each batch's sessions are freed before the next starts, so that the
    // logouts' own memory (the exchanges, libiscsi's PDUs) reuses theirs and
    // the process's peak does not grow with the number of sessions at exit.
    // A session whose batch gets no time left is closed without a logout.
    Exchange logouts[LOGOUT_BATCH];
    long long lastDeadline = monotonicMs() + logoutLimitMs();
    for (size_t first = 0; first < count; first += LOGOUT_BATCH) {
        size_t batch = count - first < LOGOUT_BATCH ? count - first : LOGOUT_BATCH;
        memset(logouts, 0, sizeof logouts);
        for (size_t i = 0; i < batch; i++) {
            logouts[i].context = gSessions[first + i].context;
            logouts[i].state = gSessions[first + i].state;
            logouts[i].lastDeadline = lastDeadline;
            startLogout(&logouts[i]);
        }
        runExchanges(logouts, batch);
        for (size_t i = 0; i < batch; i++) {
            iscsi_destroy_context(gSessions[first + i].context);
            free(gSessions[first + i].state);
        }
    }
    free(gSessions);
    gSessions = nullptr;
    gSessionCount = 0;
    gSessionCapacity = 0;
}

// For tests only (service_testing.h).

size_t openSessionCount()
{
    return gSessionCount;
}
