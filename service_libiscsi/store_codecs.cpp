// The store's rows to and from SQLite's columns and bindings.  What a row
// holds is checked as it is read: the store may have been written by an
// older service, or by hand.
#include <cstring>
#include <sqlite3.h>

#include "service_libiscsi/store_internal.h"
#include "service_libiscsi/stored_login.h"
#include "service_support/text_conversion.h"

// The text is bound without a copy, so it must stay in place until doneWith or runToEnd resets the
// statement and clears its bindings.
void bindText(sqlite3_stmt *statement, int index, const char *text)
{
    sqlite3_bind_text(statement, index, text, -1, SQLITE_STATIC);
}

void bindLogin(sqlite3_stmt *statement, int first, const LoginSettings &login)
{
    // The encoded login lives in this local array, so it is bound with SQLITE_TRANSIENT, which
    // copies it; the secret that follows is not copied.
    unsigned char blob[STORED_LOGIN_MAX_BYTES];
    size_t length = encodeStoredLogin(login, blob);
    sqlite3_bind_blob(statement, first, blob, static_cast<int>(length), SQLITE_TRANSIENT);
    sqlite3_bind_blob(statement, first + 1, login.password, static_cast<int>(login.passwordLength),
                      SQLITE_STATIC);
}

void bindLoginKey(sqlite3_stmt *statement, const PersistentLogin &key)
{
    bindText(statement, 1, key.target);
    bindText(statement, 2, key.instance);
    sqlite3_bind_int64(statement, 3, key.initiatorPort);
    bindText(statement, 4, key.address);
    sqlite3_bind_int(statement, 5, key.socket);
}

ULONG columnUlong(sqlite3_stmt *statement, int index)
{
    return static_cast<ULONG>(sqlite3_column_int64(statement, index));
}

void columnText(sqlite3_stmt *statement, int index, char *out, size_t room)
{
    const unsigned char *text = sqlite3_column_text(statement, index);
    size_t length =
        text != nullptr ? static_cast<size_t>(sqlite3_column_bytes(statement, index)) : 0;
    // Cuts the text to fit and still leaves room for the terminator: with room 4 and a stored text
    // of 6 bytes, 3 bytes are copied and out[3] is 0.
    if (length >= room)
        length = room - 1;
    if (length > 0)
        memcpy(out, text, length);
    out[length] = 0;
}

bool columnReadableText(sqlite3_stmt *statement, int index, char *out, size_t room)
{
    const unsigned char *text = sqlite3_column_text(statement, index);
    size_t length =
        text != nullptr ? static_cast<size_t>(sqlite3_column_bytes(statement, index)) : 0;
    // A NULL column, a text that needs more than room - 1 bytes, or one with an embedded zero byte
    // (strlen shorter than the column's length) is refused.
    if (text == nullptr || length >= room || strlen(reinterpret_cast<const char *>(text)) != length)
        return false;
    memcpy(out, text, length + 1);
    return isReadableText(out);
}

bool columnEquals(sqlite3_stmt *statement, int index, const char *text)
{
    const unsigned char *stored = sqlite3_column_text(statement, index);
    // A NULL column never equals; the lengths are compared before the bytes, so "abc" does not
    // equal a stored "abcd".
    size_t length = strlen(text);
    return stored != nullptr &&
           static_cast<size_t>(sqlite3_column_bytes(statement, index)) == length &&
           memcmp(stored, text, length) == 0;
}

void columnBlob(sqlite3_stmt *statement, int index, unsigned char *out, ULONG *length)
{
    const void *bytes = sqlite3_column_blob(statement, index);
    int size = sqlite3_column_bytes(statement, index);
    if (bytes == nullptr || size < 0)
        size = 0;
    // out must hold LOGIN_SECRET_BYTES; a longer blob is cut to that length, and a NULL column
    // gives length 0.
    if (size > LOGIN_SECRET_BYTES)
        size = LOGIN_SECRET_BYTES;
    if (size > 0)
        memcpy(out, bytes, static_cast<size_t>(size));
    *length = static_cast<ULONG>(size);
}

bool columnLogin(sqlite3_stmt *statement, int first, LoginSettings *login)
{
    const void *blob = sqlite3_column_blob(statement, first);
    int size = sqlite3_column_bytes(statement, first);
    // When the blob does not decode, the secret column is not read at all.
    if (size < 0 || !decodeStoredLogin(blob, static_cast<size_t>(size), login))
        return false;
    columnBlob(statement, first + 1, login->password, &login->passwordLength);
    // protectHeldSecrets is called only once a nonempty secret has been copied in.
    if (login->passwordLength > 0)
        protectHeldSecrets();
    return true;
}
