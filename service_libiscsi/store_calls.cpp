// Every call of the store into SQLite goes through here: the statements it
// keeps for the connection, the wait for another connection's lock, the
// failure countdown of the tests, and the statuses of failed calls.
#include <sqlite3.h>
#include <unistd.h>

#include "service_libiscsi/failure_mapping.h"
#include "service_libiscsi/service_testing.h"
#include "service_libiscsi/store_internal.h"
#include "service_support/step_time.h"

namespace {

// The statements of the store.  Each is prepared once per connection and
// kept: a run asks the same few questions many times, and compiling a
// statement costs more than running it.
const char *const kStatementTexts[STATEMENT_COUNT] = {
    "BEGIN",
    "BEGIN IMMEDIATE",
    "COMMIT",
    "ROLLBACK",
    "SELECT value FROM settings WHERE name = ?1",
    "INSERT OR IGNORE INTO settings(name, value) VALUES(?1, ?2)",
    // A registration again: an upsert with RETURNING would take three times as
    // long to compile as this update and the id lookup.
    "UPDATE portals SET instance = ?3, port_number = ?4, generation = generation + 1, "
    "login = ?5, secret = ?6 WHERE address = ?1 AND socket = ?2",
    "INSERT INTO portals(address, socket, instance, port_number, generation, login, secret) "
    "VALUES(?1, ?2, ?3, ?4, 1, ?5, ?6)",
    "SELECT record, target_ordinal, target, address, socket, tag FROM discovered "
    "WHERE portal_id = ?1 ORDER BY record",
    "DELETE FROM discovered WHERE portal_id = ?1",
    "INSERT INTO discovered(portal_id, record, target_ordinal, target, address, socket, tag) "
    "VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
    "DELETE FROM portals WHERE address = ?1 AND socket = ?2",
    "SELECT id, generation FROM portals WHERE address = ?1 AND socket = ?2",
    // The secrets are read only where an exchange needs one
    // (storeReadPortalSecret): the answers about a target never carry them.
    "SELECT id, address, socket, instance, port_number, login, x'' FROM portals ORDER BY id",
    "SELECT secret FROM portals WHERE id = ?1",
    "SELECT portal_id, target_ordinal, address, socket, tag FROM discovered "
    "WHERE target = ?1 ORDER BY portal_id, record",
    "SELECT target FROM discovered GROUP BY target "
    "ORDER BY MIN(portal_id * 1048576 + target_ordinal)",
    "INSERT OR REPLACE INTO persistent_logins(target, instance, port_number, address, socket, "
    "login, secret) VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)",
    "DELETE FROM persistent_logins WHERE target = ?1 AND instance = ?2 AND "
    "port_number = ?3 AND address = ?4 AND socket = ?5",
    "SELECT COUNT(*) FROM persistent_logins WHERE ?1 IS NULL OR target = ?1",
};

sqlite3_stmt *gStatements[STATEMENT_COUNT];

// Countdown of store calls until an injected failure; -1: none.
int gFailureCountdown = -1;

// The wait for another connection's lock: when it began, and whether the
// last one gave up because STORE_BUSY_TIMEOUT_MS had passed.
long long gBusySince = 0;
bool gBusyTimedOut = false;

// True when this call is the one that an injected failure hits.
bool injectedFailure()
{
    if (gFailureCountdown < 0)
        return false;
    return gFailureCountdown-- == 0;
}

}  // namespace

ISDSC_STATUS statusOfFailedCall(int result)
{
    bool waitedWholeBound = gBusyTimedOut;
    gBusyTimedOut = false;
    return statusForStoreResult(result, waitedWholeBound);
}

void forgetBusyWait()
{
    gBusyTimedOut = false;
}

void sleepBeforeAttempt(int attempt, long long left)
{
    long long sleepMs = attempt < 10 ? attempt + 1 : 20;
    usleep(static_cast<useconds_t>((sleepMs < left ? sleepMs : left) * 1000));
}

int waitWhileBusy(void *, int attempt)
{
    long long now = monotonicMs();
    if (attempt == 0) {
        gBusySince = now;
        gBusyTimedOut = false;
    }
    long long left = gBusySince + STORE_BUSY_TIMEOUT_MS - now;
    if (left <= 0) {
        gBusyTimedOut = true;
        return 0;
    }
    sleepBeforeAttempt(attempt, left);
    return 1;
}

int executeForResult(const char *sql)
{
    return injectedFailure() ? SQLITE_IOERR
                             : sqlite3_exec(gStoreConnection, sql, nullptr, nullptr, nullptr);
}

ISDSC_STATUS execute(const char *sql)
{
    int result = executeForResult(sql);
    return result == SQLITE_OK ? ISDSC_SUCCESS : statusOfFailedCall(result);
}

ISDSC_STATUS prepare(const char *sql, sqlite3_stmt **statement)
{
    *statement = nullptr;
    int result = injectedFailure()
                     ? SQLITE_IOERR
                     : sqlite3_prepare_v2(gStoreConnection, sql, -1, statement, nullptr);
    return result == SQLITE_OK ? ISDSC_SUCCESS : statusOfFailedCall(result);
}

// Counts as one store call for the failure injection, as preparing the
// statement every time did.
ISDSC_STATUS statementFor(StatementId id, sqlite3_stmt **statement)
{
    *statement = nullptr;
    if (injectedFailure())
        return statusOfFailedCall(SQLITE_IOERR);
    if (gStatements[id] == nullptr) {
        int result = sqlite3_prepare_v3(gStoreConnection, kStatementTexts[id], -1,
                                        SQLITE_PREPARE_PERSISTENT, &gStatements[id], nullptr);
        if (result != SQLITE_OK) {
            sqlite3_finalize(gStatements[id]);
            gStatements[id] = nullptr;
            return statusOfFailedCall(result);
        }
    }
    *statement = gStatements[id];
    return ISDSC_SUCCESS;
}

void doneWith(sqlite3_stmt *statement)
{
    sqlite3_reset(statement);
    sqlite3_clear_bindings(statement);
}

ISDSC_STATUS runToEnd(sqlite3_stmt *statement)
{
    int result = sqlite3_step(statement);
    doneWith(statement);
    return result == SQLITE_DONE ? ISDSC_SUCCESS : statusOfFailedCall(result);
}

ISDSC_STATUS runKeptStatement(StatementId id)
{
    sqlite3_stmt *statement = nullptr;
    ISDSC_STATUS status = statementFor(id, &statement);
    return status == ISDSC_SUCCESS ? runToEnd(statement) : status;
}

void runRollbackStatement()
{
    if (gStatements[STATEMENT_ROLLBACK] == nullptr &&
        sqlite3_prepare_v3(gStoreConnection, kStatementTexts[STATEMENT_ROLLBACK], -1,
                           SQLITE_PREPARE_PERSISTENT, &gStatements[STATEMENT_ROLLBACK],
                           nullptr) != SQLITE_OK) {
        sqlite3_finalize(gStatements[STATEMENT_ROLLBACK]);
        gStatements[STATEMENT_ROLLBACK] = nullptr;
        sqlite3_exec(gStoreConnection, "ROLLBACK", nullptr, nullptr, nullptr);
        return;
    }
    sqlite3_step(gStatements[STATEMENT_ROLLBACK]);
    sqlite3_reset(gStatements[STATEMENT_ROLLBACK]);
}

void finalizeStatements()
{
    for (sqlite3_stmt *&statement : gStatements) {
        sqlite3_finalize(statement);
        statement = nullptr;
    }
}

// For tests only (service_testing.h).

void storeFailAfter(int calls)
{
    gFailureCountdown = calls;
}
