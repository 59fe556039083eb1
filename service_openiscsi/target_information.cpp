/*
 * Answers target-information queries from a list of node records. selected is the one filter every
 * answer shares: an exact target name, a readable address and, when a mechanism is given, a
 * matching send_targets discovery text built by mechanismOf. answerTargetInformation checks first
 * that the target has a record and one through the mechanism, then hands the query to one helper
 * that appends to the Answer. The helpers drop duplicates by rescanning earlier records, so each
 * costs time quadratic in the record count. Any append that fails is reported as
 * ISDSC_ERROR_NOT_ENOUGH_MEMORY.
 */
#include "service_openiscsi/target_information.h"

#include <cstdlib>
#include <cstring>

#include "service_openiscsi/initiator_instances.h"
#include "service_openiscsi/kernel_sessions.h"
#include "service_openiscsi/openiscsi_status.h"
#include "service_support/boundary_arguments.h"
#include "service_support/iscsi_names.h"
#include "service_support/portal_text.h"
#include "service_support/support_status.h"
#include "service_support/text_conversion.h"

namespace {

// The discovery mechanism text of a record; false for one no send-targets
// discovery found (a record made by hand).
bool mechanismOf(const NodeRecordFields &record, char *text, size_t room)
{
    // Only send_targets records with a non-empty, readable discovery address and a non-zero socket
    // qualify; otherwise formatDiscoveryMechanism decides. The socket is cast to USHORT.
    return strcmp(record.discoveryType, "send_targets") == 0 && record.discoveryAddress[0] != 0 &&
           record.discoverySocket != 0 && isReadableText(record.discoveryAddress) &&
           formatDiscoveryMechanism(record.discoveryAddress,
                                    static_cast<USHORT>(record.discoverySocket), text, room);
}

// The records of target (through mechanism, unless null) with an address
// that may be handed back.
bool selected(const NodeRecordFields &record, const char *target, const char *mechanism)
{
    // With a mechanism, a record matches only when its formatted text equals it exactly; records
    // from outside send_targets discovery never match a given mechanism.
    if (strcmp(record.name, target) != 0 || !isReadableText(record.address))
        return false;
    char text[MECHANISM_BYTES];
    return mechanism == nullptr ||
           (mechanismOf(record, text, sizeof text) && strcmp(text, mechanism) == 0);
}

// Appends each distinct mechanism once, in record order, and stops at the first failed append.
bool appendMechanisms(const NodeRecordList &records, const char *target, Answer *answer)
{
    bool any = false;
    bool ok = true;
    for (size_t i = 0; i < records.count && ok; i++) {
        char text[MECHANISM_BYTES];
        if (!selected(records.records[i], target, nullptr) ||
            !mechanismOf(records.records[i], text, sizeof text))
            continue;
        bool seen = false;
        for (size_t j = 0; j < i && !seen; j++) {
            char earlier[MECHANISM_BYTES];
            seen = selected(records.records[j], target, nullptr) &&
                   mechanismOf(records.records[j], earlier, sizeof earlier) &&
                   strcmp(earlier, text) == 0;
        }
        if (!seen) {
            ok = appendWideText(answer, text);
            any = true;
        }
    }
    // The closing empty text is added only after at least one mechanism, so no match leaves the
    // answer empty rather than holding a lone terminator.
    return ok && (!any || appendWideText(answer, ""));
}

// Every portal of target, whatever discovery found it: a portal that a
// second discovery record found is one the target can be logged in
// through as well.
bool appendPortalGroups(const NodeRecordList &records, const char *target, Answer *answer)
{
    // The list is built here and freed at the end whether or not the appends succeeded.
    DiscoveryList portals = {nullptr, 0, 0};
    bool ok = true;
    for (size_t i = 0; i < records.count && ok; i++) {
        const NodeRecordFields &record = records.records[i];
        // Mechanism is nullptr, so every record of the target counts. Addresses of
        // PORTAL_ADDRESS_BYTES or more are skipped before the strcpy below.
        if (!selected(record, target, nullptr) || strlen(record.address) >= PORTAL_ADDRESS_BYTES)
            continue;
        DiscoveryRecord portal;
        memset(&portal, 0, sizeof portal);
        strcpy(portal.address, record.address);
        portal.socket = static_cast<USHORT>(record.socket);
        // A record made by hand has no tag: its portal stands in group 0.
        portal.tag = record.tag >= 0 ? static_cast<ULONG>(record.tag) : 0;
        // Several ifaces give several records of one portal.
        bool seen = false;
        // The dedup key is address, socket and tag together, so one address under two tags gives
        // two entries.
        for (size_t j = 0; j < portals.count && !seen; j++)
            seen = portals.records[j].socket == portal.socket &&
                   portals.records[j].tag == portal.tag &&
                   strcmp(portals.records[j].address, portal.address) == 0;
        if (!seen)
            ok = appendDiscoveryRecord(&portals, portal);
    }
    // Groups are built only when every append succeeded.
    ok = ok && buildPortalGroups(portals, answer);
    freeDiscoveryList(&portals);
    return ok;
}

bool appendInstances(const NodeRecordList &records, const char *target, const char *mechanism,
                     Answer *answer)
{
    bool ok = true;
    bool hasDefault = false;
    // The first pass only finds whether any selected record uses DEFAULT_IFACE, so that iface can
    // lead the answer.
    for (size_t i = 0; i < records.count; i++)
        hasDefault = hasDefault || (selected(records.records[i], target, mechanism) &&
                                    strcmp(ifaceOfRecord(records.records[i]), DEFAULT_IFACE) == 0);
    if (hasDefault)
        ok = appendInstance(answer, DEFAULT_IFACE);
    // The second pass appends the other ifaces in record order, each once.
    for (size_t i = 0; i < records.count && ok; i++) {
        const NodeRecordFields &record = records.records[i];
        if (!selected(record, target, mechanism) ||
            strcmp(ifaceOfRecord(record), DEFAULT_IFACE) == 0)
            continue;
        bool seen = false;
        for (size_t j = 0; j < i && !seen; j++)
            seen = selected(records.records[j], target, mechanism) &&
                   strcmp(ifaceOfRecord(records.records[j]), ifaceOfRecord(record)) == 0;
        if (!seen)
            ok = appendInstance(answer, ifaceOfRecord(record));
    }
    // answerTargetInformation only gets here after a record passed the same filter, so at least
    // one instance comes before the terminator.
    return ok && appendWideText(answer, "");
}

bool appendLoginOptions(const NodeRecordFields &record, Answer *answer)
{
    LoginSettings settings;
    memset(&settings, 0, sizeof settings);
    // The auth type is always specified; outside CHAP it keeps the zeroed settings' value.
    settings.informationSpecified = ISCSI_LOGIN_OPTIONS_AUTH_TYPE;
    if (strcmp(record.authMethod, "CHAP") == 0) {
        settings.authType = ISCSI_CHAP_AUTH_TYPE;
        size_t length = strlen(record.username);
        // Only names of 1 to LOGIN_SECRET_BYTES bytes are copied, with no terminator;
        // usernameLength carries the length.
        if (length > 0 && length <= LOGIN_SECRET_BYTES) {
            settings.informationSpecified |= ISCSI_LOGIN_OPTIONS_USERNAME;
            settings.usernameLength = static_cast<ULONG>(length);
            memcpy(settings.username, record.username, length);
        }
        // Only the fact that a password exists is passed on; no secret is copied.
        if (record.passwordSet)
            settings.informationSpecified |= ISCSI_LOGIN_OPTIONS_PASSWORD;
    }
    return buildLoginOptions(settings, answer);
}

}  // namespace

ISDSC_STATUS answerTargetInformation(const NodeRecordList &records, const char *target,
                                     const char *mechanism, TARGET_INFORMATION_CLASS infoClass,
                                     Answer *answer)
{
    const NodeRecordFields *first = nullptr;
    bool known = false;
    // The loop stops at the first record that matches with the mechanism. By then known is already
    // true, because that record also matches without one; with no such record, known covers every
    // record.
    for (size_t i = 0; i < records.count && first == nullptr; i++) {
        known = known || selected(records.records[i], target, nullptr);
        if (selected(records.records[i], target, mechanism))
            first = &records.records[i];
    }
    // An unacceptable name counts as not found even when records carry it.
    if (!known || !isAcceptableTargetName(target))
        return OPENISCSI_TARGET_NOT_FOUND;
    if (first == nullptr)
        return OPENISCSI_MECHANISM_NOT_FOUND;
    bool ok = true;
    // An infoClass not listed here appends nothing and returns ISDSC_SUCCESS.
    switch (infoClass) {
    case DiscoveryMechanisms:
        ok = appendMechanisms(records, target, answer);
        break;
    case ProtocolType:
        ok = appendUlong(answer, ISCSI_TCP_PROTOCOL_TYPE);
        break;
    case TargetAlias: {
        KernelSession session;
        // session is read only when findSessionOfTarget succeeds; otherwise the answer is the
        // empty text.
        ok = appendWideText(answer, findSessionOfTarget(target, &session) ? session.alias : "");
        break;
    }
    case PortalGroups:
        ok = appendPortalGroups(records, target, answer);
        break;
    case InitiatorName:
        ok = appendInstances(records, target, mechanism, answer);
        break;
    case TargetFlags:
        ok = appendUlong(answer, 0);
        break;
    case LoginOptions:
        ok = appendLoginOptions(*first, answer);
        break;
    case PersistentTargetMappings:
        // Returns before the ok test, with nothing appended.
        return SERVICE_NOT_SUPPORTED;
    }
    return ok ? ISDSC_SUCCESS : ISDSC_ERROR_NOT_ENOUGH_MEMORY;
}

bool appendTargetNames(const NodeRecordList &records, Answer *answer)
{
    bool ok = true;
    for (size_t i = 0; i < records.count && ok; i++) {
        const char *name = records.records[i].name;
        // Sorted by name: a name repeats only right after itself.
        if ((i > 0 && strcmp(records.records[i - 1].name, name) == 0) ||
            !isAcceptableTargetName(name))
            continue;
        ok = appendWideText(answer, name);
    }
    // The closing empty text is appended even when no name qualified, giving a multi-string of
    // just the terminator.
    return ok && appendWideText(answer, "");
}
