// The initiator node name: the host's, from its initiator name file, or the
// one the service generates once when the host has none of its own.
#ifndef SERVICE_LIBISCSI_NODE_IDENTITY_H
#define SERVICE_LIBISCSI_NODE_IDENTITY_H

#include <cstddef>

#include "common/iscsi_service.h"
#include "service_support/login_settings.h"

// The node name: the name in the initiator name file
// (initiatorNameFilePath) when it has one, else the name generated once
// and kept in the store (the first run to store one wins).  Found once per
// process: *name points to this process's copy.
// SERVICE_INITIATOR_NAME_INVALID when the file's name is no iSCSI name.
ISDSC_STATUS findNodeName(const char **name);

// The node name and the CHAP credentials that settings ask for; the node
// name stands in for a CHAP user name the settings do not give.  *chap holds
// a secret: the caller clears it.
ISDSC_STATUS findCredentials(const LoginSettings &settings, const char **nodeName,
                             ChapCredentials *chap);

// Writes a fresh IQN, "iqn.yyyy-mm.invalid.iscsi-tools:host-<16 hex>", into
// out[room] (room of at least 224), with the current month and random digits.
void generateInitiatorName(char *out, size_t room);

// Names another initiator name file than the host's, for runs that must
// not take the host's node name, such as a test's.  A file that is not
// there counts as the host having none.
#define INITIATOR_NAME_FILE_VARIABLE "ISCSI_TOOLS_INITIATOR_NAME_FILE"

// The initiator name file to read: the variable's when it is set and not
// empty, else the host's (HOST_INITIATOR_NAME_FILE).
const char *initiatorNameFilePath();

#endif  // SERVICE_LIBISCSI_NODE_IDENTITY_H
