/*
 * Finds the initiator node name once per process and caches it in gNodeName. The initiator name
 * file comes first (its path may be overridden by an environment variable). When it has no name,
 * the store's setting is used; when the store has none either, a generated name is written only if
 * the setting is still absent, then read back. findCredentials adds CHAP credentials on top of
 * that name.
 */
#include "service_libiscsi/node_identity.h"

#include <cctype>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <sys/random.h>
#include <unistd.h>

#include "service_libiscsi/service_status.h"
#include "service_libiscsi/service_store.h"
#include "service_support/initiator_name_file.h"
#include "service_support/iscsi_names.h"

namespace {

const char kNodeNameSetting[] = "initiator_name";

char gNodeName[ISCSI_NAME_BYTES];
// Set only after a name has passed every check, so a failed lookup is tried again in full on the
// next call.
bool gNodeNameKnown = false;

}  // namespace

void generateInitiatorName(char *out, size_t room)
{
    unsigned char random[8] = {0};
    // A short read counts as failure too; then time and process id fill all 8 bytes.
    if (getrandom(random, sizeof random, 0) != static_cast<ssize_t>(sizeof random)) {
        // No entropy source: time and process id still make the name unlikely
        // to repeat.
        unsigned long long mix = static_cast<unsigned long long>(time(nullptr)) * 1000003ull ^
                                 static_cast<unsigned long long>(getpid());
        memcpy(random, &mix, sizeof random);
    }
    char host[64] = "host";
    char raw[256];
    if (gethostname(raw, sizeof raw) == 0) {
        raw[sizeof raw - 1] = 0;
        size_t used = 0;
        // Keeps only letters, digits, '-' and '.', lowercased, up to 63 characters: "My_Host.lan"
        // becomes "myhost.lan". If nothing is kept, "host" stays.
        for (size_t i = 0; raw[i] != 0 && used + 1 < sizeof host; i++) {
            unsigned char ch = static_cast<unsigned char>(raw[i]);
            if (isalnum(ch) || ch == '-' || ch == '.')
                host[used++] = static_cast<char>(tolower(ch));
        }
        if (used > 0)
            host[used] = 0;
    }
    time_t now = time(nullptr);
    struct tm parts;
    gmtime_r(&now, &parts);
    snprintf(out, room, "iqn.%04d-%02d.invalid.iscsi-tools:%s-%02x%02x%02x%02x%02x%02x%02x%02x",
             parts.tm_year + 1900, parts.tm_mon + 1, host, random[0], random[1], random[2],
             random[3], random[4], random[5], random[6], random[7]);
}

const char *initiatorNameFilePath()
{
    const char *chosen = getenv(INITIATOR_NAME_FILE_VARIABLE);
    // An empty variable counts as unset.
    return chosen != nullptr && chosen[0] != 0 ? chosen : HOST_INITIATOR_NAME_FILE;
}

ISDSC_STATUS findNodeName(const char **name)
{
    if (gNodeNameKnown) {
        *name = gNodeName;
        return ISDSC_SUCCESS;
    }
    // A file this user cannot read counts as no file: the service then uses
    // a name of its own.
    InitiatorNameRead fromFile =
        readInitiatorNameFile(initiatorNameFilePath(), gNodeName, sizeof gNodeName);
    // A bad name in the file is an error; the stored name is not used in its place.
    if (fromFile == INITIATOR_NAME_MALFORMED ||
        (fromFile == INITIATOR_NAME_READ && !isValidIscsiName(gNodeName)))
        return SERVICE_INITIATOR_NAME_INVALID;
    if (fromFile != INITIATOR_NAME_READ) {
        bool found = false;
        ISDSC_STATUS status = storeBeginRead();
        if (status == ISDSC_SUCCESS)
            status = storeReadSetting(kNodeNameSetting, gNodeName, sizeof gNodeName, &found);
        // The read transaction is always rolled back, since nothing was written in it.
        storeRollback();
        if (status == ISDSC_SUCCESS && !found) {
            char generated[ISCSI_NAME_BYTES];
            generateInitiatorName(generated, sizeof generated);
            status = storeBeginWrite();
            if (status == ISDSC_SUCCESS)
                status = storeWriteSettingIfAbsent(kNodeNameSetting, generated);
            // Another run may have been first: whatever is stored now wins.
            if (status == ISDSC_SUCCESS)
                status = storeReadSetting(kNodeNameSetting, gNodeName, sizeof gNodeName, &found);
            status = storeCommitOrRollback(status);
        }
        if (status != ISDSC_SUCCESS)
            return status;
        // Even after a successful write, a missing or invalid stored name fails rather than being
        // used.
        if (!found || !isValidIscsiName(gNodeName))
            return SERVICE_STORE_FAILED;
    }
    gNodeNameKnown = true;
    *name = gNodeName;
    return ISDSC_SUCCESS;
}

ISDSC_STATUS findCredentials(const LoginSettings &settings, const char **nodeName,
                             ChapCredentials *chap)
{
    // Cleared first, so *chap holds no leftover data when findNodeName fails.
    memset(chap, 0, sizeof *chap);
    ISDSC_STATUS status = findNodeName(nodeName);
    if (status == ISDSC_SUCCESS)
        status = chapFromSettings(settings, *nodeName, chap);
    return status;
}
