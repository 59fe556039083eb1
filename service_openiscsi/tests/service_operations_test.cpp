// The nine operations of the open-iscsi service over a recording stand-in
// for iscsiadm (service_fixture.h): the vector of every call, what each
// exit code becomes, and the bytes of the answers.
#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

#include "service_openiscsi/child_runner.h"
#include "service_openiscsi/iscsiadm_args.h"
#include "service_openiscsi/openiscsi_status.h"
#include "service_openiscsi/openiscsi_testing.h"
#include "service_openiscsi/tests/service_fixture.h"
#include "service_support/support_status.h"

namespace {

// The published operations by the names of the service table's members:
// the tests call the open-iscsi service as the tools do, through the
// dispatcher (OpeniscsiService::SetUp makes it the process's choice).
struct PublishedOperations {
    ISDSC_STATUS (*getVersionInformation)(ISCSI_VERSION_INFO *);
    ISDSC_STATUS (*getInitiatorNodeName)(WCHAR16 *);
    ISDSC_STATUS (*reportInitiatorList)(ULONG *, WCHAR16 *);
    ISDSC_STATUS(*addSendTargetPortal)
    (WCHAR16 *, ULONG, ISCSI_LOGIN_OPTIONS *, ISCSI_SECURITY_FLAGS, ISCSI_TARGET_PORTALW *);
    ISDSC_STATUS (*removeSendTargetPortal)(WCHAR16 *, ULONG, ISCSI_TARGET_PORTALW *);
    ISDSC_STATUS (*reportTargets)(BOOLEAN, ULONG *, WCHAR16 *);
    ISDSC_STATUS(*getTargetInformation)
    (WCHAR16 *, WCHAR16 *, TARGET_INFORMATION_CLASS, ULONG *, PVOID);
    ISDSC_STATUS(*loginTarget)
    (WCHAR16 *, BOOLEAN, WCHAR16 *, ULONG, ISCSI_TARGET_PORTALW *, ISCSI_SECURITY_FLAGS,
     ISCSI_TARGET_MAPPINGW *, ISCSI_LOGIN_OPTIONS *, ULONG, CHAR *, BOOLEAN,
     ISCSI_UNIQUE_SESSION_ID *, ISCSI_UNIQUE_CONNECTION_ID *);
    ISDSC_STATUS (*removePersistentTarget)(WCHAR16 *, ULONG, WCHAR16 *, ISCSI_TARGET_PORTALW *);
};

const PublishedOperations service = {
    GetIScsiVersionInformation,   GetIScsiInitiatorNodeNameW,
    ReportIScsiInitiatorListW,    AddIScsiSendTargetPortalW,
    RemoveIScsiSendTargetPortalW, ReportIScsiTargetsW,
    GetIScsiTargetInformationW,   LoginIScsiTargetW,
    RemoveIScsiPersistentTargetW,
};

const char kNode[] = "iqn.2024-01.test.unit:initiator";
const char kTarget[] = "iqn.2024-01.test.rec:plain";
const char kChapTarget[] = "iqn.2024-01.test.rec:chap";
const char kP[] = "127.0.0.1:3260";
const std::u16string kDefault = u"Root\\open-iscsi\\default";

std::string nodeCall(const std::string &target, const std::string &rest,
                     const std::string &iface = " -I default")
{
    return "iscsiadm -m node -T " + target + " -p " + kP + iface + rest;
}

// The update that states CHAP with the target's name as the CHAP name, and
// with persistent node.startup automatic first.
std::string chapUpdate(const std::string &target, const std::string &secret, bool persistent)
{
    return nodeCall(target, std::string(" -o update") +
                                (persistent ? " -n node.startup -v automatic" : "") +
                                " -n node.session.auth.authmethod -v CHAP -n "
                                "node.session.auth.username -v " +
                                target + " -n node.session.auth.password -v " + secret);
}

ISCSI_LOGIN_OPTIONS chapOptions(const char *username, const char *secret)
{
    ISCSI_LOGIN_OPTIONS options;
    memset(&options, 0, sizeof options);
    options.InformationSpecified =
        ISCSI_LOGIN_OPTIONS_USERNAME | ISCSI_LOGIN_OPTIONS_PASSWORD | ISCSI_LOGIN_OPTIONS_AUTH_TYPE;
    options.LoginFlags = ISCSI_LOGIN_FLAG_MULTIPATH_ENABLED;
    options.AuthType = ISCSI_CHAP_AUTH_TYPE;
    options.Username = reinterpret_cast<UCHAR *>(const_cast<char *>(username));
    options.UsernameLength = username != nullptr ? static_cast<ULONG>(strlen(username)) : 0;
    options.Password = reinterpret_cast<UCHAR *>(const_cast<char *>(secret));
    options.PasswordLength = static_cast<ULONG>(strlen(secret));
    return options;
}

ISDSC_STATUS addPortal(const std::u16string *instance, ISCSI_LOGIN_OPTIONS *options,
                       const std::string &address = "127.0.0.1", USHORT socket = 3260)
{
    ISCSI_TARGET_PORTALW portal = portalRecord(address, socket);
    std::u16string copy = instance != nullptr ? *instance : u"";
    return service.addSendTargetPortal(instance != nullptr ? &copy[0] : nullptr,
                                       ISCSI_ANY_INITIATOR_PORT, options, 0, &portal);
}

ISDSC_STATUS login(const std::string &target, bool persistent, ISCSI_LOGIN_OPTIONS *options,
                   ISCSI_UNIQUE_SESSION_ID *session = nullptr,
                   ISCSI_UNIQUE_CONNECTION_ID *connection = nullptr,
                   const std::u16string &instance = kDefault)
{
    ISCSI_TARGET_PORTALW portal = portalRecord("127.0.0.1", 3260);
    std::u16string name = wide(target);
    std::u16string copy = instance;
    ISCSI_UNIQUE_SESSION_ID ignoredSession;
    ISCSI_UNIQUE_CONNECTION_ID ignoredConnection;
    return service.loginTarget(&name[0], false, &copy[0], ISCSI_ANY_INITIATOR_PORT, &portal, 0,
                               nullptr, options, 0, nullptr, persistent,
                               session != nullptr ? session : &ignoredSession,
                               connection != nullptr ? connection : &ignoredConnection);
}

ISDSC_STATUS removePersistent(const std::string &target)
{
    ISCSI_TARGET_PORTALW portal = portalRecord("127.0.0.1", 3260);
    std::u16string name = wide(target);
    std::u16string instance = kDefault;
    return service.removePersistentTarget(&instance[0], ISCSI_ANY_INITIATOR_PORT, &name[0],
                                          &portal);
}

// The target-information answer of one class, by the sizing rule.
struct Info {
    ISDSC_STATUS status;
    std::vector<unsigned char> bytes;
};

Info targetInfo(const std::string &target, const char *mechanism, TARGET_INFORMATION_CLASS kind)
{
    std::u16string name = wide(target);
    std::u16string mechanismText = mechanism != nullptr ? wide(mechanism) : u"";
    WCHAR16 *mechanismArgument = mechanism != nullptr ? &mechanismText[0] : nullptr;
    ULONG size = 0;
    Info info = {service.getTargetInformation(&name[0], mechanismArgument, kind, &size, nullptr),
                 {}};
    if (info.status != ISDSC_ERROR_INSUFFICIENT_BUFFER)
        return info;
    info.bytes.resize(size);
    info.status =
        service.getTargetInformation(&name[0], mechanismArgument, kind, &size, info.bytes.data());
    info.bytes.resize(size);
    return info;
}

std::vector<std::string> wideTexts(const std::vector<unsigned char> &bytes)
{
    std::vector<WCHAR16> characters(bytes.size() / 2 + 1, 0);
    memcpy(characters.data(), bytes.data(), bytes.size());
    return multiString(characters.data(), static_cast<ULONG>(bytes.size() / 2));
}

ULONG ulongAt(const std::vector<unsigned char> &bytes, size_t offset)
{
    ULONG value = 0;
    if (offset + 4 <= bytes.size())
        memcpy(&value, bytes.data() + offset, 4);
    return value;
}

// --- version, node name, initiators -----------------------------------------

TEST_F(OpeniscsiService, VersionIsIscsiadmsAskedOncePerProcess)
{
    script({fromRecording("iscsiadm --version", "kernel/version")});
    ISCSI_VERSION_INFO version = {0, 0, 0};
    ASSERT_EQ(0u, service.getVersionInformation(&version));
    EXPECT_EQ(2u, version.MajorVersion);
    EXPECT_EQ(1u, version.MinorVersion);
    EXPECT_EQ(8u, version.BuildNumber);
    ASSERT_EQ(0u, service.getVersionInformation(&version));
    expectCalls({"iscsiadm --version"});
}

TEST_F(OpeniscsiService, VersionIsReadFromTheProgramWhereItHoldsIt)
{
    const char *program = iscsiadmPath();
    if (program == nullptr)
        GTEST_SKIP() << "no iscsiadm in the system folders";
    using namespace std::string_literals;
    hostFile(program, "\x7f"
                      "ELF\0%s version %s\n\0# BEGIN RECORD 2.1.9-1\0"s);
    script({});
    ISCSI_VERSION_INFO version = {0, 0, 0};
    ASSERT_EQ(0u, service.getVersionInformation(&version));
    EXPECT_EQ(2u, version.MajorVersion);
    EXPECT_EQ(1u, version.MinorVersion);
    EXPECT_EQ(9u, version.BuildNumber);
    expectCalls({});

    // A program that does not hold it (a wrapper script): iscsiadm says.
    forgetServiceStateForTests();
    hostFile(program, "#!/bin/sh\nexec /opt/iscsi/iscsiadm \"$@\"\n");
    script({fromRecording("iscsiadm --version", "kernel/version")});
    ASSERT_EQ(0u, service.getVersionInformation(&version));
    EXPECT_EQ(8u, version.BuildNumber);
    expectCalls({"iscsiadm --version"});
}

TEST_F(OpeniscsiService, VersionFailures)
{
    script({answer("iscsiadm --version", 0, "open-iscsi\n")});
    ISCSI_VERSION_INFO version;
    EXPECT_EQ(OPENISCSI_OUTPUT_UNREADABLE, service.getVersionInformation(&version));
    script({timedOut("iscsiadm --version")});
    EXPECT_EQ(OPENISCSI_TOOL_TIMED_OUT, service.getVersionInformation(&version));
    expectCalls({"iscsiadm --version"});
    EXPECT_EQ(ISDSC_ERROR_INVALID_PARAMETER, service.getVersionInformation(nullptr));
}

TEST_F(OpeniscsiService, NodeNameIsTheInitiatorNameFiles)
{
    struct Case {
        const char *file;  // null: no file
        ISDSC_STATUS status;
        const char *name;
    };
    const Case cases[] = {
        {"InitiatorName=iqn.1993-08.org.debian:01:af9bdaf915a\n", 0,
         "iqn.1993-08.org.debian:01:af9bdaf915a"},
        {nullptr, OPENISCSI_NO_INITIATOR_NAME, ""},
        {"## no name yet\nGenerateName=yes\n", OPENISCSI_INITIATOR_NAME_UNUSABLE, ""},
        {"InitiatorName=\n", OPENISCSI_INITIATOR_NAME_UNUSABLE, ""},
        {"InitiatorName=iqn.2024-01.x:\xc2\x9b"
         "31m\n",
         OPENISCSI_INITIATOR_NAME_UNUSABLE, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file != nullptr ? c.file : "(no file)");
        forgetServiceStateForTests();
        if (c.file != nullptr)
            hostFile("/etc/iscsi/initiatorname.iscsi", c.file);
        else
            removeHostFile("/etc/iscsi/initiatorname.iscsi");
        WCHAR16 name[MAX_ISCSI_NAME_LEN + 1] = {0};
        EXPECT_EQ(c.status, service.getInitiatorNodeName(name));
        if (c.status == 0)
            EXPECT_EQ(c.name, narrow(name));
    }
    expectCalls({});
}

TEST_F(OpeniscsiService, InitiatorsAreOneInstancePerIfaceTheDefaultLast)
{
    // iscsiadm lists the iface files, then its built-in default and iser.
    hostFile("/etc/iscsi/ifaces/eth1-san", "# BEGIN RECORD 2.1.8\n"
                                           "iface.iscsi_ifacename = eth1-san\n"
                                           "iface.net_ifacename = eth1\n"
                                           "iface.ipaddress = 10.1.0.2\n"
                                           "iface.hwaddress = 00:11:22:33:44:55\n"
                                           "iface.transport_name = tcp\n"
                                           "# END RECORD\n");
    hostFile("/etc/iscsi/ifaces/bad",
             "iface.iscsi_ifacename = bad/name\niface.transport_name = tcp\n");
    script({});
    WCHAR16 list[4096];
    ULONG size = 4096;
    ASSERT_EQ(0u, service.reportInitiatorList(&size, list));
    EXPECT_EQ((std::vector<std::string>{"Root\\open-iscsi\\eth1-san", "Root\\open-iscsi\\iser",
                                        "Root\\open-iscsi\\default"}),
              multiString(list, size));
    ULONG needed = size;
    EXPECT_EQ(0u, list[size - 1]);
    EXPECT_EQ(0u, list[size - 2]);
    size = 10;
    EXPECT_EQ(ISDSC_ERROR_INSUFFICIENT_BUFFER, service.reportInitiatorList(&size, list));
    EXPECT_EQ(needed, size);
    expectCalls({});
}

// --- send-target portals ---------------------------------------------------

TEST_F(OpeniscsiService, AddDiscoversWithNewOnlyThroughTheInstancesIface)
{
    const std::string discover = "iscsiadm -m discoverydb -t st -p 127.0.0.1:3260";
    script({fromRecording(discover + " -I default --discover -o new", "kernel/discover-new"),
            fromRecording(discover + " --discover -o new", "kernel/discover-new-existing"),
            fromRecording("iscsiadm -m discoverydb -t st -p [::1]:3260 --discover -o new",
                          "kernel-ipv6/discover-new")});
    EXPECT_EQ(0u, addPortal(&kDefault, nullptr));
    EXPECT_EQ(0u, addPortal(nullptr, nullptr));
    // An address the command line gave in brackets.
    EXPECT_EQ(0u, addPortal(nullptr, nullptr, "[::1]"));
    expectCalls({discover + " -I default --discover -o new", discover + " --discover -o new",
                 "iscsiadm -m discoverydb -t st -p [::1]:3260 --discover -o new"});
}

TEST_F(OpeniscsiService, AddStatesDiscoveryChapAndMakesTheRecordOnlyWhenMissing)
{
    const std::string record = "iscsiadm -m discoverydb -t st -p 127.0.0.1:3260";
    const std::string chap = record +
                             " -o update -n discovery.sendtargets.auth.authmethod -v CHAP"
                             " -n discovery.sendtargets.auth.username -v " +
                             kNode + " -n discovery.sendtargets.auth.password -v secret-12345";
    const std::string discover = record + " -I default --discover -o new";
    // A secret without a name: the node's name stands in, whether the
    // name bit is clear or set with no name (targetlogin sets it so).
    ISCSI_LOGIN_OPTIONS options = chapOptions(nullptr, "secret-12345");
    for (ULONG nameBit : {ULONG{0}, ULONG{ISCSI_LOGIN_OPTIONS_USERNAME}}) {
        SCOPED_TRACE(nameBit);
        options.InformationSpecified =
            ISCSI_LOGIN_OPTIONS_AUTH_TYPE | ISCSI_LOGIN_OPTIONS_PASSWORD | nameBit;
        // An existing record keeps everything but what is stated.
        script({answer(chap, 0), fromRecording(discover, "kernel/discover-chap")});
        EXPECT_EQ(0u, addPortal(&kDefault, &options));
        expectCalls({chap, discover});
    }

    // A missing one is made, then stated; never "-o new" over one.
    script({answer(chap, 6, "", "iscsiadm: Discovery record [127.0.0.1,3260] not found.\n"),
            fromRecording(record + " -o new", "kernel/discoverydb-new"), answer(chap, 0),
            fromRecording(discover, "kernel/discover-chap")});
    EXPECT_EQ(0u, addPortal(&kDefault, &options));
    expectCalls({chap, record + " -o new", chap, discover});
}

TEST_F(OpeniscsiService, AddMakesNoRecordWhileIscsidIsUnreachable)
{
    iscsidListens(false);
    script({});
    EXPECT_EQ(OPENISCSI_DAEMON_UNREACHABLE, addPortal(&kDefault, nullptr));
    expectCalls({});
}

TEST_F(OpeniscsiService, AddFailuresKeepTheirCause)
{
    struct Case {
        ScriptStep step;
        ISDSC_STATUS status;
    };
    const std::string call =
        "iscsiadm -m discoverydb -t st -p 127.0.0.1:3260 -I default --discover -o new";
    const Case cases[] = {
        {fromRecording(call, "kernel/discover-closed"), OPENISCSI_CONNECTION_REFUSED},
        {fromRecording(call, "kernel/discover-chap-required"), OPENISCSI_AUTHENTICATION_FAILED},
        {fromRecording(call, "kernel-noiscsid/discover-new"), OPENISCSI_DAEMON_NOT_RUNNING},
        {fromRecording(call, "host/discover-new"), OPENISCSI_TRANSPORT_NOT_FOUND},
        {fromRecording(call, "kernel/discover-bad-names"), OPENISCSI_TARGET_NAME_REFUSED},
        {timedOut(call), OPENISCSI_TOOL_TIMED_OUT},
        {answer(call, 77), OPENISCSI_UNKNOWN_EXIT_CODE},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step.err);
        script({c.step});
        EXPECT_EQ(c.status, addPortal(&kDefault, nullptr));
        expectCalls({call});
    }
}

// The removal follows a failed add, which may have made the discovery
// record (iscsiadm leaves it after a failed discovery).
class OpeniscsiRemoval : public OpeniscsiService {
  protected:
    void addThatMadeTheRecordFails()
    {
        const std::string discover =
            "iscsiadm -m discoverydb -t st -p 127.0.0.1:3260 -I default --discover -o new";
        script({fromRecording(discover, "kernel/discover-closed")});
        EXPECT_EQ(OPENISCSI_CONNECTION_REFUSED, addPortal(&kDefault, nullptr));
        expectCalls({discover});
    }
};

// The discovery record of a portal as open-iscsi keeps it: a value that is
// empty is left out.
const char *const kDiscoveryFile = "/etc/iscsi/send_targets/127.0.0.1,3260/st_config";
const char *const kAdministratorsRecord = "# BEGIN RECORD 2.1.8\n"
                                          "discovery.startup = manual\n"
                                          "discovery.type = sendtargets\n"
                                          "discovery.sendtargets.address = 127.0.0.1\n"
                                          "discovery.sendtargets.port = 3260\n"
                                          "discovery.sendtargets.auth.authmethod = CHAP\n"
                                          "discovery.sendtargets.auth.username = admin-name\n"
                                          "discovery.sendtargets.auth.password = admin-secret\n"
                                          "# END RECORD\n";

TEST_F(OpeniscsiRemoval, RemovalAfterAFailedAddKeepsARecordThatWasThere)
{
    // The administrator's record, with discovery CHAP: a failed add with
    // another secret, then the removal.  Nothing is deleted; the CHAP the
    // add stated is set back.
    hostFile(kDiscoveryFile, kAdministratorsRecord);
    const std::string record = "iscsiadm -m discoverydb -t st -p 127.0.0.1:3260";
    const std::string chap = record +
                             " -o update -n discovery.sendtargets.auth.authmethod -v CHAP"
                             " -n discovery.sendtargets.auth.username -v " +
                             kNode + " -n discovery.sendtargets.auth.password -v other-secret";
    const std::string discover = record + " -I default --discover -o new";
    const std::string restore = record +
                                " -o update -n discovery.sendtargets.auth.authmethod -v CHAP"
                                " -n discovery.sendtargets.auth.username -v admin-name"
                                " -n discovery.sendtargets.auth.password -v admin-secret";
    ISCSI_LOGIN_OPTIONS options = chapOptions(nullptr, "other-secret");
    script(
        {answer(chap, 0), fromRecording(discover, "kernel/discover-closed"), answer(restore, 0)});
    EXPECT_EQ(OPENISCSI_CONNECTION_REFUSED, addPortal(&kDefault, &options));
    ISCSI_TARGET_PORTALW portal = portalRecord("127.0.0.1", 3260);
    EXPECT_EQ(0u, service.removeSendTargetPortal(nullptr, ISCSI_ANY_INITIATOR_PORT, &portal));
    expectCalls({chap, discover, restore});

    // Without a secret nothing was stated, so nothing is set back: the
    // removal makes no call at all.  Nor does one with no add before it.
    script({fromRecording(discover, "kernel/discover-closed")});
    EXPECT_EQ(OPENISCSI_CONNECTION_REFUSED, addPortal(&kDefault, nullptr));
    EXPECT_EQ(0u, service.removeSendTargetPortal(nullptr, ISCSI_ANY_INITIATOR_PORT, &portal));
    expectCalls({discover});
    forgetServiceStateForTests();
    script({});
    EXPECT_EQ(0u, service.removeSendTargetPortal(nullptr, ISCSI_ANY_INITIATOR_PORT, &portal));
    expectCalls({});

    // A record with empty CHAP values gets them back empty.
    hostFile(kDiscoveryFile, "discovery.sendtargets.auth.authmethod = None\n");
    const std::string restoreEmpty = record +
                                     " -o update -n discovery.sendtargets.auth.authmethod -v None"
                                     " -n discovery.sendtargets.auth.username -v "
                                     " -n discovery.sendtargets.auth.password -v ";
    script({answer(chap, 0), fromRecording(discover, "kernel/discover-closed"),
            answer(restoreEmpty, 0)});
    EXPECT_EQ(OPENISCSI_CONNECTION_REFUSED, addPortal(&kDefault, &options));
    EXPECT_EQ(0u, service.removeSendTargetPortal(nullptr, ISCSI_ANY_INITIATOR_PORT, &portal));
    expectCalls({chap, discover, restoreEmpty});

    // The older layout keeps the record as the file <address>,<port> itself.
    forgetServiceStateForTests();
    EXPECT_EQ(0, system(("rm -rf '" + root + "/etc/iscsi/send_targets'").c_str()));
    hostFile("/etc/iscsi/send_targets/127.0.0.1,3260", kAdministratorsRecord);
    script(
        {answer(chap, 0), fromRecording(discover, "kernel/discover-closed"), answer(restore, 0)});
    EXPECT_EQ(OPENISCSI_CONNECTION_REFUSED, addPortal(&kDefault, &options));
    EXPECT_EQ(0u, service.removeSendTargetPortal(nullptr, ISCSI_ANY_INITIATOR_PORT, &portal));
    expectCalls({chap, discover, restore});
}

TEST_F(OpeniscsiRemoval, RemoveKeepsTheRecordsOfPersistentLoginsAndLiveSessions)
{
    NodeValues persistent = {kChapTarget};
    persistent.startup = "automatic";
    persistent.authMethod = "CHAP";
    persistent.username = "alice";
    persistent.passwordSet = true;
    NodeValues live = {"iqn.2024-01.test.rec:live"};
    live.tag = 2;
    NodeValues plain = {kTarget};
    NodeValues elsewhere = {"iqn.2024-01.test.rec:other"};
    elsewhere.startup = "automatic";
    elsewhere.discoveryAddress = "192.0.2.1";
    kernelSession(3, "iqn.2024-01.test.rec:live", "127.0.0.1", 3260);
    nodeRecords({persistent, live, plain, elsewhere});
    const std::string chapNode = "iscsiadm -m node -T " + std::string(kChapTarget) + " -p " + kP;
    const std::string liveNode =
        "iscsiadm -m node -T iqn.2024-01.test.rec:live -p " + std::string(kP);
    const std::vector<ScriptStep> steps = {
        answer(chapNode + " -I default -S", 0, nodePrintout(persistent, "alice-secret-1")),
        fromRecording("iscsiadm -m discoverydb -t st -p 127.0.0.1:3260 -o delete",
                      "kernel/discoverydb-delete"),
        answer("iscsiadm -m node -o new -T " + std::string(kChapTarget) + " -p " + kP +
                   ",1 -I default",
               0),
        answer(chapNode +
                   " -I default -o update -n node.startup -v automatic -n "
                   "node.session.auth.authmethod -v CHAP -n node.session.auth.username -v alice "
                   "-n node.session.auth.password -v alice-secret-1",
               0),
        answer(
            "iscsiadm -m node -o new -T iqn.2024-01.test.rec:live -p 127.0.0.1:3260,2 -I default",
            0),
        answer(liveNode + " -I default -o update -n node.startup -v manual -n "
                          "node.session.auth.authmethod -v None",
               0),
    };
    addThatMadeTheRecordFails();
    script(steps);
    ISCSI_TARGET_PORTALW portal = portalRecord("127.0.0.1", 3260);
    std::u16string instance = kDefault;
    EXPECT_EQ(0u, service.removeSendTargetPortal(&instance[0], ISCSI_ANY_INITIATOR_PORT, &portal));
    std::vector<std::string> expected;
    for (const ScriptStep &step : steps)
        expected.push_back(step.call);
    expectCalls(expected);
}

TEST_F(OpeniscsiRemoval, RemoveFailures)
{
    ISCSI_TARGET_PORTALW portal = portalRecord("127.0.0.1", 3260);
    const std::string remove = "iscsiadm -m discoverydb -t st -p 127.0.0.1:3260 -o delete";
    // No record and no add: no call, the status says so.
    script({});
    EXPECT_EQ(OPENISCSI_PORTAL_NOT_FOUND,
              service.removeSendTargetPortal(nullptr, ISCSI_ANY_INITIATOR_PORT, &portal));
    expectCalls({});
    // The record the add made is gone by the time of the removal.
    addThatMadeTheRecordFails();
    nodeRecords({});
    script({fromRecording(remove, "kernel/discoverydb-delete-missing")});
    EXPECT_EQ(OPENISCSI_PORTAL_NOT_FOUND,
              service.removeSendTargetPortal(nullptr, ISCSI_ANY_INITIATOR_PORT, &portal));
    expectCalls({remove});

    // A persistent login to keep, and no iscsid to make its record again
    // with: nothing is deleted.
    NodeValues persistent = {kTarget};
    persistent.startup = "automatic";
    addThatMadeTheRecordFails();
    iscsidListens(false);
    nodeRecords({persistent});
    script({});
    EXPECT_EQ(OPENISCSI_DAEMON_UNREACHABLE,
              service.removeSendTargetPortal(nullptr, ISCSI_ANY_INITIATOR_PORT, &portal));
    expectCalls({});

    // The record cannot be made again: the removal says so.
    iscsidListens(true);
    addThatMadeTheRecordFails();
    const std::string makeAgain =
        "iscsiadm -m node -o new -T " + std::string(kTarget) + " -p " + kP + ",1 -I default";
    script({answer(remove, 0), answer(makeAgain, 6)});
    EXPECT_EQ(OPENISCSI_RECORDS_NOT_KEPT,
              service.removeSendTargetPortal(nullptr, ISCSI_ANY_INITIATOR_PORT, &portal));
    expectCalls({remove, makeAgain});
}

// --- target list and information -------------------------------------------

TEST_F(OpeniscsiService, ForcedListRediscoversWhatThisRunDidNotThenReadsEveryRecord)
{
    const std::string discover = "iscsiadm -m discoverydb -t st -p ";
    // Before the refresh: records found through 3260 (this run's portal),
    // through 192.0.2.1 on eth1 (twice), through 3270 on iser and the
    // default iface, and one made by hand on yet another iface; none
    // through 3999.
    NodeValues viaEth1 = {kTarget};
    viaEth1.address = "192.0.2.9";
    viaEth1.discoveryAddress = "192.0.2.1";
    viaEth1.iface = "eth1";
    NodeValues chapViaEth1 = viaEth1;
    chapViaEth1.target = kChapTarget;
    NodeValues chapVia3270 = {kChapTarget};
    chapVia3270.socket = 3270;
    chapVia3270.discoverySocket = 3270;
    chapVia3270.iface = "iser";
    NodeValues via3270 = chapVia3270;
    via3270.target = kTarget;
    via3270.iface = "default";
    NodeValues byHand = {"iqn.2024-01.test.rec:static"};
    byHand.discoveryAddress = "";
    byHand.iface = "eth2";
    nodeRecords({{kTarget}, chapViaEth1, chapVia3270, via3270, viaEth1, byHand});
    NodeValues second = {kTarget};
    second.iface = "iser";
    const std::vector<NodeValues> records = {{kTarget}, {kChapTarget}, second};
    discoveryRecord("127.0.0.1", 3260);
    discoveryRecord("127.0.0.1", 3999);
    discoveryRecord("192.0.2.1", 3260);
    discoveryRecord("127.0.0.1", 3270);
    const std::string closed = discover + "127.0.0.1:3999 -I default --discover -o new";
    const std::string other = discover + "192.0.2.1:3260 -I eth1 --discover -o new";
    const std::string silent = discover + "127.0.0.1:3270 -I iser -I default --discover -o new";
    // The stored portals are asked in address and port order; the records
    // after the refresh are those its discoveries left.
    script({fromRecording(discover + "127.0.0.1:3260 -I default --discover -o new",
                          "kernel/discover-new"),
            timedOut(silent), fromRecording(closed, "kernel/discover-closed"),
            withEffect(answer(other, 0), [this, records] { nodeRecords(records); })});
    ASSERT_EQ(0u, addPortal(&kDefault, nullptr));
    WCHAR16 list[4096];
    ULONG size = 4096;
    ASSERT_EQ(0u, service.reportTargets(true, &size, list));
    EXPECT_EQ((std::vector<std::string>{kChapTarget, kTarget}), multiString(list, size));
    // The records are read once for the run; a list without update asks
    // nothing again.
    size = 4096;
    ASSERT_EQ(0u, service.reportTargets(false, &size, list));
    EXPECT_EQ(2u, multiString(list, size).size());
    expectCalls({discover + "127.0.0.1:3260 -I default --discover -o new", silent, closed, other});

    // A second forced list asks again only what did not answer
    // (192.0.2.1 answered), through the ifaces of the records read after
    // the first: none through 3270 any more.
    const std::string again = discover + "127.0.0.1:3270 -I default --discover -o new";
    script({answer(again, 0), fromRecording(closed, "kernel/discover-closed")});
    size = 4096;
    ASSERT_EQ(0u, service.reportTargets(true, &size, list));
    EXPECT_EQ((std::vector<std::string>{kChapTarget, kTarget}), multiString(list, size));
    expectCalls({again, closed});
}

TEST_F(OpeniscsiService, ForcedListSplitsManyIfacesAndAsksNothingWithoutIscsid)
{
    const std::string discover = "iscsiadm -m discoverydb -t st -p 127.0.0.1:3260";
    // Ten ifaces on one portal: two calls, eight ifaces and two.
    std::vector<NodeValues> before;
    std::string first = discover;
    std::string rest = discover;
    for (int i = 0; i < 10; i++) {
        NodeValues node = {kTarget};
        node.iface = "if" + std::to_string(i);
        before.push_back(node);
        (i < DISCOVER_IFACES_MAX ? first : rest) += " -I " + node.iface;
    }
    nodeRecords(before);
    discoveryRecord("127.0.0.1", 3260);
    first += " --discover -o new";
    rest += " --discover -o new";
    script({answer(first, 0), answer(rest, 0)});
    WCHAR16 list[4096];
    ULONG size = 4096;
    ASSERT_EQ(0u, service.reportTargets(true, &size, list));
    expectCalls({first, rest});

    // Without iscsid a discovery would make records with iscsid.conf's
    // settings: nothing is asked, the records are listed as they are.
    forgetServiceStateForTests();
    iscsidListens(false);
    script({});
    size = 4096;
    ASSERT_EQ(0u, service.reportTargets(true, &size, list));
    EXPECT_EQ((std::vector<std::string>{kTarget}), multiString(list, size));
    expectCalls({});
}

TEST_F(OpeniscsiService, ListsLeaveOutNamesATargetMayNotHave)
{
    nodeRecords({{kTarget},
                 {"iqn.2024-01.test:\xc2\x9b"
                  "2J"},                         // a C1 control
                 {"iqn.2024-01.test:\xff\xfe"},  // not UTF-8
                 {std::string(224, 'n')}});      // too long
    script({});
    WCHAR16 list[4096];
    ULONG size = 4096;
    ASSERT_EQ(0u, service.reportTargets(true, &size, list));
    EXPECT_EQ((std::vector<std::string>{kTarget}), multiString(list, size));
    // An empty list is its closing empty text; too small a buffer is 122.
    forgetServiceStateForTests();
    nodeRecords({});
    size = 4096;
    ASSERT_EQ(0u, service.reportTargets(false, &size, list));
    EXPECT_EQ(1u, size);
    size = 0;
    EXPECT_EQ(ISDSC_ERROR_INSUFFICIENT_BUFFER, service.reportTargets(false, &size, list));
    EXPECT_EQ(1u, size);
}

TEST_F(OpeniscsiService, TargetInformationFromTheNodeRecords)
{
    NodeValues first = {kTarget};
    NodeValues second = {kTarget};
    second.address = "127.0.0.2";
    NodeValues third = {kTarget};
    third.address = "::1";
    third.tag = 2;
    NodeValues viaIser = {kTarget};
    viaIser.iface = "iser";
    NodeValues otherPortal = {kTarget};
    otherPortal.address = "192.0.2.9";
    otherPortal.discoveryAddress = "192.0.2.1";
    otherPortal.tag = 7;
    NodeValues chap = {kChapTarget};
    chap.authMethod = "CHAP";
    chap.username = "alice";
    chap.passwordSet = true;
    nodeRecords({first, second, third, viaIser, otherPortal, chap});
    script({});
    kernelSession(4, kTarget, "127.0.0.1", 3260, "default", "Archive disks");
    const char *mechanism = "SendTargets 127.0.0.1:3260";

    Info info = targetInfo(kTarget, nullptr, DiscoveryMechanisms);
    ASSERT_EQ(0u, info.status);
    EXPECT_EQ(
        (std::vector<std::string>{"SendTargets 127.0.0.1:3260", "SendTargets 192.0.2.1:3260"}),
        wideTexts(info.bytes));
    EXPECT_EQ(0u, info.bytes[info.bytes.size() - 1]);
    EXPECT_EQ(0u, info.bytes[info.bytes.size() - 3]);  // the closing empty text

    info = targetInfo(kTarget, mechanism, ProtocolType);
    EXPECT_EQ(0u, info.status);
    EXPECT_EQ(4u, info.bytes.size());
    EXPECT_EQ(0u, ulongAt(info.bytes, 0));

    info = targetInfo(kTarget, mechanism, TargetAlias);
    EXPECT_EQ((std::vector<std::string>{"Archive disks"}), wideTexts(info.bytes));
    info = targetInfo(kChapTarget, mechanism, TargetAlias);  // no session: empty
    EXPECT_EQ(2u, info.bytes.size());

    // Three groups by tag, the portal through the other discovery record
    // in the last; the iser record's portal counts once.
    info = targetInfo(kTarget, mechanism, PortalGroups);
    ASSERT_EQ(0u, info.status);
    ASSERT_EQ(4u + 2060u + 1032u + 1032u, info.bytes.size());
    EXPECT_EQ(3u, ulongAt(info.bytes, 0));
    EXPECT_EQ(2u, ulongAt(info.bytes, 4));
    ISCSI_TARGET_PORTALW portal;
    memcpy(&portal, info.bytes.data() + 8, sizeof portal);
    EXPECT_EQ("127.0.0.1", narrow(portal.Address));
    EXPECT_EQ(3260, portal.Socket);
    EXPECT_EQ(0u, portal.SymbolicName[0]);
    memcpy(&portal, info.bytes.data() + 8 + 1026, sizeof portal);
    EXPECT_EQ("127.0.0.2", narrow(portal.Address));
    EXPECT_EQ(1u, ulongAt(info.bytes, 4 + 2060));
    memcpy(&portal, info.bytes.data() + 4 + 2060 + 4, sizeof portal);
    EXPECT_EQ("::1", narrow(portal.Address));
    EXPECT_EQ(1u, ulongAt(info.bytes, 4 + 2060 + 1032));
    memcpy(&portal, info.bytes.data() + 4 + 2060 + 1032 + 4, sizeof portal);
    EXPECT_EQ("192.0.2.9", narrow(portal.Address));
    EXPECT_EQ(3260, portal.Socket);

    info = targetInfo(kTarget, mechanism, InitiatorName);
    EXPECT_EQ((std::vector<std::string>{"Root\\open-iscsi\\default", "Root\\open-iscsi\\iser"}),
              wideTexts(info.bytes));

    info = targetInfo(kTarget, mechanism, TargetFlags);
    EXPECT_EQ(4u, info.bytes.size());
    EXPECT_EQ(0u, ulongAt(info.bytes, 0));

    // Login options: the authentication only, never the secret.
    info = targetInfo(kTarget, mechanism, LoginOptions);
    ASSERT_EQ(sizeof(ISCSI_LOGIN_OPTIONS), info.bytes.size());
    ISCSI_LOGIN_OPTIONS options;
    memcpy(&options, info.bytes.data(), sizeof options);
    EXPECT_EQ(ISCSI_LOGIN_OPTIONS_AUTH_TYPE, options.InformationSpecified);
    EXPECT_EQ(ISCSI_NO_AUTH_TYPE, options.AuthType);
    info = targetInfo(kChapTarget, mechanism, LoginOptions);
    ASSERT_EQ(sizeof(ISCSI_LOGIN_OPTIONS) + 5, info.bytes.size());
    memcpy(&options, info.bytes.data(), sizeof options);
    EXPECT_EQ(0xE0u, options.InformationSpecified);
    EXPECT_EQ(ISCSI_CHAP_AUTH_TYPE, options.AuthType);
    EXPECT_EQ(5u, options.UsernameLength);
    EXPECT_EQ(0u, options.PasswordLength);
    EXPECT_EQ(nullptr, options.Password);
    ASSERT_NE(nullptr, options.Username);
    EXPECT_EQ(info.bytes.data() + sizeof options, options.Username);
    EXPECT_EQ(0, memcmp(options.Username, "alice", 5));
    // The record file's secret is nowhere in the answer.
    std::string bytes(info.bytes.begin(), info.bytes.end());
    EXPECT_EQ(std::string::npos, bytes.find(NODE_FILE_SECRET));

    expectCalls({});
}

TEST_F(OpeniscsiService, PortalGroupsHoldEveryPortalOfTheTargetWhateverFoundIt)
{
    // The target at 3260, found through 3260; at 3262, found later through
    // 3262; at 3264 by hand.  The report asks with the first mechanism,
    // 3260's: the portal named on a command line may be any of them.
    NodeValues via3262 = {kTarget};
    via3262.socket = 3262;
    via3262.discoverySocket = 3262;
    NodeValues byHand = {kTarget};
    byHand.socket = 3264;
    byHand.tag = -1;
    byHand.discoveryAddress = "";
    NodeValues otherTarget = {kChapTarget};
    otherTarget.socket = 3266;
    otherTarget.discoverySocket = 3266;
    nodeRecords({{kTarget}, via3262, byHand, otherTarget});
    script({});
    Info mechanisms = targetInfo(kTarget, nullptr, DiscoveryMechanisms);
    EXPECT_EQ(
        (std::vector<std::string>{"SendTargets 127.0.0.1:3260", "SendTargets 127.0.0.1:3262"}),
        wideTexts(mechanisms.bytes));
    for (const char *mechanism : {"SendTargets 127.0.0.1:3260", "SendTargets 127.0.0.1:3262",
                                  static_cast<const char *>(nullptr)}) {
        SCOPED_TRACE(mechanism != nullptr ? mechanism : "no mechanism");
        Info info = targetInfo(kTarget, mechanism, PortalGroups);
        ASSERT_EQ(0u, info.status);
        // Group 0 (the record made by hand), then group 1 with both
        // discovered portals.
        ASSERT_EQ(4u + 1032u + 2060u, info.bytes.size());
        EXPECT_EQ(2u, ulongAt(info.bytes, 0));
        EXPECT_EQ(1u, ulongAt(info.bytes, 4));
        const size_t sockets[] = {4 + 4 + 1024, 4 + 1032 + 4 + 1024, 4 + 1032 + 4 + 1026 + 1024};
        const USHORT expected[] = {3264, 3260, 3262};
        for (int i = 0; i < 3; i++) {
            USHORT socket = 0;
            memcpy(&socket, info.bytes.data() + sockets[i], sizeof socket);
            EXPECT_EQ(expected[i], socket) << i;
        }
        EXPECT_EQ(2u, ulongAt(info.bytes, 4 + 1032));
    }
    // The mechanism must still be one of the target's.
    EXPECT_EQ(OPENISCSI_MECHANISM_NOT_FOUND,
              targetInfo(kTarget, "SendTargets 127.0.0.1:3266", PortalGroups).status);
    expectCalls({});
}

TEST_F(OpeniscsiService, TargetInformationFailuresAndEmptyAnswers)
{
    NodeValues byHand = {"iqn.2024-01.test.rec:static"};
    byHand.discoveryAddress = "";
    byHand.tag = -1;
    nodeRecords({{kTarget}, byHand});
    script({});
    EXPECT_EQ(OPENISCSI_TARGET_NOT_FOUND,
              targetInfo("iqn.2024-01.test.rec:none", nullptr, DiscoveryMechanisms).status);
    EXPECT_EQ(OPENISCSI_MECHANISM_NOT_FOUND,
              targetInfo(kTarget, "SendTargets 127.0.0.1:3261", PortalGroups).status);
    EXPECT_EQ(SERVICE_NOT_SUPPORTED, targetInfo(kTarget, nullptr, PersistentTargetMappings).status);
    // A record made by hand was found by no discovery: an empty list,
    // answered at once with size 0.
    std::u16string name = wide("iqn.2024-01.test.rec:static");
    ULONG size = 77;
    EXPECT_EQ(0u,
              service.getTargetInformation(&name[0], nullptr, DiscoveryMechanisms, &size, nullptr));
    EXPECT_EQ(0u, size);
    // Its portal stands in group 0.
    Info groups = targetInfo("iqn.2024-01.test.rec:static", nullptr, PortalGroups);
    EXPECT_EQ(4u + 1032u, groups.bytes.size());
    // Too small a buffer for the second call is 122 again, with the size.
    name = wide(kTarget);
    size = 3;
    unsigned char small[3];
    EXPECT_EQ(ISDSC_ERROR_INSUFFICIENT_BUFFER,
              service.getTargetInformation(&name[0], nullptr, ProtocolType, &size, small));
    EXPECT_EQ(4u, size);
    expectCalls({});
}

// --- logins -------------------------------------------------------------------

// The record of the chap target.
NodeValues chapRecord(const std::string &startup, const std::string &authMethod,
                      const std::string &username = "", bool passwordSet = false)
{
    NodeValues record = {kChapTarget};
    record.startup = startup;
    record.authMethod = authMethod;
    record.username = username;
    record.passwordSet = passwordSet;
    return record;
}

// The update that sets the record's CHAP back to what it had.
std::string chapRestore(const std::string &method, const std::string &username,
                        const std::string &secret)
{
    return nodeCall(kChapTarget, " -o update -n node.session.auth.authmethod -v " + method +
                                     " -n node.session.auth.username -v " + username +
                                     " -n node.session.auth.password -v " + secret);
}

TEST_F(OpeniscsiService, PersistentLoginRecordsOnlySettingsALoginShowed)
{
    ISCSI_LOGIN_OPTIONS options = chapOptions(kChapTarget, "secret-12345");
    const std::string state = chapUpdate(kChapTarget, "secret-12345", false);
    const std::string loginCall = nodeCall(kChapTarget, " --login");
    const std::string automatic = nodeCall(kChapTarget, " -o update -n node.startup -v automatic");
    auto session = [this] { kernelSession(3, kChapTarget, "127.0.0.1", 3260); };

    // A new record: CHAP stated, the login shows it, then node.startup
    // automatic.  The immediate login after it finds the session: no call.
    nodeRecords({chapRecord("manual", "None")});
    script({answer(state, 0), withEffect(fromRecording(loginCall, "kernel/login-chap"), session),
            answer(automatic, 0)});
    ISCSI_UNIQUE_SESSION_ID sessionId = {1, 2};
    ISCSI_UNIQUE_CONNECTION_ID connectionId = {3, 4};
    EXPECT_EQ(0u, login(kChapTarget, true, &options, &sessionId, &connectionId));
    EXPECT_EQ(0u, sessionId.AdapterUnique + sessionId.AdapterSpecific + connectionId.AdapterUnique +
                      connectionId.AdapterSpecific);
    EXPECT_EQ(0u, login(kChapTarget, false, &options, &sessionId, &connectionId));
    EXPECT_EQ(0x0123abcd456789efull, sessionId.AdapterUnique);
    EXPECT_EQ(3u, sessionId.AdapterSpecific);
    EXPECT_EQ(0x0123abcd456789efull, connectionId.AdapterUnique);
    EXPECT_EQ(3ull << 32, connectionId.AdapterSpecific);
    expectCalls({state, loginCall, automatic});

    // The login fails: the record gets back what it had, and stays manual.
    removeKernelSession(3);
    forgetServiceStateForTests();
    script({answer(state, 0), fromRecording(loginCall, "kernel/login-bad-chap"),
            answer(chapRestore("None", "", ""), 0)});
    EXPECT_EQ(OPENISCSI_AUTHENTICATION_FAILED, login(kChapTarget, true, &options));
    expectCalls({state, loginCall, chapRestore("None", "", "")});

    // A live session of a persistent login with the same secret shows it:
    // nothing is written.
    session();
    forgetServiceStateForTests();
    const std::string secrets = nodeCall(kChapTarget, " -S");
    nodeRecords({chapRecord("automatic", "CHAP", kChapTarget, true)});
    script({answer(
        secrets, 0,
        nodePrintout({kChapTarget, "127.0.0.1", 3260, 1, "automatic", "CHAP", kChapTarget, true},
                     "secret-12345"))});
    EXPECT_EQ(0u, login(kChapTarget, true, &options));
    EXPECT_EQ(0u, login(kChapTarget, false, &options));
    expectCalls({secrets});
}

TEST_F(OpeniscsiService, AnotherSecretBesideALiveSessionIsTriedByASecondSession)
{
    // The live session 3 logged in with "old-secret-1"; a run asks for
    // another secret.  The live session is never ended.
    kernelSession(3, kChapTarget, "127.0.0.1", 3260);
    ISCSI_LOGIN_OPTIONS options = chapOptions(kChapTarget, "new-secret-2");
    const std::string secrets = nodeCall(kChapTarget, " -S");
    nodeRecords({chapRecord("automatic", "CHAP", kChapTarget, true)});
    const ScriptStep shown = answer(
        secrets, 0,
        nodePrintout({kChapTarget, "127.0.0.1", 3260, 1, "automatic", "CHAP", kChapTarget, true},
                     "old-secret-1"));
    const std::string state = chapUpdate(kChapTarget, "new-secret-2", false);
    const std::string restore = chapRestore("CHAP", kChapTarget, "old-secret-1");
    const std::string second = "iscsiadm -m session -r 3 --op new";
    const std::string secondOut = "iscsiadm -m session -r 4 -u";

    // The second session logs in: it is logged out, the new secret stays.
    script({shown, answer(state, 0),
            withEffect(answer(second, 0),
                       [this] { kernelSession(4, kChapTarget, "127.0.0.1", 3260); }),
            withEffect(answer(secondOut, 0), [this] { removeKernelSession(4); })});
    EXPECT_EQ(0u, login(kChapTarget, true, &options));
    ISCSI_UNIQUE_SESSION_ID sessionId = {0, 0};
    EXPECT_EQ(0u, login(kChapTarget, false, &options, &sessionId));
    EXPECT_EQ(3u, sessionId.AdapterSpecific);
    expectCalls({secrets, state, second, secondOut});

    // It is refused: the record gets its secret back.  A trial session
    // left being logged in is logged out too.
    struct Case {
        ScriptStep trial;
        const char *trialState;  // the session the trial leaves; null: none
        ISDSC_STATUS status;
    };
    const Case cases[] = {
        {fromRecording(second, "kernel/login-bad-chap"), nullptr, OPENISCSI_AUTHENTICATION_FAILED},
        {timedOut(second), "FAILED", OPENISCSI_TOOL_TIMED_OUT},
        {answer(second, 0), "FAILED", OPENISCSI_SESSION_NOT_LOGGED_IN},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.status);
        forgetServiceStateForTests();
        std::vector<ScriptStep> steps = {shown, answer(state, 0)};
        const char *trialState = c.trialState;
        steps.push_back(withEffect(c.trial, [this, trialState] {
            if (trialState != nullptr)
                kernelSession(4, kChapTarget, "127.0.0.1", 3260, "default", "", trialState);
        }));
        std::vector<std::string> expected = {secrets, state, second};
        if (trialState != nullptr) {
            steps.push_back(withEffect(answer(secondOut, 0), [this] { removeKernelSession(4); }));
            expected.push_back(secondOut);
        }
        steps.push_back(answer(restore, 0));
        expected.push_back(restore);
        script(steps);
        EXPECT_EQ(c.status, login(kChapTarget, true, &options));
        expectCalls(expected);
    }
}

TEST_F(OpeniscsiService, ImmediateLoginExitCodes)
{
    const std::string loginCall = nodeCall(kTarget, " --login");
    struct Case {
        ScriptStep step;
        const char *state;  // the session the kernel shows afterwards; null: none
        ISDSC_STATUS status;
        std::vector<std::string> calls;
    };
    const Case cases[] = {
        {fromRecording(loginCall, "kernel/login"), "LOGGED_IN", 0, {loginCall}},
        // A session that exists, logged in, is the login's success.
        {fromRecording(loginCall, "kernel/login-exists"), "LOGGED_IN", 0, {loginCall}},
        {fromRecording(loginCall, "kernel/login"),
         nullptr,
         OPENISCSI_SESSION_NOT_SEEN,
         {loginCall}},
        // One whose login never finished is none.
        {fromRecording(loginCall, "kernel/login-exists"),
         "FAILED",
         OPENISCSI_SESSION_NOT_LOGGED_IN,
         {loginCall}},
        {fromRecording(loginCall, "kernel/login-bad-chap"),
         nullptr,
         OPENISCSI_AUTHENTICATION_FAILED,
         {loginCall}},
        {fromRecording(loginCall, "kernel/login-target-gone"),
         nullptr,
         OPENISCSI_LOGIN_REFUSED,
         {loginCall}},
        {fromRecording(loginCall, "kernel-noiscsid/login"),
         nullptr,
         OPENISCSI_DAEMON_NOT_RUNNING,
         {loginCall}},
        // Out of time: what iscsid may still be trying is logged out.
        {timedOut(loginCall),
         nullptr,
         OPENISCSI_TOOL_TIMED_OUT,
         {loginCall, nodeCall(kTarget, " --logout")}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.step.err);
        forgetServiceStateForTests();
        removeKernelSession(1);
        const char *state = c.state;
        std::vector<ScriptStep> steps = {withEffect(c.step, [this, state] {
            if (state != nullptr)
                kernelSession(1, kTarget, "127.0.0.1", 3260, "default", "", state);
        })};
        if (c.calls.size() > 1)
            steps.push_back(answer(c.calls[1], 21));
        script(steps);
        EXPECT_EQ(c.status, login(kTarget, false, nullptr));
        expectCalls(c.calls);
    }

    // A session there before the run whose login never finished: no login
    // is tried through it, none is counted.
    forgetServiceStateForTests();
    kernelSession(1, kTarget, "127.0.0.1", 3260, "default", "", "FAILED");
    script({});
    EXPECT_EQ(OPENISCSI_SESSION_NOT_LOGGED_IN, login(kTarget, true, nullptr));
    EXPECT_EQ(OPENISCSI_SESSION_NOT_LOGGED_IN, login(kTarget, false, nullptr));
    expectCalls({});
}

TEST_F(OpeniscsiService, RemovingAPersistentLoginKeepsWhatWasThereWhileTheRunTriesIt)
{
    NodeValues automatic = {kTarget};
    automatic.startup = "automatic";
    const std::string manual = nodeCall(kTarget, " -o update -n node.startup -v manual");
    const std::string automaticCall = nodeCall(kTarget, " -o update -n node.startup -v automatic");
    const std::string loginCall = nodeCall(kTarget, " --login");
    nodeRecords({automatic, {kChapTarget}});

    // Removal, then a persistent login that works: the record never left
    // automatic, so nothing is written but the login.
    script({withEffect(fromRecording(loginCall, "kernel/login"),
                       [this] { kernelSession(1, kTarget, "127.0.0.1", 3260); })});
    EXPECT_EQ(0u, removePersistent(kTarget));
    EXPECT_EQ(0u, login(kTarget, true, nullptr));
    EXPECT_EQ(OPENISCSI_PERSISTENT_LOGIN_NOT_FOUND, removePersistent(kChapTarget));
    expectCalls({loginCall});

    // Removal, then a persistent login that fails, then the clean-up
    // removal: the record keeps what it had.
    removeKernelSession(1);
    forgetServiceStateForTests();
    script({fromRecording(loginCall, "kernel/login-target-gone")});
    EXPECT_EQ(0u, removePersistent(kTarget));
    EXPECT_EQ(OPENISCSI_LOGIN_REFUSED, login(kTarget, true, nullptr));
    EXPECT_EQ(0u, removePersistent(kTarget));
    expectCalls({loginCall});

    // A record that was not persistent: after the failed login the
    // clean-up removal has nothing of the run's to take away.
    forgetServiceStateForTests();
    nodeRecords({{kTarget}});
    script({fromRecording(loginCall, "kernel/login-target-gone")});
    EXPECT_EQ(OPENISCSI_PERSISTENT_LOGIN_NOT_FOUND, removePersistent(kTarget));
    EXPECT_EQ(OPENISCSI_LOGIN_REFUSED, login(kTarget, true, nullptr));
    EXPECT_EQ(0u, removePersistent(kTarget));
    expectCalls({loginCall});

    // A persistent login this run made goes at once when removed.
    forgetServiceStateForTests();
    script({withEffect(fromRecording(loginCall, "kernel/login"),
                       [this] { kernelSession(1, kTarget, "127.0.0.1", 3260); }),
            answer(automaticCall, 0), answer(manual, 0)});
    EXPECT_EQ(OPENISCSI_PERSISTENT_LOGIN_NOT_FOUND, removePersistent(kTarget));
    EXPECT_EQ(0u, login(kTarget, true, nullptr));
    EXPECT_EQ(0u, removePersistent(kTarget));
    EXPECT_EQ(OPENISCSI_PERSISTENT_LOGIN_NOT_FOUND, removePersistent(kTarget));
    expectCalls({loginCall, automaticCall, manual});
}

// For a child process about to exit: every call from here on (those of
// the exit handler) is answered with exit code 0 and written to path, one a
// line.  Plain storage: a static object's destructor, registered after the
// exit handler, would run before it.
char gExitLog[512];

bool logCallForExit(const char *const *argv, int, size_t, ChildResult *result)
{
    FILE *file = fopen(gExitLog, "a");
    for (size_t i = 0; file != nullptr && argv[i] != nullptr; i++)
        fprintf(file, "%s%s", i > 0 ? " " : "", argv[i]);
    if (file != nullptr) {
        fputc('\n', file);
        fclose(file);
    }
    memset(result, 0, sizeof *result);
    result->end = CHILD_EXITED;
    result->out.data = static_cast<char *>(calloc(1, 1));
    result->err.data = static_cast<char *>(calloc(1, 1));
    return true;
}

[[noreturn]] void exitLoggingCalls(const std::string &path, int code)
{
    snprintf(gExitLog, sizeof gExitLog, "%s", path.c_str());
    setIscsiadmRunnerForTests(logCallForExit);
    exit(code);
}

void expectExitCode(pid_t child, int code)
{
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(code, WEXITSTATUS(status));
}

// The calls exitLoggingCalls wrote to path, in order.
std::vector<std::string> exitCalls(const std::string &path)
{
    std::vector<std::string> lines;
    FILE *file = fopen(path.c_str(), "r");
    char line[512];
    while (file != nullptr && fgets(line, sizeof line, file) != nullptr)
        lines.push_back(std::string(line, strcspn(line, "\n")));
    if (file != nullptr)
        fclose(file);
    return lines;
}

TEST_F(OpeniscsiService, ARemovalNoLoginFollowsIsDoneWhenTheProcessExits)
{
    // In a child process: the removal writes nothing until exit, then sets
    // node.startup manual.  Its calls go to a file, as the child's own
    // stand-in records them.
    NodeValues automatic = {kTarget};
    automatic.startup = "automatic";
    std::string log = root + "/exit-calls";
    nodeRecords({automatic});
    script({});
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = removePersistent(kTarget) == 0 && calls().empty() ? 0 : 3;
        exitLoggingCalls(log, code);
    }
    expectExitCode(child, 0);
    std::vector<std::string> atExit = exitCalls(log);
    ASSERT_FALSE(atExit.empty());
    EXPECT_EQ(nodeCall(kTarget, " -o update -n node.startup -v manual"), atExit[0]);
}

TEST_F(OpeniscsiService, ARemovalHeldBackIsDoneWhenItsNoteGivesWay)
{
    // The service keeps notes of 64 node records: the next one takes the
    // oldest, and a removal that note held back is done then, not lost;
    // the others are done at exit (in a child process, as above).
    const size_t kOthers = 64;
    NodeValues first = {kTarget};
    first.startup = "automatic";
    std::vector<NodeValues> nodes = {first};
    for (size_t i = 0; i < kOthers; i++) {
        NodeValues other = {"iqn.2026-01.test:note-" + std::to_string(i)};
        other.startup = "automatic";
        nodes.push_back(other);
    }
    nodeRecords(nodes);
    const std::string firstManual = nodeCall(kTarget, " -o update -n node.startup -v manual");
    script({answer(firstManual, 0)});
    std::string log = root + "/exit-calls";
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int code = removePersistent(kTarget) == 0 ? 0 : 3;
        for (size_t i = 0; code == 0 && i < kOthers; i++)
            if (removePersistent(nodes[i + 1].target) != 0)
                code = 4;
            // Written only once the 65th note took the first one's slot.
            else if (calls() != (i + 1 < kOthers ? std::vector<std::string>{}
                                                 : std::vector<std::string>{firstManual}))
                code = 5;
        exitLoggingCalls(log, code);
    }
    expectExitCode(child, 0);
    std::vector<std::string> atExit = exitCalls(log);
    std::vector<std::string> expected;
    for (size_t i = 0; i < kOthers; i++)
        expected.push_back(nodeCall(nodes[i + 1].target, " -o update -n node.startup -v manual"));
    std::sort(atExit.begin(), atExit.end());
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(expected, atExit);
}

// --- arguments ----------------------------------------------------------------

TEST_F(OpeniscsiService, ArgumentsRefusedBeforeAnyCall)
{
    script({});
    std::u16string otherInstance = u"Root\\SoftwareInitiator\\0000_0";
    std::u16string badIface = u"Root\\open-iscsi\\../etc";
    EXPECT_EQ(OPENISCSI_INSTANCE_NOT_FOUND, addPortal(&otherInstance, nullptr));
    EXPECT_EQ(OPENISCSI_INSTANCE_NOT_FOUND, addPortal(&badIface, nullptr));
    EXPECT_EQ(OPENISCSI_ARGUMENT_REFUSED, addPortal(nullptr, nullptr, "10.0.0.1 -o delete"));
    // iscsiadm cannot read an IPv6 address with an IPv4 part, bracketed or not.
    for (const char *mixed : {"::ffff:127.0.0.1", "[::ffff:127.0.0.1]", "::127.0.0.1"})
        EXPECT_EQ(OPENISCSI_MIXED_ADDRESS, addPortal(nullptr, nullptr, mixed));
    EXPECT_EQ(ISDSC_ERROR_INVALID_PARAMETER, addPortal(nullptr, nullptr, "10.0.0.1", 0));
    EXPECT_EQ(ISDSC_ERROR_INVALID_PARAMETER, addPortal(nullptr, nullptr, ""));
    ISCSI_LOGIN_OPTIONS mutual = chapOptions(kTarget, "secret-12345");
    mutual.AuthType = ISCSI_MUTUAL_CHAP_AUTH_TYPE;
    EXPECT_EQ(SERVICE_NOT_SUPPORTED, login(kTarget, true, &mutual));
    std::string longSecret(256, 's');
    ISCSI_LOGIN_OPTIONS tooLong = chapOptions(kTarget, longSecret.c_str());
    EXPECT_EQ(SERVICE_SECRET_TOO_LONG, login(kTarget, true, &tooLong));
    ISCSI_LOGIN_OPTIONS lineBreak = chapOptions(kTarget, "x\nnode.startup = automatic");
    EXPECT_EQ(OPENISCSI_ARGUMENT_REFUSED, login(kTarget, true, &lineBreak));
    EXPECT_EQ(ISDSC_ERROR_INVALID_PARAMETER, login("", true, nullptr));
    ISCSI_TARGET_PORTALW portal = portalRecord("127.0.0.1", 3260);
    EXPECT_EQ(SERVICE_NOT_SUPPORTED,
              service.addSendTargetPortal(nullptr, ISCSI_ANY_INITIATOR_PORT, nullptr, 1, &portal));
    expectCalls({});
}

}  // namespace
