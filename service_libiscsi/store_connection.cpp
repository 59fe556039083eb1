// Opening the store: the state directory and the store's files checked
// (state_location.h, store_files.h), a new store set up by one run at a
// time, and the connection's settings.
#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <sqlite3.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include "service_libiscsi/failure_mapping.h"
#include "service_libiscsi/service_status.h"
#include "service_libiscsi/service_testing.h"
#include "service_libiscsi/state_location.h"
#include "service_libiscsi/store_files.h"
#include "service_libiscsi/store_internal.h"
#include "service_support/step_time.h"

sqlite3 *gStoreConnection = nullptr;

namespace {

// A new store's page size.  Every run reads the whole write-ahead log when
// it opens the store, and a commit writes every page it changed: small pages
// keep both short (a persistent login is a row of about 150 bytes).
#ifdef STORE_SQLITE_DEFAULT_PAGE_SIZE
const int kNewStorePageSize = 4096;  // SQLite's own (measuring what 1024 earns)
#else
const int kNewStorePageSize = 1024;
#endif

// The log is written back into the database (a checkpoint: flushes to the
// disk of the log and the database, and of the log's header when it starts
// again, a millisecond or more together) once it holds this many bytes of
// pages.  Every run reads the whole log when it opens the store, a little
// under a microsecond for each page; a run of targetlogin writes about two
// pages a target (a persistent login removed and recorded again) and one for
// its portal.  128 KiB keeps that read near a tenth of a millisecond and
// costs a run of 30 targets a checkpoint every other time, a run of one
// target every fortieth.  Against SQLite's own 1000 pages, runs of 1 to 8
// targets took 6 to 12% less time on average, runs of 30 and 60 1 to 3%
// more (bench/pieces.sh).
const int kCheckpointBytes = 128 * 1024;

// Takes the lock that makes one run at a time switch a new store to WAL
// mode: flock on the state directory, waited for STORE_BUSY_TIMEOUT_MS at
// most.  Closing the directory releases it.
ISDSC_STATUS lockStoreSetUp(int directory)
{
    long long deadline = monotonicMs() + STORE_BUSY_TIMEOUT_MS;
    while (flock(directory, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return statusForStoreFileErrno(errno);
        if (monotonicMs() >= deadline)
            return SERVICE_STORE_BUSY;
        usleep(5000);
    }
    return ISDSC_SUCCESS;
}

// The state directory's path with every symbolic link resolved, checked to
// be the directory open as `directory`.  SQLite then opens the store's files
// by a path that holds no link, and follows none.
ISDSC_STATUS resolveStateDirectory(const char *path, int directory, char *out)
{
    struct stat opened;
    struct stat named;
    if (realpath(path, out) == nullptr)
        return statusForStateDirectoryErrno(errno);
    if (fstat(directory, &opened) != 0 || stat(out, &named) != 0)
        return statusForStateDirectoryErrno(errno);
    if (opened.st_dev != named.st_dev || opened.st_ino != named.st_ino)
        return SERVICE_STATE_DIRECTORY_FAILED;  // replaced since it was checked
    return ISDSC_SUCCESS;
}

// Gives a new store its page size and switches it to WAL mode.  The switch
// raises the read lock it takes to a write lock, and SQLite refuses that at
// once, without the busy handler, while another connection holds the write
// lock: runs of the service set up a new store one at a time
// (lockStoreSetUp), but a person's sqlite3 shell takes no such lock.  So a
// refusal is tried again, in short sleeps, until the other connection lets
// go or STORE_BUSY_TIMEOUT_MS has passed; then the last refusal is the
// status.
ISDSC_STATUS switchToWal()
{
    char setUp[96];
    snprintf(setUp, sizeof setUp, "PRAGMA page_size=%d; PRAGMA journal_mode=WAL;",
             kNewStorePageSize);
    long long deadline = monotonicMs() + STORE_BUSY_TIMEOUT_MS;
    for (int attempt = 0;; attempt++) {
        int result = executeForResult(setUp);
        if (result == SQLITE_OK)
            return ISDSC_SUCCESS;
        // A refusal without a wait is a conflict; a wait in SQLite's busy
        // handler that used up the bound (SERVICE_STORE_BUSY) ends it too.
        ISDSC_STATUS status = statusOfFailedCall(result);
        long long left = deadline - monotonicMs();
        if ((result & 0xFF) != SQLITE_BUSY || status != SERVICE_STORE_CONFLICT || left <= 0)
            return status;
        sleepBeforeAttempt(attempt, left);
    }
}

// Opens the SQLite connection to the checked store in directory (a path
// without links) and sets it up.
ISDSC_STATUS connectStore(const char *directory, const StoreHeader &header)
{
    char path[PATH_MAX + 16];
    int written = snprintf(path, sizeof path, "%s/" STORE_FILE_NAME, directory);
    if (written < 0 || static_cast<size_t>(written) >= sizeof path)
        return SERVICE_STATE_DIRECTORY_FAILED;
    int flags = SQLITE_OPEN_READWRITE;
#ifdef SQLITE_OPEN_NOFOLLOW
    flags |= SQLITE_OPEN_NOFOLLOW;
#endif
    // The page cache takes memory page by page as the store needs it, not
    // twenty pages at once, and no allocation updates SQLite's memory
    // statistics under its lock, which nothing reads (process-wide settings,
    // refused without harm once SQLite is in use).
#ifndef STORE_SQLITE_DEFAULT_MEMORY
    sqlite3_config(SQLITE_CONFIG_PAGECACHE, nullptr, 0, 0);
    sqlite3_config(SQLITE_CONFIG_MEMSTATUS, 0);
#endif
    int result = sqlite3_open_v2(path, &gStoreConnection, flags, nullptr);
    if (result != SQLITE_OK) {
        sqlite3_close(gStoreConnection);
        gStoreConnection = nullptr;
        return statusOfFailedCall(result);
    }
    sqlite3_busy_handler(gStoreConnection, waitWhileBusy, nullptr);
    // WAL: readers never wait for a writer, and a commit is one append.  The
    // mode stays with the file; only a new store is switched.  With
    // synchronous=NORMAL a killed process loses nothing it committed; only a
    // power cut may take back the last commits, never the database's
    // consistency.  Every run is the first connection and rebuilds its index
    // from the log, which costs it a little for each page there; a
    // checkpoint empties the log, and costs two flushes to the disk.
    // A new store gets its page size before its first page is written.
    ISDSC_STATUS status = header.walMode ? ISDSC_SUCCESS : switchToWal();
    if (status == ISDSC_SUCCESS)
        status = execute("PRAGMA synchronous=NORMAL; PRAGMA journal_size_limit=2097152;");
#ifndef STORE_SQLITE_DEFAULT_CHECKPOINT
    if (status == ISDSC_SUCCESS) {
        unsigned pageSize = header.pageSize != 0 ? header.pageSize : kNewStorePageSize;
        sqlite3_wal_autocheckpoint(gStoreConnection, static_cast<int>(kCheckpointBytes / pageSize));
    }
#endif
    if (status == ISDSC_SUCCESS)
        status = ensureSchema();
    if (status == ISDSC_SUCCESS)
        sqlite3_db_config(gStoreConnection, SQLITE_DBCONFIG_ENABLE_FKEY, 1, nullptr);
    if (status != ISDSC_SUCCESS) {
        sqlite3_close(gStoreConnection);
        gStoreConnection = nullptr;
    }
    return status;
}

}  // namespace

ISDSC_STATUS openStoreConnection()
{
    char directory[STATE_PATH_BYTES];
    char resolved[PATH_MAX];
    int directoryDescriptor = -1;
    ISDSC_STATUS status = findStateDirectory(directory, sizeof directory);
    if (status == ISDSC_SUCCESS)
        status = openStateDirectory(directory, &directoryDescriptor);
    if (status != ISDSC_SUCCESS)
        return status;
    status = resolveStateDirectory(directory, directoryDescriptor, resolved);
    StoreHeader header = {false, 0};
    if (status == ISDSC_SUCCESS)
        status = prepareStoreFiles(directoryDescriptor, &header);
    // Two connections that switch one new file to WAL mode at once both have
    // to raise a shared lock to a write lock; SQLite then fails one of them
    // at once, without the busy handler.  So a new store is set up by one run
    // at a time, and the others wait for it.
    if (status == ISDSC_SUCCESS && !header.walMode)
        status = lockStoreSetUp(directoryDescriptor);
    if (status == ISDSC_SUCCESS)
        status = connectStore(resolved, header);
    close(directoryDescriptor);
    return status;
}

// For tests only (service_testing.h).

void storeClose()
{
    storeRollback();
    finalizeStatements();
    if (gStoreConnection != nullptr)
        sqlite3_close(gStoreConnection);
    gStoreConnection = nullptr;
}
