// The service against real targets on loopback: tgtd and istgt, started and
// stopped by the tests.  A test whose daemon cannot run here is skipped.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <sched.h>
#include <sqlite3.h>
#include <string>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "common/iscsi_service.h"
#include "service_libiscsi/iscsi_exchange.h"
#include "service_libiscsi/service_status.h"
#include "service_libiscsi/service_store.h"
#include "service_libiscsi/service_testing.h"
#include "service_libiscsi/stored_login.h"
#include "service_libiscsi/tests/service_test_support.h"
#include "service_libiscsi/tests/target_daemons.h"

namespace {

// Three targets for tgtd and one for istgt. The third tgtd target requires CHAP with the shared
// secret, and NeverHandsTheSecretBack searches every answer for that same secret.
const char kTargetA[] = "iqn.2026-01.test.tgt:alpha";
const char kTargetB[] = "iqn.2026-01.test.tgt:bravo";
const char kChapTarget[] = "iqn.2026-01.test.tgt:charlie";
const char kSecret[] = "chap-secret-4711";
const char kIstgtTarget[] = "iqn.2026-01.test.istgt:disk1";

// Measures on the monotonic clock, so a change to the wall clock while an operation runs cannot
// shorten or lengthen the measured time.
long long elapsedMs(std::chrono::steady_clock::time_point since)
{
    return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() -
                                                                 since)
        .count();
}

// Each test gets a store of its own, a bounded network timeout and no
// initiator name file (the host's is never read): the node name is the one
// the store generates.
class ServiceOnTargets : public ::testing::Test {
  protected:
    // Each test gets a fresh scratch root with a state directory inside it. The environment
    // variables point the service there before storeClose runs, so no connection opened for an
    // earlier test's directory carries over into this one.
    void SetUp() override
    {
        ASSERT_TRUE(makeScratchDirectory(stateRoot_, sizeof stateRoot_));
        snprintf(stateDirectory_, sizeof stateDirectory_, "%s/state", stateRoot_);
        setenv("ISCSI_TOOLS_STATE_DIR", stateDirectory_, 1);
        setenv("ISCSI_TOOLS_TIMEOUT_MS", "3000", 1);
        setenv("ISCSI_TOOLS_INITIATOR_NAME_FILE",
               (std::string(stateRoot_) + "/initiatorname.iscsi").c_str(), 1);
        storeClose();
    }

    // Sessions go first, then the store connection. Next come the daemons: only those whose pid is
    // above 0, since -1 marks a daemon that was never started. Last come the scratch tree and the
    // variables, so the next test starts from the process's own environment.
    void TearDown() override
    {
        closeAllSessions();
        storeClose();
        if (tgt_.pid > 0)
            stopTgtd(&tgt_);
        if (istgt_.pid > 0)
            stopIstgt(&istgt_);
        removeTree(stateRoot_);
        unsetenv("ISCSI_TOOLS_STATE_DIR");
        unsetenv("ISCSI_TOOLS_TIMEOUT_MS");
        unsetenv("ISCSI_TOOLS_INITIATOR_NAME_FILE");
    }

    // Starts tgtd with alpha, bravo and charlie (charlie requires CHAP with
    // its own name as user name); false (and the test skips) when it cannot.
    bool startThreeTargets()
    {
        const TgtTarget targets[] = {{kTargetA, nullptr, nullptr},
                                     {kTargetB, nullptr, nullptr},
                                     {kChapTarget, kChapTarget, kSecret}};
        // The target ids tgtd gives follow the order of this array. That is why later tests ask
        // tgtSessionCount about id 1 for alpha and id 3 for charlie, and why removeTgtTarget(2)
        // removes bravo.
        return startTgtd(&tgt_, targets, 3);
    }

    // Registers the portal from a child process, as another run would: this
    // process has not discovered it itself.
    void addPortalInAnotherProcess(int port)
    {
        pid_t child = fork();
        ASSERT_GE(child, 0);
        // _exit skips the exit handlers that exit would run. The child's exit status carries only
        // whether the add returned 0.
        if (child == 0)
            _exit(addPortal(port) == 0 ? 0 : 1);
        // The parent waits up to 20000 ms and needs exit status 0. Only then does the store hold a
        // portal this process never discovered.
        ASSERT_EQ(waitForChild(child, 20000), 0);
    }

    // Changes the store by hand, as an older service or a user could have:
    // runs sql on it with this process's connection closed.
    void changeStore(const std::string &sql)
    {
        // This process's connection is closed first, so the hand-made SQL never runs beside a
        // transaction of this process. The service's next store call opens the file again and
        // finds the changed tables.
        storeClose();
        sqlite3 *database = nullptr;
        // There is no CREATE flag, so the store file must already exist. Tests first make it with
        // a service call or storeBeginRead.
        ASSERT_EQ(sqlite3_open_v2(storePath().c_str(), &database, SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        // EXPECT rather than ASSERT, so a failing statement still reaches sqlite3_close. The
        // message carries SQLite's reason.
        EXPECT_EQ(sqlite3_exec(database, sql.c_str(), nullptr, nullptr, nullptr), SQLITE_OK)
            << sqlite3_errmsg(database);
        sqlite3_close(database);
    }

    std::string storePath() const
    {
        // Only valid while ISCSI_TOOLS_STATE_DIR is the one SetUp set. The test that moves it per
        // case builds its path itself.
        return std::string(stateDirectory_) + "/service.db";
    }

    ISDSC_STATUS addPortal(int port, ISCSI_LOGIN_OPTIONS *options = nullptr)
    {
        ISCSI_TARGET_PORTALW portal = portalRecord("127.0.0.1", port);
        return AddIScsiSendTargetPortalW(nullptr, ISCSI_ANY_INITIATOR_PORT, options, 0, &portal);
    }

    ISDSC_STATUS login(const char *target, int port, ISCSI_LOGIN_OPTIONS *options, bool persistent,
                       ISCSI_UNIQUE_SESSION_ID *session = nullptr,
                       ISCSI_UNIQUE_CONNECTION_ID *connection = nullptr)
    {
        // The API takes writable UTF-16 buffers. So the names live in std::u16string objects and
        // are passed as &name[0].
        std::u16string name = wide(target);
        // The same instance text that the InitiatorName answer is expected to report in the first
        // test.
        std::u16string instance = wide("Root\\SoftwareInitiator\\0000_0");
        ISCSI_TARGET_PORTALW portal = portalRecord("127.0.0.1", port);
        ISCSI_UNIQUE_SESSION_ID sessionId;
        ISCSI_UNIQUE_CONNECTION_ID connectionId;
        // Callers that do not ask for the session or connection id still give the service
        // somewhere to write it: the locals above.
        return LoginIScsiTargetW(&name[0], false, &instance[0], ISCSI_ANY_INITIATOR_PORT, &portal,
                                 0, nullptr, options, 0, nullptr, persistent,
                                 session != nullptr ? session : &sessionId,
                                 connection != nullptr ? connection : &connectionId);
    }

    // 300 bytes leaves room for a root of up to 255 characters, plus "/state" and the terminator.
    char stateRoot_[256] = {0};
    char stateDirectory_[300] = {0};
    // A pid of -1 marks a daemon never started. TearDown stops only daemons with a pid above 0.
    TargetDaemon tgt_ = {-1, 0, 0, 0, {0}, {0}};
    TargetDaemon istgt_ = {-1, 0, 0, 0, {0}, {0}};
};

// The do-while(0) makes the macro a single statement, even after an unbraced if. GTEST_SKIP
// returns from the test body, with the daemon's why text as the reason.
#define START_OR_SKIP(started, daemon)                                                             \
    do {                                                                                           \
        if (!(started))                                                                            \
            GTEST_SKIP() << "no target daemon here: " << (daemon).why;                             \
    } while (0)

TEST_F(ServiceOnTargets, DiscoversSeveralTargetsAndAnswersEveryClass)
{
    START_OR_SKIP(startThreeTargets(), tgt_);
    // The portal is registered on tgtd's port, and its discovery records the three targets.
    ASSERT_EQ(addPortal(tgt_.port), 0u);

    ISDSC_STATUS status;
    // The true argument asks for the forced list, as the silent-portals test below names it. The
    // names come back sorted by the order expected here.
    std::vector<std::string> names = targetList(true, &status);
    ASSERT_EQ(status, 0u);
    EXPECT_EQ(names, (std::vector<std::string>{kTargetA, kTargetB, kChapTarget}));

    // A buffer one character short asks for the whole list's size.
    WCHAR16 small[8];
    // Three names, each with its terminator, plus the empty string that ends the list. The names
    // are 26, 26 and 28 characters long, so needed is 26 + 26 + 28 + 4 = 84 characters.
    ULONG needed =
        static_cast<ULONG>(strlen(kTargetA) + strlen(kTargetB) + strlen(kChapTarget) + 4);
    // A size of 83 with an 83-character buffer is one short. The call refuses with
    // INSUFFICIENT_BUFFER and writes 84 back.
    ULONG size = needed - 1;
    std::vector<WCHAR16> big(needed - 1);
    EXPECT_EQ(ReportIScsiTargetsW(false, &size, big.data()), ISDSC_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, needed);
    // A size of 0 asks for the size alone. The 8-character buffer is never judged by its own
    // length, only by the 0 passed in size.
    size = 0;
    EXPECT_EQ(ReportIScsiTargetsW(false, &size, small), ISDSC_ERROR_INSUFFICIENT_BUFFER);
    EXPECT_EQ(size, needed);

    std::vector<unsigned char> data;
    // A null mechanism leaves chosen at 0 in answerTargetInformation, so the first portal of the
    // target answers.
    ASSERT_EQ(queryInformation(kTargetB, nullptr, DiscoveryMechanisms, &data), 0u);
    std::string mechanism = "SendTargets 127.0.0.1:" + std::to_string(tgt_.port);
    ASSERT_EQ(data.size(), (mechanism.size() + 2) * 2);
    const WCHAR16 *texts = reinterpret_cast<const WCHAR16 *>(data.data());
    EXPECT_EQ(narrow(texts), mechanism);
    std::u16string mechanismWide = wide(mechanism);

    // From here on, the mechanism names the portal. answerTargetInformation finds chosen by
    // comparing each portal's formatted text with it.
    ASSERT_EQ(queryInformation(kTargetB, mechanismWide.c_str(), ProtocolType, &data), 0u);
    ASSERT_EQ(data.size(), 4u);
    // ProtocolType is one ULONG, ISCSI_TCP_PROTOCOL_TYPE, and these four bytes are what it holds.
    EXPECT_EQ(data, (std::vector<unsigned char>{0, 0, 0, 0}));

    ASSERT_EQ(queryInformation(kTargetB, mechanismWide.c_str(), TargetAlias, &data), 0u);
    // TargetAlias is always an empty wide string, so the answer is a single zero WCHAR16 of two
    // bytes.
    EXPECT_EQ(data, (std::vector<unsigned char>{0, 0}));

    ASSERT_EQ(queryInformation(kTargetB, mechanismWide.c_str(), PortalGroups, &data), 0u);
    // A 4-byte count of groups, then one group of one portal, whose size portalGroupStride(1)
    // gives.
    ASSERT_EQ(data.size(), 4u + portalGroupStride(1));
    ULONG groups, portals;
    // The group count sits at offset 0 and the first group's portal count at offset 4, so the
    // first portal record starts at offset 8.
    memcpy(&groups, data.data(), 4);
    memcpy(&portals, data.data() + 4, 4);
    EXPECT_EQ(groups, 1u);
    EXPECT_EQ(portals, 1u);
    ISCSI_TARGET_PORTALW portal;
    memcpy(&portal, data.data() + 8, sizeof portal);
    EXPECT_EQ(narrow(portal.Address), "127.0.0.1");
    EXPECT_EQ(portal.Socket, tgt_.port);
    // The discovered portal carries no symbolic name, so its first character is the terminator.
    EXPECT_EQ(portal.SymbolicName[0], 0);

    ASSERT_EQ(queryInformation(kTargetB, mechanismWide.c_str(), InitiatorName, &data), 0u);
    EXPECT_EQ(narrow(reinterpret_cast<const WCHAR16 *>(data.data())),
              "Root\\SoftwareInitiator\\0000_0");

    ASSERT_EQ(queryInformation(kTargetB, mechanismWide.c_str(), TargetFlags, &data), 0u);
    EXPECT_EQ(data, (std::vector<unsigned char>{0, 0, 0, 0}));

    ASSERT_EQ(queryInformation(kTargetB, mechanismWide.c_str(), LoginOptions, &data), 0u);
    // Only the structure itself comes back: no user name or password bytes follow it.
    ASSERT_EQ(data.size(), sizeof(ISCSI_LOGIN_OPTIONS));
    ISCSI_LOGIN_OPTIONS options;
    memcpy(&options, data.data(), sizeof options);
    // The portal was added without options, so nothing is marked as specified and both pointers
    // are null.
    EXPECT_EQ(options.InformationSpecified, 0u);
    EXPECT_EQ(options.Username, nullptr);
    EXPECT_EQ(options.Password, nullptr);

    // No discovered row names this target, so portalCount is 0. answerTargetInformation returns
    // TARGET_NOT_FOUND before it compares any mechanism.
    EXPECT_EQ(queryInformation("iqn.2026-01.test.tgt:nobody", nullptr, ProtocolType, &data),
              SERVICE_TARGET_NOT_FOUND);
    // Port 1 matches no portal's formatted text. chosen stays equal to count, and the answer is
    // MECHANISM_NOT_FOUND.
    std::u16string otherMechanism = wide("SendTargets 127.0.0.1:1");
    EXPECT_EQ(queryInformation(kTargetB, otherMechanism.c_str(), ProtocolType, &data),
              SERVICE_MECHANISM_NOT_FOUND);
}

TEST_F(ServiceOnTargets, IstgtAnswersWithTwoPortalGroups)
{
    START_OR_SKIP(startIstgt(&istgt_), istgt_);
    // The logout after istgt's answer fails inside libiscsi; the add must not.
    auto start = std::chrono::steady_clock::now();
    ASSERT_EQ(addPortal(istgt_.port), 0u);
    // The bound is 1500 ms, against the 3000 ms network timeout SetUp sets. A logout that waited
    // out the timeout would exceed it.
    EXPECT_LT(elapsedMs(start), 1500) << "the failed logout held the add";
    ISDSC_STATUS status;
    EXPECT_EQ(targetList(true, &status), (std::vector<std::string>{kIstgtTarget}));
    ASSERT_EQ(status, 0u);

    std::vector<unsigned char> data;
    ASSERT_EQ(queryInformation(kIstgtTarget, nullptr, PortalGroups, &data), 0u);
    // Two groups: the first holds one portal and the second holds two. Each group's size comes
    // from portalGroupStride with its own portal count.
    ASSERT_EQ(data.size(), 4u + portalGroupStride(1) + portalGroupStride(2));
    ULONG groups, first, second;
    memcpy(&groups, data.data(), 4);
    memcpy(&first, data.data() + 4, 4);
    // The second group's own portal count is its first four bytes, right after the first group
    // ends.
    memcpy(&second, data.data() + 4 + portalGroupStride(1), 4);
    EXPECT_EQ(groups, 2u);
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(second, 2u);
    ISCSI_TARGET_PORTALW portal;
    memcpy(&portal, data.data() + 8, sizeof portal);
    EXPECT_EQ(narrow(portal.Address), "127.0.0.1");
    EXPECT_EQ(portal.Socket, istgt_.port);
    // The second group: both portals on the second port, in either order.
    const size_t secondGroup = 4 + portalGroupStride(1);
    std::vector<std::string> seen;
    for (size_t k = 0; k < 2; k++) {
        // Inside a group, the portal records follow its 4-byte count back to back, so the kth
        // record is at 4 + k * sizeof portal.
        memcpy(&portal, data.data() + secondGroup + 4 + k * sizeof portal, sizeof portal);
        seen.push_back(narrow(portal.Address) + ":" + std::to_string(portal.Socket));
    }
    // The group's portals may come in either order. Sorting the address:port texts makes the
    // comparison independent of it.
    std::sort(seen.begin(), seen.end());
    EXPECT_EQ(seen, (std::vector<std::string>{"127.0.0.1:" + std::to_string(istgt_.secondPort),
                                              "127.0.0.2:" + std::to_string(istgt_.secondPort)}));

    // A login through the second group's portal.
    ISCSI_UNIQUE_SESSION_ID session;
    // A successful login on istgt's second port shows that a portal taken from the second group is
    // usable.
    ASSERT_EQ(login(kIstgtTarget, istgt_.secondPort, nullptr, false, &session), 0u);
    EXPECT_NE(session.AdapterUnique, 0u);
}

TEST_F(ServiceOnTargets, LogsInWithChapAndRefusesAWrongSecret)
{
    START_OR_SKIP(startThreeTargets(), tgt_);
    ChapOptions right;
    fillChapOptions(&right, kChapTarget, kSecret);
    // The registration carries the CHAP options as well. Discovery runs against the portal that
    // serves the CHAP target.
    ASSERT_EQ(addPortal(tgt_.port, &right.options), 0u);

    // A persistent login first, then an ordinary one. After both, the target counts one session
    // for charlie (id 3), so the persistent one opened none here.
    ASSERT_EQ(login(kChapTarget, tgt_.port, &right.options, true), 0u);
    ISCSI_UNIQUE_SESSION_ID session;
    ISCSI_UNIQUE_CONNECTION_ID connection;
    ASSERT_EQ(login(kChapTarget, tgt_.port, &right.options, false, &session, &connection), 0u);
    EXPECT_NE(session.AdapterUnique, 0u);
    // The connection id is its own value, different from the session id.
    EXPECT_NE(connection.AdapterUnique, session.AdapterUnique);
    EXPECT_EQ(tgtSessionCount(&tgt_, 3), 1);

    ChapOptions wrong;
    fillChapOptions(&wrong, kChapTarget, "not-the-secret-0");
    ISDSC_STATUS status = login(kChapTarget, tgt_.port, &wrong.options, false);
    // A wrong secret and no CHAP at all both map to AUTHENTICATION_FAILED. Like every status text
    // these tests compare, its text ends with a space.
    EXPECT_EQ(status, SERVICE_AUTHENTICATION_FAILED);
    EXPECT_EQ(statusText(status), "The target refused the login: authentication failed. ");
    // No CHAP at all for a target that requires it.
    EXPECT_EQ(login(kChapTarget, tgt_.port, nullptr, false), SERVICE_AUTHENTICATION_FAILED);
    // Still one session: neither refused login left a session at the target.
    EXPECT_EQ(tgtSessionCount(&tgt_, 3), 1);
}

TEST_F(ServiceOnTargets, GivesEveryLoginItsOwnIsidAndLogsOutAtExit)
{
    START_OR_SKIP(startThreeTargets(), tgt_);
    ASSERT_EQ(addPortal(tgt_.port), 0u);
    ISCSI_UNIQUE_SESSION_ID first, second;
    ISCSI_UNIQUE_CONNECTION_ID firstConnection, secondConnection;
    // Two ordinary logins to alpha from one process. Each needs an ISID of its own for the target
    // to keep both.
    ASSERT_EQ(login(kTargetA, tgt_.port, nullptr, false, &first, &firstConnection), 0u);
    ASSERT_EQ(login(kTargetA, tgt_.port, nullptr, false, &second, &secondConnection), 0u);
    // A repeated ISID would have made the target drop the first session.
    EXPECT_EQ(tgtSessionCount(&tgt_, 1), 2);
    EXPECT_NE(first.AdapterUnique, second.AdapterUnique);
    EXPECT_NE(firstConnection.AdapterUnique, secondConnection.AdapterUnique);

    // Another process logs in too and ends: its session goes with it.
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ISCSI_UNIQUE_SESSION_ID session;
        int code = login(kTargetA, tgt_.port, nullptr, false, &session) == 0 ? 0 : 1;
        if (code == 0 && (session.AdapterUnique == first.AdapterUnique ||
                          session.AdapterUnique == second.AdapterUnique))
            code = 2;
        if (code == 0 && tgtSessionCount(&tgt_, 1) != 3)
            code = 3;
        exit(code);  // runs the exit handlers: the logout
    }
    EXPECT_EQ(waitForChild(child, 20000), 0);
    // Back to two sessions: the child's own session ended with it.
    EXPECT_EQ(tgtSessionCount(&tgt_, 1), 2);
    // closeAllSessions ends this process's two sessions, and the service then counts none open.
    closeAllSessions();
    EXPECT_EQ(openSessionCount(), 0u);
    auto start = std::chrono::steady_clock::now();
    // The target may notice the logouts late. Its count is polled every 20 ms for up to 5000 ms
    // before the last check.
    while (tgtSessionCount(&tgt_, 1) != 0 && elapsedMs(start) < 5000)
        usleep(20000);
    EXPECT_EQ(tgtSessionCount(&tgt_, 1), 0);
}

// One kind of unreachable portal. When silent is true, a listener accepts the connection and never
// answers; when false, nothing listens on the port. text is the status text expected.
struct UnreachableCase {
    const char *what;
    bool silent;
    ISDSC_STATUS expected;
    const char *text;
};

TEST_F(ServiceOnTargets, UnreachablePortalsFailInBoundedTimeAndStoreNothing)
{
    // 700 ms, so both cases end well under the 3000 ms checked below. The silent case waits out
    // this timeout.
    setenv("ISCSI_TOOLS_TIMEOUT_MS", "700", 1);
    const UnreachableCase cases[] = {
        {"closed port", false, SERVICE_CONNECTION_REFUSED,
         "The target portal refused the connection. "},
        {"silent listener", true, SERVICE_NO_ANSWER_IN_TIME,
         "The target portal did not answer in time. "},
    };
    for (const UnreachableCase &c : cases) {
        SCOPED_TRACE(c.what);
        int port = 0;
        int listener = -1;
        if (c.silent) {
            // The listener stays open until the add returns. The add therefore meets an accepted
            // connection that never answers, rather than a refusal.
            listener = startSilentListener(&port);
            ASSERT_GE(listener, 0);
        } else {
            port = freeLoopbackPort();
        }
        auto start = std::chrono::steady_clock::now();
        ISDSC_STATUS status = addPortal(port);
        long long took = elapsedMs(start);
        // The listener's descriptor is closed right after the add, before the checks, so a failed
        // check leaks nothing.
        if (listener >= 0)
            close(listener);
        EXPECT_EQ(status, c.expected);
        EXPECT_EQ(statusText(status), c.text);
        EXPECT_LT(took, 3000);
        ISDSC_STATUS listed;
        // A failed add stores nothing: no target is listed, and removing the same portal finds no
        // portal.
        EXPECT_TRUE(targetList(true, &listed).empty());
        EXPECT_EQ(listed, 0u);
        ISCSI_TARGET_PORTALW portal = portalRecord("127.0.0.1", port);
        EXPECT_EQ(RemoveIScsiSendTargetPortalW(nullptr, ISCSI_ANY_INITIATOR_PORT, &portal),
                  SERVICE_PORTAL_NOT_FOUND);
    }
}

TEST_F(ServiceOnTargets, KeepsStateAcrossRunsAndTheTargetsOfAPortalThatStoppedAnswering)
{
    START_OR_SKIP(startThreeTargets(), tgt_);
    // The portal is registered by a child, so only the store holds what its discovery found.
    addPortalInAnotherProcess(tgt_.port);

    // This process has not discovered the portal itself: only the store knows.
    storeClose();
    ISDSC_STATUS status;
    EXPECT_EQ(targetList(false, &status),
              (std::vector<std::string>{kTargetA, kTargetB, kChapTarget}));
    EXPECT_EQ(status, 0u);

    // tgtd is stopped and the timeout is 700 ms. The forced list still gives the three stored
    // targets with success, since the store keeps the targets of a portal that stopped answering.
    stopTgtd(&tgt_);
    setenv("ISCSI_TOOLS_TIMEOUT_MS", "700", 1);
    EXPECT_EQ(targetList(true, &status),
              (std::vector<std::string>{kTargetA, kTargetB, kChapTarget}));
    EXPECT_EQ(status, 0u);

    ISCSI_TARGET_PORTALW portal = portalRecord("127.0.0.1", tgt_.port);
    // Removing the stored portal succeeds without the daemon, and its targets leave the list.
    EXPECT_EQ(RemoveIScsiSendTargetPortalW(nullptr, ISCSI_ANY_INITIATOR_PORT, &portal), 0u);
    EXPECT_TRUE(targetList(false, &status).empty());
}

TEST_F(ServiceOnTargets, TwoRunsAtOnceBothComplete)
{
    START_OR_SKIP(startThreeTargets(), tgt_);
    pid_t children[2];
    for (pid_t &child : children) {
        // Two children run the same sequence at once. Each exit code names the step that failed: 1
        // add, 2 list, 3 persistent login, 4 ordinary login.
        child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            int code = 0;
            ISDSC_STATUS status;
            if (addPortal(tgt_.port) != 0)
                code = 1;
            else if (targetList(true, &status).size() != 3 || status != 0)
                code = 2;
            else if (login(kTargetB, tgt_.port, nullptr, true) != 0)
                code = 3;
            else if (login(kTargetB, tgt_.port, nullptr, false) != 0)
                code = 4;
            exit(code);
        }
    }
    // Each child gets up to 30000 ms and must exit 0.
    for (pid_t child : children)
        EXPECT_EQ(waitForChild(child, 30000), 0);
    // persistent_logins is keyed by target, instance, port number, address and socket. The two
    // runs' persistent logins of bravo through one portal therefore end as a single row.
    storeClose();
    size_t logins = 0;
    ASSERT_EQ(storeBeginRead(), 0u);
    EXPECT_EQ(storeCountPersistentLogins(kTargetB, &logins), 0u);
    storeRollback();
    EXPECT_EQ(logins, 1u);
}

// Another connection, such as a person's sqlite3 shell, holds the write lock
// of a new, empty store: a run waits for it within the busy bound, as for
// another run's transaction, and then does its whole job.  Held past the
// bound, the run gives up once the bound has passed, with the text it has
// always given, and the next run finds the store usable.
TEST_F(ServiceOnTargets, ANewStoreHeldByAnotherConnectionIsWaitedForWithinTheBound)
{
    START_OR_SKIP(startThreeTargets(), tgt_);
    struct Case {
        const char *what;
        int holdMs;
        ISDSC_STATUS expected;
    };
    // The second case holds the lock for STORE_BUSY_TIMEOUT_MS + 1500 ms. The run must give up
    // near the bound, which is before the holder lets go.
    const Case cases[] = {
        {"held 1.5 s", 1500, ISDSC_SUCCESS},
        {"held past the bound", STORE_BUSY_TIMEOUT_MS + 1500, SERVICE_STORE_CONFLICT},
    };
    int number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        storeClose();
        // Each case gets its own directory held0 or held1, so the second case does not find the
        // first case's finished store.
        std::string state = std::string(stateRoot_) + "/held" + std::to_string(number++);
        ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
        setenv("ISCSI_TOOLS_STATE_DIR", state.c_str(), 1);
        std::string path = state + "/service.db";
        // An empty service.db with mode 0600 is made beforehand with O_EXCL. The run meets an
        // existing, empty file that another connection has locked.
        int made = open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
        ASSERT_GE(made, 0);
        close(made);

        int ready[2];
        // The pipe tells the parent that BEGIN IMMEDIATE has succeeded. Without it, the add could
        // start before the lock is held, and the wait would go unmeasured.
        ASSERT_EQ(pipe(ready), 0);
        pid_t holder = fork();
        ASSERT_GE(holder, 0);
        if (holder == 0) {
            close(ready[0]);
            sqlite3 *database = nullptr;
            if (sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READWRITE, nullptr) !=
                    SQLITE_OK ||
                sqlite3_exec(database, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK)
                _exit(1);
            if (write(ready[1], "x", 1) != 1)
                _exit(1);
            // The holder keeps the write lock for holdMs, then commits.
            usleep(static_cast<useconds_t>(c.holdMs) * 1000);
            // code is 1 when COMMIT succeeds, and the exit status turns that into 0.
            int code = sqlite3_exec(database, "COMMIT", nullptr, nullptr, nullptr) == SQLITE_OK;
            sqlite3_close(database);
            _exit(code ? 0 : 1);
        }
        // With the parent's write end closed, a holder that dies before writing makes read return
        // 0. The assertion then fails instead of blocking.
        close(ready[1]);
        char byte = 0;
        ASSERT_EQ(read(ready[0], &byte, 1), 1) << "the other connection took no lock";
        close(ready[0]);

        auto start = std::chrono::steady_clock::now();
        ISDSC_STATUS status = addPortal(tgt_.port);
        long long took = elapsedMs(start);
        EXPECT_EQ(status, c.expected) << statusText(status);
        if (c.expected == ISDSC_SUCCESS) {
            // For the 1500 ms case, took must be at least 1300 ms, which shows the run waited for
            // the lock rather than failing at once.
            EXPECT_GE(took, c.holdMs - 200) << "the run did not wait for the lock";
            ISDSC_STATUS listed;
            EXPECT_EQ(targetList(false, &listed).size(), 3u);
            EXPECT_EQ(listed, 0u);
        } else {
            EXPECT_EQ(statusText(status),
                      "Another process held the initiator service's store in a way this "
                      "operation cannot wait for. ");
            // The run gives up between the bound less 200 ms and the end of the hold, which is the
            // bound plus 1500 ms.
            EXPECT_GE(took, STORE_BUSY_TIMEOUT_MS - 200) << "the run gave up before the bound";
            EXPECT_LT(took, c.holdMs) << "the run waited past the bound";
        }
        // The holder is waited for up to its hold time plus 10000 ms, so the store is free before
        // the next add.
        EXPECT_EQ(waitForChild(holder, c.holdMs + 10000), 0);
        // Once the other connection has let go, the store is usable.
        EXPECT_EQ(addPortal(tgt_.port), 0u);
        struct stat info;
        ASSERT_EQ(stat(path.c_str(), &info), 0);
        // The store file keeps the 0600 mode it was made with, even after the service has used it.
        EXPECT_EQ(info.st_mode & 0777, 0600u);
    }
}

TEST_F(ServiceOnTargets, ARunKilledMidwayLeavesAUsableStore)
{
    START_OR_SKIP(startThreeTargets(), tgt_);
    ASSERT_EQ(addPortal(tgt_.port), 0u);
    // A persistent login to alpha is committed before any kill. Each round checks afterwards that
    // this login is still there.
    ASSERT_EQ(login(kTargetA, tgt_.port, nullptr, true), 0u);
    storeClose();

    // Three delays kill the child at different points of its loop, in the hope of catching it
    // inside a transaction.
    const int delaysMs[] = {40, 150, 320};
    for (int delay : delaysMs) {
        SCOPED_TRACE(delay);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            // 100000 rounds keep the child busy until the kill. Each round re-adds the portal,
            // logs in persistently to bravo and removes that persistent login, so the store is
            // written over and over.
            for (int i = 0; i < 100000; i++) {
                ISCSI_TARGET_PORTALW portal = portalRecord("127.0.0.1", tgt_.port);
                std::u16string name = wide(kTargetB);
                addPortal(tgt_.port);
                login(kTargetB, tgt_.port, nullptr, true);
                RemoveIScsiPersistentTargetW(nullptr, ISCSI_ANY_INITIATOR_PORT, &name[0], &portal);
            }
            _exit(0);
        }
        usleep(static_cast<useconds_t>(delay) * 1000);
        // SIGKILL runs no handler and no rollback in the child. Only the store's own journal
        // protects what it held.
        kill(child, SIGKILL);
        // The expected -1 is what waitForChild gives for a child that a signal ended.
        EXPECT_EQ(waitForChild(child, 5000), -1);

        sqlite3 *database = nullptr;
        std::string path = std::string(stateDirectory_) + "/service.db";
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READWRITE, nullptr),
                  SQLITE_OK);
        // The busy timeout lets the check wait out any lock the killed child's journal leaves,
        // instead of failing at once.
        sqlite3_busy_timeout(database, 5000);
        sqlite3_stmt *check = nullptr;
        // integrity_check answers one row, "ok", for a store it finds sound.
        ASSERT_EQ(sqlite3_prepare_v2(database, "PRAGMA integrity_check", -1, &check, nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(check), SQLITE_ROW);
        EXPECT_STREQ(reinterpret_cast<const char *>(sqlite3_column_text(check, 0)), "ok");
        sqlite3_finalize(check);
        sqlite3_close(database);

        // The service's own connection is closed and opened again, so it reads the store as the
        // kill left it.
        storeClose();
        size_t logins = 0;
        ASSERT_EQ(storeBeginRead(), 0u);
        EXPECT_EQ(storeCountPersistentLogins(kTargetA, &logins), 0u);
        storeRollback();
        EXPECT_EQ(logins, 1u) << "a committed login was lost";
        ISDSC_STATUS status;
        EXPECT_EQ(targetList(false, &status).size(), 3u);
        EXPECT_EQ(status, 0u);
        // The store still takes a write after each kill.
        EXPECT_EQ(addPortal(tgt_.port), 0u);
    }
}

// Every answer of the service, for every target and class, after the secret
// has been handed to it for discovery and for a persistent login.
TEST_F(ServiceOnTargets, NeverHandsTheSecretBack)
{
    START_OR_SKIP(startThreeTargets(), tgt_);
    ChapOptions chap;
    fillChapOptions(&chap, "", kSecret);  // the node name serves as CHAP name
    // The CHAP secret is given to the registration for discovery and, below, to a persistent
    // login, so the store holds it twice.
    ASSERT_EQ(addPortal(tgt_.port, &chap.options), 0u);
    ChapOptions loginChap;
    fillChapOptions(&loginChap, kChapTarget, kSecret);
    ASSERT_EQ(login(kChapTarget, tgt_.port, &loginChap.options, true), 0u);

    ISDSC_STATUS status;
    std::vector<std::string> names = targetList(true, &status);
    ASSERT_EQ(names.size(), 3u);
    const std::string secret = kSecret;
    std::u16string wideSecret = wide(secret);
    const TARGET_INFORMATION_CLASS classes[] = {DiscoveryMechanisms, ProtocolType,  TargetAlias,
                                                PortalGroups,        InitiatorName, TargetFlags,
                                                LoginOptions};
    for (const std::string &name : names) {
        for (TARGET_INFORMATION_CLASS infoClass : classes) {
            SCOPED_TRACE(name + " class " + std::to_string(infoClass));
            std::vector<unsigned char> data;
            ASSERT_EQ(queryInformation(name, nullptr, infoClass, &data), 0u);
            std::string bytes(data.begin(), data.end());
            // The secret's UTF-16 bytes, two per character, so a wide copy of the secret is caught
            // as well as a narrow one.
            std::string wideBytes(reinterpret_cast<const char *>(wideSecret.data()),
                                  wideSecret.size() * 2);
            EXPECT_EQ(bytes.find(secret), std::string::npos);
            EXPECT_EQ(bytes.find(wideBytes), std::string::npos);
            if (infoClass == LoginOptions) {
                ISCSI_LOGIN_OPTIONS options;
                ASSERT_GE(data.size(), sizeof options);
                memcpy(&options, data.data(), sizeof options);
                // The login settings report which fields were given and that the authentication is
                // CHAP, while both lengths are 0 and the password pointer is null.
                EXPECT_EQ(options.InformationSpecified, 0xE0u);
                EXPECT_EQ(options.AuthType, ISCSI_CHAP_AUTH_TYPE);
                EXPECT_EQ(options.PasswordLength, 0u);
                EXPECT_EQ(options.Password, nullptr);
                EXPECT_EQ(options.UsernameLength, 0u);
            }
        }
    }

    // The store that keeps the secret is for its owner alone.
    struct stat info;
    // The state directory is only open to its owner (0700), and the store file is only readable
    // and writable by its owner (0600).
    ASSERT_EQ(stat(stateDirectory_, &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0700u);
    ASSERT_EQ(stat((std::string(stateDirectory_) + "/service.db").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 0777, 0600u);
}

// A listener that answers with something other than iSCSI, or with
// nothing, and closes: the add fails at once, and says that the portal is no
// iSCSI target.
TEST_F(ServiceOnTargets, APortalThatIsNoIscsiTargetFailsWithItsText)
{
    struct Case {
        const char *what;
        std::string reply;
        ISDSC_STATUS expected;
    };
    const Case cases[] = {
        {"web server",
         std::string("HTTP/1.1 400 Bad Request\r\nContent-Length: 0\r\n\r\n") +
             std::string(64, ' '),
         SERVICE_NOT_AN_ISCSI_TARGET},
        {"closes at once", std::string(), SERVICE_NOT_AN_ISCSI_TARGET},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int port = 0;
        // startResponder gives back the responder's pid and writes the port it listens on.
        pid_t responder = startResponder(c.reply.data(), c.reply.size(), &port);
        ASSERT_GT(responder, 0);
        auto start = std::chrono::steady_clock::now();
        ISDSC_STATUS status = addPortal(port);
        long long took = elapsedMs(start);
        stopResponder(responder);
        EXPECT_EQ(status, c.expected) << statusText(status);
        // Under 2500 ms, against the 3000 ms timeout, so the failure comes from the reply and not
        // from waiting out the timeout.
        EXPECT_LT(took, 2500);
    }
}

// A host name is looked up (from /etc/hosts: no query leaves the host) and
// its addresses tried in turn; the portal keeps the name.
TEST_F(ServiceOnTargets, APortalNamedByHostNameIsLookedUp)
{
    START_OR_SKIP(startThreeTargets(), tgt_);
    ISCSI_TARGET_PORTALW portal = portalRecord("localhost", tgt_.port);
    ASSERT_EQ(AddIScsiSendTargetPortalW(nullptr, ISCSI_ANY_INITIATOR_PORT, nullptr, 0, &portal),
              0u);
    std::vector<unsigned char> data;
    ASSERT_EQ(queryInformation(kTargetA, nullptr, DiscoveryMechanisms, &data), 0u);
    // The mechanism text keeps the name "localhost" as registered, not the address the lookup
    // gave.
    EXPECT_EQ(narrow(reinterpret_cast<const WCHAR16 *>(data.data())),
              "SendTargets localhost:" + std::to_string(tgt_.port));
}

// Countdown: the Nth store call of an operation fails, for N = 0, 1, ...
// until the operation succeeds.  Each failure is a clean status and leaves
// the store as it was.
TEST_F(ServiceOnTargets, AStoreFailureAtAnyStepLeavesTheStoreAsItWas)
{
    START_OR_SKIP(startThreeTargets(), tgt_);
    // The node name is generated before the countdowns start.
    WCHAR16 node[MAX_ISCSI_NAME_LEN + 1];
    ASSERT_EQ(GetIScsiInitiatorNodeNameW(node), 0u);

    ISDSC_STATUS status = 1;
    int failures = 0;
    for (int countdown = 0; countdown < 50 && status != 0; countdown++) {
        // storeFailAfter(n) makes the nth store call fail, and -1 turns that off. n grows until
        // the add succeeds, for at most 50 rounds.
        storeFailAfter(countdown);
        status = addPortal(tgt_.port);
        // Failures are turned off before the checks, so the checks' own store calls are not the
        // ones that fail.
        storeFailAfter(-1);
        if (status == 0)
            break;
        failures++;
        EXPECT_EQ(status, SERVICE_STORE_FAILED);
        ISDSC_STATUS listed;
        EXPECT_TRUE(targetList(false, &listed).empty()) << "after failure " << countdown;
        EXPECT_EQ(listed, 0u);
    }
    EXPECT_EQ(status, 0u);
    // More than two failures shows the countdown struck at least three different steps of the add.
    EXPECT_GT(failures, 2);

    status = 1;
    for (int countdown = 0; countdown < 50 && status != 0; countdown++) {
        storeFailAfter(countdown);
        status = login(kTargetA, tgt_.port, nullptr, true);
        storeFailAfter(-1);
        // 99 starts the count off any expected value, so a count the call never writes cannot
        // pass.
        size_t logins = 99;
        ASSERT_EQ(storeBeginRead(), 0u);
        EXPECT_EQ(storeCountPersistentLogins(kTargetA, &logins), 0u);
        storeRollback();
        // One persistent login after the round that succeeds, and none after every failed round.
        EXPECT_EQ(logins, status == 0 ? 1u : 0u);
    }
    EXPECT_EQ(status, 0u);
    ISDSC_STATUS listed;
    EXPECT_EQ(targetList(false, &listed).size(), 3u);
}

// The questions about one target are answered from one read of the store,
// kept until the caller does anything else or this process changes the store:
// an answer never shows a store older than this process's own last change.
TEST_F(ServiceOnTargets, AnswersAboutATargetFollowThisProcesssChanges)
{
    START_OR_SKIP(startThreeTargets(), tgt_);
    ASSERT_EQ(addPortal(tgt_.port), 0u);
    std::vector<unsigned char> data;
    // This question starts a series and keeps alpha's rows, tagged with the current
    // storeChangeCount.
    ASSERT_EQ(queryInformation(kTargetA, nullptr, DiscoveryMechanisms, &data), 0u);

    // A change made through the store itself, between two questions.
    PortalRow extra;
    memset(&extra, 0, sizeof extra);
    snprintf(extra.address, sizeof extra.address, "127.0.0.2");
    extra.socket = 3260;
    extra.initiatorPort = ISCSI_ANY_INITIATOR_PORT;
    long long id = 0;
    // storeCommit raises storeChangeCount. The next question finds its kept rows tagged with an
    // older count, so targetRowsOf reads the store again and sees the new portal.
    ASSERT_EQ(storeBeginWrite(), 0u);
    ASSERT_EQ(storeSavePortal(extra, &id), 0u);
    DiscoveryRecord record;
    memset(&record, 0, sizeof record);
    snprintf(record.target, sizeof record.target, "%s", kTargetA);
    snprintf(record.address, sizeof record.address, "127.0.0.9");
    record.socket = 3261;
    record.tag = 7;
    DiscoveryList found = {&record, 1, 1};
    ASSERT_EQ(storeReplaceDiscovery(id, found), 0u);
    ASSERT_EQ(storeCommit(), 0u);
    ASSERT_EQ(queryInformation(kTargetA, nullptr, DiscoveryMechanisms, &data), 0u);
    std::vector<std::string> mechanisms;
    const WCHAR16 *texts = reinterpret_cast<const WCHAR16 *>(data.data());
    // Walks the multi-string: each text plus its terminator, until the empty text that ends it.
    for (size_t at = 0; texts[at] != 0; at += mechanisms.back().size() + 1)
        mechanisms.push_back(narrow(texts + at));
    const std::string first = "SendTargets 127.0.0.1:" + std::to_string(tgt_.port);
    // The first portal's text comes first, then the portal added by hand.
    EXPECT_EQ(mechanisms, (std::vector<std::string>{first, "SendTargets 127.0.0.2:3260"}));

    // Each portal's answer is its own discovery's records.
    struct Case {
        std::string mechanism;
        std::string address;
        int socket;
    };
    const Case cases[] = {{first, "127.0.0.1", tgt_.port},
                          {"SendTargets 127.0.0.2:3260", "127.0.0.9", 3261}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.mechanism);
        std::u16string mechanism = wide(c.mechanism);
        ASSERT_EQ(queryInformation(kTargetA, mechanism.c_str(), PortalGroups, &data), 0u);
        ASSERT_EQ(data.size(), 4u + portalGroupStride(1));
        ISCSI_TARGET_PORTALW portal;
        memcpy(&portal, data.data() + 8, sizeof portal);
        EXPECT_EQ(narrow(portal.Address), c.address);
        EXPECT_EQ(portal.Socket, c.socket);
    }

    // A change made through an operation.
    ISCSI_TARGET_PORTALW removed = portalRecord("127.0.0.2", 3260);
    // A removal through an operation also commits, so the next question misses the removed portal.
    ASSERT_EQ(RemoveIScsiSendTargetPortalW(nullptr, ISCSI_ANY_INITIATOR_PORT, &removed), 0u);
    std::u16string gone = wide("SendTargets 127.0.0.2:3260");
    EXPECT_EQ(queryInformation(kTargetA, gone.c_str(), PortalGroups, &data),
              SERVICE_MECHANISM_NOT_FOUND);
    ISCSI_TARGET_PORTALW portal = portalRecord("127.0.0.1", tgt_.port);
    ASSERT_EQ(RemoveIScsiSendTargetPortalW(nullptr, ISCSI_ANY_INITIATOR_PORT, &portal), 0u);
    // With both portals gone, alpha has no rows, and even a question with no mechanism gets
    // TARGET_NOT_FOUND.
    EXPECT_EQ(queryInformation(kTargetA, nullptr, ProtocolType, &data), SERVICE_TARGET_NOT_FOUND);
}

// What another run changes between two questions about one target is seen
// from the caller's next other operation on: the questions of one report
// agree with each other.
TEST_F(ServiceOnTargets, AnotherRunsChangeIsSeenAfterTheQuestionsAboutATarget)
{
    START_OR_SKIP(startThreeTargets(), tgt_);
    ASSERT_EQ(addPortal(tgt_.port), 0u);
    std::vector<unsigned char> data;
    // This question starts a series of questions about bravo.
    ASSERT_EQ(queryInformation(kTargetB, nullptr, DiscoveryMechanisms, &data), 0u);

    // Closing the connection before the fork keeps parent and child from sharing one.
    storeClose();  // no connection crosses the fork
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        ISCSI_TARGET_PORTALW portal = portalRecord("127.0.0.1", tgt_.port);
        _exit(RemoveIScsiSendTargetPortalW(nullptr, ISCSI_ANY_INITIATOR_PORT, &portal) == 0 ? 0
                                                                                            : 1);
    }
    ASSERT_EQ(waitForChild(child, 20000), 0);

    // Still 0: the child's commit did not change this process's storeChangeCount, so the question
    // is answered from the rows read before the removal.
    EXPECT_EQ(queryInformation(kTargetB, nullptr, ProtocolType, &data), 0u);
    ISDSC_STATUS status;
    // Listing the targets is another operation. It sees the removal and ends the series.
    EXPECT_TRUE(targetList(false, &status).empty());
    EXPECT_EQ(status, 0u);
    // The next question about bravo reads the store again and finds no rows.
    EXPECT_EQ(queryInformation(kTargetB, nullptr, ProtocolType, &data), SERVICE_TARGET_NOT_FOUND);
}

// A portal registered again keeps what its discovery finds now: a target
// that went and one that came in its place (the same number of records).
TEST_F(ServiceOnTargets, ARegistrationAgainRecordsWhatTheDiscoveryFindsNow)
{
    START_OR_SKIP(startThreeTargets(), tgt_);
    ASSERT_EQ(addPortal(tgt_.port), 0u);
    // A second registration of the same portal still lists the same three targets once each.
    ASSERT_EQ(addPortal(tgt_.port), 0u);
    ISDSC_STATUS status;
    EXPECT_EQ(targetList(false, &status),
              (std::vector<std::string>{kTargetA, kTargetB, kChapTarget}));

    const char kDelta[] = "iqn.2026-01.test.tgt:delta";
    // tgtd's target 2, bravo, goes away, and delta comes in as target 4. The discovery again finds
    // three records.
    ASSERT_TRUE(removeTgtTarget(&tgt_, 2));
    ASSERT_TRUE(addTgtTarget(&tgt_, 4, {kDelta, nullptr, nullptr}));
    // The new registration replaces the stored records. Bravo drops out and delta appears.
    ASSERT_EQ(addPortal(tgt_.port), 0u);
    EXPECT_EQ(targetList(false, &status),
              (std::vector<std::string>{kTargetA, kChapTarget, kDelta}));
    EXPECT_EQ(status, 0u);
    std::vector<unsigned char> data;
    EXPECT_EQ(queryInformation(kTargetB, nullptr, ProtocolType, &data), SERVICE_TARGET_NOT_FOUND);
}

// Countdown over the questions about a target: a store failure at any step
// is a clean status, and the next question reads the store again.
TEST_F(ServiceOnTargets, AStoreFailureWhileReadingATargetLeavesNoHalfAnswer)
{
    START_OR_SKIP(startThreeTargets(), tgt_);
    ASSERT_EQ(addPortal(tgt_.port), 0u);
    ISDSC_STATUS status = 1;
    std::vector<unsigned char> data;
    int failures = 0;
    for (int countdown = 0; countdown < 20 && status != 0; countdown++) {
        ISDSC_STATUS listed;
        // Listing ends any series, so each round's question reads the store, and that read is what
        // the countdown fails.
        targetList(false, &listed);  // ends any series of questions
        storeFailAfter(countdown);
        status = queryInformation(kTargetB, nullptr, PortalGroups, &data);
        storeFailAfter(-1);
        if (status != 0) {
            failures++;
            EXPECT_EQ(status, SERVICE_STORE_FAILED);
            // After a failure, the same question reads the store again and succeeds, so no
            // half-read rows were kept.
            ASSERT_EQ(queryInformation(kTargetB, nullptr, PortalGroups, &data), 0u)
                << "after failure " << countdown;
        }
        // Both paths end with a full answer of one group.
        ASSERT_EQ(data.size(), 4u + portalGroupStride(1)) << "after failure " << countdown;
        ULONG groups = 0;
        memcpy(&groups, data.data(), 4);
        EXPECT_EQ(groups, 1u);
    }
    EXPECT_EQ(status, 0u);
    EXPECT_GT(failures, 2);
}

// An IPv6 portal: the address travels without brackets and connects with them.
TEST_F(ServiceOnTargets, DiscoversAndLogsInOverIpv6Loopback)
{
    const TgtTarget targets[] = {{kTargetA, nullptr, nullptr}};
    START_OR_SKIP(startTgtdOn(&tgt_, "::1", targets, 1), tgt_);
    ISCSI_TARGET_PORTALW portal = portalRecord("::1", tgt_.port);
    ASSERT_EQ(AddIScsiSendTargetPortalW(nullptr, ISCSI_ANY_INITIATOR_PORT, nullptr, 0, &portal),
              0u);
    std::vector<unsigned char> data;
    ASSERT_EQ(queryInformation(kTargetA, nullptr, DiscoveryMechanisms, &data), 0u);
    // The mechanism text wraps the IPv6 address in brackets before the port.
    EXPECT_EQ(narrow(reinterpret_cast<const WCHAR16 *>(data.data())),
              "SendTargets [::1]:" + std::to_string(tgt_.port));
    ASSERT_EQ(queryInformation(kTargetA, nullptr, PortalGroups, &data), 0u);
    ISCSI_TARGET_PORTALW recorded;
    ASSERT_EQ(data.size(), 4u + portalGroupStride(1));
    memcpy(&recorded, data.data() + 8, sizeof recorded);
    // The recorded portal address carries no brackets.
    EXPECT_EQ(narrow(recorded.Address), "::1");
    EXPECT_EQ(recorded.Socket, tgt_.port);

    std::u16string name = wide(kTargetA);
    ISCSI_UNIQUE_SESSION_ID session;
    ISCSI_UNIQUE_CONNECTION_ID connection;
    // A null initiator instance, with the recorded portal exactly as the answer gave it.
    EXPECT_EQ(LoginIScsiTargetW(&name[0], false, nullptr, ISCSI_ANY_INITIATOR_PORT, &recorded, 0,
                                nullptr, nullptr, 0, nullptr, false, &session, &connection),
              0u);
}

// A store of version 1 (portals without a registration count) or 2 (the
// login settings in ten columns), as those services wrote it: settings,
// one CHAP portal (id 7, registered five times in version 2), its discovery
// of two targets and a persistent login with a user name and a secret.
std::string oldStoreSql(int version)
{
    const std::string loginColumns =
        "version INTEGER NOT NULL, specified INTEGER NOT NULL, login_flags INTEGER NOT NULL,"
        "auth_type INTEGER NOT NULL, header_digest INTEGER NOT NULL,"
        "data_digest INTEGER NOT NULL, max_connections INTEGER NOT NULL,"
        "time2wait INTEGER NOT NULL, time2retain INTEGER NOT NULL,"
        "username BLOB NOT NULL, password BLOB NOT NULL";
    // Values for the nine numeric login columns in order: version 0, the three specified flags,
    // login flags 2, auth type 1, both digests and max connections 0, time2wait 20 and time2retain
    // 30. The user name and password blobs follow in each INSERT.
    const std::string chap =
        "0, " +
        std::to_string(ISCSI_LOGIN_OPTIONS_USERNAME | ISCSI_LOGIN_OPTIONS_PASSWORD |
                       ISCSI_LOGIN_OPTIONS_AUTH_TYPE) +
        ", 2, 1, 0, 0, 0, 20, 30";
    // Only version 2 has the generation column, and only there does portal 7 get the value 5.
    // Version 1's portal gets 1 from the upgrade's column default.
    bool counted = version >= 2;
    // The old tables are dropped first, so the SQL can overwrite a store the service has already
    // made.
    return "DROP TABLE IF EXISTS discovered; DROP TABLE IF EXISTS portals;"
           "DROP TABLE IF EXISTS persistent_logins; DROP TABLE IF EXISTS settings;"
           "CREATE TABLE settings(name TEXT PRIMARY KEY, value TEXT NOT NULL);"
           "CREATE TABLE portals(id INTEGER PRIMARY KEY, address TEXT NOT NULL,"
           "socket INTEGER NOT NULL, instance TEXT NOT NULL, port_number INTEGER NOT NULL, " +
           loginColumns + (counted ? ", generation INTEGER NOT NULL DEFAULT 1" : "") +
           ", UNIQUE(address, socket));"
           "CREATE TABLE discovered("
           "portal_id INTEGER NOT NULL REFERENCES portals(id) ON DELETE CASCADE,"
           "record INTEGER NOT NULL, target_ordinal INTEGER NOT NULL, target TEXT NOT NULL,"
           "address TEXT NOT NULL, socket INTEGER NOT NULL, tag INTEGER NOT NULL,"
           "PRIMARY KEY(portal_id, record));"
           "CREATE INDEX discovered_by_target ON discovered(target);"
           "CREATE TABLE persistent_logins(target TEXT NOT NULL, instance TEXT NOT NULL,"
           "port_number INTEGER NOT NULL, address TEXT NOT NULL, socket INTEGER NOT NULL, " +
           loginColumns +
           ", PRIMARY KEY(target, instance, port_number, address, socket));"
           "INSERT INTO settings VALUES('kept', 'as it was');"
           "INSERT INTO portals VALUES(7, '127.0.0.1', 3260, '', 4294967295, " +
           chap + ", x'', CAST('portal-secret' AS BLOB)" + (counted ? ", 5" : "") +
           ");"
           "INSERT INTO discovered VALUES(7, 0, 0, '" +
           kTargetA + "', '127.0.0.1', 3260, 1), (7, 1, 1, '" + kTargetB +
           "', '127.0.0.1', 3260, 1);"
           "INSERT INTO persistent_logins VALUES('" +
           kTargetA + "', 'Root\\SoftwareInitiator\\0000_0', 4294967295, '127.0.0.1', 3260, " +
           chap +
           ", CAST('user-x' AS BLOB), CAST('login-secret' AS BLOB));"
           "PRAGMA user_version = " +
           std::to_string(version) + ";";
}

// One value of the store, read by hand: the text of the first column of the
// first row of sql ("<none>" without a row, "<error>" when it fails).
std::string storeValue(const std::string &path, const std::string &sql)
{
    // value stays "<error>" unless a step gives a row or SQLITE_DONE. A row whose first column is
    // NULL also stays "<error>".
    sqlite3 *database = nullptr;
    std::string value = "<error>";
    if (sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
        sqlite3_stmt *query = nullptr;
        if (sqlite3_prepare_v2(database, sql.c_str(), -1, &query, nullptr) == SQLITE_OK) {
            int result = sqlite3_step(query);
            if (result == SQLITE_ROW && sqlite3_column_text(query, 0) != nullptr)
                value = reinterpret_cast<const char *>(sqlite3_column_text(query, 0));
            else if (result == SQLITE_DONE)
                value = "<none>";
        }
        // sqlite3_finalize and sqlite3_close take a null handle as a no-op, so the failure paths
        // need no cleanup of their own.
        sqlite3_finalize(query);
    }
    sqlite3_close(database);
    return value;
}

// A store of versions 1 and 2 is brought up to date when it is opened and
// keeps what it held: the settings, every id, the registration count, the
// discovered targets, the login settings and both secrets.
TEST_F(ServiceOnTargets, AStoreOfAnEarlierVersionIsBroughtUpToDateWithAllItHeld)
{
    for (int version : {1, 2}) {
        SCOPED_TRACE(version);
        ASSERT_EQ(storeBeginRead(), 0u);  // the state directory and the store
        storeRollback();
        changeStore(oldStoreSql(version));

        ISDSC_STATUS status;
        // Only alpha and bravo, from the two discovered rows the old store held.
        EXPECT_EQ(targetList(false, &status), (std::vector<std::string>{kTargetA, kTargetB}));
        EXPECT_EQ(status, 0u) << statusText(status);
        std::vector<unsigned char> data;
        ASSERT_EQ(queryInformation(kTargetA, nullptr, LoginOptions, &data), 0u);
        ISCSI_LOGIN_OPTIONS options;
        ASSERT_GE(data.size(), sizeof options);
        memcpy(&options, data.data(), sizeof options);
        EXPECT_EQ(options.InformationSpecified, ISCSI_LOGIN_OPTIONS_USERNAME |
                                                    ISCSI_LOGIN_OPTIONS_PASSWORD |
                                                    ISCSI_LOGIN_OPTIONS_AUTH_TYPE);
        EXPECT_EQ(options.LoginFlags, 2u);
        EXPECT_EQ(static_cast<int>(options.AuthType), ISCSI_CHAP_AUTH_TYPE);
        EXPECT_EQ(options.DefaultTime2Wait, 20u);
        EXPECT_EQ(options.DefaultTime2Retain, 30u);
        // The portal's stored secret is never handed back, so the password length is 0.
        EXPECT_EQ(options.PasswordLength, 0u);

        // One more registration of the portal keeps its id and counts.
        PortalRow again;
        memset(&again, 0, sizeof again);
        snprintf(again.address, sizeof again.address, "127.0.0.1");
        again.socket = 3260;
        long long id = 0;
        ASSERT_EQ(storeBeginWrite(), 0u);
        // Saving the same address and socket again keeps id 7 and raises its generation.
        ASSERT_EQ(storeSavePortal(again, &id), 0u);
        size_t logins = 0;
        // The persistent login is counted inside the same write transaction.
        EXPECT_EQ(storeCountPersistentLogins(kTargetA, &logins), 0u);
        ASSERT_EQ(storeCommit(), 0u);
        EXPECT_EQ(id, 7);
        EXPECT_EQ(logins, 1u);
        storeClose();

        const std::string path = storePath();
        EXPECT_EQ(storeValue(path, "PRAGMA user_version"), "3");
        EXPECT_EQ(storeValue(path, "SELECT value FROM settings WHERE name = 'kept'"), "as it was");
        // Version 1 gets generation 1 from the upgrade's default, and the new registration makes
        // it 2. Version 2 starts at 5 and becomes 6.
        EXPECT_EQ(storeValue(path, "SELECT generation FROM portals WHERE id = 7"),
                  version == 1 ? "2" : "6");
        EXPECT_EQ(storeValue(path, "SELECT count(*) FROM discovered WHERE portal_id = 7"), "2");
        // The old password column's bytes now sit in the secret column.
        EXPECT_EQ(storeValue(path, "SELECT CAST(secret AS TEXT) FROM persistent_logins"),
                  "login-secret");
        sqlite3 *database = nullptr;
        ASSERT_EQ(sqlite3_open_v2(path.c_str(), &database, SQLITE_OPEN_READONLY, nullptr),
                  SQLITE_OK);
        sqlite3_stmt *query = nullptr;
        ASSERT_EQ(sqlite3_prepare_v2(database, "SELECT login FROM persistent_logins", -1, &query,
                                     nullptr),
                  SQLITE_OK);
        ASSERT_EQ(sqlite3_step(query), SQLITE_ROW);
        LoginSettings stored;
        memset(&stored, 0, sizeof stored);
        // The login blob decodes back to the old columns' values. auth type 1 and time2retain 30
        // come from the chap values above.
        EXPECT_TRUE(decodeStoredLogin(sqlite3_column_blob(query, 0),
                                      static_cast<size_t>(sqlite3_column_bytes(query, 0)),
                                      &stored));
        EXPECT_EQ(
            std::string(reinterpret_cast<const char *>(stored.username), stored.usernameLength),
            "user-x");
        EXPECT_EQ(stored.authType, 1u);
        EXPECT_EQ(stored.defaultTime2Retain, 30u);
        sqlite3_finalize(query);
        sqlite3_close(database);
    }
}

// Countdown over the upgrade: a store failure at any step of it leaves the
// store of version 2 whole (a failure after the upgrade has committed, its
// store of version 3), and the next opening upgrades it.
TEST_F(ServiceOnTargets, AStoreFailureDuringTheUpgradeLeavesTheOldStore)
{
    ASSERT_EQ(storeBeginRead(), 0u);
    storeRollback();
    ISDSC_STATUS status = 1;
    int failuresBefore = 0;
    for (int countdown = 0; countdown < 40 && status != 0; countdown++) {
        SCOPED_TRACE(countdown);
        // Each round writes a fresh store of version 2 and fails the nth store call made while
        // opening it.
        changeStore(oldStoreSql(2));
        storeFailAfter(countdown);
        status = storeBeginRead();
        storeFailAfter(-1);
        storeRollback();
        storeClose();
        if (status == 0)
            break;
        EXPECT_EQ(status, SERVICE_STORE_FAILED);
        // A version of 2 means the upgrade rolled back; 3 means the failure came after its commit.
        // The secret column is named password or secret accordingly, and either way portal 7 keeps
        // its secret and generation 5.
        const std::string version = storeValue(storePath(), "PRAGMA user_version");
        const std::string secretColumn = version == "2" ? "password" : "secret";
        failuresBefore += version == "2";
        EXPECT_TRUE(version == "2" || version == "3") << version;
        EXPECT_EQ(storeValue(storePath(), "SELECT CAST(" + secretColumn +
                                              " AS TEXT) || generation FROM portals WHERE id = 7"),
                  "portal-secret5");
        EXPECT_EQ(storeValue(storePath(), "SELECT count(*) FROM persistent_logins"), "1");
    }
    EXPECT_EQ(status, 0u);
    // More than five failures left version 2, so the countdown struck many steps inside the
    // upgrade itself.
    EXPECT_GT(failuresBefore, 5);
    EXPECT_EQ(storeValue(storePath(), "PRAGMA user_version"), "3");
    EXPECT_EQ(storeValue(storePath(), "SELECT CAST(secret AS TEXT) || generation FROM portals"),
              "portal-secret5");
}

// Portals that answered once and went silent (they accept connections and
// never answer) are asked again all at once: the forced target list costs one
// step bound, not one per silent portal, and a portal that answers is asked
// in the same round.
TEST_F(ServiceOnTargets, SilentStoredPortalsAreAskedTogetherWithinOneBound)
{
    START_OR_SKIP(startThreeTargets(), tgt_);
    addPortalInAnotherProcess(tgt_.port);

    const char *silentTargets[] = {"iqn.2026-01.test.silent:one", "iqn.2026-01.test.silent:two"};
    int listeners[2];
    // Two stored portals are written directly, one per silent listener, each with one discovered
    // target. They look like portals that answered once.
    ASSERT_EQ(storeBeginWrite(), 0u);
    for (int i = 0; i < 2; i++) {
        int port = 0;
        listeners[i] = startSilentListener(&port);
        ASSERT_GE(listeners[i], 0);
        PortalRow row;
        memset(&row, 0, sizeof row);
        snprintf(row.address, sizeof row.address, "127.0.0.1");
        row.socket = static_cast<USHORT>(port);
        row.initiatorPort = ISCSI_ANY_INITIATOR_PORT;
        long long id = 0;
        ASSERT_EQ(storeSavePortal(row, &id), 0u);
        DiscoveryRecord record;
        memset(&record, 0, sizeof record);
        snprintf(record.target, sizeof record.target, "%s", silentTargets[i]);
        snprintf(record.address, sizeof record.address, "127.0.0.1");
        record.socket = static_cast<USHORT>(port);
        record.tag = 1;
        DiscoveryList found = {&record, 1, 1};
        ASSERT_EQ(storeReplaceDiscovery(id, found), 0u);
    }
    ASSERT_EQ(storeCommit(), 0u);
    const char kLate[] = "iqn.2026-01.test.tgt:late";
    // A target added after the registration can only be listed if the forced list really asks tgtd
    // again.
    ASSERT_TRUE(addTgtTarget(&tgt_, 4, {kLate, nullptr, nullptr}));

    const int kBoundMs = 1500;
    setenv("ISCSI_TOOLS_TIMEOUT_MS", std::to_string(kBoundMs).c_str(), 1);
    auto start = std::chrono::steady_clock::now();
    ISDSC_STATUS status;
    std::vector<std::string> names = targetList(true, &status);
    long long took = elapsedMs(start);
    for (int listener : listeners)
        close(listener);
    EXPECT_EQ(status, 0u);
    EXPECT_EQ(names, (std::vector<std::string>{kTargetA, kTargetB, kChapTarget, kLate,
                                               silentTargets[0], silentTargets[1]}));
    // At least the bound less 100 ms, since the silent portals are waited for. Under the bound
    // plus 700 ms, which is below the 3000 ms that asking them one after another would take.
    EXPECT_GE(took, kBoundMs - 100);
    EXPECT_LT(took, kBoundMs + 700) << "the silent portals were asked one after another";
}

// A store written before target names were checked may hold a name that is
// not UTF-8, a name with control characters and a portal record whose
// address has them.  Those rows are passed over; every other row is answered.
TEST_F(ServiceOnTargets, AStoredRowThatCannotBeReadHidesNothing)
{
    START_OR_SKIP(startThreeTargets(), tgt_);
    ASSERT_EQ(addPortal(tgt_.port), 0u);
    // Three extra records on each stored portal. Records 100 and 101 carry target names of the
    // kinds the comment names, and record 102 is a bravo record whose address holds control
    // characters.
    changeStore(
        "INSERT INTO discovered(portal_id, record, target_ordinal, target, address, socket, tag) "
        "SELECT id, 100, 100, CAST(X'69716e2e323032362d30312e6576696c3afffe' AS TEXT), "
        "'127.0.0.1', socket, 1 FROM portals;"
        "INSERT INTO discovered(portal_id, record, target_ordinal, target, address, socket, tag) "
        "SELECT id, 101, 101, 'iqn.2026-01.evil:' || char(27) || ']0;owned' || char(7), "
        "'127.0.0.1', socket, 1 FROM portals;"
        "INSERT INTO discovered(portal_id, record, target_ordinal, target, address, socket, tag) "
        "SELECT id, 102, 1, '" +
        std::string(kTargetB) +
        "', char(27) || '[2J', socket, 2 "
        "FROM portals;");

    ISDSC_STATUS status;
    // The list is the same three names, with success.
    EXPECT_EQ(targetList(false, &status),
              (std::vector<std::string>{kTargetA, kTargetB, kChapTarget}));
    EXPECT_EQ(status, 0u) << statusText(status);
    std::vector<unsigned char> data;
    ASSERT_EQ(queryInformation(kTargetB, nullptr, PortalGroups, &data), 0u);
    ASSERT_EQ(data.size(), 4u + portalGroupStride(1));
    ISCSI_TARGET_PORTALW portal;
    memcpy(&portal, data.data() + 8, sizeof portal);
    // Bravo's answer is built from its readable record alone.
    EXPECT_EQ(narrow(portal.Address), "127.0.0.1");
}

// Two runs whose process ids are the same, each in a PID namespace of its
// own (as in two containers), log in to one target at the same time: their
// sessions have ISIDs of their own, and the target keeps both.
TEST_F(ServiceOnTargets, RunsWithOneProcessIdInTwoNamespacesKeepTheirSessions)
{
    START_OR_SKIP(startThreeTargets(), tgt_);
    ASSERT_EQ(addPortal(tgt_.port), 0u);
    int reports[2];
    int release[2];
    ASSERT_EQ(pipe(reports), 0);
    ASSERT_EQ(pipe(release), 0);
    pid_t outer[2];
    for (pid_t &run : outer) {
        run = fork();
        ASSERT_GE(run, 0);
        if (run != 0)
            continue;
        // alarm ends a child that hangs, so the parent's waits cannot stall the test.
        alarm(30);
        // Exit code 77 means no PID namespace can be made. The parent turns that into a skip after
        // cleaning up.
        if (unshare(CLONE_NEWPID) != 0)
            _exit(77);
        // The first child forked after unshare is pid 1 in the new namespace, so both runs log in
        // with the same process id.
        pid_t inner = fork();
        if (inner == 0) {
            ISCSI_UNIQUE_SESSION_ID session;
            if (getpid() != 1 || login(kTargetA, tgt_.port, nullptr, false, &session) != 0)
                _exit(1);
            if (write(reports[1], &session.AdapterUnique, sizeof session.AdapterUnique) !=
                static_cast<ssize_t>(sizeof session.AdapterUnique))
                _exit(2);
            char byte;
            // Each inner child stays logged in until the parent writes to the release pipe, so
            // both sessions exist while the target is counted.
            _exit(read(release[0], &byte, 1) == 1 ? 0 : 3);  // the session lives until then
        }
        int status = 0;
        waitpid(inner, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 4);
    }
    close(reports[1]);
    unsigned long long isids[2] = {0, 0};
    int received = 0;
    // Each run writes its session id once. received counts the full reads, and two are needed.
    for (unsigned long long &isid : isids)
        received += read(reports[0], &isid, sizeof isid) == static_cast<ssize_t>(sizeof isid);
    int sessions = tgtSessionCount(&tgt_, 1);
    // Two bytes, one for each inner child's read.
    EXPECT_EQ(write(release[1], "gg", 2), 2);
    int codes[2];
    for (int i = 0; i < 2; i++)
        codes[i] = waitForChild(outer[i], 20000);
    close(reports[0]);
    close(release[0]);
    close(release[1]);
    // The skip comes after the children are released and reaped, so no child outlives the test.
    if (codes[0] == 77 || codes[1] == 77)
        GTEST_SKIP() << "no PID namespace can be made here";
    ASSERT_EQ(received, 2);
    EXPECT_EQ(codes[0], 0);
    EXPECT_EQ(codes[1], 0);
    EXPECT_NE(isids[0], isids[1]);
    EXPECT_EQ(sessions, 2) << "the target dropped a session whose ISID it saw again";
}

// Once a CHAP secret has reached the service, the process cannot be dumped
// (no core file holds the secret); without a secret nothing changes.
TEST_F(ServiceOnTargets, TheProcessCannotBeDumpedOnceItHoldsASecret)
{
    struct Case {
        const char *what;
        bool secret;
        int dumpable;
    };
    const Case cases[] = {{"no secret", false, 1}, {"CHAP secret", true, 0}};
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        int port = freeLoopbackPort();
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            alarm(30);
            // The child first sets itself dumpable and checks it, so the end result depends only
            // on the add. Exit 10 means that step failed.
            if (prctl(PR_SET_DUMPABLE, 1, 0, 0, 0) != 0 || prctl(PR_GET_DUMPABLE, 0, 0, 0, 0) != 1)
                _exit(10);
            ChapOptions chap;
            fillChapOptions(&chap, "", kSecret);
            // The connection is refused, but the CHAP secret has already reached the service.
            addPortal(port, c.secret ? &chap.options : nullptr);  // refused: nothing listens
            // The exit status is the dumpable flag: 1 without a secret, 0 once the service has
            // been given one.
            _exit(prctl(PR_GET_DUMPABLE, 0, 0, 0, 0));
        }
        EXPECT_EQ(waitForChild(child, 20000), c.dumpable);
    }
}

}  // namespace
