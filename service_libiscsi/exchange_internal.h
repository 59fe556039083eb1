// What the parts of the exchanges share, and nothing outside them uses
// (iscsi_exchange.h is their face to the rest of the service):
//   exchange_lookup.cpp  the portal's name to numeric addresses
//   exchange_steps.cpp   libiscsi's contexts and the step machine of one
//                        exchange: connect, login, SendTargets, logout
//   exchange_loop.cpp    the poll loop that drives exchanges together, and
//                        the discoveries on it
//   session_isids.cpp    the ISIDs and login numbers of this process
//   open_sessions.cpp    the sessions kept open, logged out at exit
#ifndef SERVICE_LIBISCSI_EXCHANGE_INTERNAL_H
#define SERVICE_LIBISCSI_EXCHANGE_INTERNAL_H

#include <cstddef>
#include <netdb.h>

#include "common/iscsi_service.h"
#include "service_libiscsi/failure_mapping.h"
#include "service_libiscsi/iscsi_exchange.h"
#include "service_support/discovery_records.h"
#include "service_support/login_settings.h"

struct iscsi_context;

// What libiscsi's callbacks report on one context.  Lives on the heap until
// the context is destroyed, since libiscsi may call back at any service call.
struct ContextState {
    bool connectDone;
    int connectStatus;
    bool loginDone;
    int loginStatus;
    bool textDone;
    int textStatus;
    bool logoutDone;
    DiscoveryList *discovery;
    const PortalEndpoint *discoveryPortal;
    bool discoveryFailed;
};

// The numeric "address:port" texts that libiscsi connects to, in the order
// to try them.
#define MAX_ENDPOINTS 4
// A numeric address with its port: at most "[" + 45 characters of IPv6 + a
// zone ("%" and an interface name or number) + "]:65535".  Every exchange
// carries these, the logouts at exit too, one for each open session.
#define ENDPOINT_TEXT_BYTES 96
struct ResolvedEndpoints {
    char text[MAX_ENDPOINTS][ENDPOINT_TEXT_BYTES];
    int count;
};

// A host name being looked up (getaddrinfo_a).
struct LookupRequest {
    char name[PORTAL_ADDRESS_BYTES];
    struct addrinfo hints;
    struct gaicb request;
};

// One exchange with a portal, driven step by step by runExchanges: a
// discovery (name lookup, connect, login, SendTargets, logout), a login of a
// normal session (name lookup, connect, login) or the logout of an open
// session.
struct Exchange {
    // What to do; set before the first step.
    const PortalEndpoint *portal;
    const char *initiatorName;
    const char *targetName;  // null: a discovery session
    const ChapCredentials *chap;
    bool headerDigest;
    DiscoveryList *discovery;  // a discovery's answer goes here
    long long lastDeadline;    // no step runs past it (LLONG_MAX: none)
    // Progress.
    ExchangeStep step;
    bool finished;
    long long deadline;     // of the running step; the addresses of a
                            // portal share the connect step's
    LookupRequest *lookup;  // while a host name is looked up
    ResolvedEndpoints endpoints;
    int nextEndpoint;
    ULONG loginNumber;
    iscsi_context *context;
    ContextState *state;
    ISDSC_STATUS status;  // 0 or the failure that ended the exchange
};

inline long long earlier(long long one, long long other)
{
    return one < other ? one : other;
}

// ---- exchange_lookup.cpp

// Begins an exchange: a numeric address needs no lookup and connects at
// once; a host name is looked up asynchronously, and the poll loop watches
// the lookup (checkLookup).
void startExchange(Exchange *exchange);
// Looks at a running lookup at time now: connects when it is done, finishes
// the exchange when it failed or its time is up.
void checkLookup(Exchange *exchange, long long now);

// ---- exchange_steps.cpp

// The status of a failed step (statusForExchangeFailure).
ISDSC_STATUS failureStatus(ExchangeStep step, FailureKind kind, int code, const char *text);
// The deadline of a step that begins now: the step bound (stepTimeoutMs),
// never past the exchange's lastDeadline.
long long stepDeadline(const Exchange *exchange);
// How long a logout may take: the courtesy bound, or the step bound when
// that is shorter.
int logoutLimitMs();
// Takes the exchange's login number and connects to the portal's first
// address, then the next ones while the connect step's time lasts.
void startConnect(Exchange *exchange);
// Logs the exchange's session out.  A logout changes nothing of the
// exchange's status; one that fails or hangs just ends it.
void startLogout(Exchange *exchange);
// Ends the exchange with status; a late answer of libiscsi is dropped.
void finishExchange(Exchange *exchange, ISDSC_STATUS status);
// The running step failed: its deadline passed, or the socket or libiscsi
// failed.  A failed connection to one address tries the next.
void failRunningStep(Exchange *exchange, ISDSC_STATUS status);
// After libiscsi serviced the context: moves on when the running step is
// done.
void advanceExchange(Exchange *exchange);
// Destroys the exchange's context and frees its state, if any.
void dropContext(Exchange *exchange);

// ---- exchange_loop.cpp

// Drives every exchange on one poll loop until each has finished.  Each
// step fails when its deadline passes; libiscsi never reconnects on its own.
// Contexts stay with the exchanges for the caller to keep or destroy.
void runExchanges(Exchange *exchanges, size_t count);

// ---- session_isids.cpp

// The realtime clock in nanoseconds.
long long realtimeNs();
// The next login number of this process (from 1);
// SERVICE_TOO_MANY_LOGINS once 0xFFFF have been taken.
ISDSC_STATUS takeLoginNumber(ULONG *number);
// The ISID of this process's login with loginNumber (buildIsid).
unsigned long long isidOfLogin(ULONG loginNumber);

#endif  // SERVICE_LIBISCSI_EXCHANGE_INTERNAL_H
