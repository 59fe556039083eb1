// The child runner with small shell programs in the place of iscsiadm:
// capture, bounds, exit codes, the deadline over a whole process group, the
// clean environment and descriptors, and no child left behind.
#include <gtest/gtest.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <string>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>
#include <vector>

#include "service_openiscsi/child_runner.h"

namespace {

std::string shellPath()
{
    char path[256];
    return findSystemProgram("sh", path, sizeof path) ? path : "";
}

// Runs `sh -c script` and returns whether runChild reported a finished run.
bool runShell(const std::string &script, int timeoutMs, size_t limit, ChildResult *result)
{
    std::string sh = shellPath();
    const char *argv[] = {"sh", "-c", script.c_str(), nullptr};
    return runChild(sh.c_str(), argv, timeoutMs, limit, result);
}

std::string text(const ChildOutput &output)
{
    return std::string(output.data, output.length);
}

// Gone, or a zombie waiting for a reaper that is not us.
bool processGone(pid_t pid)
{
    for (int i = 0; i < 200; i++) {
        if (kill(pid, 0) < 0 && errno == ESRCH)
            return true;
        char path[64];
        snprintf(path, sizeof path, "/proc/%d/stat", static_cast<int>(pid));
        FILE *stat = fopen(path, "r");
        if (stat != nullptr) {
            char state = 0;
            int scanned = fscanf(stat, "%*d (%*[^)]) %c", &state);
            fclose(stat);
            if (scanned == 1 && state == 'Z')
                return true;
        }
        usleep(10000);
    }
    return false;
}

// No child of this process is left, reaped or not.
bool noChildLeft()
{
    errno = 0;
    return waitpid(-1, nullptr, WNOHANG) < 0 && errno == ECHILD;
}

class ChildRunner : public ::testing::Test {
  protected:
    void SetUp() override
    {
        if (shellPath().empty())
            GTEST_SKIP() << "no sh in the system folders";
        memset(&result, 0, sizeof result);
    }
    void TearDown() override
    {
        freeChildResult(&result);
    }
    ChildResult result;
};

TEST_F(ChildRunner, CapturesBothStreamsAndTheExitCode)
{
    ASSERT_TRUE(runShell("printf 'out\\0put'; printf 'err' >&2; exit 3", 5000, 0, &result));
    EXPECT_EQ(CHILD_EXITED, result.end);
    EXPECT_EQ(3, result.exitCode);
    EXPECT_EQ(std::string("out\0put", 7), text(result.out));
    EXPECT_EQ("err", text(result.err));
    EXPECT_EQ(0, result.out.data[result.out.length]);
    EXPECT_FALSE(result.out.truncated);
    EXPECT_TRUE(noChildLeft());
}

TEST_F(ChildRunner, KeepsOnlyTheBoundAndLetsTheChildFinish)
{
    // Three times the default bound on stdout, more than a pipe holds on
    // stderr: the child must not block on a full pipe.
    ASSERT_TRUE(
        runShell("head -c 3145728 /dev/zero | tr '\\0' a; head -c 200000 /dev/zero >&2; exit 0",
                 20000, 0, &result));
    EXPECT_EQ(CHILD_EXITED, result.end);
    EXPECT_EQ(0, result.exitCode);
    EXPECT_EQ(static_cast<size_t>(CHILD_OUTPUT_LIMIT), result.out.length);
    EXPECT_TRUE(result.out.truncated);
    EXPECT_EQ('a', result.out.data[CHILD_OUTPUT_LIMIT - 1]);
    EXPECT_EQ(0, result.out.data[CHILD_OUTPUT_LIMIT]);
    EXPECT_EQ(200000u, result.err.length);
    EXPECT_FALSE(result.err.truncated);
}

TEST_F(ChildRunner, SmallBoundTruncatesEachStream)
{
    ASSERT_TRUE(runShell("printf 0123456789; printf abcdefghij >&2", 5000, 4, &result));
    EXPECT_EQ("0123", text(result.out));
    EXPECT_EQ("abcd", text(result.err));
    EXPECT_TRUE(result.out.truncated);
    EXPECT_TRUE(result.err.truncated);
}

TEST_F(ChildRunner, DeadlineKillsTheWholeGroup)
{
    // The grandchild prints its pid; the deadline must end it with the child.
    EXPECT_FALSE(runShell("sleep 100 & echo $!; wait", 300, 0, &result));
    EXPECT_EQ(CHILD_TIMED_OUT, result.end);
    EXPECT_LT(result.elapsedMs, 5000);
    EXPECT_GE(result.elapsedMs, 300);
    pid_t grandchild = static_cast<pid_t>(atoi(result.out.data));
    ASSERT_GT(grandchild, 1);
    EXPECT_TRUE(processGone(grandchild));
    EXPECT_TRUE(noChildLeft());
}

TEST_F(ChildRunner, TheChildEndsWhenItsRunnerIsKilled)
{
    // A runner process (forked here) runs a child that writes its pid to a
    // file and waits.  SIGKILL of the runner alone must end the child too:
    // the child's group of its own keeps the runner's signals from it.
    char pidFile[] = "/tmp/child-runner-test.XXXXXX";
    int fd = mkstemp(pidFile);
    ASSERT_GE(fd, 0);
    close(fd);
    pid_t runner = fork();
    ASSERT_GE(runner, 0);
    if (runner == 0) {
        ChildResult inRunner;
        runShell(std::string("echo $$ > ") + pidFile + "; exec sleep 100", 60000, 0, &inRunner);
        _exit(0);
    }
    pid_t child = 0;
    for (int i = 0; i < 500 && child <= 0; i++) {
        FILE *file = fopen(pidFile, "r");
        if (file != nullptr) {
            if (fscanf(file, "%d", &child) != 1)
                child = 0;
            fclose(file);
        }
        if (child <= 0)
            usleep(10000);
    }
    kill(runner, SIGKILL);
    waitpid(runner, nullptr, 0);
    unlink(pidFile);
    ASSERT_GT(child, 1);
    EXPECT_TRUE(processGone(child));
}

TEST_F(ChildRunner, WhatTheChildLeavesRunningIsEndedWhenItExits)
{
    // The child exits at once; its background process holds the pipes open.
    ASSERT_TRUE(runShell("sleep 100 & echo $!; exit 4", 10000, 0, &result));
    EXPECT_EQ(CHILD_EXITED, result.end);
    EXPECT_EQ(4, result.exitCode);
    EXPECT_LT(result.elapsedMs, 5000);
    pid_t leftover = static_cast<pid_t>(atoi(result.out.data));
    ASSERT_GT(leftover, 1);
    EXPECT_TRUE(processGone(leftover));
    EXPECT_TRUE(noChildLeft());
}

TEST_F(ChildRunner, ReportsTheSignalThatEndedTheChild)
{
    ASSERT_TRUE(runShell("kill -TERM $$", 5000, 0, &result));
    EXPECT_EQ(CHILD_SIGNALED, result.end);
    EXPECT_EQ(SIGTERM, result.termSignal);
}

TEST_F(ChildRunner, SignalsIgnoredHereAreAtTheirDefaultsInTheChild)
{
    struct sigaction ignore {
    }, previous{};
    ignore.sa_handler = SIG_IGN;
    sigaction(SIGINT, &ignore, &previous);
    bool finished = runShell("kill -INT $$; exit 0", 5000, 0, &result);
    sigaction(SIGINT, &previous, nullptr);
    ASSERT_TRUE(finished);
    EXPECT_EQ(CHILD_SIGNALED, result.end);
    EXPECT_EQ(SIGINT, result.termSignal);
}

TEST_F(ChildRunner, TheChildGetsACleanEnvironment)
{
    setenv("LD_PRELOAD", "/nonexistent/preload.so", 1);
    setenv("CHILD_RUNNER_TEST", "leaked", 1);
    const char *argv[] = {"env", nullptr};
    char env[256];
    ASSERT_TRUE(findSystemProgram("env", env, sizeof env));
    bool finished = runChild(env, argv, 5000, 0, &result);
    unsetenv("LD_PRELOAD");
    unsetenv("CHILD_RUNNER_TEST");
    ASSERT_TRUE(finished);
    EXPECT_EQ("PATH=" SYSTEM_PROGRAM_PATH "\nLANG=C\n", text(result.out));
    EXPECT_EQ("", text(result.err));
}

TEST_F(ChildRunner, OnlyTheStandardDescriptorsReachTheChild)
{
    int leaked = open("/dev/null", O_RDONLY);  // no O_CLOEXEC on purpose
    ASSERT_GE(leaked, 0);
    bool finished = runShell("ls /proc/$$/fd; readlink /proc/$$/fd/0", 5000, 0, &result);
    close(leaked);
    ASSERT_TRUE(finished);
    EXPECT_EQ("0\n1\n2\n/dev/null\n", text(result.out));
}

TEST_F(ChildRunner, AProgramThatCannotStartIsReportedSo)
{
    const char *argv[] = {"missing", nullptr};
    EXPECT_FALSE(runChild("/nonexistent/program", argv, 5000, 0, &result));
    EXPECT_EQ(CHILD_NOT_STARTED, result.end);
    EXPECT_EQ(ENOENT, result.startErrno);
    EXPECT_TRUE(noChildLeft());
    freeChildResult(&result);

    // A relative path is never looked up.
    EXPECT_FALSE(runChild("sh", argv, 5000, 0, &result));
    EXPECT_EQ(CHILD_NOT_STARTED, result.end);
    EXPECT_EQ(EINVAL, result.startErrno);
    freeChildResult(&result);

    EXPECT_FALSE(runChild("/bin/sh", argv, 0, 0, &result));
    EXPECT_EQ(EINVAL, result.startErrno);
}

TEST(SystemPrograms, AreFoundInTheSystemFoldersOnly)
{
    char path[256];
    std::string callerPath = getenv("PATH") != nullptr ? getenv("PATH") : "";
    setenv("PATH", "/nonexistent", 1);  // never consulted
    bool found = findSystemProgram("sh", path, sizeof path);
    setenv("PATH", callerPath.c_str(), 1);
    ASSERT_TRUE(found);
    EXPECT_TRUE(strncmp(path, "/usr/", 5) == 0 || strncmp(path, "/bin/", 5) == 0 ||
                strncmp(path, "/sbin/", 6) == 0)
        << path;
    EXPECT_FALSE(findSystemProgram("no-such-program-here", path, sizeof path));
    EXPECT_STREQ("", path);
    EXPECT_FALSE(findSystemProgram("../bin/sh", path, sizeof path));
    EXPECT_FALSE(findSystemProgram("", path, sizeof path));
    EXPECT_FALSE(findSystemProgram("sh", path, 4));  // no room

    const char *iscsiadm = iscsiadmPath();
    if (access("/usr/sbin/iscsiadm", X_OK) == 0)
        EXPECT_STREQ("/usr/sbin/iscsiadm", iscsiadm);
    else if (iscsiadm != nullptr)
        EXPECT_EQ(0, access(iscsiadm, X_OK));
}

// --- several children under one deadline --------------------------------------

long long nowMs()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return static_cast<long long>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

// The shell scripts of a batch, as runChildren takes them.
class ChildBatch : public ::testing::Test {
  protected:
    void SetUp() override
    {
        sh = shellPath();
        if (sh.empty())
            GTEST_SKIP() << "no sh in the system folders";
    }
    void TearDown() override
    {
        for (ChildResult &result : results)
            freeChildResult(&result);
    }
    // Runs the scripts (a program of its own where one is given) and
    // returns runChildren's count; *tookMs is the whole call's time.
    size_t run(const std::vector<std::string> &scripts, int timeoutMs, long long *tookMs,
               const std::vector<const char *> &programs = {})
    {
        size_t count = scripts.size();
        argvs.assign(count, {});
        std::vector<ChildCall> calls(count);
        for (size_t i = 0; i < count; i++) {
            argvs[i] = {"sh", "-c", scripts[i].c_str(), nullptr};
            calls[i].program =
                i < programs.size() && programs[i] != nullptr ? programs[i] : sh.c_str();
            calls[i].argv = argvs[i].data();
        }
        results.assign(count, ChildResult{});
        long long start = nowMs();
        size_t finished = runChildren(calls.data(), count, timeoutMs, 0, results.data());
        *tookMs = nowMs() - start;
        return finished;
    }
    std::string sh;
    std::vector<std::vector<const char *>> argvs;
    std::vector<ChildResult> results;
};

TEST_F(ChildBatch, ChildrenRunSideBySideWithinOneBound)
{
    // Each sleeps more than half the bound: one after the other, the
    // second would already pass it.
    long long took = 0;
    ASSERT_EQ(3u, run({"sleep 1.2; echo one; echo e1 >&2; exit 1",
                       "sleep 1.2; echo two; echo e2 >&2; exit 2",
                       "sleep 1.2; echo three; echo e3 >&2; exit 3"},
                      2000, &took));
    EXPECT_LT(took, 2000);
    const char *const outs[] = {"one\n", "two\n", "three\n"};
    for (int i = 0; i < 3; i++) {
        SCOPED_TRACE(i);
        EXPECT_EQ(CHILD_EXITED, results[i].end);
        EXPECT_EQ(i + 1, results[i].exitCode);
        EXPECT_EQ(outs[i], text(results[i].out));
        EXPECT_EQ("e" + std::to_string(i + 1) + "\n", text(results[i].err));
        EXPECT_GE(results[i].elapsedMs, 1200);
        EXPECT_LT(results[i].elapsedMs, 2000);
    }
    EXPECT_TRUE(noChildLeft());
}

TEST_F(ChildBatch, OneThatHangsEndsAtTheSharedDeadlineAndTheOthersAreKept)
{
    // The second child's grandchild prints its pid; the deadline ends both.
    long long took = 0;
    EXPECT_EQ(2u, run({"echo quick; exit 2", "sleep 100 & echo $!; wait",
                       "sleep 0.2; printf late >&2; exit 5"},
                      800, &took));
    EXPECT_GE(took, 800);
    EXPECT_LT(took, 5000);
    EXPECT_EQ(CHILD_EXITED, results[0].end);
    EXPECT_EQ(2, results[0].exitCode);
    EXPECT_EQ("quick\n", text(results[0].out));
    EXPECT_LT(results[0].elapsedMs, 800);
    EXPECT_EQ(CHILD_TIMED_OUT, results[1].end);
    // Its time counts from its own start, a moment after the batch's.
    EXPECT_GT(results[1].elapsedMs, 600);
    EXPECT_LE(results[1].elapsedMs, took);
    pid_t grandchild = static_cast<pid_t>(atoi(results[1].out.data));
    ASSERT_GT(grandchild, 1);
    EXPECT_TRUE(processGone(grandchild));
    EXPECT_EQ(CHILD_EXITED, results[2].end);
    EXPECT_EQ(5, results[2].exitCode);
    EXPECT_EQ("late", text(results[2].err));
    EXPECT_TRUE(noChildLeft());
}

TEST_F(ChildBatch, ChildrenThatCannotStartLeaveTheOthersRunning)
{
    long long took = 0;
    EXPECT_EQ(2u, run({"echo first", "", "", "echo last"}, 5000, &took,
                      {nullptr, "/nonexistent/program", "sh", nullptr}));
    EXPECT_EQ("first\n", text(results[0].out));
    EXPECT_EQ(CHILD_NOT_STARTED, results[1].end);
    EXPECT_EQ(ENOENT, results[1].startErrno);
    EXPECT_EQ(CHILD_NOT_STARTED, results[2].end);  // a relative path is never looked up
    EXPECT_EQ(EINVAL, results[2].startErrno);
    EXPECT_EQ(CHILD_EXITED, results[3].end);
    EXPECT_EQ("last\n", text(results[3].out));
    for (const ChildResult &result : results)
        EXPECT_NE(nullptr, result.out.data);
    EXPECT_TRUE(noChildLeft());
}

TEST_F(ChildBatch, NoMoreThanTheCapRunAtOnce)
{
    // Places taken by children that hang: the one after them is still
    // waiting at the deadline and never runs.
    std::vector<std::string> scripts(CHILD_RUNNING_MAX, "exec sleep 100");
    scripts.push_back("echo ran");
    long long took = 0;
    EXPECT_EQ(0u, run(scripts, 500, &took));
    EXPECT_LT(took, 5000);
    for (size_t i = 0; i < CHILD_RUNNING_MAX; i++)
        EXPECT_EQ(CHILD_TIMED_OUT, results[i].end) << i;
    EXPECT_EQ(CHILD_TIMED_OUT, results[CHILD_RUNNING_MAX].end);
    EXPECT_EQ("", text(results[CHILD_RUNNING_MAX].out));
    EXPECT_EQ(0, results[CHILD_RUNNING_MAX].elapsedMs);
    EXPECT_TRUE(noChildLeft());
}

TEST_F(ChildBatch, MoreThanTheCapRunAsPlacesFreeUp)
{
    // Two rounds of 0.3 s, not one after the other (6 s).
    std::vector<std::string> scripts;
    for (int i = 0; i < CHILD_RUNNING_MAX + 4; i++)
        scripts.push_back("sleep 0.3; echo " + std::to_string(i));
    long long took = 0;
    EXPECT_EQ(scripts.size(), run(scripts, 10000, &took));
    EXPECT_LT(took, 4000);
    for (size_t i = 0; i < scripts.size(); i++) {
        EXPECT_EQ(CHILD_EXITED, results[i].end) << i;
        EXPECT_EQ(std::to_string(i) + "\n", text(results[i].out));
    }
    EXPECT_TRUE(noChildLeft());
}

}  // namespace
