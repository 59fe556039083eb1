// One initiator service as a table of operations, where the tools can run
// over several services (Linux).  The dispatcher implements the published
// operations of iscsi_service.h once: it reads their wide arguments into the
// checked requests below, refuses what no service supports, calls the table
// it chose for the process, and hands the answer over by the sizing rule.
// A service holds only its own logic.
#ifndef SERVICE_SUPPORT_ISCSI_SERVICE_TABLE_H
#define SERVICE_SUPPORT_ISCSI_SERVICE_TABLE_H

#include "common/iscsi_service.h"
#include "service_support/discovery_records.h"
#include "service_support/login_settings.h"
#include "service_support/target_answers.h"

// Room for an initiator instance in UTF-8.
#define INSTANCE_TEXT_BYTES (MAX_ISCSI_PORTAL_ADDRESS_LEN * 3)

// The initiator instance argument.  Each service decides what an instance
// it does not know, or one that did not convert, means for it.
struct InstanceArgument {
    bool given;                      // false: null, the service chooses
    bool readable;                   // given, terminated within 256 characters, valid UTF-16
    char text[INSTANCE_TEXT_BYTES];  // UTF-8 when readable, else empty
};

// The arguments of adding or removing a send-target portal.  The settings
// hold the caller's secret: the dispatcher wipes them after the call.
struct PortalRequest {
    PortalEndpoint portal;  // address as given (UTF-8), socket above 0
    InstanceArgument instance;
    ULONG initiatorPort;
    bool optionsGiven;  // false: no login options (settings all zero)
    LoginSettings settings;
};

// The arguments of a login or of the removal of a persistent one (settings
// all zero and persistent false for the removal).
struct LoginRequest {
    char target[ISCSI_NAME_BYTES];  // UTF-8, not empty
    PortalEndpoint portal;
    InstanceArgument instance;
    ULONG initiatorPort;
    bool informational;
    bool persistent;
    bool optionsGiven;
    LoginSettings settings;
};

// The identifiers of a session made by a login.
struct SessionIdentifiers {
    ISCSI_UNIQUE_SESSION_ID session;
    ISCSI_UNIQUE_CONNECTION_ID connection;
};

struct IscsiServiceTable {
    // The word that names the service in ISCSI_TOOLS_SERVICE.
    const char *name;

    // 0 when the service can work on this host for this process; otherwise
    // the status, with a text in this service's lookupMessage, that says
    // why not.  Asked at most once per process.
    ISDSC_STATUS (*availability)();

    // Each operation below is called with its arguments checked, and
    // returns the boundary's status of the operation.
    ISDSC_STATUS (*getVersionInformation)(ISCSI_VERSION_INFO *versionInfo);
    // *name: the node name (UTF-8), valid until the next call.
    ISDSC_STATUS (*getInitiatorNodeName)(const char **name);
    // The status when that name does not widen within MAX_ISCSI_NAME_LEN.
    ISDSC_STATUS nodeNameUnusable;
    // Appends the instances and the closing empty text to list.
    ISDSC_STATUS (*reportInitiatorList)(Answer *list);
    ISDSC_STATUS (*addSendTargetPortal)(const PortalRequest &request);
    ISDSC_STATUS (*removeSendTargetPortal)(const PortalRequest &request);
    // Appends the target names and the closing empty text to list.
    ISDSC_STATUS (*reportTargets)(bool forceUpdate, Answer *list);
    // Appends what infoClass asks about target, found through mechanism
    // (null: any), to answer; an empty answer is an empty one.
    ISDSC_STATUS(*getTargetInformation)
    (const char *target, const char *mechanism, TARGET_INFORMATION_CLASS infoClass, Answer *answer);
    // A persistent login records and fills no identifiers; an immediate one
    // fills *ids on success.
    ISDSC_STATUS (*loginTarget)(const LoginRequest &request, SessionIdentifiers *ids);
    ISDSC_STATUS (*removePersistentTarget)(const LoginRequest &request);

    ULONG (*lookupMessage)(ULONG code, ULONG languageId, WCHAR16 *buffer, ULONG room);
};

#endif  // SERVICE_SUPPORT_ISCSI_SERVICE_TABLE_H
