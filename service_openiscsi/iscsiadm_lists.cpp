/*
 * Parses the text iscsiadm prints for its version and for its node, session, iface and discovery
 * listings into caller-owned fixed arrays. Each listing goes through parseLines, which walks the
 * text with a LineCursor and hands each non-empty line to a per-format line parser that fills a
 * zeroed scratch entry. An entry is copied out only when its whole line parsed and the array still
 * has room; a ListSummary counts skipped lines and flags overflow. The line parsers share small
 * helpers that work on unterminated byte spans. findProgramVersion rebuilds a version line from
 * record headers in the program's bytes and hands it to parseVersion.
 */
#include "service_openiscsi/iscsiadm_lists.h"

#include <cstdio>
#include <cstring>

namespace {

// Index of the first `c` in bytes[length], or length.
size_t indexOf(const char *bytes, size_t length, char c)
{
    // Returning length, not a null pointer, lets callers test "not found" as `== length` and also
    // use the result directly as the length of the part before the byte.
    const void *found = memchr(bytes, c, length);
    return found != nullptr ? static_cast<size_t>(static_cast<const char *>(found) - bytes)
                            : length;
}

bool startsWith(const char *bytes, size_t length, const char *prefix)
{
    size_t prefixLength = strlen(prefix);
    // The length test comes first, so memcmp never reads past the span.
    return length >= prefixLength && memcmp(bytes, prefix, prefixLength) == 0;
}

bool endsWith(const char *bytes, size_t length, const char *suffix)
{
    size_t suffixLength = strlen(suffix);
    // For example, with length 10 and the 8-byte suffix " (flash)", bytes 2 to 9 are compared.
    return length >= suffixLength &&
           memcmp(bytes + length - suffixLength, suffix, suffixLength) == 0;
}

// An iSCSI name as a field: not empty, no blank.
bool copyName(const char *bytes, size_t length, char *out, size_t room)
{
    // The caller splits at the first blank, so a blank here means a third word; such a line is
    // refused.
    if (length == 0 || indexOf(bytes, length, ' ') != length)
        return false;
    return copyField(bytes, length, out, room);
}

// "portal target": one blank between them.
bool parsePortalAndTarget(const char *line, size_t length, PortalField *portal, char *target,
                          size_t targetRoom)
{
    // The portal cannot contain a blank, so everything after the first blank must be the target.
    size_t blank = indexOf(line, length, ' ');
    if (blank == length)
        return false;
    return parsePortalField(line, blank, true, portal) &&
           copyName(line + blank + 1, length - blank - 1, target, targetRoom);
}

bool parseNodeLine(const char *line, size_t length, NodeEntry *entry)
{
    return parsePortalAndTarget(line, length, &entry->portal, entry->target, sizeof entry->target);
}

bool parseSessionLine(const char *line, size_t length, SessionEntry *entry)
{
    size_t colon = indexOf(line, length, ':');
    if (colon == 0 || colon == length ||
        !copyField(line, colon, entry->transport, sizeof entry->transport))
        return false;
    const char *rest = line + colon + 1;
    size_t restLength = length - colon - 1;
    if (!startsWith(rest, restLength, " ["))
        return false;
    rest += 2;
    restLength -= 2;
    size_t close = indexOf(rest, restLength, ']');
    if (close == restLength || !parseDecimal(rest, close, 0xffffffffUL, &entry->sid) ||
        !startsWith(rest + close, restLength - close, "] "))
        return false;
    rest += close + 2;
    restLength -= close + 2;
    // The suffix is cut before the portal/target split; otherwise its blank would make copyName
    // refuse the target. A line with neither suffix keeps flash false and passes its whole
    // remainder on.
    entry->flash = false;
    if (endsWith(rest, restLength, " (non-flash)")) {
        restLength -= strlen(" (non-flash)");
    } else if (endsWith(rest, restLength, " (flash)")) {
        restLength -= strlen(" (flash)");
        entry->flash = true;
    }
    return parsePortalAndTarget(rest, restLength, &entry->portal, entry->target,
                                sizeof entry->target);
}

bool parseIfaceLine(const char *line, size_t length, IfaceEntry *entry)
{
    // The name runs up to the first blank. A blank at 0 means an empty name and is refused.
    size_t blank = indexOf(line, length, ' ');
    if (blank == 0 || blank == length || !copyField(line, blank, entry->name, sizeof entry->name))
        return false;
    // The two parallel arrays pair each comma-separated field, in printed order, with the size of
    // its buffer.
    char *fields[5] = {entry->transport, entry->hwaddress, entry->ipaddress, entry->netIfacename,
                       entry->initiatorName};
    size_t rooms[5] = {sizeof entry->transport, sizeof entry->hwaddress, sizeof entry->ipaddress,
                       sizeof entry->netIfacename, sizeof entry->initiatorName};
    const char *rest = line + blank + 1;
    size_t restLength = length - blank - 1;
    for (size_t i = 0; i < 5; i++) {
        size_t comma = indexOf(rest, restLength, ',');
        bool last = i == 4;
        // There must be exactly five fields: each of the first four must end at a comma and the
        // fifth must have none. A line with four or six fields, or a comma inside the initiator
        // name, is skipped.
        if (last != (comma == restLength))
            return false;
        // For the fifth field no comma was found, so comma equals restLength and the whole
        // remainder is copied.
        if (!copyValue(rest, comma, fields[i], rooms[i]))
            return false;
        if (!last) {
            rest += comma + 1;
            restLength -= comma + 1;
        }
    }
    // Every other field may come out empty, but a line whose transport is empty is not an entry.
    return entry->transport[0] != 0;
}

bool parseDiscoveryLine(const char *line, size_t length, DiscoveryEntry *entry)
{
    static const char kVia[] = " via ";
    size_t blank = indexOf(line, length, ' ');
    if (blank == length || !startsWith(line + blank, length - blank, kVia))
        return false;
    const char *type = line + blank + strlen(kVia);
    size_t typeLength = length - blank - strlen(kVia);
    return typeLength > 0 && indexOf(type, typeLength, ' ') == typeLength &&
           copyField(type, typeLength, entry->type, sizeof entry->type) &&
           parsePortalField(line, blank, false, &entry->portal);
}

// Runs parseLine over every non-empty line into entries[capacity].
template <typename Entry>
void parseLines(const char *text, size_t length, Entry *entries, size_t capacity,
                ListSummary *summary, bool (*parseLine)(const char *, size_t, Entry *))
{
    // The summary is cleared first, so a text with no lines reports zero entries and no overflow.
    memset(summary, 0, sizeof *summary);
    LineCursor cursor;
    startLines(&cursor, text, length);
    const char *line;
    size_t lineLength;
    Entry scratch;
    while (nextLine(&cursor, &line, &lineLength)) {
        if (lineLength == 0)
            continue;
        // The scratch entry is cleared for each line, so a line cannot inherit fields from the one
        // before. Copying only after a full parse keeps entries free of half-read lines.
        memset(&scratch, 0, sizeof scratch);
        if (!parseLine(line, lineLength, &scratch)) {
            summary->skipped++;
            continue;
        }
        // Once the array is full, later good lines only set overflow while bad ones are still
        // counted as skipped; count stays at capacity. With capacity 0, any good line sets
        // overflow.
        if (summary->count == capacity) {
            summary->overflow = true;
            continue;
        }
        entries[summary->count++] = scratch;
    }
}

}  // namespace

bool parseVersion(const char *text, size_t length, IscsiadmVersion *out)
{
    static const char kPrefix[] = "iscsiadm version ";
    memset(out, 0, sizeof *out);
    LineCursor cursor;
    startLines(&cursor, text, length);
    const char *line;
    size_t lineLength;
    // Only the first line of the text is looked at.
    if (!nextLine(&cursor, &line, &lineLength) || !startsWith(line, lineLength, kPrefix))
        return false;
    const char *version = line + strlen(kPrefix);
    size_t versionLength = lineLength - strlen(kPrefix);
    unsigned long numbers[3] = {0, 0, 0};
    size_t count = 0, start = 0;
    // Numbers joined by "." or "-"; a fourth and later ones are not kept.
    for (size_t i = 0; i <= versionLength; i++) {
        if (i < versionLength && version[i] != '.' && version[i] != '-')
            continue;
        unsigned long number = 0;
        if (!parseDecimal(version + start, i - start, 0xffffffffUL, &number))
            return false;
        if (count < 3)
            numbers[count] = number;
        count++;
        start = i + 1;
    }
    // Fewer than two numbers, as in "2", is refused. text keeps the whole string as printed.
    if (count < 2 || !copyField(version, versionLength, out->text, sizeof out->text))
        return false;
    out->major = numbers[0];
    out->minor = numbers[1];
    // With two numbers, patch stays at the 0 it was initialised to.
    out->patch = numbers[2];
    return true;
}

bool findProgramVersion(const char *bytes, size_t length, IscsiadmVersion *out)
{
    static const char kHeader[] = "# BEGIN RECORD ";
    const size_t headerLength = strlen(kHeader);
    char line[OPENISCSI_WORD_BYTES + 32] = "";
    size_t found = 0;
    const char *at = bytes;
    while (at != nullptr && static_cast<size_t>(at - bytes) + headerLength <= length) {
        const char *header = static_cast<const char *>(
            memmem(at, length - static_cast<size_t>(at - bytes), kHeader, headerLength));
        if (header == nullptr)
            break;
        const char *version = header + headerLength;
        size_t left = length - static_cast<size_t>(version - bytes);
        size_t end = 0;
        // The candidate is the run of digits, '.' and '-' right after the header, at most
        // OPENISCSI_WORD_BYTES long.
        while (end < left && end < OPENISCSI_WORD_BYTES &&
               ((version[end] >= '0' && version[end] <= '9') || version[end] == '.' ||
                version[end] == '-'))
            end++;
        // The run must be non-empty and end with a NUL or a newline before the bytes end. Any
        // other ending makes the whole search fail rather than skipping this header.
        if (end == 0 || end == left || (version[end] != 0 && version[end] != '\n'))
            return false;  // a header of another form: not known to be the version
        char candidate[sizeof line];
        snprintf(candidate, sizeof candidate, "iscsiadm version %.*s", static_cast<int>(end),
                 version);
        // The first header sets line; any later header that builds a different version line fails
        // the search.
        if (found > 0 && strcmp(candidate, line) != 0)
            return false;
        strcpy(line, candidate);
        found++;
        // Resuming after the version stops memmem from finding the same header again.
        at = version + end;
    }
    // The agreed header text goes through parseVersion, so it must also hold at least two numbers.
    return found > 0 && parseVersion(line, strlen(line), out);
}

void parseNodeList(const char *text, size_t length, NodeEntry *entries, size_t capacity,
                   ListSummary *summary)
{
    // Each list reader is parseLines with its own line parser; only the first summary->count
    // entries are valid afterwards.
    parseLines(text, length, entries, capacity, summary, parseNodeLine);
}

void parseSessionList(const char *text, size_t length, SessionEntry *entries, size_t capacity,
                      ListSummary *summary)
{
    parseLines(text, length, entries, capacity, summary, parseSessionLine);
}

void parseIfaceList(const char *text, size_t length, IfaceEntry *entries, size_t capacity,
                    ListSummary *summary)
{
    parseLines(text, length, entries, capacity, summary, parseIfaceLine);
}

void parseDiscoveryList(const char *text, size_t length, DiscoveryEntry *entries, size_t capacity,
                        ListSummary *summary)
{
    parseLines(text, length, entries, capacity, summary, parseDiscoveryLine);
}
