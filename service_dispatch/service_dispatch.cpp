// The published operations of the service boundary on Linux.  Each reads
// its wide arguments once into a checked request (service_support/
// iscsi_service_table.h), refuses what no service supports, and calls the
// service chosen for the process (service_choice.h), or fails with the
// reason that service cannot work here; answers go back by the sizing rule,
// and a secret of the caller's login options is wiped after the call.
#include <cstring>

#include "common/iscsi_service.h"
#include "service_dispatch/service_choice.h"
#include "service_support/boundary_arguments.h"
#include "service_support/support_status.h"
#include "service_support/text_conversion.h"

namespace {

// The table of the process's service into *service; otherwise the reason
// it cannot answer, or 87 when an argument the operation requires is
// missing (argumentsGiven false).
ISDSC_STATUS chooseFor(bool argumentsGiven, const IscsiServiceTable **service)
{
    const ServiceChoice &choice = processServiceChoice();
    *service = choice.table;
    if (choice.refusal != ISDSC_SUCCESS)
        return choice.refusal;
    return argumentsGiven ? ISDSC_SUCCESS : ISDSC_ERROR_INVALID_PARAMETER;
}

// The login options into request's settings; they may hold a secret from
// here on, which the caller wipes.
ISDSC_STATUS readOptions(const ISCSI_LOGIN_OPTIONS *options, bool *given, LoginSettings *settings)
{
    *given = options != nullptr;
    return settingsFromOptions(options, settings);
}

// The portal, instance and port of a portal operation into *request,
// which starts all zero; 87 for a portal readPortalArgument refuses.
ISDSC_STATUS readPortalRequest(const ISCSI_TARGET_PORTALW *portal, const WCHAR16 *instance,
                               ULONG initiatorPort, PortalRequest *request)
{
    memset(request, 0, sizeof *request);
    request->initiatorPort = initiatorPort;
    ISDSC_STATUS status = readPortalArgument(portal, &request->portal);
    if (status == ISDSC_SUCCESS)
        readInstanceArgument(instance, &request->instance);
    return status;
}

// The target, portal, instance and port of a login operation into
// *request, which starts all zero (readLoginKeyArguments).
ISDSC_STATUS readLoginRequest(const WCHAR16 *target, const ISCSI_TARGET_PORTALW *portal,
                              const WCHAR16 *instance, ULONG initiatorPort, LoginRequest *request)
{
    memset(request, 0, sizeof *request);
    request->initiatorPort = initiatorPort;
    return readLoginKeyArguments(target, portal, instance, request->target, sizeof request->target,
                                 &request->portal, &request->instance);
}

// Hands a list the service filled over by the sizing rule when status is 0,
// and frees it.
ISDSC_STATUS deliverAndFreeList(ISDSC_STATUS status, Answer *list, ULONG *bufferSize,
                                WCHAR16 *buffer)
{
    if (status == ISDSC_SUCCESS)
        status = deliverList(*list, bufferSize, buffer);
    freeAnswer(list);
    return status;
}

}  // namespace

extern "C" {

ISDSC_STATUS GetIScsiVersionInformation(ISCSI_VERSION_INFO *VersionInfo)
{
    const IscsiServiceTable *service = nullptr;
    ISDSC_STATUS status = chooseFor(VersionInfo != nullptr, &service);
    if (status != ISDSC_SUCCESS)
        return status;
    return service->getVersionInformation(VersionInfo);
}

ISDSC_STATUS GetIScsiInitiatorNodeNameW(WCHAR16 *InitiatorNodeName)
{
    const IscsiServiceTable *service = nullptr;
    ISDSC_STATUS status = chooseFor(InitiatorNodeName != nullptr, &service);
    if (status != ISDSC_SUCCESS)
        return status;
    const char *name = nullptr;
    status = service->getInitiatorNodeName(&name);
    if (status == ISDSC_SUCCESS &&
        !convertUtf8ToWide(name, InitiatorNodeName, MAX_ISCSI_NAME_LEN + 1))
        status = service->nodeNameUnusable;
    return status;
}

ISDSC_STATUS ReportIScsiInitiatorListW(ULONG *BufferSize, WCHAR16 *Buffer)
{
    const IscsiServiceTable *service = nullptr;
    ISDSC_STATUS status = chooseFor(BufferSize != nullptr, &service);
    if (status != ISDSC_SUCCESS)
        return status;
    Answer list = {nullptr, 0, 0};
    return deliverAndFreeList(service->reportInitiatorList(&list), &list, BufferSize, Buffer);
}

ISDSC_STATUS AddIScsiSendTargetPortalW(WCHAR16 *InitiatorInstance, ULONG InitiatorPortNumber,
                                       ISCSI_LOGIN_OPTIONS *LoginOptions,
                                       ISCSI_SECURITY_FLAGS SecurityFlags,
                                       ISCSI_TARGET_PORTALW *Portal)
{
    const IscsiServiceTable *service = nullptr;
    ISDSC_STATUS status = chooseFor(true, &service);
    if (status != ISDSC_SUCCESS)
        return status;
    PortalRequest request;
    status = readPortalRequest(Portal, InitiatorInstance, InitiatorPortNumber, &request);
    if (status == ISDSC_SUCCESS)
        status = readOptions(LoginOptions, &request.optionsGiven, &request.settings);
    if (status == ISDSC_SUCCESS && SecurityFlags != 0)
        status = SERVICE_NOT_SUPPORTED;
    if (status == ISDSC_SUCCESS)
        status = service->addSendTargetPortal(request);
    memset(&request, 0, sizeof request);
    return status;
}

ISDSC_STATUS RemoveIScsiSendTargetPortalW(WCHAR16 *InitiatorInstance, ULONG InitiatorPortNumber,
                                          ISCSI_TARGET_PORTALW *Portal)
{
    const IscsiServiceTable *service = nullptr;
    ISDSC_STATUS status = chooseFor(true, &service);
    if (status != ISDSC_SUCCESS)
        return status;
    PortalRequest request;
    status = readPortalRequest(Portal, InitiatorInstance, InitiatorPortNumber, &request);
    return status == ISDSC_SUCCESS ? service->removeSendTargetPortal(request) : status;
}

ISDSC_STATUS ReportIScsiTargetsW(BOOLEAN ForceUpdate, ULONG *BufferSize, WCHAR16 *Buffer)
{
    const IscsiServiceTable *service = nullptr;
    ISDSC_STATUS status = chooseFor(BufferSize != nullptr, &service);
    if (status != ISDSC_SUCCESS)
        return status;
    Answer list = {nullptr, 0, 0};
    return deliverAndFreeList(service->reportTargets(ForceUpdate != 0, &list), &list, BufferSize,
                              Buffer);
}

ISDSC_STATUS GetIScsiTargetInformationW(WCHAR16 *TargetName, WCHAR16 *DiscoveryMechanism,
                                        TARGET_INFORMATION_CLASS InfoClass, ULONG *BufferSize,
                                        PVOID Buffer)
{
    const IscsiServiceTable *service = nullptr;
    ISDSC_STATUS status = chooseFor(true, &service);
    if (status != ISDSC_SUCCESS)
        return status;
    TargetQuery query;
    status = readTargetQuery(TargetName, DiscoveryMechanism, InfoClass, BufferSize, &query);
    if (status != ISDSC_SUCCESS)
        return status;
    Answer answer = {nullptr, 0, 0};
    status = service->getTargetInformation(
        query.target, query.hasMechanism ? query.mechanism : nullptr, InfoClass, &answer);
    if (status == ISDSC_SUCCESS)
        status = deliverTargetInformation(InfoClass, answer, BufferSize, Buffer);
    freeAnswer(&answer);
    return status;
}

ISDSC_STATUS LoginIScsiTargetW(WCHAR16 *TargetName, BOOLEAN IsInformationalSession,
                               WCHAR16 *InitiatorInstance, ULONG InitiatorPortNumber,
                               ISCSI_TARGET_PORTALW *TargetPortal,
                               ISCSI_SECURITY_FLAGS SecurityFlags, ISCSI_TARGET_MAPPINGW *Mappings,
                               ISCSI_LOGIN_OPTIONS *LoginOptions, ULONG KeySize, CHAR *Key,
                               BOOLEAN IsPersistent, ISCSI_UNIQUE_SESSION_ID *UniqueSessionId,
                               ISCSI_UNIQUE_CONNECTION_ID *UniqueConnectionId)
{
    const IscsiServiceTable *service = nullptr;
    ISDSC_STATUS status = chooseFor(true, &service);
    if (status != ISDSC_SUCCESS)
        return status;
    (void)Key;  // refused with its size
    LoginRequest request;
    status = readLoginRequest(TargetName, TargetPortal, InitiatorInstance, InitiatorPortNumber,
                              &request);
    if (status == ISDSC_SUCCESS) {
        request.informational = IsInformationalSession != 0;
        request.persistent = IsPersistent != 0;
        status = readOptions(LoginOptions, &request.optionsGiven, &request.settings);
    }
    if (status == ISDSC_SUCCESS && (SecurityFlags != 0 || Mappings != nullptr || KeySize != 0))
        status = SERVICE_NOT_SUPPORTED;
    SessionIdentifiers ids;
    memset(&ids, 0, sizeof ids);
    if (status == ISDSC_SUCCESS)
        status = service->loginTarget(request, &ids);
    // A persistent login is a record, not a session: its identifiers are 0.
    if (status == ISDSC_SUCCESS && UniqueSessionId != nullptr)
        *UniqueSessionId = ids.session;
    if (status == ISDSC_SUCCESS && UniqueConnectionId != nullptr)
        *UniqueConnectionId = ids.connection;
    memset(&request, 0, sizeof request);
    return status;
}

ISDSC_STATUS RemoveIScsiPersistentTargetW(WCHAR16 *InitiatorInstance, ULONG InitiatorPortNumber,
                                          WCHAR16 *TargetName, ISCSI_TARGET_PORTALW *Portal)
{
    const IscsiServiceTable *service = nullptr;
    ISDSC_STATUS status = chooseFor(true, &service);
    if (status != ISDSC_SUCCESS)
        return status;
    LoginRequest request;
    status = readLoginRequest(TargetName, Portal, InitiatorInstance, InitiatorPortNumber, &request);
    return status == ISDSC_SUCCESS ? service->removePersistentTarget(request) : status;
}

// The chosen service's texts, and the dispatcher's own.  A service that
// cannot work still has the text of its reason.
ULONG lookupServiceMessage(ULONG code, ULONG languageId, WCHAR16 *buffer, ULONG room)
{
    ULONG length = lookupDispatchMessage(code, buffer, room);
    const ServiceChoice &choice = processServiceChoice();
    if (length == 0 && choice.table != nullptr)
        length = choice.table->lookupMessage(code, languageId, buffer, room);
    return length;
}

}  // extern "C"
