// One exchange with a portal, step by step: libiscsi's context set up for
// it, the callbacks that report on that context, and the moves from one
// step to the next (connect to each address in turn, login, SendTargets,
// logout), each step under its own deadline.
#include <cstdlib>
#include <cstring>

#include <iscsi/iscsi.h>

#include "service_libiscsi/discovery_answer.h"
#include "service_libiscsi/exchange_internal.h"
#include "service_libiscsi/service_status.h"
#include "service_support/step_time.h"

namespace {

// The logout after a discovery and the logouts at exit are courtesies: they
// never hold the caller longer than this.
const int kLogoutLimitMs = 2000;

void connectFinished(iscsi_context *, int status, void *, void *privateData)
{
    ContextState *state = static_cast<ContextState *>(privateData);
    if (!state->connectDone) {
        state->connectDone = true;
        state->connectStatus = status;
    }
}

void loginFinished(iscsi_context *, int status, void *, void *privateData)
{
    ContextState *state = static_cast<ContextState *>(privateData);
    state->loginDone = true;
    state->loginStatus = status;
}

void logoutFinished(iscsi_context *, int, void *, void *privateData)
{
    static_cast<ContextState *>(privateData)->logoutDone = true;
}

// Copies a SendTargets answer, bounded, into the state's discovery list.  The
// answer belongs to libiscsi and is freed when this returns.
void discoveryFinished(iscsi_context *, int status, void *commandData, void *privateData)
{
    ContextState *state = static_cast<ContextState *>(privateData);
    state->textDone = true;
    state->textStatus = status;
    if (status != SCSI_STATUS_GOOD || state->discovery == nullptr)
        return;
    if (!takeSendTargetsAnswer(static_cast<struct iscsi_discovery_address *>(commandData),
                               *state->discoveryPortal, state->discovery))
        state->discoveryFailed = true;
}

// Creates a configured context; null when out of memory or refused.
iscsi_context *createContext(const Exchange &exchange)
{
    iscsi_context *created = iscsi_create_context(exchange.initiatorName);
    if (created == nullptr)
        return nullptr;
    unsigned long long isid = isidOfLogin(exchange.loginNumber);
    // A session stays open until the process ends: what libiscsi would keep
    // of its freed buffers for reuse would stay with it, for every target.
    iscsi_set_cache_allocations(created, 0);
    iscsi_set_noautoreconnect(created, 1);
    iscsi_set_reconnect_max_retries(created, 0);
    iscsi_set_isid_random(created, static_cast<uint32_t>((isid >> 16) & 0xFFFFFF),
                          static_cast<uint32_t>(isid & 0xFFFF));
    iscsi_set_header_digest(created, exchange.headerDigest ? ISCSI_HEADER_DIGEST_CRC32C
                                                           : ISCSI_HEADER_DIGEST_NONE);
    const char *targetName = exchange.targetName;
    bool configured =
        iscsi_set_session_type(created, targetName == nullptr ? ISCSI_SESSION_DISCOVERY
                                                              : ISCSI_SESSION_NORMAL) == 0;
    if (configured && targetName != nullptr)
        configured = iscsi_set_targetname(created, targetName) == 0;
    if (configured && exchange.chap->enabled)
        configured = iscsi_set_initiator_username_pwd(created, exchange.chap->username,
                                                      exchange.chap->password) == 0;
    if (!configured) {
        iscsi_destroy_context(created);
        return nullptr;
    }
    return created;
}

// Connects to the portal's next address; finishes with `failure`, the last
// attempt's status, when none is left or the connect step's time is up.
void connectNext(Exchange *exchange, ISDSC_STATUS failure)
{
    ResolvedEndpoints &endpoints = exchange->endpoints;
    while (exchange->nextEndpoint < endpoints.count &&
           (exchange->nextEndpoint == 0 || monotonicMs() < exchange->deadline)) {
        const char *endpoint = endpoints.text[exchange->nextEndpoint++];
        iscsi_context *created = createContext(*exchange);
        ContextState *state = static_cast<ContextState *>(calloc(1, sizeof(ContextState)));
        if (created == nullptr || state == nullptr) {
            if (created != nullptr)
                iscsi_destroy_context(created);
            free(state);
            finishExchange(exchange, ISDSC_ERROR_NOT_ENOUGH_MEMORY);
            return;
        }
        if (iscsi_connect_async(created, endpoint, connectFinished, state) == 0) {
            exchange->context = created;
            exchange->state = state;
            return;
        }
        failure = failureStatus(STEP_CONNECT, FAILURE_LIBRARY, 0, iscsi_get_error(created));
        iscsi_destroy_context(created);
        free(state);
    }
    finishExchange(exchange, failure);
}

void startLogin(Exchange *exchange)
{
    exchange->step = STEP_LOGIN;
    exchange->deadline = stepDeadline(exchange);
    if (iscsi_login_async(exchange->context, loginFinished, exchange->state) != 0)
        finishExchange(exchange, failureStatus(STEP_LOGIN, FAILURE_LIBRARY, 0,
                                               iscsi_get_error(exchange->context)));
}

void startSendTargets(Exchange *exchange)
{
    exchange->step = STEP_TEXT;
    exchange->deadline = stepDeadline(exchange);
    exchange->state->discovery = exchange->discovery;
    exchange->state->discoveryPortal = exchange->portal;
    if (iscsi_discovery_async(exchange->context, discoveryFinished, exchange->state) != 0)
        finishExchange(exchange, failureStatus(STEP_TEXT, FAILURE_LIBRARY, 0,
                                               iscsi_get_error(exchange->context)));
}

}  // namespace

ISDSC_STATUS failureStatus(ExchangeStep step, FailureKind kind, int code, const char *text)
{
    ExchangeFailure failure = {step, kind, code, text};
    return statusForExchangeFailure(failure);
}

long long stepDeadline(const Exchange *exchange)
{
    return earlier(monotonicMs() + stepTimeoutMs(), exchange->lastDeadline);
}

int logoutLimitMs()
{
    int limit = stepTimeoutMs();
    return limit < kLogoutLimitMs ? limit : kLogoutLimitMs;
}

void startConnect(Exchange *exchange)
{
    ISDSC_STATUS status = takeLoginNumber(&exchange->loginNumber);
    if (status != ISDSC_SUCCESS) {
        finishExchange(exchange, status);
        return;
    }
    exchange->step = STEP_CONNECT;
    exchange->deadline = stepDeadline(exchange);
    exchange->nextEndpoint = 0;
    connectNext(exchange, SERVICE_CONNECTION_FAILED);
}

void startLogout(Exchange *exchange)
{
    exchange->step = STEP_LOGOUT;
    exchange->deadline = earlier(monotonicMs() + logoutLimitMs(), exchange->lastDeadline);
    exchange->state->logoutDone = false;
    if (iscsi_logout_async(exchange->context, logoutFinished, exchange->state) != 0)
        exchange->finished = true;
}

void finishExchange(Exchange *exchange, ISDSC_STATUS status)
{
    exchange->status = status;
    exchange->finished = true;
    if (exchange->state != nullptr)
        exchange->state->discovery = nullptr;  // a late answer has nowhere to go
}

void failRunningStep(Exchange *exchange, ISDSC_STATUS status)
{
    if (exchange->step == STEP_LOGOUT) {
        exchange->finished = true;
    } else if (exchange->step == STEP_CONNECT) {
        dropContext(exchange);
        connectNext(exchange, status);
    } else {
        finishExchange(exchange, status);
    }
}

void advanceExchange(Exchange *exchange)
{
    const ContextState *state = exchange->state;
    const char *error = iscsi_get_error(exchange->context);
    switch (exchange->step) {
    case STEP_NAME_LOOKUP:
        break;
    case STEP_CONNECT:
        if (state->connectDone && state->connectStatus != SCSI_STATUS_GOOD)
            failRunningStep(exchange, failureStatus(STEP_CONNECT, FAILURE_LIBRARY, 0, error));
        else if (state->connectDone)
            startLogin(exchange);
        break;
    case STEP_LOGIN:
        if (state->loginDone && state->loginStatus != SCSI_STATUS_GOOD)
            finishExchange(exchange, failureStatus(STEP_LOGIN, FAILURE_LIBRARY, 0, error));
        else if (state->loginDone && exchange->targetName != nullptr)
            finishExchange(exchange, ISDSC_SUCCESS);  // the session stays open
        else if (state->loginDone)
            startSendTargets(exchange);
        break;
    case STEP_TEXT:
        if (state->textDone && state->textStatus != SCSI_STATUS_GOOD) {
            finishExchange(exchange, SERVICE_DISCOVERY_FAILED);
        } else if (state->textDone && state->discoveryFailed) {
            finishExchange(exchange, ISDSC_ERROR_NOT_ENOUGH_MEMORY);
        } else if (state->textDone) {
            exchange->state->discovery = nullptr;
            startLogout(exchange);  // the answer is in
        }
        break;
    case STEP_LOGOUT:
        if (state->logoutDone)
            exchange->finished = true;
        break;
    }
}

void dropContext(Exchange *exchange)
{
    if (exchange->context != nullptr)
        iscsi_destroy_context(exchange->context);
    free(exchange->state);
    exchange->context = nullptr;
    exchange->state = nullptr;
}
