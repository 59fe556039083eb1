/*
 * Turns session-listing text into SessionDetail entries, one for each block that a "Current
 * Portal:" line opens. A "Target:" line sets the target name and flash flag, and every later block
 * copies them until the next "Target:" line. Keyed lines inside an open block fill that block's
 * fields, and any value that cannot be read marks the whole block invalid. commit closes a block
 * at each "Target:" or "Current Portal:" line and at the end of the text. It stores the block only
 * when it is valid, has a SID and names a target; otherwise it counts the block as skipped, or
 * sets overflow when entries is full.
 */
#include "service_openiscsi/session_details.h"
#include "service_support/portal_text.h"

#include <cstring>

namespace {

struct Block {
    SessionDetail detail;
    bool open;   // a "Current Portal:" line started it
    bool valid;  // every line read so far was readable
    // Set only by a "SID: " line that parsed; commit refuses any block where it is false.
    bool hasSid;
};

// When line starts with key, points *value past it and returns true.
bool keyed(const char *line, size_t length, const char *key, const char **value,
           size_t *valueLength)
{
    // The length test comes first so memcmp never reads past the line: key "SID: " (5 bytes)
    // against a 3-byte line fails without comparing. The match is a case-sensitive prefix match.
    size_t keyLength = strlen(key);
    if (length < keyLength || memcmp(line, key, keyLength) != 0)
        return false;
    *value = line + keyLength;
    *valueLength = length - keyLength;
    return true;
}

// Strips leading tabs and blanks so indented lines still start with their key; it stops at an
// empty line.
void trimLeft(const char **line, size_t *length)
{
    while (*length > 0 && (**line == '\t' || **line == ' ')) {
        (*line)++;
        (*length)--;
    }
}

// The first word of bytes[length], up to a tab or a blank.
size_t wordLength(const char *bytes, size_t length)
{
    size_t i = 0;
    while (i < length && bytes[i] != '\t' && bytes[i] != ' ')
        i++;
    // Returns length when there is no separator and 0 when the first byte is one.
    return i;
}

// Does nothing when no block is open, so calling it at every "Target:" or "Current Portal:" line
// and at the end is harmless.
void commit(Block *block, SessionDetail *entries, size_t capacity, ListSummary *summary)
{
    if (!block->open)
        return;
    // Cleared first so a second commit of the same block adds nothing.
    block->open = false;
    // A failed "Target:" line leaves target empty, so every block under it lands here as skipped.
    if (!block->valid || !block->hasSid || block->detail.target[0] == 0) {
        summary->skipped++;
        return;
    }
    // Once entries is full, later good blocks only set overflow; count stays at capacity and
    // skipped is not raised for them.
    if (summary->count == capacity) {
        summary->overflow = true;
        return;
    }
    entries[summary->count++] = block->detail;
}

// Reads "Target: name (non-flash)" into target/flash; false when malformed.
bool readTarget(const char *value, size_t length, char *target, size_t room, bool *flash)
{
    // " (non-flash)" is tried before " (flash)". For "iqn.a:b (non-flash)" (19 bytes) the 12-byte
    // suffix goes, leaving "iqn.a:b" with flash false.
    static const char kNonFlash[] = " (non-flash)";
    static const char kFlash[] = " (flash)";
    *flash = false;
    if (length >= strlen(kNonFlash) &&
        memcmp(value + length - strlen(kNonFlash), kNonFlash, strlen(kNonFlash)) == 0) {
        length -= strlen(kNonFlash);
    } else if (length >= strlen(kFlash) &&
               memcmp(value + length - strlen(kFlash), kFlash, strlen(kFlash)) == 0) {
        length -= strlen(kFlash);
        *flash = true;
    }
    // What remains must be one non-empty word that copyField accepts; without a suffix the whole
    // value must be one word.
    return length > 0 && wordLength(value, length) == length &&
           copyField(value, length, target, room);
}

// An address that may come in brackets ("[0000:...:0001]").
bool readAddress(const char *value, size_t length, char *out, size_t room)
{
    // withoutBrackets may shorten both value and length; copyValue then copies what is left.
    value = withoutBrackets(value, &length);
    return copyValue(value, length, out, room);
}

}  // namespace

void parseSessionDetails(const char *text, size_t length, SessionDetail *entries, size_t capacity,
                         ListSummary *summary)
{
    // Zeroing summary starts count, skipped and overflow fresh for this text.
    memset(summary, 0, sizeof *summary);
    // Kept across blocks: each "Current Portal:" block copies whatever the last "Target:" line
    // left here, which is empty before any.
    char target[OPENISCSI_NAME_BYTES] = "";
    bool flash = false;
    Block block;
    // With open false, lines before the first "Current Portal:" line are ignored.
    memset(&block, 0, sizeof block);

    LineCursor cursor;
    startLines(&cursor, text, length);
    const char *line;
    size_t lineLength;
    while (nextLine(&cursor, &line, &lineLength)) {
        trimLeft(&line, &lineLength);
        const char *value;
        size_t valueLength;
        if (keyed(line, lineLength, "Target: ", &value, &valueLength)) {
            // The block ends before target changes, so fields that follow the "Target:" line never
            // join the earlier block.
            commit(&block, entries, capacity, summary);
            if (!readTarget(value, valueLength, target, sizeof target, &flash))
                target[0] = 0;
            continue;
        }
        if (keyed(line, lineLength, "Current Portal: ", &value, &valueLength)) {
            commit(&block, entries, capacity, summary);
            // Zeroing the block keeps fields from carrying over; valid then comes only from this
            // portal's parse.
            memset(&block, 0, sizeof block);
            block.open = true;
            block.valid = parsePortalField(value, valueLength, true, &block.detail.currentPortal);
            memcpy(block.detail.target, target, sizeof target);
            block.detail.flash = flash;
            continue;
        }
        // Keyed lines outside a block, or after an unreadable "Target:" line that left target
        // empty, are dropped here.
        if (!block.open)
            continue;
        SessionDetail &detail = block.detail;
        // Keys not listed below leave readable true, so unknown lines never invalidate a block.
        bool readable = true;
        if (keyed(line, lineLength, "Persistent Portal: ", &value, &valueLength)) {
            readable = parsePortalField(value, valueLength, true, &detail.persistentPortal);
        } else if (keyed(line, lineLength, "Iface Name: ", &value, &valueLength)) {
            readable = copyValue(value, valueLength, detail.ifaceName, sizeof detail.ifaceName);
        } else if (keyed(line, lineLength, "Iface Transport: ", &value, &valueLength)) {
            readable = copyValue(value, valueLength, detail.transport, sizeof detail.transport);
        } else if (keyed(line, lineLength, "Iface Initiatorname: ", &value, &valueLength)) {
            readable =
                copyValue(value, valueLength, detail.initiatorName, sizeof detail.initiatorName);
        } else if (keyed(line, lineLength, "Iface IPaddress: ", &value, &valueLength)) {
            readable =
                readAddress(value, valueLength, detail.ifaceAddress, sizeof detail.ifaceAddress);
        } else if (keyed(line, lineLength, "SID: ", &value, &valueLength)) {
            readable = parseDecimal(value, valueLength, 0xffffffffUL, &detail.sid);
            // hasSid follows the latest SID line, so a later unreadable SID clears it.
            block.hasSid = readable;
        } else if (keyed(line, lineLength, "iSCSI Connection State: ", &value, &valueLength)) {
            readable = copyValue(value, valueLength, detail.connectionState,
                                 sizeof detail.connectionState);
        } else if (keyed(line, lineLength, "iSCSI Session State: ", &value, &valueLength)) {
            readable =
                copyValue(value, valueLength, detail.sessionState, sizeof detail.sessionState);
        } else if (keyed(line, lineLength, "Attached scsi disk ", &value, &valueLength)) {
            // Only the first word names the disk, so "sdb          State: running" gives "sdb".
            // Once SESSION_DISKS_MAX names are stored, further disks set moreDisks and do not mark
            // the block invalid.
            size_t nameLength = wordLength(value, valueLength);
            if (detail.diskCount == SESSION_DISKS_MAX)
                detail.moreDisks = true;
            else if (nameLength > 0 &&
                     copyField(value, nameLength, detail.disks[detail.diskCount], DISK_NAME_BYTES))
                detail.diskCount++;
            else
                readable = false;
        }
        // Once false, valid stays false for the rest of the block.
        block.valid = block.valid && readable;
    }
    // No later "Current Portal:" line closes the last block, so it is committed here.
    commit(&block, entries, capacity, summary);
}
