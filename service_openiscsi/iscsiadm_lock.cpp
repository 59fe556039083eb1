#include "service_openiscsi/iscsiadm_lock.h"

#include <cstdio>
#include <cstring>
#include <ctime>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "service_openiscsi/host_paths.h"
#include "service_openiscsi/openiscsi_testing.h"

namespace {

const char kLockLink[] = "/run/lock/iscsi/lock.write";
long gAbandonedSeconds = ABANDONED_LOCK_SECONDS;

bool numeric(const char *name)
{
    if (*name == 0)
        return false;
    for (; *name != 0; name++)
        if (*name < '0' || *name > '9')
            return false;
    return true;
}

// True when a process named iscsiadm runs (a holder, or one waiting).
bool iscsiadmRuns()
{
    DIR *proc = openHostFolder("/proc");
    if (proc == nullptr)
        return true;  // cannot tell: leave the lock alone
    bool found = false;
    while (!found) {
        dirent *entry = readdir(proc);
        if (entry == nullptr)
            break;
        if (!numeric(entry->d_name) || strlen(entry->d_name) > 20)
            continue;
        char path[300];
        char name[32];
        snprintf(path, sizeof path, "/proc/%s/comm", entry->d_name);
        found = readHostLine(path, name, sizeof name) && strcmp(name, "iscsiadm") == 0;
    }
    closedir(proc);
    return found;
}

}  // namespace

void setAbandonedLockSecondsForTests(long seconds)
{
    gAbandonedSeconds = seconds >= 0 ? seconds : ABANDONED_LOCK_SECONDS;
}

bool clearAbandonedLock()
{
    char path[512];
    struct stat info {};
    if (!hostPath(kLockLink, path, sizeof path) || lstat(path, &info) != 0)
        return false;
    if (time(nullptr) - info.st_ctime < gAbandonedSeconds || iscsiadmRuns())
        return false;
    return unlink(path) == 0;
}
