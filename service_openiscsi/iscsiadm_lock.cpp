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
const char kLockFile[] = "/run/lock/iscsi/lock";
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
    // A change time a little ahead of this clock (file times and time()
    // are read from different clocks) is an age of 0.
    long age = static_cast<long>(time(nullptr) - info.st_ctime);
    if (age < 0)
        age = 0;
    if (age < gAbandonedSeconds || iscsiadmRuns())
        return false;
    return unlink(path) == 0;
}

bool viewLock(LockView *view)
{
    memset(view, 0, sizeof *view);
    char path[512];
    struct stat info {};
    view->held = hostPathExists(kLockLink);
    if (!view->held && hostPath(kLockFile, path, sizeof path) && stat(path, &info) == 0) {
        view->inode = static_cast<unsigned long long>(info.st_ino);
        view->links = static_cast<unsigned long long>(info.st_nlink);
        view->changeNs = static_cast<long long>(info.st_ctim.tv_sec) * 1000000000LL +
                         static_cast<long long>(info.st_ctim.tv_nsec);
        // A second link, whatever its name, is a holder.
        view->held = info.st_nlink > 1;
    }
    return !view->held;
}

bool lockUnchangedSince(const LockView &before)
{
    LockView now;
    return viewLock(&now) && now.inode == before.inode && now.links == before.links &&
           now.changeNs == before.changeNs;
}
