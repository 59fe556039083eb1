// Settings: small named texts the service keeps (the generated node name).
#include <sqlite3.h>

#include "service_libiscsi/store_internal.h"

// Reads and writes small named settings through kept statements that statementFor hands out. A
// read copies the stored text into the caller's buffer and reports an absent name as found = false
// with success; a write binds the name and value and steps the statement to its end.
ISDSC_STATUS storeReadSetting(const char *name, char *out, size_t room, bool *found)
{
    sqlite3_stmt *statement = nullptr;
    ISDSC_STATUS status = statementFor(STATEMENT_READ_SETTING, &statement);
    if (status != ISDSC_SUCCESS)
        return status;
    bindText(statement, 1, name);
    int result = sqlite3_step(statement);
    *found = result == SQLITE_ROW;
    if (*found)
        columnText(statement, 0, out, room);
    doneWith(statement);
    // SQLITE_DONE means the name has no row, which is not a failure. Only other step results
    // become a status.
    return (result == SQLITE_ROW || result == SQLITE_DONE) ? ISDSC_SUCCESS
                                                           : statusOfFailedCall(result);
}

ISDSC_STATUS storeWriteSettingIfAbsent(const char *name, const char *value)
{
    sqlite3_stmt *statement = nullptr;
    ISDSC_STATUS status = statementFor(STATEMENT_WRITE_SETTING, &statement);
    if (status != ISDSC_SUCCESS)
        return status;
    bindText(statement, 1, name);
    bindText(statement, 2, value);
    return runToEnd(statement);
}
