// The poll loop that drives exchanges together, one deadline per step, and
// the discoveries that run on it: one portal's, or every stored portal's
// at once under one step bound.
#include <cerrno>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <poll.h>
#include <sys/socket.h>

#include <iscsi/iscsi.h>

#include "service_libiscsi/exchange_internal.h"
#include "service_support/step_time.h"

namespace {

// While a host name is being looked up, the poll loop looks at the lookup
// this often.
const int kLookupPollMs = 10;

// Finishes every exchange that has not finished, with status.
void abandonAll(Exchange *exchanges, size_t count, ISDSC_STATUS status)
{
    // An exchange that is logging out is only marked finished, because a logout leaves the
    // exchange's status as it was. Every other unfinished exchange ends with status.
    for (size_t i = 0; i < count; i++)
        if (!exchanges[i].finished && exchanges[i].step == STEP_LOGOUT)
            exchanges[i].finished = true;
        else if (!exchanges[i].finished)
            finishExchange(&exchanges[i], status);
}

// Runs the discoveries of requests together, no step past lastDeadline.
void runDiscoveries(DiscoveryRequest *requests, size_t count, long long lastDeadline)
{
    // The extra slot keeps the size above zero, so an empty request list does not get back a null
    // that would read as no memory. The zeroed entries start with no context, no lookup and status
    // 0.
    Exchange *exchanges = static_cast<Exchange *>(calloc(count + 1, sizeof(Exchange)));
    for (size_t i = 0; i < count; i++) {
        // Each request starts as out of memory. That status stands when the exchanges cannot be
        // allocated, and it is overwritten after the run otherwise.
        requests[i].status = ISDSC_ERROR_NOT_ENOUGH_MEMORY;
        if (exchanges == nullptr)
            continue;
        Exchange *exchange = &exchanges[i];
        exchange->portal = &requests[i].portal;
        exchange->initiatorName = requests[i].initiatorName;
        exchange->chap = &requests[i].chap;
        exchange->discovery = &requests[i].found;
        exchange->lastDeadline = lastDeadline;
        // startExchange may finish the exchange at once, for example when the address is invalid
        // or no memory is left. runExchanges then skips it.
        startExchange(exchange);
    }
    if (exchanges == nullptr)
        return;
    runExchanges(exchanges, count);
    for (size_t i = 0; i < count; i++) {
        // A discovery's context is not kept. On failure, the partial list of targets is freed, so
        // the caller gets none.
        dropContext(&exchanges[i]);
        requests[i].status = exchanges[i].status;
        if (requests[i].status != ISDSC_SUCCESS)
            freeDiscoveryList(&requests[i].found);
    }
    free(exchanges);
}

}  // namespace

void runExchanges(Exchange *exchanges, size_t count)
{
    // Each exchange has one poll slot. owners maps a slot back to its exchange's index, because
    // finished and looking-up exchanges take no slot.
    struct pollfd *watched = static_cast<struct pollfd *>(calloc(count + 1, sizeof *watched));
    size_t *owners = static_cast<size_t *>(calloc(count + 1, sizeof *owners));
    // Without these arrays, every exchange ends as out of memory and the loop never runs.
    if (watched == nullptr || owners == nullptr)
        abandonAll(exchanges, count, ISDSC_ERROR_NOT_ENOUGH_MEMORY);
    for (bool running = watched != nullptr && owners != nullptr; running;) {
        long long now = monotonicMs();
        // The first pass checks lookups, which have no socket, and fails each other step whose
        // deadline has passed. For a connect, that failure may move on to the portal's next
        // address.
        for (size_t i = 0; i < count; i++) {
            Exchange *exchange = &exchanges[i];
            if (!exchange->finished && exchange->step == STEP_NAME_LOOKUP)
                checkLookup(exchange, now);
            else if (!exchange->finished && now >= exchange->deadline)
                failRunningStep(exchange,
                                failureStatus(exchange->step, FAILURE_TIMEOUT, 0, nullptr));
        }
        size_t pending = 0;
        bool lookingUp = false;
        bool moved = false;  // a step ended without the poll: look again at once
        long long wake = LLONG_MAX;
        // wake ends up as the earliest deadline among the exchanges still running.
        for (size_t i = 0; i < count; i++) {
            Exchange *exchange = &exchanges[i];
            if (exchange->finished)
                continue;
            wake = earlier(wake, exchange->deadline);
            if (exchange->step == STEP_NAME_LOOKUP) {
                lookingUp = true;
                continue;
            }
            int fd = iscsi_get_fd(exchange->context);
            // Without a socket the step fails here. moved makes the poll return at once, so the
            // next round sees the change.
            if (fd < 0) {
                failRunningStep(exchange, failureStatus(exchange->step, FAILURE_ERRNO, 0, nullptr));
                moved = true;
                continue;
            }
            watched[pending].fd = fd;
            watched[pending].events = static_cast<short>(iscsi_which_events(exchange->context));
            watched[pending].revents = 0;
            owners[pending++] = i;
        }
        // Each unfinished exchange is either looking up, marked moved, or holds a slot, so the
        // loop ends only when all have finished.
        if (pending == 0 && !lookingUp && !moved)
            break;
        long long left = wake - now;
        // The wait runs to the earliest deadline, clamped to 0–1000 ms and to kLookupPollMs while
        // a lookup runs. For example, a deadline 3500 ms away gives 1000 ms, 40 ms away gives 40
        // ms, and with a lookup running either gives 10 ms.
        int timeout = left <= 0 ? 0 : left > 1000 ? 1000 : static_cast<int>(left);
        if (lookingUp && timeout > kLookupPollMs)
            timeout = kLookupPollMs;
        // With no slots, poll just waits, which paces the lookup checks.
        int ready = poll(watched, pending, moved ? 0 : timeout);
        // A poll failure other than EINTR fails the step of every watched exchange. EINTR only
        // starts another round.
        if (ready < 0 && errno != EINTR) {
            int error = errno;
            for (size_t k = 0; k < pending; k++) {
                Exchange *exchange = &exchanges[owners[k]];
                failRunningStep(exchange,
                                failureStatus(exchange->step, FAILURE_ERRNO, error, nullptr));
            }
        }
        for (size_t k = 0; ready > 0 && k < pending; k++) {
            Exchange *exchange = &exchanges[owners[k]];
            short events = watched[k].revents;
            if (events == 0)
                continue;
            // While the TCP connection is being made, a socket error is read
            // here, so that the status tells refusal, unreachability and the
            // like apart.
            int error = 0;
            socklen_t length = sizeof error;
            // During a connect, a pending socket error ends the step with that errno. Otherwise
            // libiscsi services the events, and a failure there carries libiscsi's error text.
            if (exchange->step == STEP_CONNECT &&
                getsockopt(watched[k].fd, SOL_SOCKET, SO_ERROR, &error, &length) == 0 && error != 0)
                failRunningStep(exchange,
                                failureStatus(STEP_CONNECT, FAILURE_ERRNO, error, nullptr));
            else if (iscsi_service(exchange->context, events) < 0)
                failRunningStep(exchange, failureStatus(exchange->step, FAILURE_LIBRARY, 0,
                                                        iscsi_get_error(exchange->context)));
            else
                advanceExchange(exchange);
        }
    }
    free(watched);
    free(owners);
}

// A single discovery has no shared bound (LLONG_MAX), so only each step's own bound applies. The
// list found is handed to the caller as it is.
ISDSC_STATUS discoverTargets(const PortalEndpoint &portal, const char *initiatorName,
                             const ChapCredentials &chap, DiscoveryList *out)
{
    DiscoveryRequest *request =
        static_cast<DiscoveryRequest *>(calloc(1, sizeof(DiscoveryRequest)));
    if (request == nullptr)
        return ISDSC_ERROR_NOT_ENOUGH_MEMORY;
    request->portal = portal;
    request->initiatorName = initiatorName;
    request->chap = chap;
    runDiscoveries(request, 1, LLONG_MAX);
    *out = request->found;
    ISDSC_STATUS status = request->status;
    memset(request, 0, sizeof *request);  // the secret goes with it
    free(request);
    return status;
}

void discoverTargetsTogether(DiscoveryRequest *requests, size_t count)
{
    // Every portal's discovery shares one last deadline, one step bound from now. The whole run
    // cannot outlast it by more than the loop's final round.
    runDiscoveries(requests, count, monotonicMs() + stepTimeoutMs());
}
