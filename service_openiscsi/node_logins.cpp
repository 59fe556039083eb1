#include "service_openiscsi/node_logins.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "service_openiscsi/host_checks.h"
#include "service_openiscsi/iscsiadm_records.h"
#include "service_openiscsi/iscsiadm_run.h"
#include "service_openiscsi/kernel_sessions.h"
#include "service_openiscsi/node_records.h"
#include "service_openiscsi/openiscsi_status.h"
#include "service_support/process_memory.h"

namespace {

// What this process did to one node record's logins.  A record's settings
// change only once a session has shown that they log in, and a persistent
// login that was there before the run is never taken away by a removal
// that a login of the run follows: so a run killed at any moment leaves
// each persistent login as it was or as the run made it.
struct NodeNote {
    char target[OPENISCSI_NAME_BYTES];
    char address[OPENISCSI_ADDRESS_BYTES];
    unsigned socket;
    char iface[OPENISCSI_IFACE_BYTES];
    bool madeAutomatic;   // this process set node.startup automatic where it was not
    bool loginTried;      // a persistent login of this process was tried on it
    bool loginFailed;     // and the last one failed, recording nothing
    bool removalPending;  // a removal of a persistent login that was there: done at exit
    bool proven;          // a session showed that chap logs in (chap.enabled: with it)
    ChapCredentials chap;
};
const size_t kNoteMemories = 64;
MemorySlot gNoteSlots[kNoteMemories];
NodeNote gNotes[kNoteMemories];
bool gExitHandlerSet = false;

void applyPendingRemoval(NodeNote *note);

// A note that gives way to a newer one takes its pending removal with it:
// the removal is done then, as it is for a record with no note.
void forgetNote(size_t slot)
{
    applyPendingRemoval(&gNotes[slot]);
    memset(&gNotes[slot], 0, sizeof gNotes[slot]);
}

// Node records by target, address and iface (the key's text, joined by a
// byte none of them may hold) and socket (its number).
ProcessMemory gNoteMemory = {gNoteSlots, kNoteMemories, forgetNote, 0, 0};
const char kKeySeparator = '\x1f';

const char *ifaceText(const char *iface)
{
    return iface != nullptr ? iface : "";
}

// The record's key text in key[MEMORY_KEY_BYTES]; false when a part does
// not fit its note or holds the separator (nothing is remembered of it).
bool noteKey(const char *target, const OpeniscsiPortal &portal, const char *iface, char *key)
{
    const char *parts[] = {target, portal.address, ifaceText(iface)};
    const size_t rooms[] = {OPENISCSI_NAME_BYTES, OPENISCSI_ADDRESS_BYTES, OPENISCSI_IFACE_BYTES};
    for (size_t i = 0; i < 3; i++)
        if (strlen(parts[i]) >= rooms[i] || strchr(parts[i], kKeySeparator) != nullptr)
            return false;
    snprintf(key, MEMORY_KEY_BYTES, "%s%c%s%c%s", parts[0], kKeySeparator, parts[1], kKeySeparator,
             parts[2]);
    return true;
}

NodeNote *findNote(const char *target, const OpeniscsiPortal &portal, const char *iface)
{
    char key[MEMORY_KEY_BYTES];
    size_t slot = noteKey(target, portal, iface, key)
                      ? recallMemory(gNoteMemory, key, portal.socket)
                      : MEMORY_NONE;
    return slot != MEMORY_NONE ? &gNotes[slot] : nullptr;
}

// The record's note, made when missing (the oldest note gives way when
// every slot is taken); null when a text does not fit (the caller then
// does what it would without notes).
NodeNote *noteOf(const char *target, const OpeniscsiPortal &portal, const char *iface)
{
    char key[MEMORY_KEY_BYTES];
    if (!noteKey(target, portal, iface, key))
        return nullptr;
    NodeNote *note = &gNotes[keepMemory(&gNoteMemory, key, portal.socket)];
    if (note->target[0] == 0) {
        strcpy(note->target, target);
        strcpy(note->address, portal.address);
        note->socket = portal.socket;
        strcpy(note->iface, ifaceText(iface));
    }
    return note;
}

ISDSC_STATUS setStartup(const char *target, const OpeniscsiPortal &portal, const char *iface,
                        NodeStartup startup)
{
    IscsiadmCommand command;
    if (!buildNodeUpdate(&command, target, portal, iface, NODE_STARTUP,
                         startup == STARTUP_AUTOMATIC ? "automatic" : "manual"))
        return OPENISCSI_ARGUMENT_REFUSED;
    ISDSC_STATUS status = runIscsiadmQuietly(&command);
    if (status == ISDSC_SUCCESS)
        noteNodeStartup(target, portal, iface, startup);
    return status;
}

// The removal the note holds back, done now.
void applyPendingRemoval(NodeNote *note)
{
    if (!note->removalPending)
        return;
    note->removalPending = false;
    OpeniscsiPortal portal = {note->address, note->socket};
    setStartup(note->target, portal, note->iface[0] != 0 ? note->iface : nullptr, STARTUP_MANUAL);
}

// At exit: the removals that no persistent login of the run followed.
void applyPendingRemovals()
{
    for (NodeNote &note : gNotes)  // a forgotten note holds none
        applyPendingRemoval(&note);
}

// Sets settings[count] on the record, making it first when it is missing.
ISDSC_STATUS updateRecord(const char *target, const OpeniscsiPortal &portal, const char *iface,
                          const NodeSettingValue *settings, size_t count)
{
    IscsiadmCommand command;
    if (!buildNodeUpdates(&command, target, portal, iface, settings, count))
        return OPENISCSI_ARGUMENT_REFUSED;
    IscsiadmCommand again = command;
    ISDSC_STATUS status = runIscsiadmQuietly(&command);
    if (status == OPENISCSI_NOTHING_FOUND) {
        IscsiadmCommand make;
        if (!iscsidListening())
            status = OPENISCSI_DAEMON_UNREACHABLE;
        else if (!buildNodeNew(&make, target, portal, OPENISCSI_NO_TAG, iface))
            status = OPENISCSI_ARGUMENT_REFUSED;
        else
            status = runIscsiadmQuietly(&make);
        if (status == ISDSC_SUCCESS) {
            forgetNodeRecords();
            status = runIscsiadmQuietly(&again);
        }
    }
    memset(&again, 0, sizeof again);
    return status;
}

// A record's CHAP settings: the ones to state, or the ones it had.
struct ChapValues {
    const char *authMethod;  // "None" or "CHAP"
    ChapCredentials chap;
};

ISDSC_STATUS stateChap(const char *target, const OpeniscsiPortal &portal, const char *iface,
                       const ChapValues &values)
{
    const NodeSettingValue settings[] = {{NODE_AUTHMETHOD, values.authMethod},
                                         {NODE_USERNAME, values.chap.username},
                                         {NODE_PASSWORD, values.chap.password}};
    ISDSC_STATUS status = updateRecord(target, portal, iface, settings, 3);
    if (status == ISDSC_SUCCESS)
        noteNodeChap(target, portal, iface, values.chap.username);
    return status;
}

// What the record holds now, for comparing and for setting back: *had.
// *same tells whether it already holds chap.  A record that is not there
// yet holds nothing (None).
ISDSC_STATUS currentChap(const char *target, const OpeniscsiPortal &portal, const char *iface,
                         const ChapCredentials &chap, ChapValues *had, bool *same)
{
    memset(had, 0, sizeof *had);
    had->authMethod = "None";
    *same = false;
    const NodeRecordList *records = nullptr;
    ISDSC_STATUS status = knownNodeRecords(&records);
    if (status != ISDSC_SUCCESS)
        return status;
    const NodeRecordFields *record = nullptr;
    for (size_t i = 0; i < records->count && record == nullptr; i++)
        if (recordMatches(records->records[i], target, portal, iface))
            record = &records->records[i];
    if (record == nullptr)
        return ISDSC_SUCCESS;
    if (strcmp(record->authMethod, "CHAP") == 0)
        had->authMethod = "CHAP";
    if (strlen(record->username) < sizeof had->chap.username)
        strcpy(had->chap.username, record->username);
    if (record->passwordSet)
        status =
            readNodeSecret(target, portal, iface, had->chap.password, sizeof had->chap.password);
    *same = status == ISDSC_SUCCESS && strcmp(had->authMethod, "CHAP") == 0 &&
            strcmp(had->chap.username, chap.username) == 0 &&
            strcmp(had->chap.password, chap.password) == 0;
    return status;
}

// The logged-in session of the node, if any; *halfMade tells of one that is
// there but not logged in.
bool liveSession(const char *target, const OpeniscsiPortal &portal, const char *iface,
                 KernelSession *session, bool *halfMade)
{
    bool found = findKernelSession(target, portal.address, portal.socket, iface, session);
    *halfMade = found && !sessionLoggedIn(*session);
    return found && !*halfMade;
}

// The node's login with the record's settings as they are now, checked in
// the kernel: *session is the logged-in session.  A login that the step
// bound ended is logged out again (a session left being logged in would
// otherwise be finished by iscsid later).
ISDSC_STATUS logIn(const char *target, const OpeniscsiPortal &portal, const char *iface,
                   KernelSession *session)
{
    IscsiadmCommand command;
    if (!buildLogin(&command, target, portal, iface))
        return OPENISCSI_ARGUMENT_REFUSED;
    ISDSC_STATUS status = runIscsiadmQuietly(&command);
    if (status == OPENISCSI_NOTHING_FOUND) {
        // No record yet (a portal no discovery found): make it and log in.
        const NodeSettingValue keep = {NODE_STARTUP, "manual"};
        status = updateRecord(target, portal, iface, &keep, 1);
        if (status == ISDSC_SUCCESS && buildLogin(&command, target, portal, iface))
            status = runIscsiadmQuietly(&command);
    }
    if (status == OPENISCSI_TOOL_TIMED_OUT && buildLogout(&command, target, portal, iface))
        runIscsiadmQuietly(&command);
    bool halfMade = false;
    if (status == ISDSC_SUCCESS || status == OPENISCSI_SESSION_EXISTS) {
        if (liveSession(target, portal, iface, session, &halfMade))
            status = ISDSC_SUCCESS;
        else
            status = halfMade ? OPENISCSI_SESSION_NOT_LOGGED_IN : OPENISCSI_SESSION_NOT_SEEN;
    }
    return status;
}

// A second session of the node beside the live one, made with the record's
// settings as they are now and logged out again at once: the proof that
// they log in, the live session untouched.
ISDSC_STATUS trySecondSession(const KernelSession &live, const char *target,
                              const OpeniscsiPortal &portal, const char *iface)
{
    IscsiadmCommand command;
    if (!buildSessionNew(&command, live.sid))
        return OPENISCSI_ARGUMENT_REFUSED;
    ISDSC_STATUS status = runIscsiadmQuietly(&command);
    // The newest session of the node, when it is not the live one, is the
    // trial's, whether its login finished or not: it goes.
    KernelSession trial;
    if (findKernelSession(target, portal.address, portal.socket, iface, &trial) &&
        trial.sid != live.sid) {
        if (status == ISDSC_SUCCESS && !sessionLoggedIn(trial))
            status = OPENISCSI_SESSION_NOT_LOGGED_IN;
        if (buildSessionLogout(&command, trial.sid))
            runIscsiadmQuietly(&command);
    } else if (status == ISDSC_SUCCESS) {
        status = OPENISCSI_SESSION_NOT_SEEN;
    }
    return status;
}

// Makes sure a logged-in session of the node shows that chap (when enabled;
// otherwise the record's own settings) logs in, and that the record holds
// chap only if so: the settings are stated, a login or a second session
// beside a live one tries them, and on failure the record gets back what it
// had.  A live session is never ended.  *session is the logged-in session.
ISDSC_STATUS proveLogin(const char *target, const OpeniscsiPortal &portal, const char *iface,
                        const ChapCredentials &chap, KernelSession *session)
{
    if (chap.enabled) {
        // Values iscsiadm must not be given are refused before any call.
        const NodeSettingValue values[] = {{NODE_USERNAME, chap.username},
                                           {NODE_PASSWORD, chap.password}};
        IscsiadmCommand check;
        bool acceptable = buildNodeUpdates(&check, target, portal, iface, values, 2);
        memset(&check, 0, sizeof check);
        if (!acceptable)
            return OPENISCSI_ARGUMENT_REFUSED;
    }
    NodeNote *note = noteOf(target, portal, iface);
    bool halfMade = false;
    bool live = liveSession(target, portal, iface, session, &halfMade);
    if (note != nullptr && note->proven && live && note->chap.enabled == chap.enabled &&
        strcmp(note->chap.username, chap.username) == 0 &&
        strcmp(note->chap.password, chap.password) == 0)
        return ISDSC_SUCCESS;
    if (halfMade)
        return OPENISCSI_SESSION_NOT_LOGGED_IN;
    ChapValues had;
    memset(&had, 0, sizeof had);
    had.authMethod = "None";
    bool same = !chap.enabled;
    ISDSC_STATUS status =
        chap.enabled ? currentChap(target, portal, iface, chap, &had, &same) : ISDSC_SUCCESS;
    if (status == ISDSC_SUCCESS && !same) {
        ChapValues wanted = {"CHAP", chap};
        status = stateChap(target, portal, iface, wanted);
        memset(&wanted, 0, sizeof wanted);
    }
    if (status == ISDSC_SUCCESS) {
        if (live && !same)
            status = trySecondSession(*session, target, portal, iface);
        else if (!live)
            status = logIn(target, portal, iface, session);
        if (status != ISDSC_SUCCESS && !same)
            stateChap(target, portal, iface, had);
    }
    memset(&had, 0, sizeof had);
    if (status == ISDSC_SUCCESS && note != nullptr) {
        note->proven = true;
        note->chap = chap;
    }
    return status;
}

}  // namespace

ISDSC_STATUS makePersistentLogin(const char *target, const OpeniscsiPortal &portal,
                                 const char *iface, const ChapCredentials &chap)
{
    NodeNote *note = noteOf(target, portal, iface);
    if (note != nullptr) {
        note->removalPending = false;
        note->loginTried = true;
    }
    KernelSession session;
    ISDSC_STATUS status = proveLogin(target, portal, iface, chap, &session);
    const NodeRecordList *records = nullptr;
    if (status == ISDSC_SUCCESS)
        status = knownNodeRecords(&records);
    bool automatic = false;
    for (size_t i = 0; status == ISDSC_SUCCESS && i < records->count && !automatic; i++)
        automatic = recordMatches(records->records[i], target, portal, iface) &&
                    records->records[i].startup == STARTUP_AUTOMATIC;
    if (status == ISDSC_SUCCESS && !automatic) {
        status = setStartup(target, portal, iface, STARTUP_AUTOMATIC);
        if (status == ISDSC_SUCCESS && note != nullptr)
            note->madeAutomatic = true;
    }
    if (note != nullptr)
        note->loginFailed = status != ISDSC_SUCCESS;
    return status;
}

ISDSC_STATUS loginNow(const char *target, const OpeniscsiPortal &portal, const char *iface,
                      const ChapCredentials &chap, ISCSI_UNIQUE_SESSION_ID *sessionId,
                      ISCSI_UNIQUE_CONNECTION_ID *connectionId)
{
    KernelSession session;
    ISDSC_STATUS status = proveLogin(target, portal, iface, chap, &session);
    if (status == ISDSC_SUCCESS)
        sessionIdentifiers(session, sessionId, connectionId);
    return status;
}

ISDSC_STATUS removePersistentLogin(const char *target, const OpeniscsiPortal &portal,
                                   const char *iface)
{
    const NodeRecordList *records = nullptr;
    ISDSC_STATUS status = knownNodeRecords(&records);
    if (status != ISDSC_SUCCESS)
        return status;
    bool persistent = false;
    for (size_t i = 0; i < records->count && !persistent; i++)
        persistent = recordMatches(records->records[i], target, portal, iface) &&
                     records->records[i].startup == STARTUP_AUTOMATIC;
    NodeNote *note = findNote(target, portal, iface);
    // After a persistent login of the run that failed and so recorded
    // nothing, there is nothing of the run's to take away.
    if (!persistent)
        return note != nullptr && note->loginFailed ? ISDSC_SUCCESS
                                                    : OPENISCSI_PERSISTENT_LOGIN_NOT_FOUND;
    if (note == nullptr)
        note = noteOf(target, portal, iface);
    if (note == nullptr || note->madeAutomatic) {
        // This run's own persistent login goes at once.
        status = setStartup(target, portal, iface, STARTUP_MANUAL);
        if (status == ISDSC_SUCCESS && note != nullptr)
            note->madeAutomatic = false;
        return status;
    }
    // One that was there before the run: after a login of the run that
    // failed, the record keeps what it had; otherwise it goes at exit unless
    // a persistent login of the run follows.
    if (note->loginTried)
        return ISDSC_SUCCESS;
    if (!gExitHandlerSet)
        gExitHandlerSet = atexit(applyPendingRemovals) == 0;
    if (!gExitHandlerSet)
        return setStartup(target, portal, iface, STARTUP_MANUAL);
    note->removalPending = true;
    return ISDSC_SUCCESS;
}

void forgetStatedChap()
{
    // Forgotten, not done: the removals held back go with the notes.
    for (NodeNote &note : gNotes)
        note.removalPending = false;
    forgetAllMemories(&gNoteMemory);
}
