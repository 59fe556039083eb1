// One transaction per operation of the service: the store's connection is
// opened by the first one, and every commit of this process is counted
// (storeChangeCount) so that what was read before it is known to be old.
#include "service_libiscsi/store_internal.h"

namespace {

bool gInTransaction = false;
// Counts the transactions this process committed and the connections it
// opened (storeChangeCount).
unsigned long long gChangeCount = 0;

// Opens the store when needed and begins a transaction with the kept
// statement `begin`.
ISDSC_STATUS beginTransaction(StatementId begin)
{
    forgetBusyWait();
    if (gStoreConnection == nullptr) {
        gChangeCount++;
        ISDSC_STATUS status = openStoreConnection();
        if (status != ISDSC_SUCCESS)
            return status;
    }
    ISDSC_STATUS status = runKeptStatement(begin);
    gInTransaction = status == ISDSC_SUCCESS;
    return status;
}

}  // namespace

ISDSC_STATUS storeBeginRead()
{
    return beginTransaction(STATEMENT_BEGIN_READ);
}

ISDSC_STATUS storeBeginWrite()
{
    return beginTransaction(STATEMENT_BEGIN_WRITE);
}

ISDSC_STATUS storeCommit()
{
    gChangeCount++;
    ISDSC_STATUS status = runKeptStatement(STATEMENT_COMMIT);
    if (status != ISDSC_SUCCESS)
        runRollbackStatement();
    gInTransaction = false;
    return status;
}

void storeRollback()
{
    if (gStoreConnection != nullptr && gInTransaction)
        runRollbackStatement();
    gInTransaction = false;
}

ISDSC_STATUS storeCommitOrRollback(ISDSC_STATUS status)
{
    if (status == ISDSC_SUCCESS)
        return storeCommit();
    storeRollback();
    return status;
}

unsigned long long storeChangeCount()
{
    return gChangeCount;
}
