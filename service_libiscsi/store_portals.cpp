// Portals and what their last discoveries found: the registrations, the
// target list and the rows of one target.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sqlite3.h>

#include "service_libiscsi/service_status.h"
#include "service_libiscsi/store_internal.h"

namespace {

// Runs a statement that takes a portal row as ?1 to ?6: address, socket,
// instance, port number, login blob and secret.
ISDSC_STATUS runPortalRow(sqlite3_stmt *statement, const PortalRow &row)
{
    // bindLogin at 5 puts the login blob in ?5 and the secret in ?6; the UPDATE uses ?3 to ?6 and
    // matches on ?1 and ?2.
    bindText(statement, 1, row.address);
    sqlite3_bind_int(statement, 2, row.socket);
    bindText(statement, 3, row.instance);
    sqlite3_bind_int64(statement, 4, row.initiatorPort);
    bindLogin(statement, 5, row.login);
    return runToEnd(statement);
}

// Gathers PortalRow results of a statement whose columns are id, address,
// socket, instance, port_number and the login columns.
ISDSC_STATUS collectPortals(sqlite3_stmt *statement, PortalRow **rows, size_t *count)
{
    *rows = nullptr;
    *count = 0;
    size_t capacity = 0;
    int result;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        if (*count == capacity) {
            // Capacity grows 4, 8, 16, ...
            capacity = capacity == 0 ? 4 : capacity * 2;
            PortalRow *grown =
                static_cast<PortalRow *>(realloc(*rows, capacity * sizeof(PortalRow)));
            // The old block is still valid after a failed realloc, so it is freed here along with
            // the rows gathered so far.
            if (grown == nullptr) {
                doneWith(statement);
                free(*rows);
                *rows = nullptr;
                *count = 0;
                return ISDSC_ERROR_NOT_ENOUGH_MEMORY;
            }
            *rows = grown;
        }
        // A row that fails a check below is skipped without counting it, so the next row reuses
        // and overwrites the same slot: with A good, B unreadable and C good, C lands at index 1.
        PortalRow *row = &(*rows)[*count];
        memset(row, 0, sizeof *row);
        row->id = sqlite3_column_int64(statement, 0);
        if (!columnReadableText(statement, 1, row->address, sizeof row->address) ||
            !columnReadableText(statement, 3, row->instance, sizeof row->instance))
            continue;
        row->socket = static_cast<USHORT>(sqlite3_column_int(statement, 2));
        row->initiatorPort = columnUlong(statement, 4);
        // The listing statement selects an empty blob as the secret column, so the secret length
        // is 0 here; storeReadPortalSecret reads the secret only when it is needed.
        if (!columnLogin(statement, 5, &row->login))
            continue;
        (*count)++;
    }
    doneWith(statement);
    // Any result other than SQLITE_DONE throws away every row gathered so far.
    if (result != SQLITE_DONE) {
        free(*rows);
        *rows = nullptr;
        *count = 0;
        return statusOfFailedCall(result);
    }
    return ISDSC_SUCCESS;
}

// Whether portal portalId's stored discovery is list, record for record.
ISDSC_STATUS storedDiscoveryEquals(long long portalId, const DiscoveryList &list, bool *same)
{
    *same = false;
    sqlite3_stmt *statement = nullptr;
    ISDSC_STATUS status = statementFor(STATEMENT_READ_DISCOVERY, &statement);
    if (status != ISDSC_SUCCESS)
        return status;
    sqlite3_bind_int64(statement, 1, portalId);
    // matched counts the stored rows seen so far and is the index of the list record each one is
    // compared with.
    size_t matched = 0;
    bool differs = false;
    int result;
    // The loop stops at the first difference while result still holds SQLITE_ROW, which is why
    // differs is checked before result below.
    while (!differs && (result = sqlite3_step(statement)) == SQLITE_ROW) {
        const DiscoveryRecord *record = matched < list.count ? &list.records[matched] : nullptr;
        // A stored row beyond the list's end differs, and the record column must equal the row's
        // position (0, 1, 2, ...), which is how storeReplaceDiscovery writes it.
        differs =
            record == nullptr ||
            sqlite3_column_int64(statement, 0) != static_cast<long long>(matched) ||
            sqlite3_column_int64(statement, 1) != static_cast<long long>(record->targetOrdinal) ||
            !columnEquals(statement, 2, record->target) ||
            !columnEquals(statement, 3, record->address) ||
            sqlite3_column_int64(statement, 4) != static_cast<long long>(record->socket) ||
            sqlite3_column_int64(statement, 5) != static_cast<long long>(record->tag);
        matched++;
    }
    doneWith(statement);
    if (differs)
        return ISDSC_SUCCESS;
    if (result != SQLITE_DONE)
        return statusOfFailedCall(result);
    *same = matched == list.count;
    return ISDSC_SUCCESS;
}

// Gathers the records of target that a statement returns as portal_id,
// target_ordinal, address, socket and tag, ordered by portal and answer
// order, into the list of their portal in rows (ordered by id too), and
// marks named[i] for each portal that has a record of the target.  Records
// of portals that rows does not hold are passed over.
ISDSC_STATUS collectTargetRecords(sqlite3_stmt *statement, const char *target, TargetRows *rows,
                                  bool *named)
{
    // Both the records and rows->portals are ordered by portal id, so portal only moves forward:
    // with portals 2, 5 and 9, a record of 7 moves portal to 9's index and is skipped, and a later
    // record of 9 matches it without a fresh search.
    size_t portal = 0;
    int result;
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        long long portalId = sqlite3_column_int64(statement, 0);
        while (portal < rows->portalCount && rows->portals[portal].id < portalId)
            portal++;
        if (portal == rows->portalCount || rows->portals[portal].id != portalId)
            continue;
        // This is set before the address is checked, so a portal whose record of the target is
        // unreadable still counts as the target's.
        named[portal] = true;
        DiscoveryRecord record;
        memset(&record, 0, sizeof record);
        // The name comes from the argument, not from the row; the statement already matched it.
        snprintf(record.target, sizeof record.target, "%s", target);
        record.targetOrdinal = columnUlong(statement, 1);
        if (!columnReadableText(statement, 2, record.address, sizeof record.address))
            continue;
        record.socket = static_cast<USHORT>(sqlite3_column_int(statement, 3));
        record.tag = columnUlong(statement, 4);
        // On failure, the lists grown so far stay in rows; storeReadTarget frees them.
        if (!appendDiscoveryRecord(&rows->records[portal], record)) {
            doneWith(statement);
            return ISDSC_ERROR_NOT_ENOUGH_MEMORY;
        }
    }
    doneWith(statement);
    return result == SQLITE_DONE ? ISDSC_SUCCESS : statusOfFailedCall(result);
}

}  // namespace

ISDSC_STATUS storeSavePortal(const PortalRow &row, long long *id)
{
    // The caller's write transaction makes the update, the lookup of the id
    // and the insert one step.
    sqlite3_stmt *statement = nullptr;
    // Trying the UPDATE first keeps an existing registration's id and raises its generation by
    // one.
    ISDSC_STATUS status = statementFor(STATEMENT_UPDATE_PORTAL, &statement);
    if (status == ISDSC_SUCCESS)
        status = runPortalRow(statement, row);
    if (status != ISDSC_SUCCESS)
        return status;
    // When rows changed, the portal already existed and its id is looked up; a lookup that
    // succeeds but finds no row gives SERVICE_STORE_FAILED.
    if (sqlite3_changes(gStoreConnection) > 0) {
        PortalRegistration now = {0, 0};
        status = storeFindRegistration(row.address, row.socket, &now);
        *id = now.id;
        return status == ISDSC_SUCCESS && now.id == 0 ? SERVICE_STORE_FAILED : status;
    }
    // No row matched, so a new one is inserted with generation 1, and its id is the connection's
    // last inserted rowid.
    status = statementFor(STATEMENT_INSERT_PORTAL, &statement);
    if (status == ISDSC_SUCCESS)
        status = runPortalRow(statement, row);
    *id = sqlite3_last_insert_rowid(gStoreConnection);
    return status;
}

ISDSC_STATUS storeReplaceDiscovery(long long portalId, const DiscoveryList &list)
{
    // A discovery that found what the last one found changes nothing: the
    // store is not written (each write grows the log that the next run
    // reads when it opens the store).
    bool same = false;
    ISDSC_STATUS status = storedDiscoveryEquals(portalId, list, &same);
    if (status != ISDSC_SUCCESS || same)
        return status;
    sqlite3_stmt *statement = nullptr;
    status = statementFor(STATEMENT_DELETE_DISCOVERY, &statement);
    if (status != ISDSC_SUCCESS)
        return status;
    sqlite3_bind_int64(statement, 1, portalId);
    status = runToEnd(statement);
    if (status != ISDSC_SUCCESS)
        return status;
    // Each record is written with its position in the list as its record number, so
    // STATEMENT_READ_DISCOVERY, ordered by record, returns the list in its own order.
    status = statementFor(STATEMENT_INSERT_DISCOVERY, &statement);
    if (status != ISDSC_SUCCESS)
        return status;
    for (size_t i = 0; i < list.count; i++) {
        const DiscoveryRecord &record = list.records[i];
        // All seven parameters are bound again for each record, so resetting alone is enough
        // between steps; the texts are bound without a copy, so list must stay in place until
        // doneWith.
        sqlite3_reset(statement);
        sqlite3_bind_int64(statement, 1, portalId);
        sqlite3_bind_int64(statement, 2, static_cast<long long>(i));
        sqlite3_bind_int64(statement, 3, record.targetOrdinal);
        bindText(statement, 4, record.target);
        bindText(statement, 5, record.address);
        sqlite3_bind_int(statement, 6, record.socket);
        sqlite3_bind_int64(statement, 7, record.tag);
        int result = sqlite3_step(statement);
        // A failed step ends the loop with the statement reset; the records inserted before it are
        // not taken back here.
        if (result != SQLITE_DONE) {
            doneWith(statement);
            return statusOfFailedCall(result);
        }
    }
    doneWith(statement);
    return ISDSC_SUCCESS;
}

ISDSC_STATUS storeRemovePortal(const char *address, USHORT socket, bool *found)
{
    sqlite3_stmt *statement = nullptr;
    ISDSC_STATUS status = statementFor(STATEMENT_REMOVE_PORTAL, &statement);
    if (status != ISDSC_SUCCESS)
        return status;
    bindText(statement, 1, address);
    sqlite3_bind_int(statement, 2, socket);
    status = runToEnd(statement);
    *found = status == ISDSC_SUCCESS && sqlite3_changes(gStoreConnection) > 0;
    return status;
}

ISDSC_STATUS storeFindRegistration(const char *address, USHORT socket, PortalRegistration *seen)
{
    // No matching row is not a failure: the result is success with id 0 and generation 0, which is
    // how callers tell that a portal is unregistered.
    seen->id = 0;
    seen->generation = 0;
    sqlite3_stmt *statement = nullptr;
    ISDSC_STATUS status = statementFor(STATEMENT_FIND_REGISTRATION, &statement);
    if (status != ISDSC_SUCCESS)
        return status;
    bindText(statement, 1, address);
    sqlite3_bind_int(statement, 2, socket);
    int result = sqlite3_step(statement);
    if (result == SQLITE_ROW) {
        seen->id = sqlite3_column_int64(statement, 0);
        seen->generation = sqlite3_column_int64(statement, 1);
    }
    doneWith(statement);
    return (result == SQLITE_ROW || result == SQLITE_DONE) ? ISDSC_SUCCESS
                                                           : statusOfFailedCall(result);
}

ISDSC_STATUS storeListPortals(PortalRow **rows, size_t *count)
{
    sqlite3_stmt *statement = nullptr;
    ISDSC_STATUS status = statementFor(STATEMENT_LIST_PORTALS, &statement);
    if (status != ISDSC_SUCCESS)
        return status;
    // The listing is ordered by id, as collectTargetRecords needs.
    return collectPortals(statement, rows, count);
}

ISDSC_STATUS storeReadPortalSecret(long long id, LoginSettings *login)
{
    // Cleared first, so an unknown id gives success with an empty secret; a longer secret is cut
    // to LOGIN_SECRET_BYTES by columnBlob.
    login->passwordLength = 0;
    sqlite3_stmt *statement = nullptr;
    ISDSC_STATUS status = statementFor(STATEMENT_PORTAL_SECRET, &statement);
    if (status != ISDSC_SUCCESS)
        return status;
    sqlite3_bind_int64(statement, 1, id);
    int result = sqlite3_step(statement);
    if (result == SQLITE_ROW) {
        columnBlob(statement, 0, login->password, &login->passwordLength);
        if (login->passwordLength > 0)
            protectHeldSecrets();
    }
    doneWith(statement);
    return (result == SQLITE_ROW || result == SQLITE_DONE) ? ISDSC_SUCCESS
                                                           : statusOfFailedCall(result);
}

ISDSC_STATUS storeReadTarget(const char *target, TargetRows *out)
{
    // Every portal, then the target's records: the portals that have a
    // record of it (readable or not) are the target's.  Two short statements
    // compile faster than one that picks the portals.
    memset(out, 0, sizeof *out);
    bool *named = nullptr;
    ISDSC_STATUS status = storeListPortals(&out->portals, &out->portalCount);
    // With no portals, nothing is allocated and no records are read: the result is success with
    // out left empty.
    if (status == ISDSC_SUCCESS && out->portalCount > 0) {
        out->records =
            static_cast<DiscoveryList *>(calloc(out->portalCount, sizeof(DiscoveryList)));
        // named[i] tells whether portal i has any record of the target; it is kept alongside
        // out->records.
        named = static_cast<bool *>(calloc(out->portalCount, sizeof(bool)));
        if (out->records == nullptr || named == nullptr)
            status = ISDSC_ERROR_NOT_ENOUGH_MEMORY;
    }
    sqlite3_stmt *statement = nullptr;
    if (status == ISDSC_SUCCESS && out->portalCount > 0)
        status = statementFor(STATEMENT_RECORDS_OF_TARGET, &statement);
    if (status == ISDSC_SUCCESS && out->portalCount > 0) {
        bindText(statement, 1, target);
        status = collectTargetRecords(statement, target, out, named);
    }
    if (status == ISDSC_SUCCESS) {
        size_t kept = 0;
        // Moves each named portal, together with its record list, down to the front and keeps
        // their order: with named {false, true, true}, entries 1 and 2 move to 0 and 1, and kept
        // is 2.
        for (size_t i = 0; i < out->portalCount; i++) {
            if (named[i]) {
                out->portals[kept] = out->portals[i];
                out->records[kept] = out->records[i];
                kept++;
            }
        }
        // The tail slots still hold copies of entries that were moved; zeroing them leaves only
        // one copy of each portal's login settings and list pointers.
        if (kept < out->portalCount) {
            memset(out->portals + kept, 0, (out->portalCount - kept) * sizeof(PortalRow));
            memset(out->records + kept, 0, (out->portalCount - kept) * sizeof(DiscoveryList));
        }
        out->portalCount = kept;
    }
    free(named);
    // A target that no portal names also frees everything, so success with portalCount 0 leaves
    // nothing for the caller to free.
    if (status != ISDSC_SUCCESS || out->portalCount == 0)
        freeTargetRows(out);
    return status;
}

void freeTargetRows(TargetRows *rows)
{
    // records is null when there were no portals or its allocation failed; only the first
    // portalCount lists are freed.
    for (size_t i = 0; rows->records != nullptr && i < rows->portalCount; i++)
        freeDiscoveryList(&rows->records[i]);
    free(rows->records);
    // The portal rows, login settings included, are overwritten before the memory goes back.
    if (rows->portals != nullptr)
        memset(rows->portals, 0, rows->portalCount * sizeof(PortalRow));
    free(rows->portals);
    // Zeroing rows means a second call frees nothing.
    memset(rows, 0, sizeof *rows);
}

ISDSC_STATUS storeVisitTargetNames(void (*visit)(void *context, const char *name), void *context)
{
    sqlite3_stmt *statement = nullptr;
    ISDSC_STATUS status = statementFor(STATEMENT_TARGET_NAMES, &statement);
    if (status != ISDSC_SUCCESS)
        return status;
    int result;
    // Each name comes once, in the order of its first appearance: the lowest portal id, then the
    // answer order within that portal; portal 1 with ordinal 3 sorts as 1 * 1048576 + 3 = 1048579.
    while ((result = sqlite3_step(statement)) == SQLITE_ROW) {
        char name[ISCSI_NAME_BYTES];
        // Unreadable or empty names are not visited; visit runs while the statement is still
        // stepping.
        if (columnReadableText(statement, 0, name, sizeof name) && name[0] != 0)
            visit(context, name);
    }
    doneWith(statement);
    return result == SQLITE_DONE ? ISDSC_SUCCESS : statusOfFailedCall(result);
}
