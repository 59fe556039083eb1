/*
 * Reads open-iscsi's record folders (nodes, send_targets, ifaces) from the host and turns each
 * file into an entry through the parsers of record_file_parsing.cpp. Each public reader runs its
 * scan through scanQuietly, which repeats the scan until no change to the records' lock was seen
 * during it. Between tries, restartNodes or restartList drops what a discarded try added. Files
 * are read one at a time into a heap buffer of kRecordFileBytes, which is wiped after each file,
 * so no record text, secrets included, stays in it. Node records grow a heap list, while
 * discoveries and ifaces fill the caller's fixed array and count what they drop in a ListSummary.
 */
#include "service_openiscsi/record_files.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include "service_openiscsi/host_paths.h"
#include "service_openiscsi/iscsiadm_lock.h"
#include "service_openiscsi/openiscsi_status.h"
#include "service_support/file_reading.h"
#include "service_support/heap_arrays.h"
#include "service_support/step_time.h"

namespace {

// A node record file is about 3.5 KB; anything near this bound is no record.
const size_t kRecordFileBytes = 64 * 1024;
// The wait between tries of scanQuietly while the lock is held or changing.
const long kLockPollMs = 10;

// The folder of one kind of record, "/etc/iscsi/<kind>" or
// "/var/lib/iscsi/<kind>", into out[room]; false when neither is there.
bool recordFolder(const char *kind, char *out, size_t room)
{
    // /etc/iscsi is tried first, so /var/lib/iscsi is used only when /etc/iscsi/<kind> is not
    // there. A path that does not fit counts as absent.
    static const char *const kRoots[] = {"/etc/iscsi", "/var/lib/iscsi"};
    for (const char *root : kRoots) {
        int written = snprintf(out, room, "%s/%s", root, kind);
        if (written > 0 && static_cast<size_t>(written) < room && hostPathExists(out))
            return true;
    }
    return false;
}

bool joinPath(char *out, size_t room, const char *folder, const char *name)
{
    // A path that snprintf would cut short is refused rather than used.
    int written = snprintf(out, room, "%s/%s", folder, name);
    return written > 0 && static_cast<size_t>(written) < room;
}

bool isDotEntry(const char *name)
{
    return strcmp(name, ".") == 0 || strcmp(name, "..") == 0;
}

// Reads a regular file of the host whole into out[kRecordFileBytes] with a
// terminator.  False when it is no regular file, cannot be read, or fills
// the buffer (cut short: no record).  A FIFO never blocks the read.
bool readRecordFile(const char *path, char *out, size_t *length)
{
    char full[1024];
    *length = 0;
    out[0] = 0;
    if (!hostPath(path, full, sizeof full))
        return false;
    // O_NONBLOCK keeps opening a FIFO from waiting for a writer. The type check then runs on this
    // same descriptor, through fstat.
    int fd = open(full, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0)
        return false;
    struct stat info {};
    // A read that fills all kRecordFileBytes - 1 bytes is taken as cut short, so a file of that
    // size or larger is refused.
    bool ok = fstat(fd, &info) == 0 && S_ISREG(info.st_mode) &&
              readUpTo(fd, out, kRecordFileBytes - 1, length) && *length < kRecordFileBytes - 1;
    close(fd);
    out[*length] = 0;
    return ok;
}

void wipe(char *buffer, size_t *length)
{
    // Only the bytes read are zeroed, and the length is reset for the next file.
    memset(buffer, 0, *length);
    *length = 0;
}

// Opens a folder of the records.  *status becomes OPENISCSI_RECORDS_FAILED
// when it is a folder that cannot be opened; null for anything else that
// is no folder, which is left out.
DIR *openRecordFolder(const char *path, ISDSC_STATUS *status)
{
    // When opening fails, stat tells a folder that exists (reported as a failure) from a missing
    // path or a plain file (left out silently).
    DIR *folder = openHostFolder(path);
    if (folder == nullptr) {
        char full[1024];
        struct stat info {};
        if (hostPath(path, full, sizeof full) && stat(full, &info) == 0 && S_ISDIR(info.st_mode))
            *status = OPENISCSI_RECORDS_FAILED;
    }
    return folder;
}

// A scan of node record files into a list, with the buffer it reads into.
struct NodeScan {
    // The list is grown in place and keeps earlier entries.
    NodeRecordList *list;
    // One buffer shared by all files of the scan.
    char *file;
    // The first failure. Every loop stops once it is no longer ISDSC_SUCCESS.
    ISDSC_STATUS status;
};

// Reads the node record file at path into the scan's list; left out when it
// is none.
void takeNodeFile(NodeScan *scan, const char *path, const char *iface)
{
    size_t length = 0;
    NodeRecordFields fields;
    bool read = readRecordFile(path, scan->file, &length) &&
                parseNodeFile(scan->file, length, iface, &fields);
    // The buffer is wiped before the result is checked, so it is cleared after a failed read as
    // well.
    wipe(scan->file, &length);
    if (!read)
        return;
    NodeRecordList *list = scan->list;
    void *records = list->records;
    // Reaching NODE_FILES_MAX sets a status that ends every loop of the scan.
    if (list->count >= NODE_FILES_MAX) {
        scan->status = OPENISCSI_OUTPUT_TOO_LARGE;
    } else if (!reserveItem(&records, &list->capacity, list->count, sizeof(NodeRecordFields), 16)) {
        scan->status = ISDSC_ERROR_NOT_ENOUGH_MEMORY;
    } else {
        list->records = static_cast<NodeRecordFields *>(records);
        list->records[list->count++] = fields;
    }
}

// One portal entry of a target folder: a file is the record itself (older
// layout, "<address>,<port>"), a folder ("<address>,<port>,<tag>") holds
// one file per iface.
void scanPortal(NodeScan *scan, const char *targetPath, const char *entry)
{
    char path[1024];
    char full[1024];
    struct stat info {};
    // An entry that is gone between readdir and stat is skipped.
    if (!joinPath(path, sizeof path, targetPath, entry) || !hostPath(path, full, sizeof full) ||
        stat(full, &info) != 0)
        return;
    if (S_ISREG(info.st_mode)) {
        // A file of the older layout belongs to the iface "default".
        takeNodeFile(scan, path, "default");
        return;
    }
    DIR *folder = openRecordFolder(path, &scan->status);
    while (folder != nullptr && scan->status == ISDSC_SUCCESS) {
        dirent *iface = readdir(folder);
        if (iface == nullptr)
            break;
        char file[1024];
        // Each file of a portal folder is named after its iface, and that name is passed on.
        if (!isDotEntry(iface->d_name) && joinPath(file, sizeof file, path, iface->d_name))
            takeNodeFile(scan, file, iface->d_name);
    }
    if (folder != nullptr)
        closedir(folder);
}

void scanNodes(NodeScan *scan, const char *nodesPath)
{
    // Walks three levels: nodes/<target>/<portal>, then, in the newer layout, <portal>/<iface>.
    DIR *targets = openRecordFolder(nodesPath, &scan->status);
    while (targets != nullptr && scan->status == ISDSC_SUCCESS) {
        dirent *target = readdir(targets);
        if (target == nullptr)
            break;
        char targetPath[1024];
        if (isDotEntry(target->d_name) ||
            !joinPath(targetPath, sizeof targetPath, nodesPath, target->d_name))
            continue;
        DIR *portals = openRecordFolder(targetPath, &scan->status);
        while (portals != nullptr && scan->status == ISDSC_SUCCESS) {
            dirent *portal = readdir(portals);
            if (portal == nullptr)
                break;
            if (!isDotEntry(portal->d_name))
                scanPortal(scan, targetPath, portal->d_name);
        }
        if (portals != nullptr)
            closedir(portals);
    }
    if (targets != nullptr)
        closedir(targets);
}

// Runs scan(context) until it ran while nobody held, took or left the lock
// of the records; restart(context) undoes a scan that did not count.
// Waits for a holder up to the step bound, clearing a lock left behind.
ISDSC_STATUS scanQuietly(void *context, ISDSC_STATUS (*scan)(void *), void (*restart)(void *))
{
    // One deadline covers every try, waits included.
    long long deadline = monotonicMs() + stepTimeoutMs();
    while (true) {
        LockView before;
        // When viewLock fails the records are not read. clearAbandonedLock may remove a lock left
        // behind, and the loop waits and tries again.
        if (viewLock(&before)) {
            ISDSC_STATUS status = scan(context);
            // A scan that saw the lock change is undone by restart and then retried.
            if (lockUnchangedSince(before))
                return status;
            restart(context);
        } else {
            clearAbandonedLock();
        }
        // The deadline is checked only after a try, so at least one try happens even with a step
        // bound of zero.
        if (monotonicMs() >= deadline)
            return OPENISCSI_RECORDS_FAILED;
        usleep(kLockPollMs * 1000);
    }
}

struct NodeRead {
    NodeRecordList *list;
    // Lets a restart drop only what this read added and keep the list's earlier entries.
    size_t start;  // the list's count before the read
};

ISDSC_STATUS readNodesOnce(void *context)
{
    NodeRead *read = static_cast<NodeRead *>(context);
    char nodesPath[64];
    // With no nodes folder in either place there is nothing to add, and that is no failure.
    if (!recordFolder("nodes", nodesPath, sizeof nodesPath))
        return ISDSC_SUCCESS;
    // The buffer is allocated for each try and freed at its end.
    NodeScan scan = {read->list, static_cast<char *>(malloc(kRecordFileBytes)), ISDSC_SUCCESS};
    if (scan.file == nullptr)
        return ISDSC_ERROR_NOT_ENOUGH_MEMORY;
    scanNodes(&scan, nodesPath);
    free(scan.file);
    return scan.status;
}

void restartNodes(void *context)
{
    NodeRead *read = static_cast<NodeRead *>(context);
    // Only the count is reset; the allocated records stay in the list's capacity for the next try.
    read->list->count = read->start;
}

struct ListRead {
    void *entries;
    size_t capacity;
    ListSummary *summary;
};

// Adds one entry of entrySize bytes to a list read, as parseLines would.
void keepEntry(ListRead *read, const void *entry, size_t entrySize)
{
    ListSummary *summary = read->summary;
    // When the list is full the entry is dropped and overflow is flagged. The scan goes on, so
    // skipped files are still counted.
    if (summary->count == read->capacity) {
        summary->overflow = true;
        return;
    }
    memcpy(static_cast<char *>(read->entries) + summary->count * entrySize, entry, entrySize);
    summary->count++;
}

void restartList(void *context)
{
    ListRead *read = static_cast<ListRead *>(context);
    // Clears count, overflow and skipped. The entries themselves are overwritten by the next try.
    memset(read->summary, 0, sizeof *read->summary);
}

ISDSC_STATUS readDiscoveriesOnce(void *context)
{
    ListRead *read = static_cast<ListRead *>(context);
    char folderPath[64];
    if (!recordFolder("send_targets", folderPath, sizeof folderPath))
        return ISDSC_SUCCESS;
    ISDSC_STATUS status = ISDSC_SUCCESS;
    DIR *folder = openRecordFolder(folderPath, &status);
    char *file = static_cast<char *>(malloc(kRecordFileBytes));
    // An open folder with no buffer is a memory failure. With no folder, nothing needs the buffer
    // and it is simply freed.
    if (folder != nullptr && file == nullptr)
        status = ISDSC_ERROR_NOT_ENOUGH_MEMORY;
    while (folder != nullptr && status == ISDSC_SUCCESS) {
        dirent *entry = readdir(folder);
        if (entry == nullptr)
            break;
        // "<address>,<port>": iscsiadm takes only a port after the comma.
        const char *comma = strchr(entry->d_name, ',');
        if (isDotEntry(entry->d_name) || comma == nullptr || strchr(comma, ':') != nullptr ||
            strchr(comma, '.') != nullptr)
            continue;
        char path[1024];
        char full[1024];
        struct stat info {};
        bool there = joinPath(path, sizeof path, folderPath, entry->d_name) &&
                     hostPath(path, full, sizeof full) && stat(full, &info) == 0;
        // The folder form holds its record in an st_config file. Its length is checked before
        // strcat appends the name.
        if (there && S_ISDIR(info.st_mode))
            there = strlen(path) + strlen("/st_config") < sizeof path &&
                    strcat(path, "/st_config") != nullptr;
        size_t length = 0;
        DiscoveryEntry found;
        // Entries that cannot be found, read or parsed are counted as skipped.
        bool parsed = there && readRecordFile(path, file, &length) &&
                      parseDiscoveryFile(file, length, &found);
        wipe(file, &length);
        if (parsed)
            keepEntry(read, &found, sizeof found);
        else
            read->summary->skipped++;
    }
    free(file);
    if (folder != nullptr)
        closedir(folder);
    return status;
}

int compareDiscoveries(const void *a, const void *b)
{
    const PortalField &x = static_cast<const DiscoveryEntry *>(a)->portal;
    const PortalField &y = static_cast<const DiscoveryEntry *>(b)->portal;
    int order = strcmp(x.address, y.address);
    return order != 0 ? order : x.socket < y.socket ? -1 : x.socket > y.socket ? 1 : 0;
}

int compareNames(const void *a, const void *b)
{
    return strcmp(*static_cast<char *const *>(a), *static_cast<char *const *>(b));
}

ISDSC_STATUS readIfacesOnce(void *context)
{
    ListRead *read = static_cast<ListRead *>(context);
    ISDSC_STATUS status = ISDSC_SUCCESS;
    char folderPath[64];
    DIR *folder = recordFolder("ifaces", folderPath, sizeof folderPath)
                      ? openRecordFolder(folderPath, &status)
                      : nullptr;
    // iscsiadm lists the files in name order.
    char **names = nullptr;
    size_t count = 0, capacity = 0;
    while (folder != nullptr && status == ISDSC_SUCCESS) {
        dirent *entry = readdir(folder);
        if (entry == nullptr)
            break;
        // iface.example is not an iface and is neither read nor counted.
        if (isDotEntry(entry->d_name) || strcmp(entry->d_name, "iface.example") == 0)
            continue;
        void *grown = names;
        // The name is duplicated, as the next readdir may reuse the dirent's storage.
        char *name = strdup(entry->d_name);
        if (name == nullptr || !reserveItem(&grown, &capacity, count, sizeof(char *), 16)) {
            free(name);
            status = ISDSC_ERROR_NOT_ENOUGH_MEMORY;
            break;
        }
        names = static_cast<char **>(grown);
        names[count++] = name;
    }
    if (folder != nullptr)
        closedir(folder);
    // Sorted before reading, so entries come out in file-name order.
    if (count > 1)
        qsort(names, count, sizeof(char *), compareNames);
    // A buffer is allocated only when there are files to read.
    char *file = status == ISDSC_SUCCESS && count > 0
                     ? static_cast<char *>(malloc(kRecordFileBytes))
                     : nullptr;
    if (count > 0 && file == nullptr && status == ISDSC_SUCCESS)
        status = ISDSC_ERROR_NOT_ENOUGH_MEMORY;
    for (size_t i = 0; i < count && status == ISDSC_SUCCESS; i++) {
        char path[1024];
        size_t length = 0;
        IfaceEntry iface;
        bool parsed = joinPath(path, sizeof path, folderPath, names[i]) &&
                      readRecordFile(path, file, &length) &&
                      parseIfaceFile(file, length, names[i], &iface);
        wipe(file, &length);
        if (parsed)
            keepEntry(read, &iface, sizeof iface);
        else
            read->summary->skipped++;
    }
    free(file);
    for (size_t i = 0; i < count; i++)
        free(names[i]);
    free(names);
    // The built-in ifaces come last, whatever the folder holds.
    static const char *const kBuiltIn[][2] = {{"default", "tcp"}, {"iser", "iser"}};
    // They count against capacity like any entry and set overflow when the list is full. They are
    // added only when the read succeeded.
    for (size_t i = 0; i < 2 && status == ISDSC_SUCCESS; i++) {
        IfaceEntry iface;
        memset(&iface, 0, sizeof iface);
        strcpy(iface.name, kBuiltIn[i][0]);
        strcpy(iface.transport, kBuiltIn[i][1]);
        keepEntry(read, &iface, sizeof iface);
    }
    return status;
}

}  // namespace

ISDSC_STATUS readNodeRecordFiles(NodeRecordList *list)
{
    // The restart point is the count before this read, so entries already in the list survive a
    // retry.
    NodeRead read = {list, list->count};
    return scanQuietly(&read, readNodesOnce, restartNodes);
}

ISDSC_STATUS readDiscoveryFiles(DiscoveryEntry *entries, size_t capacity, ListSummary *summary)
{
    // The summary starts empty, so count, overflow and skipped describe this read only.
    memset(summary, 0, sizeof *summary);
    ListRead read = {entries, capacity, summary};
    ISDSC_STATUS status = scanQuietly(&read, readDiscoveriesOnce, restartList);
    // Sorted only after the final try, over the entries kept, so the order is by portal and not by
    // folder order.
    if (summary->count > 1)
        qsort(entries, summary->count, sizeof(DiscoveryEntry), compareDiscoveries);
    return status;
}

ISDSC_STATUS readIfaceFiles(IfaceEntry *entries, size_t capacity, ListSummary *summary)
{
    memset(summary, 0, sizeof *summary);
    ListRead read = {entries, capacity, summary};
    // No sort here: readIfacesOnce already keeps file-name order with the built-ins last.
    return scanQuietly(&read, readIfacesOnce, restartList);
}
