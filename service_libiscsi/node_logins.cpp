// Logins of the embedded service: a persistent login is a record in the
// store, kept by its key (target, portal, instance and initiator port); an
// immediate login is a session of this process (open_sessions.cpp).
#include <cstring>

#include "service_libiscsi/operations_internal.h"
#include "service_libiscsi/service_status.h"
#include "service_support/boundary_arguments.h"

ISDSC_STATUS readLoginKey(const WCHAR16 *targetName, const ISCSI_TARGET_PORTALW *portal,
                          const WCHAR16 *instance, ULONG portNumber, PersistentLogin *key,
                          PortalEndpoint *endpoint)
{
    ISDSC_STATUS status = readTargetNameArgument(targetName, key->target, sizeof key->target);
    if (status == ISDSC_SUCCESS)
        status = readPortalArgument(portal, endpoint);
    if (status == ISDSC_SUCCESS)
        status = readInstanceArgument(instance, key->instance, sizeof key->instance);
    if (status != ISDSC_SUCCESS)
        return status;
    memcpy(key->address, endpoint->address, sizeof key->address);
    key->socket = endpoint->port;
    key->portNumber = portNumber;
    return ISDSC_SUCCESS;
}

ISDSC_STATUS recordPersistentLogin(const PersistentLogin &login)
{
    ISDSC_STATUS status = storeBeginWrite();
    if (status == ISDSC_SUCCESS)
        status = storeSavePersistentLogin(login);
    return storeCommitOrRollback(status);
}

ISDSC_STATUS removePersistentLogin(const PersistentLogin &key)
{
    bool found = false;
    ISDSC_STATUS status = storeBeginWrite();
    if (status == ISDSC_SUCCESS)
        status = storeRemovePersistentLogin(key, &found);
    status = storeCommitOrRollback(status);
    if (status == ISDSC_SUCCESS && !found)
        status = SERVICE_PERSISTENT_LOGIN_NOT_FOUND;
    return status;
}
