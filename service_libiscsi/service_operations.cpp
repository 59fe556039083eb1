// The nine operations of the service boundary over libiscsi and the store.
//
// Each operation checks and converts its arguments, then calls the part
// that does its work (operations_internal.h): the network steps run outside
// any transaction (so that a slow portal never holds the store's lock), the
// reads and writes of the store in one transaction.  Every operation but
// the questions about a target ends a series of such questions
// (forgetTargetRows): it may change the store, or take long enough for
// another run to.
#include <cstring>

#include "common/iscsi_service.h"
#include "common/iscsi_service_table.h"
#include "service_libiscsi/iscsi_exchange.h"
#include "service_libiscsi/node_identity.h"
#include "service_libiscsi/operations_internal.h"
#include "service_libiscsi/service_status.h"
#include "service_libiscsi/service_store.h"
#include "service_support/boundary_arguments.h"
#include "service_support/login_settings.h"
#include "service_support/target_answers.h"
#include "service_support/text_conversion.h"

#ifndef SERVICE_VERSION_MAJOR
#define SERVICE_VERSION_MAJOR 0
#define SERVICE_VERSION_MINOR 0
#define SERVICE_VERSION_PATCH 0
#endif

namespace {

// The embedded service needs nothing of the host: it can always work.
ISDSC_STATUS availability()
{
    return ISDSC_SUCCESS;
}

ISDSC_STATUS getVersionInformation(ISCSI_VERSION_INFO *VersionInfo)
{
    forgetTargetRows();
    if (VersionInfo == nullptr)
        return ISDSC_ERROR_INVALID_PARAMETER;
    VersionInfo->MajorVersion = SERVICE_VERSION_MAJOR;
    VersionInfo->MinorVersion = SERVICE_VERSION_MINOR;
    VersionInfo->BuildNumber = SERVICE_VERSION_PATCH;
    return ISDSC_SUCCESS;
}

ISDSC_STATUS getInitiatorNodeName(WCHAR16 *InitiatorNodeName)
{
    forgetTargetRows();
    if (InitiatorNodeName == nullptr)
        return ISDSC_ERROR_INVALID_PARAMETER;
    const char *name = nullptr;
    ISDSC_STATUS status = findNodeName(&name);
    if (status != ISDSC_SUCCESS)
        return status;
    return convertUtf8ToWide(name, InitiatorNodeName, MAX_ISCSI_NAME_LEN + 1)
               ? ISDSC_SUCCESS
               : SERVICE_STORE_FAILED;
}

ISDSC_STATUS reportInitiatorList(ULONG *BufferSize, WCHAR16 *Buffer)
{
    forgetTargetRows();
    if (BufferSize == nullptr)
        return ISDSC_ERROR_INVALID_PARAMETER;
    return deliverInstanceList(BufferSize, Buffer);
}

ISDSC_STATUS addSendTargetPortal(WCHAR16 *InitiatorInstance, ULONG InitiatorPortNumber,
                                 ISCSI_LOGIN_OPTIONS *LoginOptions,
                                 ISCSI_SECURITY_FLAGS SecurityFlags, ISCSI_TARGET_PORTALW *Portal)
{
    forgetTargetRows();
    PortalEndpoint endpoint;
    ISDSC_STATUS status = readPortalArgument(Portal, &endpoint);
    if (status != ISDSC_SUCCESS)
        return status;
    return addSendTargets(endpoint, InitiatorInstance, InitiatorPortNumber, LoginOptions,
                          SecurityFlags);
}

ISDSC_STATUS removeSendTargetPortal(WCHAR16 *InitiatorInstance, ULONG InitiatorPortNumber,
                                    ISCSI_TARGET_PORTALW *Portal)
{
    forgetTargetRows();
    (void)InitiatorPortNumber;  // a portal is known by its address and socket
    PortalEndpoint endpoint;
    char instance[PORTAL_ADDRESS_BYTES];
    ISDSC_STATUS status = readPortalArgument(Portal, &endpoint);
    if (status == ISDSC_SUCCESS)
        status = readInstanceArgument(InitiatorInstance, instance, sizeof instance);
    if (status != ISDSC_SUCCESS)
        return status;
    return removeSendTargets(endpoint);
}

ISDSC_STATUS reportTargets(BOOLEAN ForceUpdate, ULONG *BufferSize, WCHAR16 *Buffer)
{
    forgetTargetRows();
    if (BufferSize == nullptr)
        return ISDSC_ERROR_INVALID_PARAMETER;
    if (ForceUpdate) {
        ISDSC_STATUS status = rediscoverStoredPortals();
        if (status != ISDSC_SUCCESS)
            return status;
    }
    Answer list = {nullptr, 0, 0};
    ISDSC_STATUS status = appendTargetNames(&list);
    if (status == ISDSC_SUCCESS)
        status = deliverList(list, BufferSize, Buffer);
    freeAnswer(&list);
    return status;
}

ISDSC_STATUS getTargetInformation(WCHAR16 *TargetName, WCHAR16 *DiscoveryMechanism,
                                  TARGET_INFORMATION_CLASS InfoClass, ULONG *BufferSize,
                                  PVOID Buffer)
{
    TargetQuery query;
    ISDSC_STATUS status =
        readTargetQuery(TargetName, DiscoveryMechanism, InfoClass, BufferSize, &query);
    if (status != ISDSC_SUCCESS)
        return status;
    Answer answer = {nullptr, 0, 0};
    const TargetRows *rows = nullptr;
    status = targetRowsOf(query.target, &rows);
    if (status == ISDSC_SUCCESS)
        status = answerTargetInformation(*rows, query.hasMechanism ? query.mechanism : nullptr,
                                         InfoClass, &answer);
    if (status == ISDSC_SUCCESS)
        status = deliverTargetInformation(InfoClass, answer, BufferSize, Buffer);
    freeAnswer(&answer);
    return status;
}

ISDSC_STATUS loginTarget(WCHAR16 *TargetName, BOOLEAN IsInformationalSession,
                         WCHAR16 *InitiatorInstance, ULONG InitiatorPortNumber,
                         ISCSI_TARGET_PORTALW *TargetPortal, ISCSI_SECURITY_FLAGS SecurityFlags,
                         ISCSI_TARGET_MAPPINGW *Mappings, ISCSI_LOGIN_OPTIONS *LoginOptions,
                         ULONG KeySize, CHAR *Key, BOOLEAN IsPersistent,
                         ISCSI_UNIQUE_SESSION_ID *UniqueSessionId,
                         ISCSI_UNIQUE_CONNECTION_ID *UniqueConnectionId)
{
    forgetTargetRows();
    // Sessions of this service expose no devices, so an informational
    // session is an ordinary one.
    (void)IsInformationalSession;
    (void)Key;
    PersistentLogin login;
    memset(&login, 0, sizeof login);
    PortalEndpoint endpoint;
    ISDSC_STATUS status = readLoginKey(TargetName, TargetPortal, InitiatorInstance,
                                       InitiatorPortNumber, &login, &endpoint);
    if (status == ISDSC_SUCCESS)
        status = settingsFromOptions(LoginOptions, &login.login);
    if (status == ISDSC_SUCCESS && (SecurityFlags != 0 || Mappings != nullptr || KeySize != 0))
        status = SERVICE_NOT_SUPPORTED;
    const char *nodeName = nullptr;
    ChapCredentials chap = {};
    if (status == ISDSC_SUCCESS)
        status = findCredentials(login.login, &nodeName, &chap);
    if (status == ISDSC_SUCCESS && IsPersistent) {
        status = recordPersistentLogin(login);
        if (status == ISDSC_SUCCESS) {
            // A persistent login is a record, not a session: no identifiers.
            if (UniqueSessionId != nullptr)
                memset(UniqueSessionId, 0, sizeof *UniqueSessionId);
            if (UniqueConnectionId != nullptr)
                memset(UniqueConnectionId, 0, sizeof *UniqueConnectionId);
        }
    } else if (status == ISDSC_SUCCESS) {
        SessionIdentity identity;
        status = openSession(endpoint, nodeName, login.target, chap, wantsHeaderDigest(login.login),
                             &identity);
        if (status == ISDSC_SUCCESS) {
            if (UniqueSessionId != nullptr)
                *UniqueSessionId = identity.session;
            if (UniqueConnectionId != nullptr)
                *UniqueConnectionId = identity.connection;
        }
    }
    memset(&chap, 0, sizeof chap);
    memset(&login, 0, sizeof login);
    return status;
}

ISDSC_STATUS removePersistentTarget(WCHAR16 *InitiatorInstance, ULONG InitiatorPortNumber,
                                    WCHAR16 *TargetName, ISCSI_TARGET_PORTALW *Portal)
{
    forgetTargetRows();
    PersistentLogin key;
    memset(&key, 0, sizeof key);
    PortalEndpoint endpoint;
    ISDSC_STATUS status =
        readLoginKey(TargetName, Portal, InitiatorInstance, InitiatorPortNumber, &key, &endpoint);
    if (status != ISDSC_SUCCESS)
        return status;
    return removePersistentLogin(key);
}

}  // namespace

extern const IscsiServiceTable libiscsiServiceTable = {
    "embedded",           availability,        getVersionInformation,  getInitiatorNodeName,
    reportInitiatorList,  addSendTargetPortal, removeSendTargetPortal, reportTargets,
    getTargetInformation, loginTarget,         removePersistentTarget, lookupLibiscsiMessage,
};
