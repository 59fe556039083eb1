// Send-target portals: a registration discovers the portal's targets and
// stores the portal with what it found; the removal after a failed
// registration takes only what that registration saw; the forced target
// list asks every stored portal again that this process has not asked.
#include <cstdlib>
#include <cstring>

#include "service_libiscsi/node_identity.h"
#include "service_libiscsi/operations_internal.h"
#include "service_libiscsi/service_status.h"
#include "service_support/login_settings.h"
#include "service_support/process_memory.h"

namespace {

// What this process knows of a portal it registered or asked.
struct PortalFacts {
    // This process discovered the portal itself (its add, or a refresh of
    // the target list): the target list is answered from that discovery for
    // the rest of the run, however long the run takes.
    bool discoveredByThisProcess;
    // This process's last add of the portal failed, after it saw the
    // portal's registration as seenByFailedAdd.  The removal that cleans up
    // after a failed add takes that registration and no other: one that
    // another process made meanwhile stays, with what it discovered.
    bool addFailed;
    PortalRegistration seenByFailedAdd;
};

const size_t kPortalMemories = 64;
MemorySlot gPortalSlots[kPortalMemories];
PortalFacts gPortalFacts[kPortalMemories];

void forgetPortalFacts(size_t slot)
{
    memset(&gPortalFacts[slot], 0, sizeof gPortalFacts[slot]);
}

// Portals by address and socket.
ProcessMemory gPortalMemory = {gPortalSlots, kPortalMemories, forgetPortalFacts, 0, 0};

// What this process knows of the portal; null when nothing.
PortalFacts *recallPortal(const char *address, USHORT socket)
{
    size_t slot = recallMemory(gPortalMemory, address, socket);
    return slot != MEMORY_NONE ? &gPortalFacts[slot] : nullptr;
}

// What this process knows of the portal, kept from now on (the oldest
// portal's facts give way when every slot is taken).
PortalFacts *keepPortal(const char *address, USHORT socket)
{
    return &gPortalFacts[keepMemory(&gPortalMemory, address, socket)];
}

void noteDiscoveryByThisProcess(const char *address, USHORT socket)
{
    keepPortal(address, socket)->discoveredByThisProcess = true;
}

bool wasDiscoveredByThisProcess(const char *address, USHORT socket)
{
    const PortalFacts *facts = recallPortal(address, socket);
    return facts != nullptr && facts->discoveredByThisProcess;
}

// The registration of the portal at endpoint as it is now.
ISDSC_STATUS findRegistration(const PortalEndpoint &endpoint, PortalRegistration *seen)
{
    ISDSC_STATUS status = storeBeginRead();
    if (status == ISDSC_SUCCESS)
        status = storeFindRegistration(endpoint.address, endpoint.socket, seen);
    storeRollback();
    return status;
}

// Removes the portal at endpoint in one transaction.  After a failed add of
// it, only while it is the registration that add saw: *kept tells that
// another process has registered it since, and it stays.
ISDSC_STATUS removeRegistration(const PortalEndpoint &endpoint, bool *found, bool *kept)
{
    PortalFacts *facts = recallPortal(endpoint.address, endpoint.socket);
    bool cleanUp = facts != nullptr && facts->addFailed;
    PortalRegistration seen = cleanUp ? facts->seenByFailedAdd : PortalRegistration{0, 0};
    if (facts != nullptr)
        facts->addFailed = false;
    *found = false;
    *kept = false;
    ISDSC_STATUS status = storeBeginWrite();
    PortalRegistration now = {0, 0};
    if (status == ISDSC_SUCCESS && cleanUp)
        status = storeFindRegistration(endpoint.address, endpoint.socket, &now);
    *kept = cleanUp && now.id != 0 && (now.id != seen.id || now.generation != seen.generation);
    if (status == ISDSC_SUCCESS && !*kept)
        status = storeRemovePortal(endpoint.address, endpoint.socket, found);
    status = storeCommitOrRollback(status);
    if (status == ISDSC_SUCCESS && *found && facts != nullptr)
        facts->discoveredByThisProcess = false;
    return status;
}

}  // namespace

ISDSC_STATUS addSendTargets(const PortalEndpoint &endpoint, const InstanceArgument &instance,
                            ULONG initiatorPort, const LoginSettings &settings)
{
    PortalRow row;
    memset(&row, 0, sizeof row);
    // The registration that a removal after a failure of this add may take.
    // A store that cannot be used ends the add here, before the network.
    PortalRegistration seen = {0, 0};
    ISDSC_STATUS status = findRegistration(endpoint, &seen);
    if (status != ISDSC_SUCCESS)
        return status;
    status = checkInstance(instance, row.instance, sizeof row.instance);
    if (status == ISDSC_SUCCESS)
        row.login = settings;
    const char *nodeName = nullptr;
    ChapCredentials chap = {};
    if (status == ISDSC_SUCCESS)
        status = findCredentials(row.login, &nodeName, &chap);
    DiscoveryList found = {nullptr, 0, 0};
    if (status == ISDSC_SUCCESS)
        status = discoverTargets(endpoint, nodeName, chap, &found);
    memset(&chap, 0, sizeof chap);
    if (status == ISDSC_SUCCESS) {
        memcpy(row.address, endpoint.address, sizeof row.address);
        row.socket = endpoint.socket;
        row.initiatorPort = initiatorPort;
        long long id = 0;
        status = storeBeginWrite();
        if (status == ISDSC_SUCCESS)
            status = storeSavePortal(row, &id);
        if (status == ISDSC_SUCCESS)
            status = storeReplaceDiscovery(id, found);
        status = storeCommitOrRollback(status);
    }
    PortalFacts *facts = keepPortal(endpoint.address, endpoint.socket);
    facts->addFailed = status != ISDSC_SUCCESS;
    facts->seenByFailedAdd = seen;
    if (status == ISDSC_SUCCESS)
        facts->discoveredByThisProcess = true;
    freeDiscoveryList(&found);
    memset(&row, 0, sizeof row);
    return status;
}

ISDSC_STATUS removeSendTargets(const PortalEndpoint &endpoint)
{
    bool found = false;
    bool kept = false;
    ISDSC_STATUS status = removeRegistration(endpoint, &found, &kept);
    if (status == ISDSC_SUCCESS && kept)
        status = SERVICE_PORTAL_KEPT_FOR_ANOTHER_RUN;
    else if (status == ISDSC_SUCCESS && !found)
        status = SERVICE_PORTAL_NOT_FOUND;
    return status;
}

ISDSC_STATUS rediscoverStoredPortals()
{
    PortalRow *portals = nullptr;
    size_t count = 0;
    ISDSC_STATUS status = storeBeginRead();
    if (status == ISDSC_SUCCESS)
        status = storeListPortals(&portals, &count);
    // Only a portal that is asked again needs its secret.
    for (size_t i = 0; i < count && status == ISDSC_SUCCESS; i++)
        if (!wasDiscoveredByThisProcess(portals[i].address, portals[i].socket))
            status = storeReadPortalSecret(portals[i].id, &portals[i].login);
    storeRollback();
    if (status != ISDSC_SUCCESS) {
        if (portals != nullptr)
            memset(portals, 0, count * sizeof(PortalRow));
        free(portals);
        return status;
    }

    DiscoveryRequest *requests =
        static_cast<DiscoveryRequest *>(calloc(count + 1, sizeof(DiscoveryRequest)));
    size_t *portalOfRequest = static_cast<size_t *>(calloc(count + 1, sizeof(size_t)));
    if (requests == nullptr || portalOfRequest == nullptr) {
        free(requests);
        free(portalOfRequest);
        free(portals);
        return ISDSC_ERROR_NOT_ENOUGH_MEMORY;
    }
    size_t asked = 0;
    for (size_t i = 0; i < count; i++) {
        if (wasDiscoveredByThisProcess(portals[i].address, portals[i].socket))
            continue;
        DiscoveryRequest *request = &requests[asked];
        if (findCredentials(portals[i].login, &request->initiatorName, &request->chap) !=
            ISDSC_SUCCESS)
            continue;
        memcpy(request->portal.address, portals[i].address, sizeof request->portal.address);
        request->portal.socket = portals[i].socket;
        portalOfRequest[asked++] = i;
    }
    discoverTargetsTogether(requests, asked);
    size_t answered = 0;
    for (size_t k = 0; k < asked; k++) {
        if (requests[k].status == ISDSC_SUCCESS) {
            answered++;
            noteDiscoveryByThisProcess(requests[k].portal.address, requests[k].portal.socket);
        }
    }
    if (answered > 0) {
        status = storeBeginWrite();
        for (size_t k = 0; k < asked && status == ISDSC_SUCCESS; k++) {
            if (requests[k].status != ISDSC_SUCCESS)
                continue;
            // Only while the portal is still the one that was asked.
            const PortalRow &portal = portals[portalOfRequest[k]];
            PortalRegistration now = {0, 0};
            status = storeFindRegistration(portal.address, portal.socket, &now);
            if (status == ISDSC_SUCCESS && now.id == portal.id)
                status = storeReplaceDiscovery(portal.id, requests[k].found);
        }
        status = storeCommitOrRollback(status);
    }
    for (size_t k = 0; k < asked; k++)
        freeDiscoveryList(&requests[k].found);
    // The secrets go with the requests and the rows.
    memset(requests, 0, (count + 1) * sizeof(DiscoveryRequest));
    free(requests);
    free(portalOfRequest);
    if (portals != nullptr)
        memset(portals, 0, count * sizeof(PortalRow));
    free(portals);
    return status;
}
