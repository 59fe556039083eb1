/*
 * Turns open-iscsi's iface records into initiator instance names and back. buildInstanceList reads
 * the iface files into a fixed table and appends INSTANCE_PREFIX plus each name that passes
 * usableIfaceName, with the default iface last. ifaceOfInstance strips the same prefix from a
 * caller's instance and applies the same name check, so an instance from the list maps back to its
 * iface when room is large enough.
 */
#include "service_openiscsi/initiator_instances.h"

#include <cstdio>
#include <cstring>

#include "service_openiscsi/iscsiadm_lists.h"
#include "service_openiscsi/openiscsi_status.h"
#include "service_openiscsi/record_files.h"

namespace {

const size_t kMaxIfaces = 256;

bool usableIfaceName(const char *name)
{
    size_t length = strlen(name);
    if (length == 0 || length >= OPENISCSI_IFACE_BYTES)
        return false;
    for (const char *c = name; *c != 0; c++) {
        bool plain =
            (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9');
        if (!plain && strchr("._:-", *c) == nullptr)
            return false;
    }
    return true;
}

}  // namespace

bool appendInstance(Answer *answer, const char *iface)
{
    // Sized for the prefix with its terminator plus the longest iface; a longer iface would be cut
    // by snprintf.
    char text[sizeof INSTANCE_PREFIX + OPENISCSI_IFACE_BYTES];
    snprintf(text, sizeof text, "%s%s", INSTANCE_PREFIX, iface);
    return appendWideText(answer, text);
}

ISDSC_STATUS buildInstanceList(Answer *answer)
{
    // Static, so every call shares it; its entries last only until the next call.
    static IfaceEntry entries[kMaxIfaces];
    ListSummary summary = {0, 0, false};
    ISDSC_STATUS status = readIfaceFiles(entries, kMaxIfaces, &summary);
    if (status != ISDSC_SUCCESS)
        return status;
    bool ok = true;
    // DEFAULT_IFACE is skipped here so it appears once, last; unusable names are dropped without
    // failing the list, and the loop stops at the first failed append.
    for (size_t i = 0; i < summary.count && ok; i++)
        if (strcmp(entries[i].name, DEFAULT_IFACE) != 0 && usableIfaceName(entries[i].name))
            ok = appendInstance(answer, entries[i].name);
    // iscsiadm always has its default iface, whether it lists it or not.
    ok = ok && appendInstance(answer, DEFAULT_IFACE) && appendWideText(answer, "");
    // Any failed append is reported as ISDSC_ERROR_NOT_ENOUGH_MEMORY.
    return ok ? ISDSC_SUCCESS : ISDSC_ERROR_NOT_ENOUGH_MEMORY;
}

ISDSC_STATUS ifaceOfInstance(const InstanceArgument &instance, char *iface, size_t room)
{
    // Cleared first so every return leaves a terminated text; empty means no iface is chosen.
    iface[0] = 0;
    if (!instance.given)
        return ISDSC_SUCCESS;
    if (!instance.readable)
        return ISDSC_ERROR_INVALID_PARAMETER;
    const char *text = instance.text;
    size_t prefix = strlen(INSTANCE_PREFIX);
    // "Root\open-iscsi\iface0" gives iface0; "Root\other\x", an empty name or a 65-byte name gives
    // OPENISCSI_INSTANCE_NOT_FOUND.
    if (strncmp(text, INSTANCE_PREFIX, prefix) != 0 || !usableIfaceName(text + prefix) ||
        strlen(text + prefix) >= room)
        return OPENISCSI_INSTANCE_NOT_FOUND;
    strcpy(iface, text + prefix);
    return ISDSC_SUCCESS;
}
