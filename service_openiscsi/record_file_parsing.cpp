// The settings of open-iscsi's record files read by iscsiadm's own rules,
// and each kind of record (node, discovery, iface) parsed from one file's
// text; record_files.cpp finds and reads the files.
#include "service_openiscsi/record_files.h"

#include <cstdio>
#include <cstring>

namespace {

// iscsiadm reads a record file a line at a time in a buffer of 2048 bytes.
const size_t kLineChunk = 2047;
// The port a node record takes when it has no node.conn[0].port setting.
const unsigned kDefaultSocket = 3260;

bool isBlank(char c)
{
    // Space, tab, newline, vertical tab, form feed and carriage return.
    return c == ' ' || (c >= '\t' && c <= '\r');
}

bool nameIs(const char *name, size_t nameLength, const char *wanted)
{
    // The name must match whole: a longer name that merely starts with wanted does not count.
    return strlen(wanted) == nameLength && memcmp(name, wanted, nameLength) == 0;
}

// Whether a setting called name is there, its value never copied (a
// secret's).
bool settingPresent(const char *text, size_t length, const char *wanted)
{
    size_t position = 0;
    const char *name, *value;
    size_t nameLength, valueLength;
    bool found = false;
    // Walks every setting of the file; only names are compared, and the value is never copied out.
    while (nextFileSetting(text, length, &position, &name, &nameLength, &value, &valueLength))
        found = found || nameIs(name, nameLength, wanted);
    return found;
}

// A setting with one of iscsiadm's fixed words into out[room]: a missing
// one or a word iscsiadm does not know is fallback, as iscsiadm keeps its
// default then.
void wordSetting(const char *text, size_t length, const char *name, const char *const *words,
                 size_t count, const char *fallback, char *out, size_t room)
{
    char value[OPENISCSI_WORD_BYTES];
    const char *chosen = fallback;
    // The value must be present and fit in 128 bytes. A longer one counts as unreadable and keeps
    // the fallback.
    if (findFileSetting(text, length, name, value, sizeof value) == FIELD_FOUND)
        for (size_t i = 0; i < count; i++)
            if (strcmp(value, words[i]) == 0)
                chosen = words[i];
    // out is zeroed whole so no earlier bytes remain past the terminator, and snprintf cuts the
    // word to room.
    memset(out, 0, room);
    snprintf(out, room, "%s", chosen);
}

void optionalSetting(const char *text, size_t length, const char *name, char *out, size_t room)
{
    // A missing value and an unreadable one (too long, or holding a control byte) both leave the
    // empty text.
    if (findFileSetting(text, length, name, out, room) != FIELD_FOUND)
        out[0] = 0;
}

bool socketSetting(const char *text, size_t length, const char *name, unsigned *socket)
{
    char value[OPENISCSI_WORD_BYTES];
    // The value must be decimal digits from 1 to 65535; anything else reads as no port.
    return findFileSetting(text, length, name, value, sizeof value) == FIELD_FOUND &&
           parseSocket(value, strlen(value), socket);
}

}  // namespace

bool nextFileSetting(const char *text, size_t length, size_t *position, const char **name,
                     size_t *nameLength, const char **value, size_t *valueLength)
{
    // A null text yields no settings at all.
    while (text != nullptr && *position < length) {
        size_t start = *position;
        const void *end = memchr(text + start, '\n', length - start);
        if (end == nullptr) {
            // No line end: iscsiadm drops the rest.
            *position = length;
            return false;
        }
        size_t lineEnd = static_cast<size_t>(static_cast<const char *>(end) - text);
        *position = lineEnd + 1;
        // A longer line is read in pieces, of which only the last, the one
        // with the line end, is taken.
        size_t piece = (lineEnd - start) % kLineChunk + 1;
        size_t from = lineEnd + 1 - piece;
        size_t to = lineEnd;
        if (memchr(text + from, 0, to - from) != nullptr)
            continue;  // iscsiadm's line would end at the NUL, without its line end
        // Leading and trailing blanks are trimmed, so the value ends at its last non-blank byte
        // while blanks inside it stay.
        while (from < to && isBlank(text[from]))
            from++;
        while (to > from && isBlank(text[to - 1]))
            to--;
        // Blank lines and lines whose first non-blank byte is "#" hold no setting.
        if (from == to || text[from] == '#')
            continue;
        size_t at = from;
        // The name ends at the first blank or "=".
        while (at < to && !isBlank(text[at]) && text[at] != '=')
            at++;
        // A line that is only a name, with nothing after it, holds no setting.
        if (at == to)
            continue;
        *name = text + from;
        *nameLength = at - from;
        at++;  // the blank or "=" that ended the name
        while (at < to && isBlank(text[at]))
            at++;
        // An "=" must come next. For "node.name = x" the name ends at the blank, at moves onto "="
        // and the value is "x".
        if (at == to || text[at] != '=')
            continue;
        at++;
        while (at < to && isBlank(text[at]))
            at++;
        // An "=" with nothing after it holds no setting, so the name counts as missing.
        if (at == to)
            continue;
        *value = text + at;
        *valueLength = to - at;
        return true;
    }
    return false;
}

// Scans every setting and keeps the last one of that name, so a later line overrides an earlier
// one. FIELD_UNREADABLE means the last value did not fit or held a control byte; an earlier
// readable value is not used then.
FieldLookup findFileSetting(const char *text, size_t length, const char *wanted, char *out,
                            size_t room)
{
    // out is empty first, so every result but FIELD_FOUND leaves empty text.
    if (room > 0)
        out[0] = 0;
    size_t position = 0;
    const char *name, *value = nullptr, *last = nullptr;
    size_t nameLength, valueLength, lastLength = 0;
    while (nextFileSetting(text, length, &position, &name, &nameLength, &value, &valueLength)) {
        if (nameIs(name, nameLength, wanted)) {
            last = value;
            lastLength = valueLength;
        }
    }
    if (last == nullptr)
        return FIELD_MISSING;
    return copyValue(last, lastLength, out, room) ? FIELD_FOUND : FIELD_UNREADABLE;
}

bool parseNodeFile(const char *text, size_t length, const char *iface, NodeRecordFields *out)
{
    memset(out, 0, sizeof *out);
    out->tag = OPENISCSI_NO_TAG;
    // The defaults iscsiadm uses when a setting is missing: manual startup, port 3260 and no tag.
    out->startup = STARTUP_MANUAL;
    out->socket = kDefaultSocket;
    // A name and an address are both required and must not be empty; "<empty>" counts as empty
    // here.
    if (findFileSetting(text, length, "node.name", out->name, sizeof out->name) != FIELD_FOUND ||
        out->name[0] == 0 ||
        findFileSetting(text, length, "node.conn[0].address", out->address, sizeof out->address) !=
            FIELD_FOUND ||
        out->address[0] == 0)
        return false;
    char socketText[OPENISCSI_WORD_BYTES];
    // A port setting that is present but unreadable (0, 70000 or too long) refuses the whole
    // record. A missing one keeps 3260.
    if (findFileSetting(text, length, "node.conn[0].port", socketText, sizeof socketText) !=
            FIELD_MISSING &&
        !socketSetting(text, length, "node.conn[0].port", &out->socket))
        return false;

    char value[OPENISCSI_WORD_BYTES];
    unsigned long number = 0;
    // "-1", a value above 65535 or a non-number keeps OPENISCSI_NO_TAG.
    if (findFileSetting(text, length, "node.tpgt", value, sizeof value) == FIELD_FOUND &&
        strcmp(value, "-1") != 0 && parseDecimal(value, strlen(value), 65535, &number))
        out->tag = static_cast<long>(number);
    static const char *const kStartups[] = {"manual", "automatic", "onboot"};
    static const NodeStartup kStartupValues[] = {STARTUP_MANUAL, STARTUP_AUTOMATIC, STARTUP_ONBOOT};
    // An unknown startup word keeps manual.
    if (findFileSetting(text, length, "node.startup", value, sizeof value) == FIELD_FOUND)
        for (size_t i = 0; i < 3; i++)
            if (strcmp(value, kStartups[i]) == 0)
                out->startup = kStartupValues[i];
    // The file's iface name, else the one its path gives.
    if (findFileSetting(text, length, "iface.iscsi_ifacename", out->ifaceName,
                        sizeof out->ifaceName) != FIELD_FOUND) {
        memset(out->ifaceName, 0, sizeof out->ifaceName);
        // The path's iface name is used only when it fits with its terminator; otherwise ifaceName
        // stays empty.
        if (strlen(iface) < sizeof out->ifaceName)
            strcpy(out->ifaceName, iface);
    }
    optionalSetting(text, length, "node.discovery_address", out->discoveryAddress,
                    sizeof out->discoveryAddress);
    // A missing discovery port, or one outside 1 to 65535, is stored as 0.
    if (!socketSetting(text, length, "node.discovery_port", &out->discoverySocket))
        out->discoverySocket = 0;
    static const char *const kTypes[] = {"send_targets", "isns",   "offload_send_targets",
                                         "slp",          "static", "fw"};
    wordSetting(text, length, "node.discovery_type", kTypes, 6, "static", out->discoveryType,
                sizeof out->discoveryType);
    static const char *const kMethods[] = {"None", "CHAP"};
    wordSetting(text, length, "node.session.auth.authmethod", kMethods, 2, "None", out->authMethod,
                sizeof out->authMethod);
    optionalSetting(text, length, "node.session.auth.username", out->username,
                    sizeof out->username);
    optionalSetting(text, length, "node.session.auth.username_in", out->usernameIn,
                    sizeof out->usernameIn);
    // Only the presence of the passwords is recorded, never their values.
    out->passwordSet = settingPresent(text, length, "node.session.auth.password");
    out->passwordInSet = settingPresent(text, length, "node.session.auth.password_in");
    return true;
}

bool parseDiscoveryFile(const char *text, size_t length, DiscoveryEntry *out)
{
    memset(out, 0, sizeof *out);
    char address[OPENISCSI_ADDRESS_BYTES];
    unsigned socket = 0;
    // Both the address and a port from 1 to 65535 are required.
    if (findFileSetting(text, length, "discovery.sendtargets.address", address, sizeof address) !=
            FIELD_FOUND ||
        !socketSetting(text, length, "discovery.sendtargets.port", &socket))
        return false;
    // As "-m discoverydb" prints it, so that the same addresses pass.
    char portal[OPENISCSI_ADDRESS_BYTES + 8];
    int written = snprintf(portal, sizeof portal, "%s:%u", address, socket);
    // The parse also refuses addresses holding bytes outside letters, digits and ".:%_-", brackets
    // included.
    if (written <= 0 || static_cast<size_t>(written) >= sizeof portal ||
        !parsePortalField(portal, static_cast<size_t>(written), false, &out->portal))
        return false;
    strcpy(out->type, "sendtargets");
    return true;
}

bool parseIfaceFile(const char *text, size_t length, const char *fileName, IfaceEntry *out)
{
    memset(out, 0, sizeof *out);
    if (findFileSetting(text, length, "iface.iscsi_ifacename", out->name, sizeof out->name) !=
            FIELD_FOUND ||
        out->name[0] == 0) {
        // The file name stands in for the iface name, but only when it fits and holds no control
        // byte.
        if (!copyField(fileName, strlen(fileName), out->name, sizeof out->name))
            return false;
    }
    // A record without a transport name is no iface.
    if (findFileSetting(text, length, "iface.transport_name", out->transport,
                        sizeof out->transport) != FIELD_FOUND ||
        out->transport[0] == 0)
        return false;
    optionalSetting(text, length, "iface.hwaddress", out->hwaddress, sizeof out->hwaddress);
    optionalSetting(text, length, "iface.ipaddress", out->ipaddress, sizeof out->ipaddress);
    optionalSetting(text, length, "iface.net_ifacename", out->netIfacename,
                    sizeof out->netIfacename);
    optionalSetting(text, length, "iface.initiatorname", out->initiatorName,
                    sizeof out->initiatorName);
    return true;
}
