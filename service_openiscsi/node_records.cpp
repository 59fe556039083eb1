/*
 * Keeps one sorted in-memory copy of open-iscsi's node records, read from the record files on
 * first need and reused until forgetNodeRecords marks it stale. The note functions patch that copy
 * in place after this process's own changes, so later reads agree with the files without reading
 * them again. Matching goes by target name, address, port and iface, where an empty iface name
 * counts as the default iface. Secrets are never kept in the copy: readNodeSecret asks iscsiadm
 * each time.
 */
#include "service_openiscsi/node_records.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "service_openiscsi/initiator_instances.h"
#include "service_openiscsi/iscsiadm_run.h"
#include "service_openiscsi/openiscsi_status.h"
#include "service_openiscsi/record_files.h"

namespace {

// gKnown owns the heap array. gKnownValid says whether that array reflects the files; while it is
// false the note functions change nothing and knownNodeRecords reads the files again.
NodeRecordList gKnown = {nullptr, 0, 0};
bool gKnownValid = false;

// qsort comparator that falls through name, address, socket, tag and then effective iface, each
// key breaking ties of the one before. An empty iface name compares as DEFAULT_IFACE, so it ties
// with a record that names the default iface. Example: the same target and address with sockets
// 3260 and 3261 sorts the 3260 record first.
int compareRecords(const void *a, const void *b)
{
    const NodeRecordFields &x = *static_cast<const NodeRecordFields *>(a);
    const NodeRecordFields &y = *static_cast<const NodeRecordFields *>(b);
    int order = strcmp(x.name, y.name);
    if (order == 0)
        order = strcmp(x.address, y.address);
    if (order == 0)
        order = x.socket < y.socket ? -1 : x.socket > y.socket ? 1 : 0;
    if (order == 0)
        order = x.tag < y.tag ? -1 : x.tag > y.tag ? 1 : 0;
    if (order == 0)
        order = strcmp(ifaceOfRecord(x), ifaceOfRecord(y));
    return order;
}

void sortNodeRecords(NodeRecordList *list)
{
    // Lists of zero or one record are already in order, so qsort is not called for them.
    if (list->count > 1)
        qsort(list->records, list->count, sizeof(NodeRecordFields), compareRecords);
}

}  // namespace

// Leaves the list empty and reusable; calling it again on the cleared list passes null to free,
// which free ignores.
void freeNodeRecords(NodeRecordList *list)
{
    free(list->records);
    list->records = nullptr;
    list->count = 0;
    list->capacity = 0;
}

ISDSC_STATUS knownNodeRecords(const NodeRecordList **list)
{
    if (!gKnownValid) {
        freeNodeRecords(&gKnown);
        ISDSC_STATUS status = readNodeRecordFiles(&gKnown);
        // On failure the list is emptied and the flag stays false, so no partial list is handed
        // out and the next call tries the files again.
        if (status != ISDSC_SUCCESS) {
            freeNodeRecords(&gKnown);
            return status;
        }
        sortNodeRecords(&gKnown);
        gKnownValid = true;
    }
    *list = &gKnown;
    return ISDSC_SUCCESS;
}

void forgetNodeRecords()
{
    // Only the flag is cleared; the old array is freed at the next knownNodeRecords, so a pointer
    // handed out earlier still reads the old records until then.
    gKnownValid = false;
}

bool recordMatches(const NodeRecordFields &record, const char *target,
                   const OpeniscsiPortal &portal, const char *iface)
{
    // A null iface matches any iface. The tag is not compared, so records of one target and portal
    // that differ only by tag all match.
    return strcmp(record.name, target) == 0 && strcmp(record.address, portal.address) == 0 &&
           record.socket == portal.socket &&
           (iface == nullptr || strcmp(ifaceOfRecord(record), iface) == 0);
}

void noteNodeStartup(const char *target, const OpeniscsiPortal &portal, const char *iface,
                     NodeStartup startup)
{
    // Every matching record is updated, for instance one per tag; when the copy is stale nothing
    // is noted, because the next read from the files shows the change.
    for (size_t i = 0; gKnownValid && i < gKnown.count; i++)
        if (recordMatches(gKnown.records[i], target, portal, iface))
            gKnown.records[i].startup = startup;
}

void noteNodeChap(const char *target, const OpeniscsiPortal &portal, const char *iface,
                  const char *username)
{
    for (size_t i = 0; gKnownValid && i < gKnown.count; i++) {
        NodeRecordFields &record = gKnown.records[i];
        if (!recordMatches(record, target, portal, iface))
            continue;
        // Only the method, the name and the fact that a secret is set are noted; the secret itself
        // stays in open-iscsi's record. A name longer than the field is cut to fit.
        strcpy(record.authMethod, "CHAP");
        snprintf(record.username, sizeof record.username, "%s", username);
        record.passwordSet = true;
    }
}

ISDSC_STATUS readNodeSecret(const char *target, const OpeniscsiPortal &portal, const char *iface,
                            char *password, size_t room)
{
    IscsiadmCommand command;
    // When the arguments cannot be put into a command, iscsiadm is not run and the request is
    // refused.
    if (!buildNodeShowSecrets(&command, target, portal, iface))
        return OPENISCSI_ARGUMENT_REFUSED;
    ChildResult run;
    ISDSC_STATUS status = runIscsiadm(command, 0, &run);
    // A run that succeeds but prints no password field counts as unreadable output, so the caller
    // never gets an unfilled password reported as success.
    if (status == ISDSC_SUCCESS &&
        findRecordField(run.out.data, run.out.length, "node.session.auth.password", password,
                        room) != FIELD_FOUND)
        status = OPENISCSI_OUTPUT_UNREADABLE;
    // Releases the run's output, which holds the secret in the clear, on the success path and the
    // failure path alike.
    releaseRun(&run);
    return status;
}

const char *ifaceOfRecord(const NodeRecordFields &record)
{
    return record.ifaceName[0] != 0 ? record.ifaceName : DEFAULT_IFACE;
}

const char *ifaceArgumentOf(const NodeRecordFields &record)
{
    // Differs from ifaceOfRecord only for a record without a name: null here lets iscsiadm pick
    // the record as it is instead of naming the default iface.
    return record.ifaceName[0] != 0 ? record.ifaceName : nullptr;
}
