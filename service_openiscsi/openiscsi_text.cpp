/*
 * Splits a bounded buffer into lines and reads bounded fields out of them, with no state beyond
 * the caller's LineCursor. Each copy goes through copyField, which either copies the whole field
 * with its terminator or leaves out empty. parsePortalField reads a portal text from its end. It
 * takes the tag after the last comma, then the port after the last colon or after "]:". It copies
 * the address only when the port has passed.
 */
#include "service_openiscsi/openiscsi_text.h"

#include <cstring>

namespace {

// The only bytes a portal address may hold, so brackets, commas, blanks and control bytes are
// refused.
bool isAddressByte(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '.' ||
           c == ':' || c == '%' || c == '_' || c == '-';
}

// Index of the last `c` in bytes[length], or length when there is none.
size_t lastIndexOf(const char *bytes, size_t length, char c)
{
    // Counting down from length keeps i - 1 from wrapping. For "a,b,c" and ',' it returns 3.
    for (size_t i = length; i > 0; i--)
        if (bytes[i - 1] == c)
            return i - 1;
    return length;
}

bool copyAddress(const char *bytes, size_t length, char *out, size_t room)
{
    // An empty address is refused here, since copyField would accept an empty copy.
    if (length == 0)
        return false;
    for (size_t i = 0; i < length; i++)
        if (!isAddressByte(bytes[i]))
            return false;
    return copyField(bytes, length, out, room);
}

}  // namespace

void startLines(LineCursor *cursor, const char *text, size_t length)
{
    cursor->text = text;
    // A null text gives an empty cursor, so nextLine returns false at once whatever length was
    // passed.
    cursor->length = text != nullptr ? length : 0;
    cursor->position = 0;
}

bool nextLine(LineCursor *cursor, const char **line, size_t *lineLength)
{
    if (cursor->position >= cursor->length)
        return false;
    const char *start = cursor->text + cursor->position;
    size_t left = cursor->length - cursor->position;
    const void *newline = memchr(start, '\n', left);
    size_t length =
        newline != nullptr ? static_cast<size_t>(static_cast<const char *>(newline) - start) : left;
    // The newline is skipped when there is one. For "ab\r\ncd" the first call returns "ab" (length
    // 2) with position 4, the second returns "cd" with position 6, and the third returns false.
    cursor->position += newline != nullptr ? length + 1 : length;
    if (length > 0 && start[length - 1] == '\r')
        length--;
    *line = start;
    *lineLength = length;
    return true;
}

bool copyField(const char *bytes, size_t length, char *out, size_t room)
{
    // With no room there is not even space for the terminator, so out is left untouched.
    if (room == 0)
        return false;
    out[0] = 0;
    // One byte must stay for the terminator: a 223-byte name fits a room of 224, a 224-byte one
    // does not.
    if (length >= room)
        return false;
    for (size_t i = 0; i < length; i++) {
        unsigned char c = static_cast<unsigned char>(bytes[i]);
        // Every byte is checked before any is copied, so a refused field leaves out empty.
        if (c < 0x20 || c == 0x7f)
            return false;
    }
    memcpy(out, bytes, length);
    out[length] = 0;
    return true;
}

bool copyValue(const char *bytes, size_t length, char *out, size_t room)
{
    if (fieldIs(bytes, length, "<empty>"))
        return copyField(bytes, 0, out, room);
    return copyField(bytes, length, out, room);
}

bool fieldIs(const char *bytes, size_t length, const char *word)
{
    size_t wordLength = strlen(word);
    return length == wordLength && memcmp(bytes, word, length) == 0;
}

bool parseDecimal(const char *bytes, size_t length, unsigned long maximum, unsigned long *value)
{
    // Texts longer than 20 bytes are refused before any digit is read, leading zeros included.
    if (length == 0 || length > 20)
        return false;
    unsigned long result = 0;
    for (size_t i = 0; i < length; i++) {
        if (bytes[i] < '0' || bytes[i] > '9')
            return false;
        unsigned long digit = static_cast<unsigned long>(bytes[i] - '0');
        // Bounds the result before multiplying, so it cannot wrap. With maximum 65535, "65535"
        // passes (6553 <= (65535 - 5) / 10), while "65536" fails (6553 > 6552). The digit test
        // guards the subtraction when maximum is below 9.
        if (digit > maximum || result > (maximum - digit) / 10)
            return false;
        result = result * 10 + digit;
    }
    *value = result;
    return true;
}

bool parseSocket(const char *bytes, size_t length, unsigned *socket)
{
    unsigned long value = 0;
    // Port 0 is refused along with anything above 65535.
    if (!parseDecimal(bytes, length, 65535, &value) || value == 0)
        return false;
    *socket = static_cast<unsigned>(value);
    return true;
}

bool parsePortalField(const char *bytes, size_t length, bool tagged, PortalField *out)
{
    memset(out, 0, sizeof *out);
    out->tag = OPENISCSI_NO_TAG;
    size_t endpointLength = length;
    if (tagged) {
        // The last comma is used, so only the text after it is read as the tag.
        size_t comma = lastIndexOf(bytes, length, ',');
        if (comma == length)
            return false;
        const char *tag = bytes + comma + 1;
        size_t tagLength = length - comma - 1;
        unsigned long value = 0;
        // A tag above 65535, or one that is not digits, fails the whole parse.
        if (fieldIs(tag, tagLength, "-1") || fieldIs(tag, tagLength, "4294967295"))
            out->tag = OPENISCSI_NO_TAG;
        else if (parseDecimal(tag, tagLength, 65535, &value))
            out->tag = static_cast<long>(value);
        else
            return false;
        endpointLength = comma;
    }
    size_t colon;
    const char *address = bytes;
    size_t addressLength;
    // For "[::1]:3260,1" the endpoint is "[::1]:3260": close is at 4 and byte 5 is ':', so the
    // address is "::1" and the port is "3260".
    if (endpointLength > 0 && bytes[0] == '[') {
        const void *close = memchr(bytes, ']', endpointLength);
        if (close == nullptr)
            return false;
        size_t closeIndex = static_cast<size_t>(static_cast<const char *>(close) - bytes);
        if (closeIndex + 1 >= endpointLength || bytes[closeIndex + 1] != ':')
            return false;
        address = bytes + 1;
        // The address starts after "[", hence closeIndex - 1. "[]:3260" gives an empty address,
        // which copyAddress refuses.
        addressLength = closeIndex - 1;
        colon = closeIndex + 1;
    } else {
        // Bare form: "::1:3260" gives address "::1" and port 3260.
        colon = lastIndexOf(bytes, endpointLength, ':');
        if (colon == endpointLength)
            return false;
        addressLength = colon;
    }
    unsigned socket = 0;
    if (!parseSocket(bytes + colon + 1, endpointLength - colon - 1, &socket) ||
        !copyAddress(address, addressLength, out->address, sizeof out->address))
        return false;
    // The socket is set only on success; on failure the fields keep the zeros of the memset, apart
    // from a tag already read.
    out->socket = socket;
    return true;
}
