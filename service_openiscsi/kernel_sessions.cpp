/*
 * Finds the kernel's iSCSI sessions in sysfs and builds host-unique identifiers from them.
 * findKernelSession and findSessionOfTarget fill a SessionQuery and hand it to newestSession.
 * newestSession scans the session folder and reads each candidate through readSessionOf, which
 * finds the session's connection through readConnection. It keeps the highest matching sid.
 * sessionIdentifiers joins the session and connection numbers with a tag read from the boot
 * identity. Every read goes through openHostFolder and readHostLine.
 */
#include "service_openiscsi/kernel_sessions.h"

#include <arpa/inet.h>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <dirent.h>

#include "service_openiscsi/host_paths.h"
#include "service_support/text_conversion.h"

namespace {

const char kSessions[] = "/sys/class/iscsi_session";
const char kConnections[] = "/sys/class/iscsi_connection";

// Reads "<prefix><digits>" (the whole name) into *number.
bool numberAfter(const char *name, const char *prefix, unsigned long *number)
{
    size_t length = strlen(prefix);
    if (strncmp(name, prefix, length) != 0)
        return false;
    return parseDecimal(name + length, strlen(name + length), 0xffffffffUL, number);
}

bool sameAddress(const char *a, const char *b)
{
    unsigned char first[16], second[16];
    if (inet_pton(AF_INET, a, first) == 1 && inet_pton(AF_INET, b, second) == 1)
        return memcmp(first, second, 4) == 0;
    if (inet_pton(AF_INET6, a, first) == 1 && inet_pton(AF_INET6, b, second) == 1)
        return memcmp(first, second, 16) == 0;
    return strcmp(a, b) == 0;
}

// The connection of session sid: its number, persistent address and port.
bool readConnection(unsigned long sid, KernelSession *session)
{
    DIR *dir = openHostFolder(kConnections);
    if (dir == nullptr)
        return false;
    char prefix[48];
    // The colon keeps other sessions out: for sid 3 the prefix "connection3:" takes
    // "connection3:0" with cid 0, but not "connection31:0".
    snprintf(prefix, sizeof prefix, "connection%lu:", sid);
    bool found = false;
    // The scan stops at the first connection whose address and port both read. A failing entry's
    // values are overwritten by the next one, or discarded by a false return.
    while (!found) {
        dirent *entry = readdir(dir);
        if (entry == nullptr)
            break;
        unsigned long cid = 0;
        if (!numberAfter(entry->d_name, prefix, &cid))
            continue;
        char path[512], socketText[16];
        snprintf(path, sizeof path, "%s/%s/persistent_address", kConnections, entry->d_name);
        bool address = readHostLine(path, session->address, sizeof session->address);
        snprintf(path, sizeof path, "%s/%s/persistent_port", kConnections, entry->d_name);
        session->cid = cid;
        session->socket = 0;
        found = address && readHostLine(path, socketText, sizeof socketText) &&
                parseSocket(socketText, strlen(socketText), &session->socket);
    }
    closedir(dir);
    return found;
}

struct SessionQuery {
    const char *target;
    // With a null address the socket is ignored too, as matchesQuery tests both only when an
    // address is given.
    const char *address;  // null: any portal
    unsigned socket;
    const char *iface;  // null: any iface
};

// Reads sessionN's attributes when it is a session of the query's target;
// false when it is not, or cannot be read whole.  The target name alone is
// read of the others: a host with many sessions reads one file of each.
bool readSessionOf(unsigned long sid, const SessionQuery &query, KernelSession *session)
{
    memset(session, 0, sizeof *session);
    session->sid = sid;
    char path[256];
    snprintf(path, sizeof path, "%s/session%lu/targetname", kSessions, sid);
    // The target name is checked first, so a session of another target costs a single file read.
    if (!readHostLine(path, session->target, sizeof session->target) ||
        strcmp(session->target, query.target) != 0)
        return false;
    snprintf(path, sizeof path, "%s/session%lu/ifacename", kSessions, sid);
    if (!readHostLine(path, session->iface, sizeof session->iface))
        session->iface[0] = 0;
    snprintf(path, sizeof path, "%s/session%lu/state", kSessions, sid);
    if (!readHostLine(path, session->state, sizeof session->state))
        session->state[0] = 0;
    snprintf(path, sizeof path, "%s/session%lu/targetalias", kSessions, sid);
    if (!readHostLine(path, session->alias, sizeof session->alias) ||
        !isReadableText(session->alias))
        session->alias[0] = 0;
    // A session whose connection cannot be read whole does not count.
    return readConnection(sid, session);
}

bool matchesQuery(const KernelSession &session, const SessionQuery &query)
{
    return strcmp(session.target, query.target) == 0 &&
           (query.address == nullptr ||
            (session.socket == query.socket && sameAddress(session.address, query.address))) &&
           (query.iface == nullptr || strcmp(session.iface, query.iface) == 0);
}

// Visits the readable sessions; keeps in *out the one with the highest sid
// that matches the query.
bool newestSession(const SessionQuery &query, KernelSession *out)
{
    DIR *dir = openHostFolder(kSessions);
    if (dir == nullptr)
        return false;
    bool found = false;
    // If malloc fails the loop never runs and the result is false.
    KernelSession *candidate = static_cast<KernelSession *>(malloc(sizeof(KernelSession)));
    while (candidate != nullptr) {
        dirent *entry = readdir(dir);
        if (entry == nullptr)
            break;
        unsigned long sid = 0;
        // Once a match is held, only higher sids are read. The answer is therefore the highest
        // matching sid whatever order readdir gives.
        if (!numberAfter(entry->d_name, "session", &sid) || (found && sid <= out->sid))
            continue;
        if (readSessionOf(sid, query, candidate) && matchesQuery(*candidate, query)) {
            *out = *candidate;
            found = true;
        }
    }
    free(candidate);
    closedir(dir);
    return found;
}

unsigned long long bootTag()
{
    char text[64];
    if (!readHostLine("/proc/sys/kernel/random/boot_id", text, sizeof text))
        return 0;
    unsigned long long tag = 0;
    int digits = 0;
    // Hex digits are taken in order and anything else is skipped. For example, a text "1f-2" gives
    // the digits 1, f, 2 and the tag 0x1f2. Sixteen digits fill the 64 bits.
    for (const char *c = text; *c != 0 && digits < 16; c++) {
        int value = *c >= '0' && *c <= '9'   ? *c - '0'
                    : *c >= 'a' && *c <= 'f' ? *c - 'a' + 10
                    : *c >= 'A' && *c <= 'F' ? *c - 'A' + 10
                                             : -1;
        if (value < 0)
            continue;
        tag = tag << 4 | static_cast<unsigned long long>(value);
        digits++;
    }
    return tag;
}

}  // namespace

bool findKernelSession(const char *target, const char *address, unsigned socket, const char *iface,
                       KernelSession *out)
{
    SessionQuery query = {target, address, socket, iface};
    return newestSession(query, out);
}

bool findSessionOfTarget(const char *target, KernelSession *out)
{
    SessionQuery query = {target, nullptr, 0, nullptr};
    return newestSession(query, out);
}

bool sessionLoggedIn(const KernelSession &session)
{
    // Only the exact text "LOGGED_IN" counts; any other state or an unread empty one does not.
    return strcmp(session.state, "LOGGED_IN") == 0;
}

void sessionIdentifiers(const KernelSession &session, ISCSI_UNIQUE_SESSION_ID *sessionId,
                        ISCSI_UNIQUE_CONNECTION_ID *connectionId)
{
    // The boot tag is read once per call and shared by both identifiers.
    ULONGLONG boot = bootTag();
    if (sessionId != nullptr) {
        sessionId->AdapterUnique = boot;
        sessionId->AdapterSpecific = session.sid;
    }
    if (connectionId != nullptr) {
        connectionId->AdapterUnique = boot;
        // The cast comes before the shift so the session number keeps its high bits where unsigned
        // long is 32 bits. For example, sid 5 and cid 2 give 0x500000002.
        connectionId->AdapterSpecific = static_cast<ULONGLONG>(session.sid) << 32 | session.cid;
    }
}
