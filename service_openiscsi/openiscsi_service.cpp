// The nine operations of the service boundary over the host's own
// open-iscsi, on the requests the dispatcher has read and checked: each
// takes what iscsiadm needs of them (the iface of an instance), then drives
// iscsiadm
// (send_targets.h, node_logins.h) or reads what it keeps (node_records.h,
// the kernel's sessions in sysfs).  Nothing is kept between runs but what
// open-iscsi keeps itself.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <sys/stat.h>
#include <unistd.h>

#include "common/iscsi_service.h"
#include "service_openiscsi/child_runner.h"
#include "service_openiscsi/host_checks.h"
#include "service_openiscsi/host_paths.h"
#include "service_openiscsi/initiator_instances.h"
#include "service_openiscsi/iscsiadm_lists.h"
#include "service_openiscsi/iscsiadm_run.h"
#include "service_openiscsi/node_logins.h"
#include "service_openiscsi/node_records.h"
#include "service_openiscsi/openiscsi_status.h"
#include "service_openiscsi/openiscsi_testing.h"
#include "service_openiscsi/send_targets.h"
#include "service_openiscsi/target_information.h"
#include "service_support/initiator_name_file.h"
#include "service_support/iscsi_service_table.h"
#include "service_support/login_settings.h"
#include "service_support/portal_text.h"
#include "service_support/support_status.h"
#include "service_support/text_conversion.h"

namespace {

IscsiadmVersion gVersion;
bool gVersionKnown = false;
char gNodeName[ISCSI_NAME_BYTES];
bool gNodeNameKnown = false;

// The portal of a request, the brackets around an IPv6 address taken off
// (the command line may give them; iscsiadm's portal texts add its own),
// into address[room].
ISDSC_STATUS readPortal(const PortalEndpoint &endpoint, char *address, size_t room,
                        OpeniscsiPortal *portal)
{
    size_t length = strlen(endpoint.address);
    const char *bare = withoutBrackets(endpoint.address, &length);
    snprintf(address, room, "%.*s", static_cast<int>(length), bare);
    // iscsiadm takes an address with a dot for IPv4 and fails to read an
    // IPv6 one with an IPv4 part as anything: say so before it is asked.
    if (strchr(address, ':') != nullptr && strchr(address, '.') != nullptr)
        return OPENISCSI_MIXED_ADDRESS;
    portal->address = address;
    portal->socket = endpoint.socket;
    return ISDSC_SUCCESS;
}

ISDSC_STATUS findNodeName(const char **name)
{
    if (!gNodeNameKnown) {
        char path[512];
        if (!hostPath(HOST_INITIATOR_NAME_FILE, path, sizeof path))
            return OPENISCSI_INITIATOR_NAME_UNREADABLE;
        switch (readInitiatorNameFile(path, gNodeName, sizeof gNodeName)) {
        case INITIATOR_NAME_READ:
            break;
        case INITIATOR_NAME_NO_FILE:
            return OPENISCSI_NO_INITIATOR_NAME;
        case INITIATOR_NAME_UNREADABLE:
            return OPENISCSI_INITIATOR_NAME_UNREADABLE;
        case INITIATOR_NAME_ABSENT:
        case INITIATOR_NAME_MALFORMED:
            return OPENISCSI_INITIATOR_NAME_UNUSABLE;
        }
        if (!isReadableText(gNodeName))
            return OPENISCSI_INITIATOR_NAME_UNUSABLE;
        gNodeNameKnown = true;
    }
    *name = gNodeName;
    return ISDSC_SUCCESS;
}

// The CHAP credentials the settings ask for; the node name stands in for a
// name they do not give, by a clear bit or an empty name with the bit set,
// when options were given (a discovery's CHAP name is the initiator's).
ISDSC_STATUS chapOf(bool optionsGiven, const LoginSettings &settings, ChapCredentials *chap)
{
    memset(chap, 0, sizeof *chap);
    ISDSC_STATUS status = ISDSC_SUCCESS;
    const char *nodeName = "";
    bool needsName =
        optionsGiven && ((settings.informationSpecified & ISCSI_LOGIN_OPTIONS_USERNAME) == 0 ||
                         settings.usernameLength == 0);
    if (needsName)
        status = findNodeName(&nodeName);
    if (status == ISDSC_SUCCESS)
        status = chapFromSettings(settings, nodeName, chap);
    return status;
}

// The portal of a request with the iface its instance chooses.
struct PortalArguments {
    char address[PORTAL_ADDRESS_BYTES];
    OpeniscsiPortal portal;
    char iface[OPENISCSI_IFACE_BYTES];
};

ISDSC_STATUS readPortalArguments(const PortalEndpoint &endpoint, const InstanceArgument &instance,
                                 PortalArguments *out)
{
    out->iface[0] = 0;
    ISDSC_STATUS status = readPortal(endpoint, out->address, sizeof out->address, &out->portal);
    if (status == ISDSC_SUCCESS)
        status = ifaceOfInstance(instance, out->iface, sizeof out->iface);
    return status;
}

// readPortalArguments, then the CHAP credentials of the settings (chapOf)
// into *chap, which holds a secret the caller clears.
ISDSC_STATUS readLoginArguments(const PortalEndpoint &endpoint, const InstanceArgument &instance,
                                bool optionsGiven, const LoginSettings &settings,
                                PortalArguments *arguments, ChapCredentials *chap)
{
    memset(chap, 0, sizeof *chap);
    ISDSC_STATUS status = readPortalArguments(endpoint, instance, arguments);
    if (status == ISDSC_SUCCESS)
        status = chapOf(optionsGiven, settings, chap);
    return status;
}

const char *ifaceOrNone(const char *iface)
{
    return iface[0] != 0 ? iface : nullptr;
}

ISDSC_STATUS availability()
{
    return availabilityFrom(iscsiadmPath() != nullptr, geteuid() == 0);
}

// iscsiadm's version read from the program itself (findProgramVersion),
// without starting it: a process costs more than the read.  False, and
// iscsiadm --version is asked, when the program is no regular file that
// can be read whole within the bound (a wrapper script, say) or holds no
// version this way.
bool versionOfProgram(IscsiadmVersion *out)
{
    const size_t kProgramBytes = 16 * 1024 * 1024;
    const char *program = iscsiadmPath();
    char path[512];
    struct stat info {};
    if (program == nullptr || !hostPath(program, path, sizeof path) || stat(path, &info) != 0 ||
        !S_ISREG(info.st_mode) || info.st_size <= 0 ||
        static_cast<unsigned long long>(info.st_size) >= kProgramBytes)
        return false;
    size_t room = static_cast<size_t>(info.st_size) + 1;
    char *bytes = static_cast<char *>(malloc(room));
    size_t length = 0;
    bool found = bytes != nullptr && readHostFile(program, bytes, room, &length) &&
                 findProgramVersion(bytes, length, out);
    free(bytes);
    return found;
}

ISDSC_STATUS getVersionInformation(ISCSI_VERSION_INFO *VersionInfo)
{
    if (!gVersionKnown && versionOfProgram(&gVersion))
        gVersionKnown = true;
    if (!gVersionKnown) {
        IscsiadmCommand command;
        buildVersion(&command);
        ChildResult run;
        ISDSC_STATUS status = runIscsiadm(command, 0, &run);
        if (status == ISDSC_SUCCESS && !parseVersion(run.out.data, run.out.length, &gVersion))
            status = OPENISCSI_OUTPUT_UNREADABLE;
        releaseRun(&run);
        if (status != ISDSC_SUCCESS)
            return status;
        gVersionKnown = true;
    }
    VersionInfo->MajorVersion = static_cast<ULONG>(gVersion.major);
    VersionInfo->MinorVersion = static_cast<ULONG>(gVersion.minor);
    VersionInfo->BuildNumber = static_cast<ULONG>(gVersion.patch);
    return ISDSC_SUCCESS;
}

ISDSC_STATUS reportInitiatorList(Answer *list)
{
    return buildInstanceList(list);
}

// iscsiadm chooses by iface, not by initiator port.
ISDSC_STATUS addSendTargetPortal(const PortalRequest &request)
{
    PortalArguments arguments;
    ChapCredentials chap;
    ISDSC_STATUS status = readLoginArguments(request.portal, request.instance, request.optionsGiven,
                                             request.settings, &arguments, &chap);
    if (status == ISDSC_SUCCESS)
        status = addSendTargets(arguments.portal, ifaceOrNone(arguments.iface), chap);
    memset(&chap, 0, sizeof chap);
    return status;
}

// A discovery record belongs to no iface; the instance is checked only.
ISDSC_STATUS removeSendTargetPortal(const PortalRequest &request)
{
    PortalArguments arguments;
    ISDSC_STATUS status = readPortalArguments(request.portal, request.instance, &arguments);
    if (status == ISDSC_SUCCESS)
        status = removeSendTargets(arguments.portal);
    return status;
}

ISDSC_STATUS reportTargets(bool forceUpdate, Answer *list)
{
    ISDSC_STATUS status = forceUpdate ? rediscoverAll() : ISDSC_SUCCESS;
    const NodeRecordList *records = nullptr;
    if (status == ISDSC_SUCCESS)
        status = knownNodeRecords(&records);
    if (status == ISDSC_SUCCESS && !appendTargetNames(*records, list))
        status = ISDSC_ERROR_NOT_ENOUGH_MEMORY;
    return status;
}

ISDSC_STATUS getTargetInformation(const char *target, const char *mechanism,
                                  TARGET_INFORMATION_CLASS infoClass, Answer *answer)
{
    const NodeRecordList *records = nullptr;
    ISDSC_STATUS status = knownNodeRecords(&records);
    if (status == ISDSC_SUCCESS)
        status = answerTargetInformation(*records, target, mechanism, infoClass, answer);
    return status;
}

// A session of open-iscsi always gives the host its disks, whether asked
// as informational or not.
ISDSC_STATUS loginTarget(const LoginRequest &request, SessionIdentifiers *ids)
{
    PortalArguments arguments;
    ChapCredentials chap;
    ISDSC_STATUS status = readLoginArguments(request.portal, request.instance, request.optionsGiven,
                                             request.settings, &arguments, &chap);
    const char *iface = ifaceOrNone(arguments.iface);
    if (status == ISDSC_SUCCESS && request.persistent)
        status = makePersistentLogin(request.target, arguments.portal, iface, chap);
    else if (status == ISDSC_SUCCESS)
        status = loginNow(request.target, arguments.portal, iface, chap, &ids->session,
                          &ids->connection);
    memset(&chap, 0, sizeof chap);
    return status;
}

ISDSC_STATUS removePersistentTarget(const LoginRequest &request)
{
    PortalArguments arguments;
    ISDSC_STATUS status = readPortalArguments(request.portal, request.instance, &arguments);
    if (status == ISDSC_SUCCESS)
        status =
            removePersistentLogin(request.target, arguments.portal, ifaceOrNone(arguments.iface));
    return status;
}

ULONG lookupMessage(ULONG code, ULONG languageId, WCHAR16 *buffer, ULONG room)
{
    ULONG length = lookupOpeniscsiMessage(code, languageId, buffer, room);
    return length != 0 ? length : lookupSupportMessage(code, languageId, buffer, room);
}

}  // namespace

void forgetServiceStateForTests()
{
    gVersionKnown = false;
    gNodeNameKnown = false;
    forgetNodeRecords();
    forgetDiscoveredPortals();
    forgetStatedChap();
}

extern const IscsiServiceTable openiscsiServiceTable = {
    "open-iscsi",
    availability,
    getVersionInformation,
    findNodeName,
    OPENISCSI_INITIATOR_NAME_UNUSABLE,
    reportInitiatorList,
    addSendTargetPortal,
    removeSendTargetPortal,
    reportTargets,
    getTargetInformation,
    loginTarget,
    removePersistentTarget,
    lookupMessage,
};
