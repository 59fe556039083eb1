// open-iscsi's node records as the service reads them: all of them from
// open-iscsi's files at once (record_files.h), kept for the rest of the
// process and kept in step with what the process changes itself.
#ifndef SERVICE_OPENISCSI_NODE_RECORDS_H
#define SERVICE_OPENISCSI_NODE_RECORDS_H

#include <cstddef>

#include "common/iscsi_service.h"
#include "service_openiscsi/iscsiadm_args.h"
#include "service_openiscsi/iscsiadm_records.h"

// A heap array of records; the owner frees it with freeNodeRecords.
struct NodeRecordList {
    NodeRecordFields *records;
    size_t count;
    size_t capacity;
};

void freeNodeRecords(NodeRecordList *list);

// The node records as this process knows them, sorted by target name,
// address, port, tag and iface: read from open-iscsi's files
// (readNodeRecordFiles) at the first need after start or after
// forgetNodeRecords; none at all is an empty list.  *list stays valid until
// the next call of a routine of this file.
ISDSC_STATUS knownNodeRecords(const NodeRecordList **list);

// After a change of the records by someone else than the notes below
// (a discovery, a record made or deleted): read them again at the next need.
void forgetNodeRecords();

// The iface of a record: its name, the default iface's for a record without
// one; and the same as an iscsiadm argument: null for a record without a
// name (iscsiadm then takes the record as it is).
const char *ifaceOfRecord(const NodeRecordFields &record);
const char *ifaceArgumentOf(const NodeRecordFields &record);

// True for a record of target through portal; through iface too, unless
// iface is null.  A record without an iface name is the default iface's.
bool recordMatches(const NodeRecordFields &record, const char *target,
                   const OpeniscsiPortal &portal, const char *iface);

// The CHAP secret of the record of target through portal (and iface), in
// the clear into password[room], read with iscsiadm's --show: the one place
// a secret is read, for a record that is to be compared or made again.
ISDSC_STATUS readNodeSecret(const char *target, const OpeniscsiPortal &portal, const char *iface,
                            char *password, size_t room);

// What this process has just set on the records recordMatches selects.
void noteNodeStartup(const char *target, const OpeniscsiPortal &portal, const char *iface,
                     NodeStartup startup);
void noteNodeChap(const char *target, const OpeniscsiPortal &portal, const char *iface,
                  const char *username);

#endif  // SERVICE_OPENISCSI_NODE_RECORDS_H
