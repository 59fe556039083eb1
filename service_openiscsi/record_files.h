// open-iscsi's records read from its own files, without starting iscsiadm:
// the node records, the send-targets discovery records and the ifaces, with
// the answers iscsiadm's listings of them give.
//
// Where they are: the folder of each kind is /etc/iscsi/<kind> (Debian),
// else /var/lib/iscsi/<kind> (the other distributions), whichever exists
// first; with neither there are no records of that kind.
//   nodes/<target>/<address>,<port>,<tag>/<iface>   one file per iface
//   nodes/<target>/<address>,<port>                 older layout: the file
//                                                   itself, no tag
//   send_targets/<address>,<port>/st_config         (older: the file itself)
//   ifaces/<name>
// Each file holds "name = value" lines, as the printouts but with empty
// values left out and secrets in the clear (the node and discovery files
// hold CHAP passwords): a secret is only ever seen as set or not here, and
// every buffer that held a file is wiped.  Each file is read with a bound;
// one that is not a regular file, cannot be read, or lacks what a record
// needs is left out.  A folder that is there but cannot be opened is
// OPENISCSI_RECORDS_FAILED.
//
// open-iscsi's writers change the files only while they hold the lock of
// iscsiadm_lock.h, and a file being written may be seen half written.  A
// reader does not take the lock (a reader killed while holding it would
// leave it behind): it waits while the lock is held (up to the step bound,
// then OPENISCSI_RECORDS_FAILED) and reads again when the lock was taken
// or left while it read.
#ifndef SERVICE_OPENISCSI_RECORD_FILES_H
#define SERVICE_OPENISCSI_RECORD_FILES_H

#include <cstddef>

#include "common/iscsi_service.h"
#include "service_openiscsi/iscsiadm_lists.h"
#include "service_openiscsi/iscsiadm_records.h"
#include "service_openiscsi/node_records.h"

// The next setting of a record file, by iscsiadm's rules: a line counts
// only with its line end, blanks around it are dropped, empty lines and
// "#" lines are skipped, the name ends at a blank or "=", and "=" and a
// value that is not empty must follow.  *position starts at 0.  False when
// no setting is left.
bool nextFileSetting(const char *text, size_t length, size_t *position, const char **name,
                     size_t *nameLength, const char **value, size_t *valueLength);

// The value of the last setting called `name` (the one iscsiadm keeps),
// copied as copyValue does.
FieldLookup findFileSetting(const char *text, size_t length, const char *name, char *value,
                            size_t room);

// Reads one node record file.  iface is the iface its path names
// ("default" for the older layout).  What the file leaves out takes
// iscsiadm's defaults: no tag, startup manual, port 3260, discovery type
// static, authmethod None, and the iface of the path.  node.name and
// node.conn[0].address must be there.  The passwords are not copied:
// only whether they are set.
bool parseNodeFile(const char *text, size_t length, const char *iface, NodeRecordFields *out);

// Reads one send-targets discovery record file as "-m discoverydb" lists
// it: type "sendtargets"; the address and a port from 1 to 65535 must be
// there.
bool parseDiscoveryFile(const char *text, size_t length, DiscoveryEntry *out);

// Reads one iface file named fileName as "-m iface" lists it: the name is
// the file's iface.iscsi_ifacename, else fileName; a transport must be
// there.
bool parseIfaceFile(const char *text, size_t length, const char *fileName, IfaceEntry *out);

// Appends every node record of the files to list, unsorted.  False from
// the status when out of memory (ISDSC_ERROR_NOT_ENOUGH_MEMORY) or a folder
// cannot be opened; OPENISCSI_OUTPUT_TOO_LARGE past NODE_FILES_MAX records,
// as iscsiadm's printout of them passed its bound.
#define NODE_FILES_MAX 8192
ISDSC_STATUS readNodeRecordFiles(NodeRecordList *list);

// Every send-targets discovery record of the files, by address and port.  Fills entries[capacity]
// and summary as parseDiscoveryList does (a file left out is counted as skipped).
ISDSC_STATUS readDiscoveryFiles(DiscoveryEntry *entries, size_t capacity, ListSummary *summary);

// Every iface as "-m iface" lists them: the files in name order
// ("iface.example" left out), then the built-in "default" and "iser".
ISDSC_STATUS readIfaceFiles(IfaceEntry *entries, size_t capacity, ListSummary *summary);

#endif  // SERVICE_OPENISCSI_RECORD_FILES_H
