// The store's tables, and the upgrade of a store that an older service made.
#include <cstdio>
#include <cstring>
#include <sqlite3.h>

#include "service_libiscsi/service_status.h"
#include "service_libiscsi/store_internal.h"

namespace {

// 1: the first schema.  2: portals count their registrations (generation).
// 3: a row's login settings in one blob (stored_login.h) and its CHAP secret
// in a column of its own; persistent logins kept by their key alone (a
// change of one is one page).
const int kSchemaVersion = 3;

// The tables of the store.  Every process parses them when it first uses the
// store: they are kept short.  `login` is a stored_login.h blob, `secret`
// the CHAP secret.
#define PORTALS_TABLE(name)                                                                        \
    "CREATE TABLE " name "(id INTEGER PRIMARY KEY, address TEXT NOT NULL, socket INT NOT NULL, "   \
    "instance TEXT NOT NULL, port_number INT NOT NULL, generation INT NOT NULL, "                  \
    "login BLOB NOT NULL, secret BLOB NOT NULL, UNIQUE(address, socket));"
#define PERSISTENT_LOGINS_TABLE(name)                                                              \
    "CREATE TABLE " name "(target TEXT NOT NULL, instance TEXT NOT NULL, "                         \
    "port_number INT NOT NULL, address TEXT NOT NULL, socket INT NOT NULL, "                       \
    "login BLOB NOT NULL, secret BLOB NOT NULL, "                                                  \
    "PRIMARY KEY(target, instance, port_number, address, socket)) WITHOUT ROWID;"

#define SETTINGS_TABLE "CREATE TABLE settings(name TEXT PRIMARY KEY, value TEXT NOT NULL);"
#define DISCOVERED_TABLE                                                                           \
    "CREATE TABLE discovered("                                                                     \
    "portal_id INTEGER NOT NULL REFERENCES portals(id) ON DELETE CASCADE, record INT NOT NULL, "   \
    "target_ordinal INT NOT NULL, target TEXT NOT NULL, address TEXT NOT NULL, "                   \
    "socket INT NOT NULL, tag INT NOT NULL, PRIMARY KEY(portal_id, record));"                      \
    "CREATE INDEX discovered_by_target ON discovered(target);"

const char kSchema[] = SETTINGS_TABLE PORTALS_TABLE("portals")
    DISCOVERED_TABLE PERSISTENT_LOGINS_TABLE("persistent_logins");

// Stores of versions 1 and 2 kept the login settings in ten columns.  The
// upgrade makes the tables of version 3 beside the old ones, copies every row
// (converting its login settings), drops the old tables and gives the new
// ones their names; discovered, settings and every id stay as they were.
// Foreign keys are off while it runs, so that dropping the old portals takes
// no discovered row along.
const char kUpgradeFromVersion1[] =
    "ALTER TABLE portals ADD COLUMN generation INTEGER NOT NULL DEFAULT 1;";
const char kUpgradeNewTables[] =
    PORTALS_TABLE("portals_v3") PERSISTENT_LOGINS_TABLE("persistent_logins_v3");
const char kUpgradeSwapTables[] = "DROP TABLE portals; ALTER TABLE portals_v3 RENAME TO portals;"
                                  "DROP TABLE persistent_logins;"
                                  "ALTER TABLE persistent_logins_v3 RENAME TO persistent_logins;";
// The old login columns, in LoginSettings order.
#define OLD_LOGIN_COLUMNS                                                                          \
    "version, specified, login_flags, auth_type, header_digest, data_digest, "                     \
    "max_connections, time2wait, time2retain, username, password"
const char kUpgradeReadPortals[] =
    "SELECT id, address, socket, instance, port_number, generation, " OLD_LOGIN_COLUMNS
    " FROM portals";
const char kUpgradeWritePortal[] = "INSERT INTO portals_v3 VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8)";
const char kUpgradeReadLogins[] =
    "SELECT target, instance, port_number, address, socket, " OLD_LOGIN_COLUMNS
    " FROM persistent_logins";
const char kUpgradeWriteLogin[] =
    "INSERT INTO persistent_logins_v3 VALUES(?1, ?2, ?3, ?4, ?5, ?6, ?7)";

// Reads the eleven login columns of a store of version 1 or 2 from column
// `first` on.
void columnOldLogin(sqlite3_stmt *statement, int first, LoginSettings *login)
{
    login->version = columnUlong(statement, first);
    login->informationSpecified = columnUlong(statement, first + 1);
    login->loginFlags = columnUlong(statement, first + 2);
    login->authType = columnUlong(statement, first + 3);
    login->headerDigest = columnUlong(statement, first + 4);
    login->dataDigest = columnUlong(statement, first + 5);
    login->maximumConnections = columnUlong(statement, first + 6);
    login->defaultTime2Wait = columnUlong(statement, first + 7);
    login->defaultTime2Retain = columnUlong(statement, first + 8);
    columnBlob(statement, first + 9, login->username, &login->usernameLength);
    columnBlob(statement, first + 10, login->password, &login->passwordLength);
    if (login->passwordLength > 0)
        protectHeldSecrets();
}

ISDSC_STATUS setSchemaVersion()
{
    char statement[64];
    snprintf(statement, sizeof statement, "PRAGMA user_version = %d", kSchemaVersion);
    return execute(statement);
}

ISDSC_STATUS readSchemaVersion(int *version)
{
    sqlite3_stmt *statement = nullptr;
    ISDSC_STATUS status = prepare("PRAGMA user_version", &statement);
    if (status != ISDSC_SUCCESS)
        return status;
    int result = sqlite3_step(statement);
    *version = result == SQLITE_ROW ? sqlite3_column_int(statement, 0) : -1;
    sqlite3_finalize(statement);
    if (result != SQLITE_ROW)
        return statusOfFailedCall(result);
    // Written by a newer service: its meaning is unknown here.
    return *version > kSchemaVersion ? SERVICE_STORE_FAILED : ISDSC_SUCCESS;
}

// Copies every row of an old table, read by readSql, into its table of
// version 3, written by writeSql: the first `kept` columns as they are, then
// the old login columns as a login blob and a secret.
ISDSC_STATUS copyRowsToVersion3(const char *readSql, const char *writeSql, int kept)
{
    sqlite3_stmt *read = nullptr;
    sqlite3_stmt *write = nullptr;
    ISDSC_STATUS status = prepare(readSql, &read);
    if (status == ISDSC_SUCCESS)
        status = prepare(writeSql, &write);
    int result = SQLITE_DONE;
    while (status == ISDSC_SUCCESS && (result = sqlite3_step(read)) == SQLITE_ROW) {
        for (int column = 0; column < kept; column++)
            sqlite3_bind_value(write, column + 1, sqlite3_column_value(read, column));
        LoginSettings login;
        memset(&login, 0, sizeof login);
        columnOldLogin(read, kept, &login);
        bindLogin(write, kept + 1, login);
        result = sqlite3_step(write);
        sqlite3_reset(write);
        memset(&login, 0, sizeof login);
        if (result != SQLITE_DONE)
            status = statusOfFailedCall(result);
    }
    if (status == ISDSC_SUCCESS && result != SQLITE_DONE)
        status = statusOfFailedCall(result);
    sqlite3_finalize(read);
    sqlite3_finalize(write);
    return status;
}

// Brings the tables of a store of version 2 to version 3 (see
// kUpgradeNewTables), inside the caller's transaction.
ISDSC_STATUS upgradeToVersion3()
{
    ISDSC_STATUS status = execute(kUpgradeNewTables);
    if (status == ISDSC_SUCCESS)
        status = copyRowsToVersion3(kUpgradeReadPortals, kUpgradeWritePortal, 6);
    if (status == ISDSC_SUCCESS)
        status = copyRowsToVersion3(kUpgradeReadLogins, kUpgradeWriteLogin, 5);
    if (status == ISDSC_SUCCESS)
        status = execute(kUpgradeSwapTables);
    return status;
}

}  // namespace

// Foreign keys are off: see kUpgradeNewTables.
ISDSC_STATUS ensureSchema()
{
    int version = 0;
    ISDSC_STATUS status = readSchemaVersion(&version);
    if (status != ISDSC_SUCCESS || version == kSchemaVersion)
        return status;
    status = execute("BEGIN IMMEDIATE");
    if (status != ISDSC_SUCCESS)
        return status;
    // Again under the write lock: another run may have been first.
    status = readSchemaVersion(&version);
    if (status == ISDSC_SUCCESS && version == 0)
        status = execute(kSchema);
    if (status == ISDSC_SUCCESS && version == 1)
        status = execute(kUpgradeFromVersion1);
    if (status == ISDSC_SUCCESS && (version == 1 || version == 2))
        status = upgradeToVersion3();
    if (status == ISDSC_SUCCESS && version != kSchemaVersion)
        status = setSchemaVersion();
    if (status == ISDSC_SUCCESS)
        status = execute("COMMIT");
    if (status != ISDSC_SUCCESS)
        sqlite3_exec(gStoreConnection, "ROLLBACK", nullptr, nullptr, nullptr);
    return status;
}
