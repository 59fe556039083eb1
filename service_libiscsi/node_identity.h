// The initiator node name: the host's, from its initiator name file, or the
// one the service generates once when the host has none of its own.
#ifndef SERVICE_LIBISCSI_NODE_IDENTITY_H
#define SERVICE_LIBISCSI_NODE_IDENTITY_H

#include <cstddef>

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
