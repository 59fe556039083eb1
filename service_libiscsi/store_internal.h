// What the parts of the store share, and nothing outside them uses
// (service_store.h is the store's face to the rest of the service):
//   store_calls.cpp        every call into SQLite: the kept statements, the
//                          busy wait, the failure countdown, the statuses
//   store_codecs.cpp       columns and bindings of the store's rows
//   store_schema.cpp       the tables, and the upgrade of older stores
//   store_connection.cpp   opening the store, with its checks and locks
//                          (the files' own checks: store_files.h)
//   store_transactions.cpp one transaction per operation
//   store_settings.cpp     small named texts
//   store_portals.cpp      portals and what their discoveries found
//   store_logins.cpp       persistent logins
#ifndef SERVICE_LIBISCSI_STORE_INTERNAL_H
#define SERVICE_LIBISCSI_STORE_INTERNAL_H

#include <cstddef>
#include <sqlite3.h>

#include "common/iscsi_service.h"
#include "service_libiscsi/service_store.h"
#include "service_support/login_settings.h"

// The connection, open from the first storeBegin* on (null before, and
// after a failed opening).  Defined in store_connection.cpp.
extern sqlite3 *gStoreConnection;

// ---- store_calls.cpp

// The statements of the store, prepared once per connection and kept.
enum StatementId {
    STATEMENT_BEGIN_READ,
    STATEMENT_BEGIN_WRITE,
    STATEMENT_COMMIT,
    STATEMENT_ROLLBACK,
    STATEMENT_READ_SETTING,
    STATEMENT_WRITE_SETTING,
    STATEMENT_UPDATE_PORTAL,
    STATEMENT_INSERT_PORTAL,
    STATEMENT_READ_DISCOVERY,
    STATEMENT_DELETE_DISCOVERY,
    STATEMENT_INSERT_DISCOVERY,
    STATEMENT_REMOVE_PORTAL,
    STATEMENT_FIND_REGISTRATION,
    STATEMENT_LIST_PORTALS,
    STATEMENT_PORTAL_SECRET,
    STATEMENT_RECORDS_OF_TARGET,
    STATEMENT_TARGET_NAMES,
    STATEMENT_SAVE_PERSISTENT_LOGIN,
    STATEMENT_REMOVE_PERSISTENT_LOGIN,
    STATEMENT_COUNT_PERSISTENT_LOGINS,
    STATEMENT_COUNT
};

// Every function below that says "a store call" counts as one call for the
// failure injection (storeFailAfter): the call it hits fails as an I/O
// error would, before SQLite is reached.

// The status of a failed SQLite call with `result`: SERVICE_STORE_BUSY only
// when SQLite's wait for a lock (waitWhileBusy) used up its whole bound.
// Clears what it read of that wait.
ISDSC_STATUS statusOfFailedCall(int result);
// Forgets how the last wait for a lock ended, so that the next failure is
// judged by its own wait.
void forgetBusyWait();
// SQLite's busy handler of the connection (sqlite3_busy_handler): waits, in
// short sleeps, until the lock is free or STORE_BUSY_TIMEOUT_MS has passed
// since the first call of this wait (attempt 0); 0 gives up.
int waitWhileBusy(void *unused, int attempt);
// Sleeps before the next attempt at a lock, at most `left` ms: short sleeps
// first, so that a lock held briefly costs little.
void sleepBeforeAttempt(int attempt, long long left);

// Runs sql, one or more statements (a store call); returns SQLite's result.
int executeForResult(const char *sql);
// The same, as a status.
ISDSC_STATUS execute(const char *sql);
// Prepares sql into *statement (null on failure), which the caller
// finalizes (a store call).
ISDSC_STATUS prepare(const char *sql, sqlite3_stmt **statement);
// The kept statement `id`, prepared on its first use (a store call).  The
// statement stays the store's: the caller ends its use with doneWith.
ISDSC_STATUS statementFor(StatementId id, sqlite3_stmt **statement);
// Makes a kept statement ready for its next use; nothing it was bound to is
// referred to any more.
void doneWith(sqlite3_stmt *statement);
// Steps a statement that returns no rows, then makes it ready again.
ISDSC_STATUS runToEnd(sqlite3_stmt *statement);
// Runs the kept statement `id`, which returns no rows (a store call).
ISDSC_STATUS runKeptStatement(StatementId id);
// Runs ROLLBACK: ends the open transaction, if any, taking back what it
// changed.  Never an injected failure: this is how failures end.
void runRollbackStatement();
// Finalizes every kept statement (before the connection closes).
void finalizeStatements();

// ---- store_codecs.cpp

void bindText(sqlite3_stmt *statement, int index, const char *text);
// Binds a row's login blob (stored_login.h) at index `first` and its CHAP
// secret after it.  The secret is bound without a copy: login must outlive
// the statement's use.
void bindLogin(sqlite3_stmt *statement, int first, const LoginSettings &login);
// Binds the five key columns of a persistent login, from index 1 on.
void bindLoginKey(sqlite3_stmt *statement, const PersistentLogin &key);
ULONG columnUlong(sqlite3_stmt *statement, int index);
// Copies a text column into out[room], cut to fit (the store only holds what
// fitted when it was written).
void columnText(sqlite3_stmt *statement, int index, char *out, size_t room);
// A text column that the service may hand back: it fits in out[room] whole,
// is UTF-8 and holds no control character.  A row written by an older
// service, or by hand, may hold anything: false, and the row is passed over.
bool columnReadableText(sqlite3_stmt *statement, int index, char *out, size_t room);
// Whether a text column is text, byte for byte.
bool columnEquals(sqlite3_stmt *statement, int index, const char *text);
// Copies a blob column of at most LOGIN_SECRET_BYTES into out; *length gets
// its length.
void columnBlob(sqlite3_stmt *statement, int index, unsigned char *out, ULONG *length);
// Reads a row's login blob at column `first` and its secret after it; false
// when the blob is not one the service writes (the row is passed over).
bool columnLogin(sqlite3_stmt *statement, int first, LoginSettings *login);

// ---- store_schema.cpp

// Creates the tables of a new store, or brings an older store's up to date,
// in one transaction of its own; SERVICE_STORE_FAILED for a store of a newer
// service.  Foreign keys must be off (the upgrade drops and renames tables).
ISDSC_STATUS ensureSchema();

// ---- store_connection.cpp

// Opens the connection (gStoreConnection): finds, checks and when needed
// creates the state directory and the store's files, sets up a new store
// one run at a time, and the schema.  Returns 0 or a status, with no
// connection left open on failure.
ISDSC_STATUS openStoreConnection();

#endif  // SERVICE_LIBISCSI_STORE_INTERNAL_H
