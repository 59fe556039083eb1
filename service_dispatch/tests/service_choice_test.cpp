// The choice of a service and the forwarding of every operation to it, over
// recording tables of our own.
#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

#include "common/iscsi_service.h"
#include "common/status_text.h"
#include "service_dispatch/dispatch_testing.h"
#include "service_dispatch/service_choice.h"
#include "service_support/support_status.h"

namespace {

// Each fake service answers availability with its own status and counts
// the questions.
ISDSC_STATUS gAvailability[3];
int gAvailabilityAsked[3];
std::vector<std::string> gCalls;

template <int N>
ISDSC_STATUS availabilityOf()
{
    gAvailabilityAsked[N]++;
    return gAvailability[N];
}

ISDSC_STATUS version(ISCSI_VERSION_INFO *info)
{
    gCalls.push_back("version");
    info->MajorVersion = 7;
    return 0;
}
ISDSC_STATUS nodeName(const char **name)
{
    gCalls.push_back("node name");
    *name = "n";
    return 0;
}
ISDSC_STATUS initiators(Answer *)
{
    gCalls.push_back("initiators");
    return 11;
}
ISDSC_STATUS addPortal(const PortalRequest &request)
{
    gCalls.push_back("add " + std::string(request.instance.text) + " " +
                     std::to_string(request.initiatorPort) + " " +
                     std::to_string(request.optionsGiven) + " " + request.portal.address + ":" +
                     std::to_string(request.portal.socket));
    return 12;
}
std::string gSeenInstance;
ISDSC_STATUS removePortal(const PortalRequest &request)
{
    gSeenInstance = "given " + std::to_string(request.instance.given) + " readable " +
                    std::to_string(request.instance.readable) + " '" + request.instance.text + "'";
    gCalls.push_back("remove portal " + std::to_string(request.initiatorPort) + " " +
                     std::to_string(request.portal.socket));
    return 13;
}
ISDSC_STATUS targets(bool force, Answer *)
{
    gCalls.push_back("targets " + std::to_string(force));
    return 14;
}
ISDSC_STATUS information(const char *target, const char *mechanism,
                         TARGET_INFORMATION_CLASS infoClass, Answer *)
{
    gCalls.push_back("information " + std::string(target) + " " +
                     std::to_string(mechanism != nullptr) + " " + std::to_string(infoClass));
    return 15;
}
ISDSC_STATUS login(const LoginRequest &request, SessionIdentifiers *)
{
    gCalls.push_back("login " + std::to_string(request.informational) + " " +
                     std::to_string(request.initiatorPort) + " " +
                     std::to_string(request.persistent));
    return 16;
}
ISDSC_STATUS removeLogin(const LoginRequest &request)
{
    gCalls.push_back("remove login " + std::to_string(request.initiatorPort) + " " +
                     request.target);
    return 17;
}
ULONG messages(ULONG code, ULONG, WCHAR16 *buffer, ULONG room)
{
    if (code != 0xEFFF0999u || room < 3)
        return 0;
    buffer[0] = u'o';
    buffer[1] = u'k';
    buffer[2] = 0;
    return 2;
}

// A fake service named name, with its own availability.
IscsiServiceTable fakeTable(const char *name, ISDSC_STATUS (*availability)())
{
    return {name,         availability, version,     nodeName, 0xEFFF0998u, initiators, addPortal,
            removePortal, targets,      information, login,    removeLogin, messages};
}

const IscsiServiceTable kFirst = fakeTable("first", availabilityOf<0>);
const IscsiServiceTable kSecond = fakeTable("second", availabilityOf<1>);
const IscsiServiceTable kLast = fakeTable("last", availabilityOf<2>);
const IscsiServiceTable *const kTables[] = {&kFirst, &kSecond, &kLast};

// A service that answers: lists of one name, an empty target answer, a node
// name longer than a node name may be, a session (5, 6) for any target but
// "r".
ISDSC_STATUS overlongName(const char **name)
{
    static const std::string text(MAX_ISCSI_NAME_LEN + 1, 'n');
    *name = text.c_str();
    return 0;
}
ISDSC_STATUS oneName(Answer *list)
{
    return appendWideText(list, "a") && appendWideText(list, "") ? 0 : 8;
}
ISDSC_STATUS oneTarget(bool, Answer *list)
{
    return oneName(list);
}
ISDSC_STATUS noInformation(const char *, const char *, TARGET_INFORMATION_CLASS, Answer *)
{
    return 0;
}
ISDSC_STATUS session(const LoginRequest &request, SessionIdentifiers *ids)
{
    if (strcmp(request.target, "r") == 0)
        return 16;
    if (!request.persistent) {
        ids->session.AdapterUnique = 5;
        ids->connection.AdapterSpecific = 6;
    }
    return 0;
}
const IscsiServiceTable kAnswering = {
    "answering",  availabilityOf<0>, version,       overlongName, 0xEFFF0998u, oneName, addPortal,
    removePortal, oneTarget,         noInformation, session,      removeLogin, messages};

struct ChoiceCase {
    const char *what;
    ISDSC_STATUS availability[3];
    const char *named;
    const IscsiServiceTable *chosen;
    ISDSC_STATUS refusal;
    int asked[3];  // availability questions per table
};

TEST(ServiceChoice, ByNameOrTheFirstThatCanWork)
{
    const ChoiceCase cases[] = {
        {"all can work: the first", {0, 0, 0}, nullptr, &kFirst, 0, {1, 0, 0}},
        {"an empty name is no name", {0, 0, 0}, "", &kFirst, 0, {1, 0, 0}},
        {"the first cannot: the next", {0xEFFF0901u, 0, 0}, nullptr, &kSecond, 0, {1, 1, 0}},
        {"none can: the last, with its reason",
         {0xEFFF0901u, 0xEFFF0902u, 0xEFFF0903u},
         nullptr,
         &kLast,
         0xEFFF0903u,
         {1, 1, 1}},
        {"named and able", {0, 0, 0}, "second", &kSecond, 0, {0, 1, 0}},
        {"named but unable: its reason, no other service",
         {0, 0xEFFF0902u, 0},
         "second",
         &kSecond,
         0xEFFF0902u,
         {0, 1, 0}},
        {"a name no service has",
         {0, 0, 0},
         "Second",
         nullptr,
         DISPATCH_UNKNOWN_SERVICE,
         {0, 0, 0}},
    };
    for (const ChoiceCase &c : cases) {
        SCOPED_TRACE(c.what);
        memcpy(gAvailability, c.availability, sizeof gAvailability);
        memset(gAvailabilityAsked, 0, sizeof gAvailabilityAsked);
        ServiceChoice choice = chooseService(kTables, 3, c.named);
        EXPECT_EQ(choice.table, c.chosen);
        EXPECT_EQ(choice.refusal, c.refusal);
        for (int i = 0; i < 3; i++)
            EXPECT_EQ(gAvailabilityAsked[i], c.asked[i]) << "table " << i;
    }
}

TEST(ServiceChoice, TheBuildsRegistryHoldsNamedServices)
{
    ASSERT_GT(kServiceRegistryCount, 0u);
    for (size_t i = 0; i < kServiceRegistryCount; i++) {
        ASSERT_NE(kServiceRegistry[i], nullptr);
        EXPECT_GT(strlen(kServiceRegistry[i]->name), 0u);
        for (size_t j = 0; j < i; j++)
            EXPECT_STRNE(kServiceRegistry[i]->name, kServiceRegistry[j]->name);
    }
}

std::string narrow(const WCHAR16 *text)
{
    std::string out;
    for (; *text != 0; text++)
        out.push_back(static_cast<char>(*text));
    return out;
}

// The portal "p" at socket 3260.
ISCSI_TARGET_PORTALW portalP()
{
    ISCSI_TARGET_PORTALW portal;
    memset(&portal, 0, sizeof portal);
    portal.Address[0] = u'p';
    portal.Socket = 3260;
    return portal;
}

TEST(Dispatch, EveryOperationReachesTheChosenServiceWithItsArguments)
{
    setProcessServiceChoice({&kSecond, 0});
    gCalls.clear();
    ISCSI_VERSION_INFO info = {0, 0, 0};
    EXPECT_EQ(GetIScsiVersionInformation(&info), 0u);
    EXPECT_EQ(info.MajorVersion, 7u);
    WCHAR16 name[MAX_ISCSI_NAME_LEN + 1];
    EXPECT_EQ(GetIScsiInitiatorNodeNameW(name), 0u);
    EXPECT_EQ(narrow(name), "n");
    WCHAR16 list[4096];
    ULONG size = 4096;
    EXPECT_EQ(ReportIScsiInitiatorListW(&size, list), 11u);
    ISCSI_TARGET_PORTALW portal = portalP();
    WCHAR16 instance[] = u"Root\\x";
    ISCSI_LOGIN_OPTIONS options;
    memset(&options, 0, sizeof options);
    EXPECT_EQ(AddIScsiSendTargetPortalW(instance, 5, &options, 0, &portal), 12u);
    EXPECT_EQ(RemoveIScsiSendTargetPortalW(instance, 6, &portal), 13u);
    EXPECT_EQ(ReportIScsiTargetsW(1, &size, list), 14u);
    WCHAR16 target[] = u"t";
    ULONG bytes = 0;
    EXPECT_EQ(GetIScsiTargetInformationW(target, nullptr, PortalGroups, &bytes, nullptr), 15u);
    ISCSI_UNIQUE_SESSION_ID session;
    ISCSI_UNIQUE_CONNECTION_ID connection;
    EXPECT_EQ(LoginIScsiTargetW(target, 0, instance, 4, &portal, 0, nullptr, &options, 0, nullptr,
                                1, &session, &connection),
              16u);
    EXPECT_EQ(RemoveIScsiPersistentTargetW(instance, 8, target, &portal), 17u);
    const std::vector<std::string> expected = {
        "version",
        "node name",
        "initiators",
        "add Root\\x 5 1 p:3260",
        "remove portal 6 3260",
        "targets 1",
        "information t 0 3",
        "login 0 4 1",
        "remove login 8 t",
    };
    EXPECT_EQ(gCalls, expected);
}

// What no service is asked about: every case fails in the dispatcher with
// its status, before the chosen service hears of the call.
TEST(Dispatch, ArgumentsRefusedBeforeTheServiceIsCalled)
{
    setProcessServiceChoice({&kSecond, 0});
    gCalls.clear();
    ISCSI_TARGET_PORTALW portal = portalP();
    ISCSI_TARGET_PORTALW noSocket = portal;
    noSocket.Socket = 0;
    ISCSI_TARGET_PORTALW noAddress = portal;
    noAddress.Address[0] = 0;
    WCHAR16 target[] = u"t";
    WCHAR16 empty[] = u"";
    std::string longSecret(256, 's');
    ISCSI_LOGIN_OPTIONS tooLong;
    memset(&tooLong, 0, sizeof tooLong);
    tooLong.InformationSpecified = ISCSI_LOGIN_OPTIONS_PASSWORD;
    tooLong.PasswordLength = static_cast<ULONG>(longSecret.size());
    tooLong.Password = reinterpret_cast<UCHAR *>(&longSecret[0]);
    unsigned char mappingBytes[64] = {0};
    ISCSI_TARGET_MAPPINGW *mappings = reinterpret_cast<ISCSI_TARGET_MAPPINGW *>(mappingBytes);
    CHAR key[] = "k";
    ULONG size = 0;
    ISCSI_UNIQUE_SESSION_ID session;
    ISCSI_UNIQUE_CONNECTION_ID connection;
    struct RefusedCase {
        const char *what;
        ISDSC_STATUS expected;
        ISDSC_STATUS status;
    };
    const RefusedCase cases[] = {
        {"no version record", ISDSC_ERROR_INVALID_PARAMETER, GetIScsiVersionInformation(nullptr)},
        {"no node name buffer", ISDSC_ERROR_INVALID_PARAMETER, GetIScsiInitiatorNodeNameW(nullptr)},
        {"no initiator list size", ISDSC_ERROR_INVALID_PARAMETER,
         ReportIScsiInitiatorListW(nullptr, nullptr)},
        {"add: security flags", SERVICE_NOT_SUPPORTED,
         AddIScsiSendTargetPortalW(nullptr, 0, nullptr, 1, &portal)},
        {"add: no portal", ISDSC_ERROR_INVALID_PARAMETER,
         AddIScsiSendTargetPortalW(nullptr, 0, nullptr, 0, nullptr)},
        {"add: socket 0", ISDSC_ERROR_INVALID_PARAMETER,
         AddIScsiSendTargetPortalW(nullptr, 0, nullptr, 0, &noSocket)},
        {"add: a secret too long", SERVICE_SECRET_TOO_LONG,
         AddIScsiSendTargetPortalW(nullptr, 0, &tooLong, 0, &portal)},
        {"remove portal: empty address", ISDSC_ERROR_INVALID_PARAMETER,
         RemoveIScsiSendTargetPortalW(nullptr, 0, &noAddress)},
        {"no target list size", ISDSC_ERROR_INVALID_PARAMETER,
         ReportIScsiTargetsW(0, nullptr, nullptr)},
        {"information: no size", ISDSC_ERROR_INVALID_PARAMETER,
         GetIScsiTargetInformationW(target, nullptr, ProtocolType, nullptr, nullptr)},
        {"information: empty target", ISDSC_ERROR_INVALID_PARAMETER,
         GetIScsiTargetInformationW(empty, nullptr, ProtocolType, &size, nullptr)},
        {"login: empty target", ISDSC_ERROR_INVALID_PARAMETER,
         LoginIScsiTargetW(empty, 0, nullptr, 0, &portal, 0, nullptr, nullptr, 0, nullptr, 0,
                           &session, &connection)},
        {"login: security flags", SERVICE_NOT_SUPPORTED,
         LoginIScsiTargetW(target, 0, nullptr, 0, &portal, 1, nullptr, nullptr, 0, nullptr, 0,
                           &session, &connection)},
        {"login: mappings", SERVICE_NOT_SUPPORTED,
         LoginIScsiTargetW(target, 0, nullptr, 0, &portal, 0, mappings, nullptr, 0, nullptr, 0,
                           &session, &connection)},
        {"login: a key", SERVICE_NOT_SUPPORTED,
         LoginIScsiTargetW(target, 0, nullptr, 0, &portal, 0, nullptr, nullptr, 1, key, 0, &session,
                           &connection)},
        {"login: a secret too long", SERVICE_SECRET_TOO_LONG,
         LoginIScsiTargetW(target, 0, nullptr, 0, &portal, 0, nullptr, &tooLong, 0, nullptr, 0,
                           &session, &connection)},
        {"remove login: no portal", ISDSC_ERROR_INVALID_PARAMETER,
         RemoveIScsiPersistentTargetW(nullptr, 0, target, nullptr)},
    };
    for (const RefusedCase &c : cases) {
        SCOPED_TRACE(c.what);
        EXPECT_EQ(c.status, c.expected);
    }
    EXPECT_TRUE(gCalls.empty());
}

// The instance as the services see it: absent, UTF-8, or not readable.
TEST(Dispatch, TheInstanceReachesTheServiceReadOnce)
{
    setProcessServiceChoice({&kSecond, 0});
    ISCSI_TARGET_PORTALW portal = portalP();
    std::u16string unpaired = u"Root\\x";
    unpaired[1] = static_cast<char16_t>(0xD800);
    std::u16string unterminated(MAX_ISCSI_PORTAL_ADDRESS_LEN, u'x');
    std::u16string plain = u"Root\\\u00e9";
    struct InstanceCase {
        const char *what;
        WCHAR16 *instance;
        const char *seen;
    };
    const InstanceCase cases[] = {
        {"none", nullptr, "given 0 readable 0 ''"},
        {"UTF-8", &plain[0], "given 1 readable 1 'Root\\\xc3\xa9'"},
        {"an unpaired surrogate", &unpaired[0], "given 1 readable 0 ''"},
        {"no terminator within 256 characters", &unterminated[0], "given 1 readable 0 ''"},
    };
    for (const InstanceCase &c : cases) {
        SCOPED_TRACE(c.what);
        gSeenInstance.clear();
        EXPECT_EQ(RemoveIScsiSendTargetPortalW(c.instance, 0, &portal), 13u);
        EXPECT_EQ(gSeenInstance, c.seen);
    }
}

TEST(Dispatch, AnswersGoBackByTheSizingRule)
{
    setProcessServiceChoice({&kAnswering, 0});
    WCHAR16 list[8];
    ULONG size = 0;
    EXPECT_EQ(ReportIScsiInitiatorListW(&size, nullptr), ISDSC_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, 3u);
    size = 2;
    EXPECT_EQ(ReportIScsiTargetsW(0, &size, list), ISDSC_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, 3u);
    EXPECT_EQ(ReportIScsiTargetsW(0, &size, list), 0u);
    EXPECT_EQ(narrow(list), "a");
    EXPECT_EQ(list[2], 0);
    // An empty answer is 0 at once, with no bytes.
    WCHAR16 target[] = u"t";
    size = 5;
    EXPECT_EQ(GetIScsiTargetInformationW(target, nullptr, ProtocolType, &size, nullptr), 0u);
    EXPECT_EQ(size, 0u);
    // A node name that does not widen fails with the service's status.
    WCHAR16 name[MAX_ISCSI_NAME_LEN + 1];
    EXPECT_EQ(GetIScsiInitiatorNodeNameW(name), 0xEFFF0998u);
}

TEST(Dispatch, OnlyAnImmediateLoginHandsIdentifiersBack)
{
    setProcessServiceChoice({&kAnswering, 0});
    ISCSI_TARGET_PORTALW portal = portalP();
    WCHAR16 target[] = u"t";
    ISCSI_UNIQUE_SESSION_ID session = {1, 1};
    ISCSI_UNIQUE_CONNECTION_ID connection = {1, 1};
    EXPECT_EQ(LoginIScsiTargetW(target, 0, nullptr, 0, &portal, 0, nullptr, nullptr, 0, nullptr, 0,
                                &session, &connection),
              0u);
    EXPECT_EQ(session.AdapterUnique, 5u);
    EXPECT_EQ(connection.AdapterSpecific, 6u);
    EXPECT_EQ(LoginIScsiTargetW(target, 0, nullptr, 0, &portal, 0, nullptr, nullptr, 0, nullptr, 1,
                                &session, &connection),
              0u);
    EXPECT_EQ(session.AdapterUnique, 0u);
    EXPECT_EQ(connection.AdapterSpecific, 0u);
    // A failed login leaves the caller's identifiers as they were.
    session.AdapterUnique = 9;
    WCHAR16 refused[] = u"r";
    EXPECT_EQ(LoginIScsiTargetW(refused, 0, nullptr, 0, &portal, 0, nullptr, nullptr, 0, nullptr, 0,
                                &session, &connection),
              16u);
    EXPECT_EQ(session.AdapterUnique, 9u);
}

TEST(Dispatch, AServiceThatCannotWorkAnswersEveryOperationWithItsReason)
{
    setProcessServiceChoice({&kLast, 0xEFFF0999u});
    gCalls.clear();
    ISCSI_VERSION_INFO info;
    EXPECT_EQ(GetIScsiVersionInformation(&info), 0xEFFF0999u);
    WCHAR16 name[MAX_ISCSI_NAME_LEN + 1];
    EXPECT_EQ(GetIScsiInitiatorNodeNameW(name), 0xEFFF0999u);
    ULONG size = 4096;
    WCHAR16 list[4096];
    EXPECT_EQ(ReportIScsiTargetsW(1, &size, list), 0xEFFF0999u);
    EXPECT_TRUE(gCalls.empty());
    // The reason's text comes from the service that cannot work.
    WCHAR16 text[STATUS_TEXT_CHARS];
    EXPECT_EQ(narrow(formatStatus(text, STATUS_TEXT_CHARS, 0xEFFF0999u)), "ok");
}

TEST(Dispatch, ANameNoServiceHasFailsWithTheDispatchersOwnText)
{
    setProcessServiceChoice({nullptr, DISPATCH_UNKNOWN_SERVICE});
    ISCSI_VERSION_INFO info;
    EXPECT_EQ(GetIScsiVersionInformation(&info), DISPATCH_UNKNOWN_SERVICE);
    WCHAR16 text[STATUS_TEXT_CHARS];
    EXPECT_EQ(narrow(formatStatus(text, STATUS_TEXT_CHARS, DISPATCH_UNKNOWN_SERVICE)),
              "The variable ISCSI_TOOLS_SERVICE names no initiator service of this build. ");
    EXPECT_EQ(narrow(formatStatus(text, STATUS_TEXT_CHARS, 0xEFFF0999u)), "Status: 0xefff0999");
}

}  // namespace
