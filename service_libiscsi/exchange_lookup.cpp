// The portal's address to the numeric "address:port" texts libiscsi
// connects to: a numeric address at once, a host name through an
// asynchronous lookup that the poll loop watches under the step's deadline.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <netdb.h>
#include <sys/socket.h>

#include "service_libiscsi/exchange_internal.h"
#include "service_libiscsi/service_status.h"
#include "service_support/portal_text.h"

namespace {

// Takes up to MAX_ENDPOINTS addresses of a lookup's answer, in its order.
ISDSC_STATUS numericEndpoints(const struct addrinfo *found, USHORT socket, ResolvedEndpoints *out)
{
    // Each address of the answer becomes numeric host text through getnameinfo with NI_NUMERICHOST
    // and is joined to the portal's port. An address that fails either step is skipped, and up to
    // MAX_ENDPOINTS are taken in list order. result keeps only the last getnameinfo code.
    out->count = 0;
    int result = 0;
    for (const struct addrinfo *at = found; at != nullptr && out->count < MAX_ENDPOINTS;
         at = at->ai_next) {
        char host[NI_MAXHOST];
        result =
            getnameinfo(at->ai_addr, at->ai_addrlen, host, sizeof host, nullptr, 0, NI_NUMERICHOST);
        if (result == 0 &&
            formatEndpoint(host, socket, out->text[out->count], sizeof out->text[out->count]))
            out->count++;
    }
    // When nothing was taken, the last getnameinfo failure picks the status. With no such failure
    // (an empty list, or every text too long to format), the address counts as an invalid
    // parameter.
    if (out->count > 0)
        return ISDSC_SUCCESS;
    return result != 0 ? failureStatus(STEP_NAME_LOOKUP, FAILURE_NAME_LOOKUP, result, nullptr)
                       : ISDSC_ERROR_INVALID_PARAMETER;
}

}  // namespace

void startExchange(Exchange *exchange)
{
    exchange->step = STEP_NAME_LOOKUP;
    // This deadline bounds the name lookup step. For a host name, checkLookup weighs the lookup
    // against it.
    exchange->deadline = stepDeadline(exchange);
    struct addrinfo hints;
    memset(&hints, 0, sizeof hints);
    hints.ai_socktype = SOCK_STREAM;
    // With AI_NUMERICHOST, getaddrinfo answers a numeric address at once without the resolver. A
    // host name fails here and goes to the asynchronous lookup below.
    hints.ai_flags = AI_NUMERICHOST;
    // "[address]" as a user may write an IPv6 address.
    char name[PORTAL_ADDRESS_BYTES];
    const char *address = exchange->portal->address;
    size_t length = strlen(address);
    // For example, "[fe80::1]" gives "fe80::1" with length 7. getaddrinfo takes the address
    // without brackets.
    const char *bare = withoutBrackets(address, &length);
    memcpy(name, bare, length);
    name[length] = 0;
    struct addrinfo *found = nullptr;
    if (getaddrinfo(name, nullptr, &hints, &found) == 0) {
        ISDSC_STATUS status =
            numericEndpoints(found, exchange->portal->socket, &exchange->endpoints);
        freeaddrinfo(found);
        if (status == ISDSC_SUCCESS)
            startConnect(exchange);
        else
            finishExchange(exchange, status);
        return;
    }
    // The request must outlive this call, because the resolver works on it in the background.
    // calloc also zeroes the hints fields that are not set below.
    LookupRequest *lookup = static_cast<LookupRequest *>(calloc(1, sizeof(LookupRequest)));
    if (lookup == nullptr) {
        finishExchange(exchange, ISDSC_ERROR_NOT_ENOUGH_MEMORY);
        return;
    }
    memcpy(lookup->name, name, sizeof lookup->name);
    lookup->hints.ai_socktype = SOCK_STREAM;
    // AI_ADDRCONFIG leaves out address families the host has no address of.
    lookup->hints.ai_flags = AI_ADDRCONFIG;
    lookup->request.ar_name = lookup->name;
    lookup->request.ar_request = &lookup->hints;
    struct gaicb *list[1] = {&lookup->request};
    // GAI_NOWAIT returns at once, and no notification is asked for. The poll loop checks the
    // lookup's progress with gai_error.
    int result = getaddrinfo_a(GAI_NOWAIT, list, 1, nullptr);
    if (result != 0) {
        free(lookup);
        finishExchange(exchange,
                       failureStatus(STEP_NAME_LOOKUP, FAILURE_NAME_LOOKUP, result, nullptr));
        return;
    }
    // The exchange stays in STEP_NAME_LOOKUP with lookup set, so runExchanges calls checkLookup
    // for it each round.
    exchange->lookup = lookup;
}

void checkLookup(Exchange *exchange, long long now)
{
    struct gaicb *request = &exchange->lookup->request;
    int result = gai_error(request);
    // The lookup is still running and its time is not up, so it is looked at again in the next
    // round.
    if (result == EAI_INPROGRESS && now < exchange->deadline)
        return;
    if (result == EAI_INPROGRESS) {
        // If the request was cancelled or had already completed, it is ours to free, along with
        // the answer of a lookup that succeeded meanwhile.
        if (gai_cancel(request) != EAI_NOTCANCELED) {
            if (gai_error(request) == 0)
                freeaddrinfo(request->ar_result);
            free(exchange->lookup);
        }  // else the resolver still owns the request
        exchange->lookup = nullptr;
        finishExchange(exchange, SERVICE_NAME_LOOKUP_TIMEOUT);
        return;
    }
    ISDSC_STATUS status;
    if (result == 0) {
        // A finished answer is taken as texts in the same way as a numeric address. The answer
        // list can then be freed, since the endpoints hold copies.
        status =
            numericEndpoints(request->ar_result, exchange->portal->socket, &exchange->endpoints);
        freeaddrinfo(request->ar_result);
    } else {
        status = failureStatus(STEP_NAME_LOOKUP, FAILURE_NAME_LOOKUP, result, nullptr);
    }
    free(exchange->lookup);
    exchange->lookup = nullptr;
    if (status == ISDSC_SUCCESS)
        startConnect(exchange);
    else
        finishExchange(exchange, status);
}
