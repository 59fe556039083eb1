// The real targetlogin over this service against tgtd on loopback: whole
// output and exit code of each run.
#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <grp.h>
#include <spawn.h>
#include <sstream>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "service_libiscsi/tests/target_daemons.h"

// The environment handed to posix_spawn for the killed run, so that child sees the ISCSI_TOOLS_*
// variables SetUp and the tests set.
extern char **environ;

namespace {

// The target served without credentials; SetUp gives it null in both places where kSecured gets
// its own name and kSecret.
const char kPlain[] = "iqn.2026-01.test.e2e:plain";
const char kSecured[] = "iqn.2026-01.test.e2e:secured";
// Passed with -t. The CHAP test checks that this text never appears in targetlogin's output.
const char kSecret[] = "e2e-chap-secret-31";

// One targetlogin or ovelin run: the code runBounded returned, and everything the program wrote to
// its output file.
struct ToolRun {
    int exitCode;
    std::string output;
};

std::string readFile(const std::string &path)
{
    // A file that cannot be opened yields an empty string rather than a failure, so a run that
    // never wrote its file compares as empty output.
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Session and connection identifiers differ from run to run: each
// "Id is 0x<hex>-0x<hex>" becomes "Id is <id>".
std::string maskIdentifiers(const std::string &output)
{
    std::string masked;
    const std::string marker = "Id is 0x";
    // at is the first byte not yet copied. Each match copies the text before it, then skips to the
    // line's newline, which the next append keeps.
    size_t at = 0;
    for (;;) {
        size_t found = output.find(marker, at);
        if (found == std::string::npos)
            break;
        // With no newline the rest of the output after the marker is dropped. Example: "Session Id
        // is 0x1-0x2\nConnection Id is 0x3-0x4\n" becomes "Session Id is <id>\nConnection Id is
        // <id>\n".
        size_t end = output.find('\n', found);
        if (end == std::string::npos)
            end = output.size();
        masked.append(output, at, found - at);
        masked.append("Id is <id>");
        at = end;
    }
    masked.append(output, at, std::string::npos);
    return masked;
}

// The unprivileged user the hostile-store cases run as (root only).
const uid_t kNobody = 65534;

// Starts targetlogin with its standard output (and error) in outputPath; as
// kNobody when asNobody (the file is opened before the privileges go).  With
// a gate (a pipe), the program starts when the gate's writing end is closed,
// so that several start at the same moment.
pid_t startTargetlogin(const std::vector<std::string> &arguments, const std::string &outputPath,
                       bool asNobody, const int *gate = nullptr)
{
    // The argument vector points into arguments, which stay alive in the child until execv copies
    // them.
    std::vector<const char *> argv = {TARGETLOGIN_PATH};
    for (const std::string &argument : arguments)
        argv.push_back(argument.c_str());
    argv.push_back(nullptr);
    // The parent returns at once with the child's pid, or -1 when fork failed; the caller waits
    // for it.
    pid_t child = fork();
    if (child != 0)
        return child;
    int output = open(outputPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int input = open("/dev/null", O_RDONLY);
    // Exit 126 for a failed setup and 127 for a failed exec keep these cases apart from
    // targetlogin's own codes, which the tests expect to be 0, 1 or 2.
    if (output < 0 || input < 0 || dup2(input, 0) < 0 || dup2(output, 1) < 0 || dup2(output, 2) < 0)
        _exit(126);
    // Supplementary groups and the group id must be dropped before setuid, because after it the
    // process may no longer change them.
    if (asNobody && (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0))
        _exit(126);
    if (gate != nullptr) {
        char byte;
        // Each child closes its own copy of the writing end. read returns 0 only once every copy
        // is closed, in the parent and in all children, so all of them are released together. A
        // byte or an error ends the child with 126.
        close(gate[1]);
        if (read(gate[0], &byte, 1) != 0)
            _exit(126);
    }
    // The inherited environment carries the state directory and timeout the test set before the
    // fork.
    execv(TARGETLOGIN_PATH, const_cast<char *const *>(argv.data()));
    _exit(127);
}

class TargetloginOverService : public ::testing::Test {
  protected:
    // Each test gets its own scratch tree, state directory and tgtd, so no store or output file
    // carries over between tests.
    void SetUp() override
    {
        ASSERT_TRUE(makeScratchDirectory(scratch_, sizeof scratch_));
        setenv("ISCSI_TOOLS_STATE_DIR", (std::string(scratch_) + "/state").c_str(), 1);
        // Three seconds per portal operation. The tests on silent or stopped portals lower it to
        // 700 ms.
        setenv("ISCSI_TOOLS_TIMEOUT_MS", "3000", 1);
        // An initiator name file of the test's own, not there unless a test
        // writes it: the runs take the name the store generates, whether the
        // host has a name file or not.
        nameFile_ = std::string(scratch_) + "/initiatorname.iscsi";
        setenv("ISCSI_TOOLS_INITIATOR_NAME_FILE", nameFile_.c_str(), 1);
        const TgtTarget targets[] = {{kPlain, nullptr, nullptr}, {kSecured, kSecured, kSecret}};
        // started_ stays false when tgtd could not be started. Tests that need the targets then
        // skip with the daemon's reason, while the name test still runs.
        started_ = startTgtd(&tgt_, targets, 2);
    }

    void TearDown() override
    {
        // The pid keeps its initial -1 when no daemon was started.
        if (tgt_.pid > 0)
            stopTgtd(&tgt_);
        // The state directory lives under scratch_, so the store goes with it.
        removeTree(scratch_);
        unsetenv("ISCSI_TOOLS_STATE_DIR");
        unsetenv("ISCSI_TOOLS_TIMEOUT_MS");
        unsetenv("ISCSI_TOOLS_INITIATOR_NAME_FILE");
    }

    ToolRun run(std::vector<std::string> arguments, int timeoutMs = 30000)
    {
        // runs_ numbers the file so that each run reads only its own output. runOvelin shares the
        // counter.
        std::string output = std::string(scratch_) + "/out" + std::to_string(runs_++) + ".txt";
        std::vector<const char *> argv = {TARGETLOGIN_PATH};
        for (const std::string &argument : arguments)
            argv.push_back(argument.c_str());
        argv.push_back(nullptr);
        // targetlogin's output and error both end up in this file, as the expected texts mix
        // reports with failure lines.
        int code = runBounded(argv.data(), timeoutMs, output.c_str());
        return {code, readFile(output)};
    }

    // The node name as ovelin prints it now (each run writes a file of its
    // own: the runs append to their output file).
    std::string nodeName()
    {
        ToolRun result = runOvelin();
        EXPECT_EQ(result.exitCode, 0) << result.output;
        // Only the first line is kept. The name test checks separately that ovelin prints nothing
        // else.
        return result.output.substr(0, result.output.find('\n'));
    }

    ToolRun runOvelin()
    {
        std::string output = std::string(scratch_) + "/node" + std::to_string(runs_++) + ".txt";
        const char *argv[] = {OVELIN_PATH, nullptr};
        // ovelin is bounded at 10 s, shorter than the 30 s default for targetlogin runs.
        int code = runBounded(argv, 10000, output.c_str());
        return {code, readFile(output)};
    }

    std::string header()
    {
        // Each call runs ovelin afresh. With no name file and an empty store, that run can be the
        // one that generates the name.
        return "iSCSI Initiator version 1.0 Build 0\n\n" + nodeName() +
               "\nRoot\\SoftwareInitiator\\0000_0\n";
    }

    // The report targetlogin prints for one discovered target on the fixture's tgtd. The port
    // appears three times.
    std::string report(const char *target, bool chap)
    {
        std::string port = std::to_string(tgt_.port);
        std::string text = std::string("Get Target information for ") + target +
                           "\nDiscovery Mechanism: SendTargets 127.0.0.1:" + port +
                           "\n"
                           "    Protocol Type        : iSCSI TCP Protocol\n"
                           "    Target Alias         : \n"
                           "    PortalGroups         : 1 portal groups\n"
                           "        Group 0 has 1 portals\n"
                           "            Address and Socket    : 127.0.0.1 " +
                           port +
                           "\n"
                           "            Symbolic Name         : \n"
                           "    Initiator Name       : Root\\SoftwareInitiator\\0000_0\n"
                           "    Target Flags         : 0x0\n"
                           "    Version              : 0\n";
        // chap follows whether -t was given, not the target's setup: with a secret even kPlain is
        // reported with CHAP and still logs in.
        if (chap)
            text += "    Information Specified: 0xe0\n"
                    "    Login Flags          : 0x2\n"
                    "                           Multipath Enabled\n"
                    "    Authentication Type  : CHAP\n"
                    "    Username             : \n"
                    "    Password             : <is established>\n";
        else
            text += "    Information Specified: 0x0\n"
                    "    Login Flags          : 0x0\n";
        // The block ends with the portal line marked by '>' and the LoginTarget line. loggedIn or
        // a failure line follows it.
        text += ">           Address and Socket    : 127.0.0.1 " + port + "\n" + "LoginTarget to " +
                target + " on Root\\SoftwareInitiator\\0000_0 to 127.0.0.1/" + port + "\n";
        return text;
    }

    // The two identifier lines a successful login adds, as they read after maskIdentifiers.
    const std::string loggedIn = "Session Id is <id>\nConnection Id is <id>\n";

    char scratch_[256] = {0};
    std::string nameFile_;
    // pid -1 marks a daemon that is not running, as TearDown tests it.
    TargetDaemon tgt_ = {-1, 0, 0, 0, {0}, {0}};
    bool started_ = false;
    int runs_ = 0;
};

// A macro rather than a function, so that GTEST_SKIP returns from the test body itself.
#define SKIP_WITHOUT_TGTD()                                                                        \
    do {                                                                                           \
        if (!started_)                                                                             \
            GTEST_SKIP() << "no target daemon here: " << tgt_.why;                                 \
    } while (0)

// The node name is the initiator name file's InitiatorName= when it has one;
// otherwise the first run generates a name and keeps it in the store, where
// later runs find it.  A name that is no iSCSI name is refused.  No target
// is needed.
TEST_F(TargetloginOverService, TheNodeNameIsTheNameFilesOrOneGeneratedOnceAndKept)
{
    const std::string invalid = "Error getting information: The initiator name in "
                                "/etc/iscsi/initiatorname.iscsi is not a valid iSCSI name. \n";
    struct Case {
        const char *what;
        const char *file;  // null: no file
        const char *name;  // null: a generated name
        // The exact output expected when ovelin must fail; null when it must succeed.
        const std::string *failure;
    };
    const Case cases[] = {
        {"a name", "## comment\nInitiatorName=iqn.2026-01.test.e2e:from-file\n",
         "iqn.2026-01.test.e2e:from-file", nullptr},
        {"no file", nullptr, nullptr, nullptr},
        {"no InitiatorName line", "GenerateName=yes\n", nullptr, nullptr},
        {"no iSCSI name", "InitiatorName=host_name\n", nullptr, &invalid},
    };
    std::string generatedBefore;
    int number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        // A new state directory per case, names0 to names3, so a generated name always comes from
        // an empty store.
        setenv("ISCSI_TOOLS_STATE_DIR",
               (std::string(scratch_) + "/names" + std::to_string(number++)).c_str(), 1);
        // Removes the previous case's name file; a case with a null file then runs with none.
        unlink(nameFile_.c_str());
        if (c.file != nullptr)
            std::ofstream(nameFile_) << c.file;
        ToolRun first = runOvelin();
        if (c.failure != nullptr) {
            EXPECT_EQ(first.exitCode, 1);
            EXPECT_EQ(first.output, *c.failure);
            // A refused name ends the case: neither repeat runs nor targetlogin are checked for
            // it.
            continue;
        }
        ASSERT_EQ(first.exitCode, 0) << first.output;
        std::string name = first.output.substr(0, first.output.find('\n'));
        // ovelin must print the name and nothing else.
        EXPECT_EQ(first.output, name + "\n");
        if (c.name != nullptr) {
            EXPECT_EQ(name, c.name);
        } else {
            EXPECT_EQ(name.compare(0, 4, "iqn."), 0) << name;
            // A generated name starts with "iqn." and contains this fixed part; the rest varies
            // from store to store.
            EXPECT_NE(name.find(".invalid.iscsi-tools:"), std::string::npos) << name;
            // A new store gets a name of its own.
            EXPECT_NE(name, generatedBefore);
            generatedBefore = name;
        }
        // Later runs, and targetlogin, answer with the same name.
        EXPECT_EQ(runOvelin().output, first.output);
        // With no arguments targetlogin exits 2 but still prints the header, including the node
        // name, first.
        ToolRun usage = run({});
        EXPECT_EQ(usage.exitCode, 2);
        // compare with a length checks that the output starts with the header, whatever usage text
        // follows.
        EXPECT_EQ(usage.output.compare(0, header().size(), header()), 0) << usage.output;
        EXPECT_NE(usage.output.find("\n" + name + "\n"), std::string::npos) << usage.output;
    }
}

TEST_F(TargetloginOverService, DiscoversAndLogsInWithChap)
{
    SKIP_WITHOUT_TGTD();
    // One portal with a secret. Both targets are logged in, and the exact output leaves no room
    // for any extra line.
    ToolRun result = run({"127.0.0.1", "-p", std::to_string(tgt_.port), "-t", kSecret});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(maskIdentifiers(result.output), header() + report(kPlain, true) + loggedIn +
                                                  report(kSecured, true) + loggedIn +
                                                  "Connection complete\n");
    EXPECT_EQ(result.output.find(kSecret), std::string::npos);
}

TEST_F(TargetloginOverService, AWrongSecretEndsInTheLoginFailureLine)
{
    SKIP_WITHOUT_TGTD();
    ToolRun result = run({"127.0.0.1", "-p", std::to_string(tgt_.port), "-t", "wrong-secret-00"});
    // A refused login is reported in the output yet still exits 0.
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(maskIdentifiers(result.output),
              header() + report(kPlain, true) + loggedIn + report(kSecured, true) +
                  "    Login Failed : The target refused the login: authentication failed. \n"
                  "Connection complete\n");
    // Without any secret the CHAP target refuses too.
    result = run({"127.0.0.1", "-p", std::to_string(tgt_.port)});
    EXPECT_EQ(maskIdentifiers(result.output),
              header() + report(kPlain, false) + loggedIn + report(kSecured, false) +
                  "    Login Failed : The target refused the login: authentication failed. \n"
                  "Connection complete\n");
}

TEST_F(TargetloginOverService, UnreachablePortalsFailInBoundedTime)
{
    SKIP_WITHOUT_TGTD();
    setenv("ISCSI_TOOLS_TIMEOUT_MS", "700", 1);
    int silentPort = 0;
    // startSilentListener returns a descriptor (negative on failure) and the port it listens on.
    // Keeping it open until after the run keeps that port silent rather than refusing.
    int silent = startSilentListener(&silentPort);
    ASSERT_GE(silent, 0);
    // No one listens on this port, so connecting is refused at once.
    int closedPort = freeLoopbackPort();
    auto start = std::chrono::steady_clock::now();
    ToolRun result = run({"127.0.0.1", "-p", std::to_string(closedPort), "127.0.0.1", "-p",
                          std::to_string(silentPort)});
    auto took = std::chrono::steady_clock::now() - start;
    close(silent);
    // Each portal gets its own error line, in argument order, and any failed portal makes the exit
    // code 1.
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(
        result.output,
        header() +
            "Error adding target portal 127.0.0.1: The target portal refused the connection. \n"
            "Error adding target portal 127.0.0.1: The target portal did not answer in time. \n");
    // 700 ms per portal plus start-up. Five seconds leaves room while still showing the silent
    // portal did not hold the run for the SetUp timeout or longer.
    EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(took).count(), 5000);
}

TEST_F(TargetloginOverService, ALaterRunStillReportsTheTargetsOfAPortalThatStoppedAnswering)
{
    SKIP_WITHOUT_TGTD();
    std::string port = std::to_string(tgt_.port);
    // This first run records both fixture targets in the store.
    ASSERT_EQ(run({"127.0.0.1", "-p", port}).exitCode, 0);

    // A second tgtd that knows a third target; the first one goes away.
    TargetDaemon other;
    const TgtTarget targets[] = {{"iqn.2026-01.test.e2e:other", nullptr, nullptr}};
    ASSERT_TRUE(startTgtd(&other, targets, 1)) << other.why;
    stopTgtd(&tgt_);
    setenv("ISCSI_TOOLS_TIMEOUT_MS", "700", 1);
    // Only the new daemon's portal is given, yet the two earlier targets must still be reported
    // from the store alongside its own.
    ToolRun result = run({"127.0.0.1", "-p", std::to_string(other.port)});
    stopTgtd(&other);
    EXPECT_EQ(result.exitCode, 0);
    std::string output = maskIdentifiers(result.output);
    EXPECT_NE(output.find(std::string("Get Target information for ") + kPlain), std::string::npos);
    EXPECT_NE(output.find(std::string("Get Target information for ") + kSecured),
              std::string::npos);
    EXPECT_NE(output.find("Get Target information for iqn.2026-01.test.e2e:other"),
              std::string::npos);
    EXPECT_NE(output.find("Connection complete\n"), std::string::npos);
}

// A killed run and two concurrent runs on the same store must still leave each later run a
// complete, correct output.
TEST_F(TargetloginOverService, TwoRunsAtOnceAndAKilledRunLeaveAWorkingStore)
{
    SKIP_WITHOUT_TGTD();
    std::string port = std::to_string(tgt_.port);
    // A run killed while it waits on a silent portal.
    int silentPort = 0;
    int silent = startSilentListener(&silentPort);
    ASSERT_GE(silent, 0);
    std::string silentText = std::to_string(silentPort);
    const char *killedArgv[] = {TARGETLOGIN_PATH,   "127.0.0.1", "-p",
                                port.c_str(),       "127.0.0.1", "-p",
                                silentText.c_str(), nullptr};
    pid_t killed = -1;
    posix_spawn_file_actions_t quiet;
    posix_spawn_file_actions_init(&quiet);
    // Only standard output goes to /dev/null; standard error stays the test's own.
    posix_spawn_file_actions_addopen(&quiet, 1, "/dev/null", O_WRONLY, 0);
    ASSERT_EQ(posix_spawn(&killed, TARGETLOGIN_PATH, &quiet, nullptr,
                          const_cast<char *const *>(killedArgv), environ),
              0);
    posix_spawn_file_actions_destroy(&quiet);
    // After 400 ms the run is past the live portal and waiting on the silent one, which would take
    // the 3000 ms timeout from SetUp.
    usleep(400000);
    kill(killed, SIGKILL);
    int status = 0;
    // Reaping it first means its store use has ended before the two concurrent runs start.
    waitpid(killed, &status, 0);
    close(silent);

    // No -t is given, so the secured target fails with the authentication line.
    std::string expected =
        header() + report(kPlain, false) + loggedIn + report(kSecured, false) +
        "    Login Failed : The target refused the login: authentication failed. \n"
        "Connection complete\n";
    std::string outputs[2];
    pid_t children[2];
    for (int i = 0; i < 2; i++) {
        outputs[i] = std::string(scratch_) + "/together" + std::to_string(i) + ".txt";
        children[i] = fork();
        ASSERT_GE(children[i], 0);
        if (children[i] == 0) {
            const char *argv[] = {TARGETLOGIN_PATH, "127.0.0.1", "-p", port.c_str(), nullptr};
            // Each forked test process runs runBounded and passes its code on as its exit status,
            // so the parent's waitpid sees the run's code.
            _exit(runBounded(argv, 30000, outputs[i].c_str()));
        }
    }
    for (int i = 0; i < 2; i++) {
        waitpid(children[i], &status, 0);
        EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        // Both runs share the persistent login of the secured target: when
        // the other run's clean-up removed it first, this one's removal fails.
        std::string output = maskIdentifiers(readFile(outputs[i]));
        // Expected text as the tool prints it. At most one occurrence is removed, and only when
        // present.
        const std::string raced = "Presistent Login Remove Failed : No persistent login is "
                                  "recorded for this target and portal. \n";
        size_t at = output.find(raced);
        if (at != std::string::npos)
            output.erase(at, raced.size());
        EXPECT_EQ(output, expected);
    }
}

// Two runs started together on a store that does not exist yet, round after
// round: the second waits for the first to create the store and both do
// their whole job.
TEST_F(TargetloginOverService, TwoRunsAtOnceOnAFreshStoreBothComplete)
{
    SKIP_WITHOUT_TGTD();
    // Many rounds, because the race on creating the store may show only now and then.
    const int kRounds = 40;
    std::string port = std::to_string(tgt_.port);
    int failedRounds = 0;
    std::string firstFailure;
    for (int round = 0; round < kRounds; round++) {
        std::string state = std::string(scratch_) + "/fresh" + std::to_string(round);
        // A state directory not yet created, new each round.
        setenv("ISCSI_TOOLS_STATE_DIR", state.c_str(), 1);
        std::string outputs[2];
        pid_t children[2];
        int gate[2];
        // The gate pipe: both children block on it until the parent closes its ends below.
        ASSERT_EQ(pipe(gate), 0);
        for (int i = 0; i < 2; i++) {
            outputs[i] = state + "-run" + std::to_string(i) + ".txt";
            children[i] =
                startTargetlogin({"127.0.0.1", "-p", port, "-t", kSecret}, outputs[i], false, gate);
            ASSERT_GT(children[i], 0);
        }
        // Closing both ends in the parent releases both children at the same moment.
        close(gate[0]);
        close(gate[1]);
        int codes[2];
        for (int i = 0; i < 2; i++)
            codes[i] = waitForChild(children[i], 30000);
        // The node name is read after the runs: with no initiator name file
        // the first run generated it, and both runs must have used it.
        std::string expected = header() + report(kPlain, true) + loggedIn + report(kSecured, true) +
                               loggedIn + "Connection complete\n";
        for (int i = 0; i < 2; i++) {
            std::string output = maskIdentifiers(readFile(outputs[i]));
            // A round counts once: the first failing run of a round is recorded and its partner is
            // not looked at.
            if (codes[i] == 0 && output == expected)
                continue;
            // Only the first failure's text is kept for the message. The count still covers every
            // failed round.
            if (failedRounds++ == 0)
                firstFailure = "round " + std::to_string(round) + ", exit " +
                               std::to_string(codes[i]) + ":\n" + output;
            break;
        }
    }
    EXPECT_EQ(failedRounds, 0) << firstFailure;
}

TEST_F(TargetloginOverService, ASecretLongerThanTheServiceTakesIsRefusedWithItsText)
{
    SKIP_WITHOUT_TGTD();
    std::string port = std::to_string(tgt_.port);
    // One byte over the limit: refused before any login, with exit 1 and no target reports.
    ToolRun result = run({"127.0.0.1", "-p", port, "-t", std::string(256, 's')});
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.output,
              header() + "Error adding target portal 127.0.0.1: The CHAP secret is longer than "
                         "the 255 bytes the initiator service accepts. \n");
    // 255 bytes are taken (and refused by the target as the wrong secret).
    result = run({"127.0.0.1", "-p", port, "-t", std::string(255, 's')});
    EXPECT_EQ(result.exitCode, 0) << result.output;
}

// A state directory or store that another user owns or may change, or that
// leads elsewhere through a symbolic link, is refused before anything is
// read or written there; every failure line ends in the reason.  The runs
// are made as an unprivileged user, whom the scratch folders let through.
TEST_F(TargetloginOverService, HostileStateDirectoriesAndStoresAreRefused)
{
    SKIP_WITHOUT_TGTD();
    // chown to other users needs root, so other users' files cannot be set up otherwise.
    if (geteuid() != 0)
        GTEST_SKIP() << "needs root to prepare files of other users";
    const std::string notOwnedDirectory =
        "The initiator service's state directory belongs to another user; the service does "
        "not use it. ";
    const std::string openDirectory =
        "Other users may write to the initiator service's state directory; the service does "
        "not use it. ";
    const std::string notOwnedStore =
        "The initiator service's store (service.db or its -wal or -shm file) belongs to another "
        "user; the service does not use it. ";
    const std::string openStore =
        "Other users may read or change the initiator service's store (service.db or its -wal "
        "or -shm file); the service does not use it. ";
    const std::string linkedStore =
        "The initiator service's store (service.db or its -wal or -shm file) is a symbolic "
        "link; the service does not follow it. ";
    struct Case {
        const char *what;
        uid_t directoryOwner;
        mode_t directoryMode;
        const char *plantedFile;  // in the state directory, or null
        uid_t fileOwner;
        mode_t fileMode;
        const char *linkName;  // a symbolic link to <case>/elsewhere/target, or null
        const std::string *text;
    };
    // Owner root with mode 0770 and group kNobody lets the unprivileged run into the directory
    // through the group bits. The run must then refuse it for its owner, not fail on permission.
    const Case cases[] = {
        {"directory of another user", 0, 0770, nullptr, 0, 0, nullptr, &notOwnedDirectory},
        {"directory others may write", kNobody, 0777, nullptr, 0, 0, nullptr, &openDirectory},
        {"directory the group may write", kNobody, 0730, nullptr, 0, 0, nullptr, &openDirectory},
        {"store of another user", kNobody, 0700, "service.db", 0, 0644, nullptr, &notOwnedStore},
        {"store others may read", kNobody, 0700, "service.db", kNobody, 0666, nullptr, &openStore},
        {"log others may read", kNobody, 0700, "service.db-wal", kNobody, 0604, nullptr,
         &openStore},
        {"store through a link", kNobody, 0700, nullptr, 0, 0, "service.db", &linkedStore},
        {"log through a link", kNobody, 0700, "service.db", kNobody, 0600, "service.db-wal",
         &linkedStore},
        {"shared memory through a link", kNobody, 0700, "service.db", kNobody, 0600,
         "service.db-shm", &linkedStore},
    };
    // 0711 lets kNobody pass through scratch_ (and each base, made the same way) without listing
    // it.
    ASSERT_EQ(chmod(scratch_, 0711), 0);
    std::string port = std::to_string(tgt_.port);
    int number = 0;
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        std::string base = std::string(scratch_) + "/hostile" + std::to_string(number++);
        std::string state = base + "/state";
        std::string elsewhere = base + "/elsewhere";
        ASSERT_EQ(mkdir(base.c_str(), 0711), 0);
        // elsewhere belongs to kNobody, so a run that followed a link could create target there.
        // The lstat on target afterwards catches that.
        ASSERT_EQ(mkdir(elsewhere.c_str(), 0700), 0);
        ASSERT_EQ(chown(elsewhere.c_str(), kNobody, kNobody), 0);
        ASSERT_EQ(mkdir(state.c_str(), 0700), 0);
        ASSERT_EQ(chown(state.c_str(), c.directoryOwner, kNobody), 0);
        ASSERT_EQ(chmod(state.c_str(), c.directoryMode), 0);
        if (c.plantedFile != nullptr) {
            std::string planted = state + "/" + c.plantedFile;
            // O_EXCL with 0600 creates a new empty file. Owner and mode are then set exactly as
            // the case asks.
            int fd = open(planted.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600);
            ASSERT_GE(fd, 0);
            close(fd);
            ASSERT_EQ(chown(planted.c_str(), c.fileOwner, kNobody), 0);
            ASSERT_EQ(chmod(planted.c_str(), c.fileMode), 0);
        }
        std::string target = elsewhere + "/target";
        if (c.linkName != nullptr) {
            std::string link = state + "/" + c.linkName;
            ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
            // lchown changes the link itself, so the link belongs to kNobody like the directory.
            // Only its being a link is wrong.
            ASSERT_EQ(lchown(link.c_str(), kNobody, kNobody), 0);
        }
        std::string log = state + "/service.db-wal";
        struct stat info;
        // Records whether the case planted a -wal file, so that afterwards any log the run created
        // can be told apart from one planted here.
        bool logBefore = lstat(log.c_str(), &info) == 0;
        setenv("ISCSI_TOOLS_STATE_DIR", state.c_str(), 1);
        std::string outputPath = base + "/output.txt";
        int code =
            waitForChild(startTargetlogin({"127.0.0.1", "-p", port}, outputPath, true), 30000);
        std::string output = readFile(outputPath);
        EXPECT_EQ(code, 1) << output;
        EXPECT_NE(output.find("Error adding target portal 127.0.0.1: " + *c.text + "\n"),
                  std::string::npos)
            << output;
        // Every failure line gives the same reason.
        std::istringstream lines(output);
        std::string line;
        // Every "Error " line, not just the one looked for above, must end in this case's reason
        // after the first ": ".
        while (std::getline(lines, line))
            if (line.compare(0, 6, "Error ") == 0)
                EXPECT_EQ(line.substr(line.find(": ") + 2), *c.text) << line;
        EXPECT_NE(lstat(target.c_str(), &info), 0) << "a file was made through the link";
        // The run must not have created the store's log, nor removed a planted one.
        EXPECT_EQ(lstat(log.c_str(), &info) == 0, logBefore) << "the run made the store's log";
    }
}

}  // namespace
