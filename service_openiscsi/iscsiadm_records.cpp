/*
 * Reads the "name = value" printouts that iscsiadm gives for node and discovery records.
 * nextRecord cuts the text into records one at a time, resuming from a position the caller keeps
 * between calls. findRecordField scans one record's lines for the first line of a field.
 * parseNodeRecord and parseDiscoveryRecord call it once per wanted field: a few fields are
 * required and the rest are left empty when absent. Private helpers turn a field into a socket
 * number, a secret-is-set flag or a startup kind.
 */
#include "service_openiscsi/iscsiadm_records.h"

#include <cstring>

namespace {

// No version follows, so the prefix test accepts a BEGIN line of any version.
const char kBegin[] = "# BEGIN RECORD";
const char kEnd[] = "# END RECORD";
const char kSeparator[] = " = ";

bool startsWith(const char *bytes, size_t length, const char *prefix)
{
    size_t prefixLength = strlen(prefix);
    return length >= prefixLength && memcmp(bytes, prefix, prefixLength) == 0;
}

// Copies a field the record may lack; leaves `out` empty when it is missing
// or unreadable.
void optionalField(const char *record, size_t length, const char *name, char *out, size_t room)
{
    // The output is blanked here as well, so an unreadable field reads the same as a missing one.
    if (findRecordField(record, length, name, out, room) != FIELD_FOUND)
        out[0] = 0;
}

bool socketField(const char *record, size_t length, const char *name, unsigned *socket)
{
    char text[OPENISCSI_WORD_BYTES];
    // The field must both be found and parse as a socket; either failure gives false.
    return findRecordField(record, length, name, text, sizeof text) == FIELD_FOUND &&
           parseSocket(text, strlen(text), socket);
}

// A secret is printed as "********" when set and "<empty>" when not.
bool secretSet(const char *record, size_t length, const char *name)
{
    // The masked "********" copies as non-empty, while "<empty>" comes back as "", so only a set
    // secret gives true.
    char value[OPENISCSI_VALUE_BYTES];
    return findRecordField(record, length, name, value, sizeof value) == FIELD_FOUND &&
           value[0] != 0;
}

NodeStartup startupOf(const char *value)
{
    if (strcmp(value, "manual") == 0)
        return STARTUP_MANUAL;
    if (strcmp(value, "automatic") == 0)
        return STARTUP_AUTOMATIC;
    if (strcmp(value, "onboot") == 0)
        return STARTUP_ONBOOT;
    // Any other value, including an empty one, is STARTUP_UNKNOWN.
    return STARTUP_UNKNOWN;
}

}  // namespace

FieldLookup findRecordField(const char *text, size_t length, const char *name, char *value,
                            size_t room)
{
    // Blanking first means every return, even FIELD_MISSING, leaves a terminated string; room 0
    // leaves value untouched.
    if (room > 0)
        value[0] = 0;
    size_t nameLength = strlen(name);
    LineCursor cursor;
    startLines(&cursor, text, length);
    const char *line;
    size_t lineLength;
    while (nextLine(&cursor, &line, &lineLength)) {
        // The separator must follow the name immediately, so looking up
        // "node.session.auth.username" does not match a "node.session.auth.username_in = ..."
        // line.
        if (lineLength < nameLength + strlen(kSeparator) || memcmp(line, name, nameLength) != 0 ||
            memcmp(line + nameLength, kSeparator, strlen(kSeparator)) != 0)
            continue;
        size_t start = nameLength + strlen(kSeparator);
        // The first matching line decides: a later duplicate is never seen, and an unreadable
        // first one is not retried.
        return copyValue(line + start, lineLength - start, value, room) ? FIELD_FOUND
                                                                        : FIELD_UNREADABLE;
    }
    return FIELD_MISSING;
}

bool nextRecord(const char *text, size_t length, size_t *position, const char **record,
                size_t *recordLength)
{
    if (text == nullptr || *position >= length)
        return false;
    LineCursor cursor;
    startLines(&cursor, text, length);
    // The cursor resumes at the caller's position; lines before the first BEGIN are passed over.
    cursor.position = *position;
    const char *line;
    size_t lineLength;
    bool inside = false;
    size_t start = 0;
    while (true) {
        size_t lineStart = cursor.position;
        if (!nextLine(&cursor, &line, &lineLength)) {
            *position = length;
            if (!inside)
                return false;
            *record = text + start;
            *recordLength = length - start;
            return true;
        }
        if (startsWith(line, lineLength, kBegin)) {
            // Setting position back to this BEGIN line lets the next call start the next record
            // there.
            if (inside) {
                // No END before the next BEGIN: the record ends here.
                *position = lineStart;
                *record = text + start;
                *recordLength = lineStart - start;
                return true;
            }
            inside = true;
            // The record starts after the BEGIN line, so the header and its version are not part
            // of it.
            start = cursor.position;
        } else if (inside && startsWith(line, lineLength, kEnd)) {
            *position = cursor.position;
            *record = text + start;
            *recordLength = lineStart - start;
            // The length stops before the END line, which is left out of the record; position
            // moves past it.
            return true;
        }
    }
}

bool parseNodeRecord(const char *record, size_t length, NodeRecordFields *out)
{
    memset(out, 0, sizeof *out);
    // A tpgt of -1, or one parseDecimal rejects with the 65535 it is given, keeps this default.
    out->tag = OPENISCSI_NO_TAG;
    if (findRecordField(record, length, "node.name", out->name, sizeof out->name) != FIELD_FOUND ||
        out->name[0] == 0 ||
        findRecordField(record, length, "node.conn[0].address", out->address,
                        sizeof out->address) != FIELD_FOUND ||
        out->address[0] == 0 || !socketField(record, length, "node.conn[0].port", &out->socket))
        return false;

    char text[OPENISCSI_WORD_BYTES];
    unsigned long value = 0;
    if (findRecordField(record, length, "node.tpgt", text, sizeof text) == FIELD_FOUND &&
        strcmp(text, "-1") != 0 && parseDecimal(text, strlen(text), 65535, &value))
        out->tag = static_cast<long>(value);
    // A missing startup stays STARTUP_UNKNOWN, the enum's first value and the one the memset left.
    if (findRecordField(record, length, "node.startup", text, sizeof text) == FIELD_FOUND)
        out->startup = startupOf(text);
    optionalField(record, length, "iface.iscsi_ifacename", out->ifaceName, sizeof out->ifaceName);
    optionalField(record, length, "node.discovery_address", out->discoveryAddress,
                  sizeof out->discoveryAddress);
    // Reset to 0 so a port that failed to parse leaves no partial value.
    if (!socketField(record, length, "node.discovery_port", &out->discoverySocket))
        out->discoverySocket = 0;
    optionalField(record, length, "node.discovery_type", out->discoveryType,
                  sizeof out->discoveryType);
    optionalField(record, length, "node.session.auth.authmethod", out->authMethod,
                  sizeof out->authMethod);
    optionalField(record, length, "node.session.auth.username", out->username,
                  sizeof out->username);
    optionalField(record, length, "node.session.auth.username_in", out->usernameIn,
                  sizeof out->usernameIn);
    out->passwordSet = secretSet(record, length, "node.session.auth.password");
    out->passwordInSet = secretSet(record, length, "node.session.auth.password_in");
    return true;
}

bool parseDiscoveryRecord(const char *record, size_t length, DiscoveryRecordFields *out)
{
    memset(out, 0, sizeof *out);
    // Only send-targets field names are read, so a record without discovery.sendtargets.address is
    // refused.
    if (findRecordField(record, length, "discovery.type", out->type, sizeof out->type) !=
            FIELD_FOUND ||
        out->type[0] == 0 ||
        findRecordField(record, length, "discovery.sendtargets.address", out->address,
                        sizeof out->address) != FIELD_FOUND ||
        out->address[0] == 0 ||
        !socketField(record, length, "discovery.sendtargets.port", &out->socket))
        return false;
    optionalField(record, length, "discovery.sendtargets.auth.authmethod", out->authMethod,
                  sizeof out->authMethod);
    optionalField(record, length, "discovery.sendtargets.auth.username", out->username,
                  sizeof out->username);
    out->passwordSet = secretSet(record, length, "discovery.sendtargets.auth.password");
    return true;
}
