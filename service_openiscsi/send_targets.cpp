#include "service_openiscsi/send_targets.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "service_openiscsi/host_checks.h"
#include "service_openiscsi/host_paths.h"
#include "service_openiscsi/initiator_instances.h"
#include "service_openiscsi/iscsiadm_lists.h"
#include "service_openiscsi/iscsiadm_run.h"
#include "service_openiscsi/kernel_sessions.h"
#include "service_openiscsi/node_records.h"
#include "service_openiscsi/openiscsi_status.h"
#include "service_openiscsi/record_files.h"
#include "service_support/process_memory.h"

namespace {

// What this process knows of a send-target portal, by address and socket:
// whether it discovered through it (the target list then does not ask it
// again in the same run), and what its adds did to the portal's discovery
// record, so that the removal after a failed add takes away only that: a
// record it made goes (with the node records found through it), a record
// that was there stays with every node record and setting, and gets back
// the CHAP settings the add stated over it.  A portal whose facts gave way
// to newer ones counts as one this process never added: its record stays.
struct PortalFacts {
    bool discovered;
    bool added;       // an add of this process went through the portal
    bool madeRecord;  // there was no record before this process's first add
    bool chapStated;  // CHAP stated over a record that was there; its values:
    char authMethod[8];
    char username[OPENISCSI_CHAP_BYTES];
    char password[OPENISCSI_CHAP_BYTES];  // in the clear: wiped when forgotten
};
const size_t kPortalMemories = 64;
MemorySlot gPortalSlots[kPortalMemories];
PortalFacts gPortalFacts[kPortalMemories];

void forgetPortalFacts(size_t slot)
{
    memset(&gPortalFacts[slot], 0, sizeof gPortalFacts[slot]);
}

ProcessMemory gPortalMemory = {gPortalSlots, kPortalMemories, forgetPortalFacts, 0, 0};

// What this process knows of the portal; null when nothing.
PortalFacts *recallPortal(const OpeniscsiPortal &portal)
{
    size_t slot = recallMemory(gPortalMemory, portal.address, portal.socket);
    return slot != MEMORY_NONE ? &gPortalFacts[slot] : nullptr;
}

// What this process knows of the portal, kept from now on; null for an
// address too long to be a key (nothing is then remembered of it).
PortalFacts *keepPortal(const OpeniscsiPortal &portal)
{
    if (strlen(portal.address) >= MEMORY_KEY_BYTES)
        return nullptr;
    return &gPortalFacts[keepMemory(&gPortalMemory, portal.address, portal.socket)];
}

bool wasDiscovered(const OpeniscsiPortal &portal)
{
    const PortalFacts *facts = recallPortal(portal);
    return facts != nullptr && facts->discovered;
}

void noteDiscovered(const OpeniscsiPortal &portal)
{
    PortalFacts *facts = keepPortal(portal);
    if (facts != nullptr)
        facts->discovered = true;
}

// The portal's facts, marked added by this process; the first add tells
// whether the record was there before it.
PortalFacts *noteAdd(const OpeniscsiPortal &portal, bool recordThere)
{
    PortalFacts *facts = keepPortal(portal);
    if (facts != nullptr && !facts->added) {
        facts->added = true;
        facts->madeRecord = !recordThere;
    }
    return facts;
}

// The facts of this process's adds through the portal; null when none.
PortalFacts *findAdd(const OpeniscsiPortal &portal)
{
    PortalFacts *facts = recallPortal(portal);
    return facts != nullptr && facts->added ? facts : nullptr;
}

void forgetPortal(const OpeniscsiPortal &portal)
{
    size_t slot = recallMemory(gPortalMemory, portal.address, portal.socket);
    if (slot != MEMORY_NONE)
        forgetMemory(&gPortalMemory, slot);
}

// Forgets what the adds did, the stated CHAP values wiped.
void forgetAdd(PortalFacts *facts)
{
    bool discovered = facts->discovered;
    memset(facts, 0, sizeof *facts);
    facts->discovered = discovered;
}

// open-iscsi's folders of discovery records: Debian's, then the one other
// distributions use.
const char *const kSendTargetsFolders[] = {"/etc/iscsi/send_targets",
                                           "/var/lib/iscsi/send_targets"};
const size_t kDiscoveryFileBytes = 16384;

// Reads the portal's discovery record file into text[kDiscoveryFileBytes].
// False when there is none.  An address that could leave the folder counts
// as a record that is there, so that nothing is ever deleted for it.
bool readDiscoveryRecord(const OpeniscsiPortal &portal, char *text, size_t *length)
{
    *length = 0;
    text[0] = 0;
    if (strchr(portal.address, '/') != nullptr || strcmp(portal.address, "..") == 0)
        return true;
    // The record is <address>,<port>/st_config, or in the older layout the
    // file <address>,<port> itself.
    static const char *const kLeaves[] = {"/st_config", ""};
    for (const char *folder : kSendTargetsFolders) {
        for (const char *leaf : kLeaves) {
            char path[512];
            int written = snprintf(path, sizeof path, "%s/%s,%u%s", folder, portal.address,
                                   portal.socket, leaf);
            if (written <= 0 || static_cast<size_t>(written) >= sizeof path)
                return true;
            if (!hostPathExists(path))
                continue;
            if (!readHostFile(path, text, kDiscoveryFileBytes, length))
                *length = 0;
            return true;
        }
    }
    return false;
}

// Keeps the CHAP values of a record that is there, as its file holds them
// (a value left out of the file is empty; no method is None).
void keepChapValues(PortalFacts *add, const char *text, size_t length)
{
    if (findRecordField(text, length, "discovery.sendtargets.auth.authmethod", add->authMethod,
                        sizeof add->authMethod) != FIELD_FOUND ||
        strcmp(add->authMethod, "CHAP") != 0)
        strcpy(add->authMethod, "None");
    if (findRecordField(text, length, "discovery.sendtargets.auth.username", add->username,
                        sizeof add->username) != FIELD_FOUND)
        add->username[0] = 0;
    if (findRecordField(text, length, "discovery.sendtargets.auth.password", add->password,
                        sizeof add->password) != FIELD_FOUND)
        add->password[0] = 0;
    add->chapStated = true;
}

// iscsiadm's answers for a discovery record that is not there.
bool isMissingRecord(ISDSC_STATUS status)
{
    return status == OPENISCSI_RECORDS_FAILED || status == OPENISCSI_NOTHING_FOUND;
}

// The discovery record's CHAP method, name and secret, in one call.
ISDSC_STATUS stateDiscoveryChap(const OpeniscsiPortal &portal, const char *method,
                                const char *username, const char *password)
{
    const DiscoverySettingValue settings[] = {{DISCOVERY_AUTHMETHOD, method},
                                              {DISCOVERY_USERNAME, username},
                                              {DISCOVERY_PASSWORD, password}};
    IscsiadmCommand command;
    if (!buildDiscoveryUpdates(&command, portal, settings, 3))
        return OPENISCSI_ARGUMENT_REFUSED;
    return runIscsiadmQuietly(&command);
}

ISDSC_STATUS restoreChap(const OpeniscsiPortal &portal, const PortalFacts &add)
{
    return stateDiscoveryChap(portal, add.authMethod, add.username, add.password);
}

ISDSC_STATUS discover(const OpeniscsiPortal &portal, const char *iface)
{
    IscsiadmCommand command;
    if (!buildDiscover(&command, portal, iface))
        return OPENISCSI_ARGUMENT_REFUSED;
    ISDSC_STATUS status = runIscsiadmQuietly(&command);
    if (status == ISDSC_SUCCESS) {
        noteDiscovered(portal);
        forgetNodeRecords();
    }
    return status;
}

// A node record that goes with its discovery record and is made again.
struct KeptRecord {
    NodeRecordFields fields;
    char password[OPENISCSI_CHAP_BYTES];  // in the clear: wiped with the list
};

bool foundThrough(const NodeRecordFields &record, const OpeniscsiPortal &portal)
{
    return strcmp(record.discoveryType, "send_targets") == 0 &&
           strcmp(record.discoveryAddress, portal.address) == 0 &&
           record.discoverySocket == portal.socket;
}

bool inUse(const NodeRecordFields &record)
{
    KernelSession session;
    return findKernelSession(record.name, record.address, record.socket, ifaceArgumentOf(record),
                             &session);
}

// The records found through portal that must outlive its discovery record.
ISDSC_STATUS collectKept(const OpeniscsiPortal &portal, KeptRecord **kept, size_t *count)
{
    *kept = nullptr;
    *count = 0;
    forgetNodeRecords();
    const NodeRecordList *records = nullptr;
    ISDSC_STATUS status = knownNodeRecords(&records);
    if (status != ISDSC_SUCCESS)
        return status;
    *kept = static_cast<KeptRecord *>(calloc(records->count + 1, sizeof(KeptRecord)));
    if (*kept == nullptr)
        return ISDSC_ERROR_NOT_ENOUGH_MEMORY;
    for (size_t i = 0; i < records->count && status == ISDSC_SUCCESS; i++) {
        const NodeRecordFields &record = records->records[i];
        if (!foundThrough(record, portal) ||
            (record.startup != STARTUP_AUTOMATIC && !inUse(record)))
            continue;
        KeptRecord &entry = (*kept)[(*count)++];
        entry.fields = record;
        if (record.passwordSet)
            status = readNodeSecret(record.name, {record.address, record.socket},
                                    ifaceArgumentOf(record), entry.password, sizeof entry.password);
    }
    return status;
}

// Makes the record again, with the settings it had.
ISDSC_STATUS makeAgain(const KeptRecord &kept)
{
    const NodeRecordFields &record = kept.fields;
    const char *iface = ifaceArgumentOf(record);
    OpeniscsiPortal portal = {record.address, record.socket};
    IscsiadmCommand command;
    if (!buildNodeNew(&command, record.name, portal, record.tag, iface))
        return OPENISCSI_ARGUMENT_REFUSED;
    ISDSC_STATUS status = runIscsiadmQuietly(&command);
    // Found through another discovery record too: it is still there.
    if (status == OPENISCSI_SESSION_EXISTS)
        status = ISDSC_SUCCESS;
    NodeSettingValue settings[SETTINGS_PER_UPDATE];
    size_t count = 0;
    settings[count++] = {NODE_STARTUP,
                         record.startup == STARTUP_AUTOMATIC ? "automatic" : "manual"};
    if (strcmp(record.authMethod, "CHAP") == 0 || strcmp(record.authMethod, "None") == 0)
        settings[count++] = {NODE_AUTHMETHOD, record.authMethod};
    if (record.username[0] != 0)
        settings[count++] = {NODE_USERNAME, record.username};
    if (record.passwordSet)
        settings[count++] = {NODE_PASSWORD, kept.password};
    if (status == ISDSC_SUCCESS &&
        !buildNodeUpdates(&command, record.name, portal, iface, settings, count))
        status = OPENISCSI_ARGUMENT_REFUSED;
    if (status == ISDSC_SUCCESS)
        status = runIscsiadmQuietly(&command);
    memset(&command, 0, sizeof command);
    return status;
}

}  // namespace

ISDSC_STATUS addSendTargets(const OpeniscsiPortal &portal, const char *iface,
                            const ChapCredentials &chap)
{
    // The record, and the discovery's node records, are made with
    // iscsid.conf's settings only while iscsid answers.
    if (!iscsidListening())
        return OPENISCSI_DAEMON_UNREACHABLE;
    char *file = static_cast<char *>(malloc(kDiscoveryFileBytes));
    if (file == nullptr)
        return ISDSC_ERROR_NOT_ENOUGH_MEMORY;
    size_t length = 0;
    bool recordThere = readDiscoveryRecord(portal, file, &length);
    PortalFacts *add = noteAdd(portal, recordThere);
    if (chap.enabled && recordThere && add != nullptr && !add->madeRecord && !add->chapStated)
        keepChapValues(add, file, length);
    memset(file, 0, length);
    free(file);
    if (chap.enabled) {
        ISDSC_STATUS status = stateDiscoveryChap(portal, "CHAP", chap.username, chap.password);
        if (isMissingRecord(status)) {
            IscsiadmCommand command;
            if (!buildDiscoveryNew(&command, portal))
                return OPENISCSI_ARGUMENT_REFUSED;
            status = runIscsiadmQuietly(&command);
            if (status == ISDSC_SUCCESS)
                status = stateDiscoveryChap(portal, "CHAP", chap.username, chap.password);
        }
        if (status != ISDSC_SUCCESS)
            return status;
    }
    return discover(portal, iface);
}

ISDSC_STATUS removeSendTargets(const OpeniscsiPortal &portal)
{
    PortalFacts *add = findAdd(portal);
    if (add == nullptr || !add->madeRecord) {
        // Not this process's record: it stays as it was before the add.
        char *file = static_cast<char *>(malloc(kDiscoveryFileBytes));
        if (file == nullptr)
            return ISDSC_ERROR_NOT_ENOUGH_MEMORY;
        size_t length = 0;
        bool there = readDiscoveryRecord(portal, file, &length);
        memset(file, 0, length);
        free(file);
        ISDSC_STATUS status = there ? ISDSC_SUCCESS : OPENISCSI_PORTAL_NOT_FOUND;
        if (there && add != nullptr && add->chapStated) {
            status = restoreChap(portal, *add);
            if (status == ISDSC_SUCCESS)
                forgetAdd(add);
        }
        return status;
    }
    KeptRecord *kept = nullptr;
    size_t count = 0;
    ISDSC_STATUS status = collectKept(portal, &kept, &count);
    if (status == ISDSC_SUCCESS && count > 0 && !iscsidListening())
        status = OPENISCSI_DAEMON_UNREACHABLE;
    IscsiadmCommand command;
    if (status == ISDSC_SUCCESS && !buildDiscoveryDelete(&command, portal))
        status = OPENISCSI_ARGUMENT_REFUSED;
    if (status == ISDSC_SUCCESS) {
        status = runIscsiadmQuietly(&command);
        if (status == OPENISCSI_RECORDS_FAILED)
            status = OPENISCSI_PORTAL_NOT_FOUND;
    }
    if (status == ISDSC_SUCCESS) {
        forgetPortal(portal);
        forgetNodeRecords();
        for (size_t i = 0; i < count; i++)
            if (makeAgain(kept[i]) != ISDSC_SUCCESS)
                status = OPENISCSI_RECORDS_NOT_KEPT;
    }
    if (kept != nullptr)
        memset(kept, 0, count * sizeof(KeptRecord));
    free(kept);
    return status;
}

namespace {

// One discovery of a refresh: a stored portal and the ifaces its node
// records use.
struct Rediscovery {
    OpeniscsiPortal portal;
    const char *ifaces[DISCOVER_IFACES_MAX];
    size_t ifaceCount;
};

struct RediscoveryPlan {
    Rediscovery *entries;  // heap
    size_t count;
    size_t capacity;
};

// Adds iface to the entries of portal from entries[first] on, unless one
// has it; a new entry when there is none yet or the last is full.  False
// when out of memory.
bool planIface(const OpeniscsiPortal &portal, const char *iface, size_t first,
               RediscoveryPlan *plan)
{
    for (size_t at = first; at < plan->count; at++)
        for (size_t j = 0; j < plan->entries[at].ifaceCount; j++)
            if (strcmp(plan->entries[at].ifaces[j], iface) == 0)
                return true;
    if (plan->count == first || plan->entries[plan->count - 1].ifaceCount == DISCOVER_IFACES_MAX) {
        if (plan->count == plan->capacity) {
            size_t grown = plan->capacity < 8 ? 8 : plan->capacity * 2;
            Rediscovery *bigger =
                static_cast<Rediscovery *>(realloc(plan->entries, grown * sizeof(Rediscovery)));
            if (bigger == nullptr)
                return false;
            plan->entries = bigger;
            plan->capacity = grown;
        }
        plan->entries[plan->count++] = {portal, {}, 0};
    }
    Rediscovery &last = plan->entries[plan->count - 1];
    last.ifaces[last.ifaceCount++] = iface;
    return true;
}

// Plans the discovery of portal through the ifaces its node records use,
// each once, in the order of the records, and through the default iface
// when it has none: a refresh makes no record on an iface nobody used with
// the portal.  The iface names point into records.  False when out of
// memory.
bool planRediscovery(const OpeniscsiPortal &portal, const NodeRecordList &records,
                     RediscoveryPlan *plan)
{
    size_t first = plan->count;
    for (size_t i = 0; i < records.count; i++) {
        const NodeRecordFields &record = records.records[i];
        if (foundThrough(record, portal) && !planIface(portal, ifaceOfRecord(record), first, plan))
            return false;
    }
    return plan->count > first || planIface(portal, DEFAULT_IFACE, first, plan);
}

// Discovers again through every entry of plan at once, under one step
// bound together.
ISDSC_STATUS rediscoverTogether(const Rediscovery *plan, size_t count)
{
    IscsiadmCommand *commands =
        static_cast<IscsiadmCommand *>(calloc(count + 1, sizeof(IscsiadmCommand)));
    ChildResult *results = static_cast<ChildResult *>(calloc(count + 1, sizeof(ChildResult)));
    ISDSC_STATUS *statuses = static_cast<ISDSC_STATUS *>(calloc(count + 1, sizeof(ISDSC_STATUS)));
    bool ok = commands != nullptr && results != nullptr && statuses != nullptr;
    // A command a builder refused stays empty and is refused again there.
    for (size_t i = 0; ok && i < count; i++)
        buildDiscoverThrough(&commands[i], plan[i].portal, plan[i].ifaces, plan[i].ifaceCount);
    ok = ok && runIscsiadmTogether(commands, count, 0, results, statuses);
    bool anyDiscovered = false;
    for (size_t i = 0; ok && i < count; i++) {
        releaseRun(&results[i]);
        if (statuses[i] == ISDSC_SUCCESS) {
            noteDiscovered(plan[i].portal);
            anyDiscovered = true;
        }
    }
    if (anyDiscovered)
        forgetNodeRecords();
    free(commands);
    free(results);
    free(statuses);
    return ok ? ISDSC_SUCCESS : ISDSC_ERROR_NOT_ENOUGH_MEMORY;
}

}  // namespace

ISDSC_STATUS rediscoverAll()
{
    static DiscoveryEntry entries[kPortalMemories * 4];
    ListSummary summary = {0, 0, false};
    ISDSC_STATUS status = readDiscoveryFiles(entries, sizeof entries / sizeof entries[0], &summary);
    if (status != ISDSC_SUCCESS || summary.count == 0)
        return status;
    if (!iscsidListening())
        return ISDSC_SUCCESS;
    // One after the other, each portal that does not answer would cost a
    // whole step bound: they are asked all at once.
    const NodeRecordList *records = nullptr;
    RediscoveryPlan plan = {nullptr, 0, 0};
    for (size_t i = 0; i < summary.count && status == ISDSC_SUCCESS; i++) {
        OpeniscsiPortal portal = {entries[i].portal.address, entries[i].portal.socket};
        if (strcmp(entries[i].type, "sendtargets") != 0 || wasDiscovered(portal))
            continue;
        if (records == nullptr)
            status = knownNodeRecords(&records);
        if (status == ISDSC_SUCCESS && !planRediscovery(portal, *records, &plan))
            status = ISDSC_ERROR_NOT_ENOUGH_MEMORY;
    }
    if (status == ISDSC_SUCCESS && plan.count > 0)
        status = rediscoverTogether(plan.entries, plan.count);
    free(plan.entries);
    return status;
}

void forgetDiscoveredPortals()
{
    forgetAllMemories(&gPortalMemory);
}
