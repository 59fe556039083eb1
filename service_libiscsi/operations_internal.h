// What the parts of the service's operations share, and nothing outside
// them uses.  service_operations.cpp holds the nine operations of the
// service boundary: each checks and converts its arguments, then calls
//   initiator_instances.cpp the one initiator instance of this service
//   node_identity.cpp       the node name and the CHAP credentials (there
//                           because node_identity.h is their header)
//   send_targets.cpp        registering and removing portals, and the
//                           refresh of stored portals
//   target_information.cpp  the target list and the answers about a target
//   node_logins.cpp         persistent and immediate logins
// What each remembers between calls lives in a ProcessMemory
// (service_support/process_memory.h).
#ifndef SERVICE_LIBISCSI_OPERATIONS_INTERNAL_H
#define SERVICE_LIBISCSI_OPERATIONS_INTERNAL_H

#include <cstddef>

#include "common/iscsi_service.h"
#include "service_libiscsi/iscsi_exchange.h"
#include "service_libiscsi/service_store.h"
#include "service_support/discovery_records.h"
#include "service_support/iscsi_service_table.h"
#include "service_support/target_answers.h"

// ---- initiator_instances.cpp

// The instance argument of an operation: none, or this service's one
// instance, whose name goes into stored[room] (the empty text for none).
// SERVICE_INITIATOR_NOT_FOUND for any other, or one that did not convert.
ISDSC_STATUS checkInstance(const InstanceArgument &instance, char *stored, size_t room);
// Appends the list of initiator instances, with its closing empty text, to
// answer: this service's one instance.  False when out of memory.
bool appendInstanceList(Answer *answer);

// ---- send_targets.cpp

// Registers the portal at endpoint: checks the instance, discovers the
// portal's targets and stores the portal with what its discovery found, in
// one transaction.  Remembers the registration the add saw first, for the
// removal that may clean up after a failed add, and that this process
// discovered the portal (on success).  Returns the status of the first step
// that failed.
ISDSC_STATUS addSendTargets(const PortalEndpoint &endpoint, const InstanceArgument &instance,
                            ULONG initiatorPort, const LoginSettings &settings);
// Removes the portal at endpoint, with what its discovery found, in one
// transaction.  After a failed add of this process, only the registration
// that add saw: SERVICE_PORTAL_KEPT_FOR_ANOTHER_RUN when another process has
// registered it since (it stays).  SERVICE_PORTAL_NOT_FOUND when there is
// none.
ISDSC_STATUS removeSendTargets(const PortalEndpoint &endpoint);
// Rediscovers every stored portal that this process has not discovered
// itself, all at once (one step bound for the lot), and writes what answered
// into the store.  A portal that fails keeps what its last discovery found.
ISDSC_STATUS rediscoverStoredPortals();

// ---- target_information.cpp

// The rows of target, read in one transaction for an unbroken series of
// questions about it, and kept for that series (*rows stays valid until the
// next call here or of forgetTargetRows).  The series ends with a question
// about another target and with any change this process makes to the store;
// every other operation ends it by calling forgetTargetRows.
ISDSC_STATUS targetRowsOf(const char *target, const TargetRows **rows);
// Ends the series of questions about one target (see targetRowsOf).
void forgetTargetRows();
// Appends to answer what infoClass asks about the target of rows, as
// found through mechanism (null: the first portal that found it):
// SERVICE_TARGET_NOT_FOUND when rows hold no portal,
// SERVICE_MECHANISM_NOT_FOUND when no portal of rows is mechanism,
// SERVICE_NOT_SUPPORTED for PersistentTargetMappings.
ISDSC_STATUS answerTargetInformation(const TargetRows &rows, const char *mechanism,
                                     TARGET_INFORMATION_CLASS infoClass, Answer *answer);
// Appends the name of every discovered target, in the store's order, and
// the closing empty text to list, in one read of the store.
ISDSC_STATUS appendTargetNames(Answer *list);

// ---- node_logins.cpp

// The key of a persistent login from the request of an operation that
// names one: target, portal, instance (checkInstance) and initiator port.
ISDSC_STATUS loginKeyOf(const LoginRequest &request, PersistentLogin *key);
// Records login (key and settings) as a persistent login, in one
// transaction.
ISDSC_STATUS recordPersistentLogin(const PersistentLogin &login);
// Removes the persistent login with key, in one transaction;
// SERVICE_PERSISTENT_LOGIN_NOT_FOUND when there is none.
ISDSC_STATUS removePersistentLogin(const PersistentLogin &key);

#endif  // SERVICE_LIBISCSI_OPERATIONS_INTERNAL_H
