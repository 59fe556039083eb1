#include "service_openiscsi/child_runner.h"

#include "service_support/step_time.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/prctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

// Descriptors beyond this are not looked at when close_range is missing.
const long kHighestDescriptorBound = 65536;
const size_t kReadChunk = 65536;
// How often the child's exit is looked for when no pidfd tells us.
const int kExitPollMs = 10;

// This process, as the child is to see it as its parent (set before fork).
pid_t gRunnerPid = 0;

void closeQuietly(int *fd)
{
    if (*fd >= 0) {
        close(*fd);
        *fd = -1;
    }
}

// An empty, terminated buffer, so that data is never null.
bool startOutput(ChildOutput *output)
{
    output->data = static_cast<char *>(malloc(1));
    if (output->data == nullptr)
        return false;
    output->data[0] = 0;
    output->length = 0;
    output->truncated = false;
    return true;
}

// Keeps bytes up to limit; beyond it only notes the truncation.  False when
// no memory is left (the output then stays as it was, marked truncated).
bool keepBytes(ChildOutput *output, size_t *capacity, size_t limit, const char *bytes, size_t count)
{
    size_t room = limit - output->length;
    if (count > room) {
        output->truncated = true;
        count = room;
    }
    if (count == 0)
        return true;
    if (output->length + count + 1 > *capacity) {
        size_t grown = *capacity < 4096 ? 4096 : *capacity;
        while (grown < output->length + count + 1)
            grown *= 2;
        if (grown > limit + 1)
            grown = limit + 1;
        char *bigger = static_cast<char *>(realloc(output->data, grown));
        if (bigger == nullptr) {
            output->truncated = true;
            return false;
        }
        output->data = bigger;
        *capacity = grown;
    }
    memcpy(output->data + output->length, bytes, count);
    output->length += count;
    output->data[output->length] = 0;
    return true;
}

struct Stream {
    int fd;
    ChildOutput *output;
    size_t capacity;
};

// Reads what the pipe holds now.  Closes it at end of file.
void drainStream(Stream *stream, size_t limit, char *chunk)
{
    while (stream->fd >= 0) {
        ssize_t got = read(stream->fd, chunk, kReadChunk);
        if (got > 0) {
            keepBytes(stream->output, &stream->capacity, limit, chunk, static_cast<size_t>(got));
            continue;
        }
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK))
            return;
        closeQuietly(&stream->fd);
    }
}

// In the child after fork: only async-signal-safe calls from here on.
[[noreturn]] void becomeProgram(const char *program, const char *const *argv, int outFd, int errFd,
                                int reportFd, long highestFd)
{
    static const char *const kEnvironment[] = {"PATH=" SYSTEM_PROGRAM_PATH, "LANG=C", nullptr};

    // The child ends with this process, however it ends (a SIGKILL too):
    // its own group keeps it from any signal sent to ours.  A parent gone
    // before the request took effect is seen as a new parent.
    if (prctl(PR_SET_PDEATHSIG, SIGKILL) != 0 || getppid() != gRunnerPid)
        _exit(127);
    setpgid(0, 0);
    // Ignored or blocked signals would survive exec.
    struct sigaction defaults {};
    defaults.sa_handler = SIG_DFL;
    sigemptyset(&defaults.sa_mask);
    for (int signal = 1; signal < NSIG; signal++)
        sigaction(signal, &defaults, nullptr);
    sigset_t none;
    sigemptyset(&none);
    sigprocmask(SIG_SETMASK, &none, nullptr);

    // Lift our pipes above 0-3 first: the caller may have run with 0-2
    // closed, so the pipes may sit where the standard streams go.
    int report = fcntl(reportFd, F_DUPFD_CLOEXEC, 10);
    int out = fcntl(outFd, F_DUPFD, 10);
    int err = fcntl(errFd, F_DUPFD, 10);
    int nullFd = open("/dev/null", O_RDONLY | O_CLOEXEC);
    int input = nullFd >= 0 ? fcntl(nullFd, F_DUPFD, 10) : -1;
    int failure = 0;
    if (report < 0 || out < 0 || err < 0 || input < 0 || dup2(input, 0) < 0 || dup2(out, 1) < 0 ||
        dup2(err, 2) < 0 || dup3(report, 3, O_CLOEXEC) < 0)
        failure = errno;
    if (failure == 0) {
        bool closed = false;
#ifdef SYS_close_range
        closed = syscall(SYS_close_range, 4u, ~0u, 0u) == 0;
#endif
        for (long fd = 4; !closed && fd <= highestFd; fd++)
            close(static_cast<int>(fd));
        execve(program, const_cast<char *const *>(argv), const_cast<char *const *>(kEnvironment));
        failure = errno;
    }
    int fd = report >= 0 ? 3 : reportFd;
    ssize_t ignored = write(fd, &failure, sizeof failure);
    (void)ignored;
    _exit(127);
}

void recordStatus(int status, ChildResult *result)
{
    if (WIFEXITED(status)) {
        result->end = CHILD_EXITED;
        result->exitCode = WEXITSTATUS(status);
    } else {
        result->end = CHILD_SIGNALED;
        result->termSignal = WIFSIGNALED(status) ? WTERMSIG(status) : 0;
    }
}

// True once the child has exited, without reaping it: while it is a zombie
// its pid, and so its group's id, cannot be reused.
bool hasExited(pid_t pid)
{
    siginfo_t info{};
    while (waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) < 0)
        if (errno != EINTR)
            return true;  // nothing to wait for: treat as gone
    return info.si_pid == pid;
}

void reap(pid_t pid, ChildResult *result, bool keepStatus)
{
    int status = 0;
    while (waitpid(pid, &status, 0) < 0)
        if (errno != EINTR)
            return;
    if (keepStatus)
        recordStatus(status, result);
}

int openPidFd(pid_t pid)
{
#ifdef SYS_pidfd_open
    long fd = syscall(SYS_pidfd_open, pid, 0);
    if (fd >= 0)
        return static_cast<int>(fd);
#endif
    (void)pid;
    return -1;
}

// Forks and makes the child program.  On success *childPid is the child,
// in a group of its own, and *outFd and *errFd read its stdout and stderr
// (non-blocking).  Otherwise false with result->end CHILD_NOT_STARTED and
// result->startErrno set, nothing left open or running.
bool startChild(const char *program, const char *const *argv, long highestFd, pid_t *childPid,
                int *outFd, int *errFd, ChildResult *result)
{
    int outPipe[2] = {-1, -1}, errPipe[2] = {-1, -1}, reportPipe[2] = {-1, -1};
    int *fds[] = {&outPipe[0], &outPipe[1],    &errPipe[0],
                  &errPipe[1], &reportPipe[0], &reportPipe[1]};
    pid_t pid = -1;
    if (pipe2(outPipe, O_CLOEXEC) == 0 && pipe2(errPipe, O_CLOEXEC) == 0 &&
        pipe2(reportPipe, O_CLOEXEC) == 0) {
        gRunnerPid = getpid();
        pid = fork();
        if (pid == 0)
            becomeProgram(program, argv, outPipe[1], errPipe[1], reportPipe[1], highestFd);
    }
    if (pid < 0) {
        result->end = CHILD_NOT_STARTED;
        result->startErrno = errno;
        for (int *fd : fds)
            closeQuietly(fd);
        return false;
    }
    closeQuietly(&outPipe[1]);
    closeQuietly(&errPipe[1]);
    closeQuietly(&reportPipe[1]);
    // Both sides set the group, so that it exists whichever runs first.
    setpgid(pid, pid);

    // The report pipe closes on a successful exec and carries errno
    // otherwise.  Exec of a local program does not block for long.
    int execErrno = 0;
    ssize_t got;
    do
        got = read(reportPipe[0], &execErrno, sizeof execErrno);
    while (got < 0 && errno == EINTR);
    closeQuietly(&reportPipe[0]);
    if (got == static_cast<ssize_t>(sizeof execErrno)) {
        reap(pid, result, false);
        result->end = CHILD_NOT_STARTED;
        result->startErrno = execErrno != 0 ? execErrno : ENOEXEC;
        for (int *fd : fds)
            closeQuietly(fd);
        return false;
    }

    fcntl(outPipe[0], F_SETFL, fcntl(outPipe[0], F_GETFL) | O_NONBLOCK);
    fcntl(errPipe[0], F_SETFL, fcntl(errPipe[0], F_GETFL) | O_NONBLOCK);
    *childPid = pid;
    *outFd = outPipe[0];
    *errFd = errPipe[0];
    return true;
}

// A child that runs: its pid, its pipes and where its result goes.
struct RunningChild {
    pid_t pid;
    int pidFd;          // -1 when the kernel gives none: its exit is polled
    bool reaped;        // its status is in *result; its group is gone
    Stream streams[2];  // stdout, stderr
    ChildResult *result;
    long long start;
};

// Empties a result as runChild's callers find it: CHILD_NOT_STARTED,
// both outputs empty and terminated.  False when no memory is left.
bool prepareResult(ChildResult *result)
{
    memset(result, 0, sizeof *result);
    result->end = CHILD_NOT_STARTED;
    if (startOutput(&result->out) && startOutput(&result->err))
        return true;
    result->startErrno = ENOMEM;
    return false;
}

bool startable(const ChildCall &call)
{
    return call.program != nullptr && call.program[0] == '/' && call.argv != nullptr &&
           call.argv[0] != nullptr;
}

// Starts calls[*next] and those after it while places are free, the
// deadline has not come and calls are left.
void startWaiting(const ChildCall *calls, size_t count, size_t *next, ChildResult *results,
                  long highestFd, long long deadline, RunningChild *running, size_t *runningCount)
{
    while (*next < count && *runningCount < CHILD_RUNNING_MAX && monotonicMs() < deadline) {
        size_t at = (*next)++;
        ChildResult *result = &results[at];
        if (result->startErrno != 0)
            continue;  // no memory for its outputs
        if (!startable(calls[at])) {
            result->startErrno = EINVAL;
            continue;
        }
        RunningChild &child = running[*runningCount];
        child.start = monotonicMs();
        int outFd = -1, errFd = -1;
        if (!startChild(calls[at].program, calls[at].argv, highestFd, &child.pid, &outFd, &errFd,
                        result))
            continue;
        child.pidFd = openPidFd(child.pid);
        child.reaped = false;
        child.streams[0] = {outFd, &result->out, 1};
        child.streams[1] = {errFd, &result->err, 1};
        child.result = result;
        (*runningCount)++;
    }
}

// Reaps a child that has exited and ends the rest of its group; true once
// it is reaped and both its pipes are at their end.
bool childEnded(RunningChild *child)
{
    if (!child->reaped && hasExited(child->pid)) {
        // Whatever the child left in its group goes with it; then the pipes
        // reach their end.
        kill(-child->pid, SIGKILL);
        reap(child->pid, child->result, true);
        child->reaped = true;
        closeQuietly(&child->pidFd);
    }
    return child->reaped && child->streams[0].fd < 0 && child->streams[1].fd < 0;
}

// The deadline came for a child that is not done: the whole group goes
// (while the child is unreaped its group's id is still its own), then what
// is left in the pipes is read.  After a reaped child only what held its
// pipes was left, and that was killed with its group already.
void endAtDeadline(RunningChild *child, size_t limit, char *chunk)
{
    if (!child->reaped) {
        kill(-child->pid, SIGKILL);
        kill(child->pid, SIGKILL);
        reap(child->pid, child->result, false);
    }
    closeQuietly(&child->pidFd);
    for (Stream &stream : child->streams) {
        drainStream(&stream, limit, chunk);
        closeQuietly(&stream.fd);
    }
    child->result->end = CHILD_TIMED_OUT;
    child->result->exitCode = 0;
    child->result->termSignal = 0;
}

// Waits for output or an exit of any running child, up to the deadline.
// False when poll itself failed.
bool waitForAny(RunningChild *running, size_t runningCount, long long wait, size_t limit,
                char *chunk)
{
    pollfd fds[CHILD_RUNNING_MAX * 3];
    nfds_t count = 0;
    for (size_t i = 0; i < runningCount; i++) {
        for (const Stream &stream : running[i].streams)
            if (stream.fd >= 0)
                fds[count++] = {stream.fd, POLLIN, 0};
        if (running[i].pidFd >= 0)
            fds[count++] = {running[i].pidFd, POLLIN, 0};
        else if (!running[i].reaped && wait > kExitPollMs)
            wait = kExitPollMs;
    }
    if (poll(fds, count, static_cast<int>(wait)) < 0 && errno != EINTR)
        return false;
    for (size_t i = 0; i < runningCount; i++)
        for (Stream &stream : running[i].streams)
            drainStream(&stream, limit, chunk);
    return true;
}

}  // namespace

void freeChildResult(ChildResult *result)
{
    free(result->out.data);
    free(result->err.data);
    result->out.data = nullptr;
    result->err.data = nullptr;
    result->out.length = 0;
    result->err.length = 0;
}

size_t runChildren(const ChildCall *calls, size_t count, int timeoutMs, size_t outputLimit,
                   ChildResult *results)
{
    long long start = monotonicMs();
    long long deadline = start + timeoutMs;
    for (size_t i = 0; i < count; i++)
        prepareResult(&results[i]);
    char *chunk = static_cast<char *>(malloc(kReadChunk));
    if (chunk == nullptr || timeoutMs < 1) {
        for (size_t i = 0; i < count; i++)
            results[i].startErrno = chunk == nullptr ? ENOMEM : EINVAL;
        free(chunk);
        return 0;
    }
    size_t limit = outputLimit == 0 ? CHILD_OUTPUT_LIMIT : outputLimit;
    long highestFd = sysconf(_SC_OPEN_MAX);
    if (highestFd < 0 || highestFd > kHighestDescriptorBound)
        highestFd = kHighestDescriptorBound;

    RunningChild running[CHILD_RUNNING_MAX];
    size_t runningCount = 0;
    size_t next = 0;
    size_t finished = 0;
    while (true) {
        startWaiting(calls, count, &next, results, highestFd, deadline, running, &runningCount);
        for (size_t i = 0; i < runningCount;) {
            if (!childEnded(&running[i])) {
                i++;
                continue;
            }
            running[i].result->elapsedMs = monotonicMs() - running[i].start;
            finished++;
            running[i] = running[--runningCount];
        }
        long long now = monotonicMs();
        if ((runningCount == 0 && next == count) || now >= deadline)
            break;
        if (runningCount > 0 && !waitForAny(running, runningCount, deadline - now, limit, chunk))
            break;
    }
    for (size_t i = 0; i < runningCount; i++) {
        endAtDeadline(&running[i], limit, chunk);
        running[i].result->elapsedMs = monotonicMs() - running[i].start;
    }
    // Calls still waiting for a place when the deadline came never ran.
    for (; next < count; next++)
        if (results[next].startErrno == 0)
            results[next].end = CHILD_TIMED_OUT;
    free(chunk);
    return finished;
}

bool runChild(const char *program, const char *const *argv, int timeoutMs, size_t outputLimit,
              ChildResult *result)
{
    ChildCall call = {program, argv};
    return runChildren(&call, 1, timeoutMs, outputLimit, result) == 1;
}

bool findSystemProgram(const char *name, char *out, size_t room)
{
    if (name == nullptr || name[0] == 0 || strchr(name, '/') != nullptr)
        return false;
    const char *folder = SYSTEM_PROGRAM_PATH;
    while (*folder != 0) {
        const char *end = strchr(folder, ':');
        size_t length = end != nullptr ? static_cast<size_t>(end - folder) : strlen(folder);
        int written = snprintf(out, room, "%.*s/%s", static_cast<int>(length), folder, name);
        struct stat info {};
        if (written > 0 && static_cast<size_t>(written) < room && stat(out, &info) == 0 &&
            S_ISREG(info.st_mode) && access(out, X_OK) == 0)
            return true;
        folder += length;
        if (*folder == ':')
            folder++;
    }
    if (room > 0)
        out[0] = 0;
    return false;
}

const char *iscsiadmPath()
{
    static char path[64];
    static bool looked = false;
    if (!looked) {
        looked = true;
        if (!findSystemProgram("iscsiadm", path, sizeof path))
            path[0] = 0;
    }
    return path[0] != 0 ? path : nullptr;
}
