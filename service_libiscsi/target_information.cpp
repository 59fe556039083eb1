// The target list and the answers about one target, from the store.  A
// report asks seven questions about a target, each twice by the sizing
// rule: the first of an unbroken series reads the target's rows in one
// transaction, and the rest of the series is answered from that read.
#include <cstring>

#include "service_libiscsi/operations_internal.h"
#include "service_libiscsi/service_status.h"
#include "service_support/portal_text.h"
#include "service_support/process_memory.h"

namespace {

// The rows of the target asked about, as read when the store had changed
// storeChanges times (storeChangeCount).
struct TargetFacts {
    unsigned long long storeChanges;
    TargetRows rows;
};

// One target at a time: a question about another ends the series.
const size_t kTargetMemories = 1;
MemorySlot gTargetSlots[kTargetMemories];
TargetFacts gTargetFacts[kTargetMemories];

void forgetTargetFacts(size_t slot)
{
    freeTargetRows(&gTargetFacts[slot].rows);
    gTargetFacts[slot].storeChanges = 0;
}

// Targets by name.
ProcessMemory gTargetMemory = {gTargetSlots, kTargetMemories, forgetTargetFacts, 0, 0};

// Collects target names as a wide multi-string.
struct NameCollector {
    Answer *text;
    bool failed;
};

void collectName(void *context, const char *name)
{
    NameCollector *collector = static_cast<NameCollector *>(context);
    if (!collector->failed && !appendWideText(collector->text, name))
        collector->failed = true;
}

}  // namespace

ISDSC_STATUS targetRowsOf(const char *target, const TargetRows **rows)
{
    size_t slot = recallMemory(gTargetMemory, target, 0);
    // Any change this process made to the store since ends the series.
    if (slot != MEMORY_NONE && gTargetFacts[slot].storeChanges != storeChangeCount())
        slot = MEMORY_NONE;
    if (slot == MEMORY_NONE) {
        // The rows of the last target go before the next are read.
        forgetAllMemories(&gTargetMemory);
        TargetRows read;
        ISDSC_STATUS status = storeBeginRead();
        if (status == ISDSC_SUCCESS)
            status = storeReadTarget(target, &read);
        storeRollback();
        if (status != ISDSC_SUCCESS)
            return status;
        slot = keepMemory(&gTargetMemory, target, 0);
        gTargetFacts[slot].storeChanges = storeChangeCount();
        gTargetFacts[slot].rows = read;
    }
    *rows = &gTargetFacts[slot].rows;
    return ISDSC_SUCCESS;
}

void forgetTargetRows()
{
    forgetAllMemories(&gTargetMemory);
}

ISDSC_STATUS answerTargetInformation(const TargetRows &rows, const char *mechanism,
                                     TARGET_INFORMATION_CLASS infoClass, Answer *answer)
{
    const PortalRow *portals = rows.portals;
    size_t count = rows.portalCount;
    if (count == 0)
        return SERVICE_TARGET_NOT_FOUND;
    char text[PORTAL_ADDRESS_BYTES + 32];
    size_t chosen = 0;
    if (mechanism != nullptr) {
        chosen = count;
        for (size_t i = 0; i < count && chosen == count; i++)
            if (formatDiscoveryMechanism(portals[i].address, portals[i].socket, text,
                                         sizeof text) &&
                strcmp(text, mechanism) == 0)
                chosen = i;
    }
    if (chosen == count)
        return SERVICE_MECHANISM_NOT_FOUND;
    bool ok = true;
    ISDSC_STATUS status = ISDSC_SUCCESS;
    switch (infoClass) {
    case DiscoveryMechanisms:
        for (size_t i = 0; i < count && ok; i++) {
            ok = formatDiscoveryMechanism(portals[i].address, portals[i].socket, text,
                                          sizeof text) &&
                 appendWideText(answer, text);
        }
        ok = ok && appendWideText(answer, "");
        break;
    case ProtocolType:
        ok = appendUlong(answer, ISCSI_TCP_PROTOCOL_TYPE);
        break;
    case TargetAlias:
        // A SendTargets answer carries no alias, and libiscsi keeps the
        // one of a login response to itself.
        ok = appendWideText(answer, "");
        break;
    case PortalGroups:
        ok = buildPortalGroups(rows.records[chosen], answer);
        break;
    case InitiatorName:
        ok = appendInstanceList(answer);
        break;
    case TargetFlags:
        ok = appendUlong(answer, 0);
        break;
    case LoginOptions:
        ok = buildLoginOptions(portals[chosen].login, answer);
        break;
    case PersistentTargetMappings:
        status = SERVICE_NOT_SUPPORTED;
        break;
    }
    if (status == ISDSC_SUCCESS && !ok)
        status = ISDSC_ERROR_NOT_ENOUGH_MEMORY;
    return status;
}

ISDSC_STATUS appendTargetNames(Answer *list)
{
    NameCollector collector = {list, false};
    ISDSC_STATUS status = storeBeginRead();
    if (status == ISDSC_SUCCESS)
        status = storeVisitTargetNames(collectName, &collector);
    storeRollback();
    if (status == ISDSC_SUCCESS && (collector.failed || !appendWideText(list, "")))
        status = ISDSC_ERROR_NOT_ENOUGH_MEMORY;
    return status;
}
