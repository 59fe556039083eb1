// The nine operations of the service boundary over libiscsi and the store,
// on the requests the dispatcher has read and checked.
//
// Each operation checks what only this service knows (its one initiator
// instance), then calls the part that does its work (operations_internal.h):
// the network steps run outside any transaction (so that a slow portal never
// holds the store's lock), the reads and writes of the store in one
// transaction.  Every operation but the questions about a target ends a
// series of such questions (forgetTargetRows): it may change the store, or
// take long enough for another run to.
#include <cstring>

#include "common/iscsi_service.h"
#include "service_libiscsi/iscsi_exchange.h"
#include "service_libiscsi/node_identity.h"
#include "service_libiscsi/operations_internal.h"
#include "service_libiscsi/service_status.h"
#include "service_libiscsi/service_store.h"
#include "service_support/iscsi_service_table.h"
#include "service_support/login_settings.h"
#include "service_support/target_answers.h"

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
    VersionInfo->MajorVersion = SERVICE_VERSION_MAJOR;
    VersionInfo->MinorVersion = SERVICE_VERSION_MINOR;
    VersionInfo->BuildNumber = SERVICE_VERSION_PATCH;
    return ISDSC_SUCCESS;
}

ISDSC_STATUS getInitiatorNodeName(const char **name)
{
    forgetTargetRows();
    return findNodeName(name);
}

ISDSC_STATUS reportInitiatorList(Answer *list)
{
    forgetTargetRows();
    return appendInstanceList(list) ? ISDSC_SUCCESS : ISDSC_ERROR_NOT_ENOUGH_MEMORY;
}

ISDSC_STATUS addSendTargetPortal(const PortalRequest &request)
{
    forgetTargetRows();
    return addSendTargets(request.portal, request.instance, request.initiatorPort,
                          request.settings);
}

ISDSC_STATUS removeSendTargetPortal(const PortalRequest &request)
{
    forgetTargetRows();
    // A portal is known by its address and socket; the instance is checked.
    char instance[INSTANCE_TEXT_BYTES];
    ISDSC_STATUS status = checkInstance(request.instance, instance, sizeof instance);
    if (status != ISDSC_SUCCESS)
        return status;
    return removeSendTargets(request.portal);
}

ISDSC_STATUS reportTargets(bool forceUpdate, Answer *list)
{
    forgetTargetRows();
    if (forceUpdate) {
        ISDSC_STATUS status = rediscoverStoredPortals();
        if (status != ISDSC_SUCCESS)
            return status;
    }
    return appendTargetNames(list);
}

ISDSC_STATUS getTargetInformation(const char *target, const char *mechanism,
                                  TARGET_INFORMATION_CLASS infoClass, Answer *answer)
{
    const TargetRows *rows = nullptr;
    ISDSC_STATUS status = targetRowsOf(target, &rows);
    if (status == ISDSC_SUCCESS)
        status = answerTargetInformation(*rows, mechanism, infoClass, answer);
    return status;
}

// Sessions of this service expose no devices, so an informational session
// is an ordinary one.
ISDSC_STATUS loginTarget(const LoginRequest &request, SessionIdentifiers *ids)
{
    forgetTargetRows();
    PersistentLogin login;
    memset(&login, 0, sizeof login);
    ISDSC_STATUS status = loginKeyOf(request, &login);
    if (status == ISDSC_SUCCESS)
        login.login = request.settings;
    const char *nodeName = nullptr;
    ChapCredentials chap = {};
    if (status == ISDSC_SUCCESS)
        status = findCredentials(login.login, &nodeName, &chap);
    if (status == ISDSC_SUCCESS && request.persistent) {
        status = recordPersistentLogin(login);
    } else if (status == ISDSC_SUCCESS) {
        SessionIdentity identity;
        status = openSession(request.portal, nodeName, login.target, chap,
                             wantsHeaderDigest(login.login), &identity);
        if (status == ISDSC_SUCCESS) {
            ids->session = identity.session;
            ids->connection = identity.connection;
        }
    }
    memset(&chap, 0, sizeof chap);
    memset(&login, 0, sizeof login);
    return status;
}

ISDSC_STATUS removePersistentTarget(const LoginRequest &request)
{
    forgetTargetRows();
    PersistentLogin key;
    memset(&key, 0, sizeof key);
    ISDSC_STATUS status = loginKeyOf(request, &key);
    if (status != ISDSC_SUCCESS)
        return status;
    return removePersistentLogin(key);
}

}  // namespace

extern const IscsiServiceTable libiscsiServiceTable = {
    "embedded",           availability,         getVersionInformation, getInitiatorNodeName,
    SERVICE_STORE_FAILED, reportInitiatorList,  addSendTargetPortal,   removeSendTargetPortal,
    reportTargets,        getTargetInformation, loginTarget,           removePersistentTarget,
    lookupLibiscsiMessage};
