// Logins of the embedded service: a persistent login is a record in the
// store, kept by its key (target, portal, instance and initiator port); an
// immediate login is a session of this process (open_sessions.cpp).
#include <cstring>

#include "service_libiscsi/operations_internal.h"
#include "service_libiscsi/service_status.h"

ISDSC_STATUS loginKeyOf(const LoginRequest &request, PersistentLogin *key)
{
    ISDSC_STATUS status = checkInstance(request.instance, key->instance, sizeof key->instance);
    if (status != ISDSC_SUCCESS)
        return status;
    memcpy(key->target, request.target, sizeof key->target);
    memcpy(key->address, request.portal.address, sizeof key->address);
    key->socket = request.portal.socket;
    key->initiatorPort = request.initiatorPort;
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
