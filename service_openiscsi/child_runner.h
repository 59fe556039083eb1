// Runs a system program as a child process the way the open-iscsi service
// runs iscsiadm: no shell, an argument vector, stdin from /dev/null, stdout
// and stderr captured up to a bound, a clean environment, no descriptor of
// ours beyond 0-2, a process group of its own and a deadline on the
// monotonic clock, at which the whole group is killed and the child reaped.
// The child is killed when the process that runs it ends, however it ends.
#ifndef SERVICE_OPENISCSI_CHILD_RUNNER_H
#define SERVICE_OPENISCSI_CHILD_RUNNER_H

#include <cstddef>

// Bytes kept of each of stdout and stderr; the rest is read and dropped.
#define CHILD_OUTPUT_LIMIT (1024 * 1024)

// The folders, in order, where system programs are looked for; also the
// child's PATH.  Never the caller's PATH, which anyone may have set.
#define SYSTEM_PROGRAM_PATH "/usr/sbin:/usr/bin:/sbin:/bin"

enum ChildEnd {
    CHILD_EXITED,      // exitCode holds its exit status
    CHILD_SIGNALED,    // ended by signal termSignal
    CHILD_TIMED_OUT,   // deadline reached; its group was killed
    CHILD_NOT_STARTED  // fork, exec or a pipe failed; startErrno says why
};

// One captured stream: data[length] with a terminator after it (data may
// hold NULs of its own); truncated when the child wrote more than the limit.
struct ChildOutput {
    char *data;  // heap; freeChildResult frees it; never null after runChild
    size_t length;
    bool truncated;
};

struct ChildResult {
    ChildEnd end;
    int exitCode;
    int termSignal;
    int startErrno;
    ChildOutput out;
    ChildOutput err;
    long long elapsedMs;
};

// Runs `program` (an absolute path) with argv (argv[0] first, ended by a null
// pointer) and fills *result, which the caller releases with freeChildResult
// whatever the outcome.  timeoutMs bounds the whole run (at least 1);
// outputLimit bounds each stream (CHILD_OUTPUT_LIMIT when 0).  The child's
// environment is PATH=SYSTEM_PROGRAM_PATH and LANG=C only, its signals are
// at their defaults and unblocked.  Once the child has exited, whatever it
// left running in its group is killed too.  Returns true when the child ran
// to an exit or a signal; false when it timed out or did not start.
// timeoutMs is the caller's step bound (the service's, which
// ISCSI_TOOLS_TIMEOUT_MS overrides).  REQUIRES: SIGCHLD not ignored in this
// process (the system would reap the child and free its id for reuse).
bool runChild(const char *program, const char *const *argv, int timeoutMs, size_t outputLimit,
              ChildResult *result);

void freeChildResult(ChildResult *result);

// One program for runChildren: as runChild's program and argv.
struct ChildCall {
    const char *program;
    const char *const *argv;
};

// How many children of one runChildren call run at the same time.
#define CHILD_RUNNING_MAX 16

// Runs the count calls side by side, each as runChild runs one, under one
// deadline: timeoutMs from the start of the call bounds them all together.
// At most CHILD_RUNNING_MAX run at once; the others start in order as
// places free up, and one still waiting when the deadline comes ends
// CHILD_TIMED_OUT without having run.  results[i], which the caller
// releases with freeChildResult whatever the outcome, is the i-th call's as
// runChild fills it; its elapsedMs counts from its own start.  Returns how
// many ran to an exit or a signal.  REQUIRES: as runChild.
size_t runChildren(const ChildCall *calls, size_t count, int timeoutMs, size_t outputLimit,
                   ChildResult *results);

// Finds `name` (no slash) as an executable regular file in the folders of
// SYSTEM_PROGRAM_PATH and writes its path into out[room].  Returns false
// when there is none or it does not fit.
bool findSystemProgram(const char *name, char *out, size_t room);

// The path of iscsiadm, looked up once per process with findSystemProgram;
// null when this host has none.
const char *iscsiadmPath();

#endif  // SERVICE_OPENISCSI_CHILD_RUNNER_H
