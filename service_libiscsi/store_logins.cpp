// Persistent logins, each kept by its key alone.
#include <sqlite3.h>

#include "service_libiscsi/service_testing.h"
#include "service_libiscsi/store_internal.h"

ISDSC_STATUS storeSavePersistentLogin(const PersistentLogin &login)
{
    sqlite3_stmt *statement = nullptr;
    ISDSC_STATUS status = statementFor(STATEMENT_SAVE_PERSISTENT_LOGIN, &statement);
    if (status != ISDSC_SUCCESS)
        return status;
    // bindLoginKey fills ?1 to ?5, and bindLogin puts the login blob at ?6 and the secret at ?7,
    // matching the column order of the INSERT OR REPLACE text.
    bindLoginKey(statement, login);
    bindLogin(statement, 6, login.login);
    return runToEnd(statement);
}

ISDSC_STATUS storeRemovePersistentLogin(const PersistentLogin &key, bool *found)
{
    sqlite3_stmt *statement = nullptr;
    ISDSC_STATUS status = statementFor(STATEMENT_REMOVE_PERSISTENT_LOGIN, &statement);
    if (status != ISDSC_SUCCESS)
        return status;
    bindLoginKey(statement, key);
    status = runToEnd(statement);
    *found = status == ISDSC_SUCCESS && sqlite3_changes(gStoreConnection) > 0;
    return status;
}

// For tests only (service_testing.h).

ISDSC_STATUS storeCountPersistentLogins(const char *target, size_t *count)
{
    sqlite3_stmt *statement = nullptr;
    ISDSC_STATUS status = statementFor(STATEMENT_COUNT_PERSISTENT_LOGINS, &statement);
    if (status != ISDSC_SUCCESS)
        return status;
    // With no target, ?1 stays unbound, so it is NULL (doneWith cleared the last run's binding)
    // and "?1 IS NULL" counts every row.
    if (target != nullptr)
        bindText(statement, 1, target);
    int result = sqlite3_step(statement);
    *count = result == SQLITE_ROW ? static_cast<size_t>(sqlite3_column_int64(statement, 0)) : 0;
    doneWith(statement);
    return result == SQLITE_ROW ? ISDSC_SUCCESS : statusOfFailedCall(result);
}
