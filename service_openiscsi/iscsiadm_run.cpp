/*
 * Runs iscsiadm as a child process and turns what it did into a service status. runIscsiadm builds
 * the argument vector and refuses an empty or unbuildable command before starting anything. It
 * then clears an abandoned lock and runs the command, either through the runner set by
 * setIscsiadmRunnerForTests or as the real program under the step timeout. runIscsiadmTogether
 * does the same for a batch through runChildren, or one call at a time when a test runner is set.
 * Results own output buffers that releaseRun overwrites before freeing.
 */
#include "service_openiscsi/iscsiadm_run.h"

#include <cerrno>
#include <cstdlib>
#include <cstring>

#include "service_openiscsi/iscsiadm_lock.h"
#include "service_openiscsi/iscsiadm_status.h"
#include "service_openiscsi/openiscsi_status.h"
#include "service_openiscsi/openiscsi_testing.h"
#include "service_support/step_time.h"

namespace {

// Null in normal runs; once set, every call of both run paths goes to it instead of starting
// iscsiadm.
IscsiadmRunner gRunner = nullptr;

bool runRealIscsiadm(const char *const *argv, int timeoutMs, size_t outputLimit,
                     ChildResult *result)
{
    const char *program = iscsiadmPath();
    // A missing program is reported as a start that failed with ENOENT, so statusOfRun maps it to
    // OPENISCSI_TOOL_NOT_INSTALLED as it would a real failed start.
    if (program == nullptr) {
        memset(result, 0, sizeof *result);
        result->end = CHILD_NOT_STARTED;
        result->startErrno = ENOENT;
        return false;
    }
    return runChild(program, argv, timeoutMs, outputLimit, result);
}

// runIscsiadm's status of a run.
ISDSC_STATUS statusOf(const ChildResult &result)
{
    ISDSC_STATUS status = statusOfRun(result);
    // Only a successful run becomes OPENISCSI_OUTPUT_TOO_LARGE when stdout was cut, so a caller
    // never parses a truncated listing as whole; a failing status is kept as it is.
    if (status == ISDSC_SUCCESS && result.out.truncated)
        status = OPENISCSI_OUTPUT_TOO_LARGE;
    return status;
}

void wipe(ChildOutput *output)
{
    if (output->data != nullptr)
        memset(output->data, 0, output->length);
}

}  // namespace

void setIscsiadmRunnerForTests(IscsiadmRunner runner)
{
    gRunner = runner;
}

ISDSC_STATUS runIscsiadm(const IscsiadmCommand &command, size_t outputLimit, ChildResult *result)
{
    const char *argv[ISCSIADM_MAX_ARGUMENTS + 1];
    // The result is zeroed before the argument check, so even a refused command leaves a result
    // that releaseRun can take.
    memset(result, 0, sizeof *result);
    if (!commandArgv(&command, argv, ISCSIADM_MAX_ARGUMENTS + 1) || command.count == 0)
        return OPENISCSI_ARGUMENT_REFUSED;
    IscsiadmRunner runner = gRunner != nullptr ? gRunner : runRealIscsiadm;
    // Done before each run, whether the runner is real or a test one.
    clearAbandonedLock();
    runner(argv, stepTimeoutMs(), outputLimit, result);
    return statusOf(*result);
}

bool runIscsiadmTogether(const IscsiadmCommand *commands, size_t count, size_t outputLimit,
                         ChildResult *results, ISDSC_STATUS *statuses)
{
    // The stand-in of the tests answers one call at a time.
    if (gRunner != nullptr) {
        for (size_t i = 0; i < count; i++)
            statuses[i] = runIscsiadm(commands[i], outputLimit, &results[i]);
        return true;
    }
    typedef const char *Argv[ISCSIADM_MAX_ARGUMENTS + 1];
    Argv *argvs = static_cast<Argv *>(calloc(count + 1, sizeof(Argv)));
    ChildCall *calls = static_cast<ChildCall *>(calloc(count + 1, sizeof(ChildCall)));
    bool ok = argvs != nullptr && calls != nullptr;
    for (size_t i = 0; i < count; i++) {
        memset(&results[i], 0, sizeof results[i]);
        // With either allocation failed nothing below runs, so every result stays zeroed, every
        // status is not-enough-memory, and false is returned.
        statuses[i] = ok ? OPENISCSI_ARGUMENT_REFUSED : ISDSC_ERROR_NOT_ENOUGH_MEMORY;
    }
    const char *program = iscsiadmPath();
    // Without a program every command is marked not started with ENOENT, and no arguments are
    // built.
    if (ok && program == nullptr) {
        for (size_t i = 0; i < count; i++) {
            results[i].end = CHILD_NOT_STARTED;
            results[i].startErrno = ENOENT;
            statuses[i] = statusOf(results[i]);
        }
    } else if (ok) {
        // A refused command goes in without a program: it does not start.
        for (size_t i = 0; i < count; i++) {
            bool built = commandArgv(&commands[i], argvs[i], ISCSIADM_MAX_ARGUMENTS + 1) &&
                         commands[i].count > 0;
            calls[i] = {built ? program : nullptr, argvs[i]};
        }
        clearAbandonedLock();
        runChildren(calls, count, stepTimeoutMs(), outputLimit, results);
        for (size_t i = 0; i < count; i++)
            statuses[i] =
                calls[i].program != nullptr ? statusOf(results[i]) : OPENISCSI_ARGUMENT_REFUSED;
    }
    // Both arrays are freed on every path; free on a null pointer does nothing.
    free(argvs);
    free(calls);
    return ok;
}

void releaseRun(ChildResult *result)
{
    // Both streams are overwritten before freeChildResult releases their buffers.
    wipe(&result->out);
    wipe(&result->err);
    freeChildResult(result);
}

ISDSC_STATUS runIscsiadmQuietly(IscsiadmCommand *command)
{
    ChildResult result;
    ISDSC_STATUS status = runIscsiadm(*command, 0, &result);
    releaseRun(&result);
    // The command is zeroed after the run whatever the status, so the caller's copy of its
    // arguments is gone on return.
    memset(command, 0, sizeof *command);
    return status;
}
