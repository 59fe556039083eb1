/*
 * Checks the wide arguments of the boundary's operations and turns them into UTF-8 requests, then
 * hands list and target-information answers back by the sizing rule. The readers of the portal,
 * the instance and the target query zero their output before checking. readLoginKeyArguments runs
 * the name, portal and instance readers in that order and stops at the first refusal. deliverList
 * writes the characters needed into *bufferSize whether or not the list fitted, so a caller can
 * size its buffer and ask again.
 */
#include "service_support/boundary_arguments.h"

#include <cstring>

#include "service_support/text_conversion.h"

ISDSC_STATUS readTargetNameArgument(const WCHAR16 *name, char *out, size_t room)
{
    // The limit MAX_ISCSI_NAME_LEN + 1 counts the terminator among the characters read. A name
    // that converts but comes out empty is refused like a null one.
    if (name == nullptr || !convertWideToUtf8(name, MAX_ISCSI_NAME_LEN + 1, out, room) ||
        out[0] == 0)
        return ISDSC_ERROR_INVALID_PARAMETER;
    return ISDSC_SUCCESS;
}

ISDSC_STATUS readPortalArgument(const ISCSI_TARGET_PORTALW *portal, PortalEndpoint *endpoint)
{
    // Zeroing first means a refused portal leaves an empty address and socket 0.
    memset(endpoint, 0, sizeof *endpoint);
    if (portal == nullptr || portal->Socket == 0 ||
        !convertWideToUtf8(portal->Address, MAX_ISCSI_PORTAL_ADDRESS_LEN, endpoint->address,
                           sizeof endpoint->address) ||
        endpoint->address[0] == 0)
        return ISDSC_ERROR_INVALID_PARAMETER;
    endpoint->socket = portal->Socket;
    return ISDSC_SUCCESS;
}

void readInstanceArgument(const WCHAR16 *instance, InstanceArgument *out)
{
    memset(out, 0, sizeof *out);
    // readable can only be true when the instance was given. A given instance that does not
    // convert is still marked given, so the service can tell it from a null one.
    out->given = instance != nullptr;
    out->readable = out->given && convertWideToUtf8(instance, MAX_ISCSI_PORTAL_ADDRESS_LEN,
                                                    out->text, sizeof out->text);
}

ISDSC_STATUS readLoginKeyArguments(const WCHAR16 *targetName, const ISCSI_TARGET_PORTALW *portal,
                                   const WCHAR16 *instance, char *target, size_t room,
                                   PortalEndpoint *endpoint, InstanceArgument *instanceOut)
{
    // Each later reader runs only if the ones before it succeeded. The instance reader cannot
    // refuse, so the status is always that of the name or the portal.
    ISDSC_STATUS status = readTargetNameArgument(targetName, target, room);
    if (status == ISDSC_SUCCESS)
        status = readPortalArgument(portal, endpoint);
    if (status == ISDSC_SUCCESS)
        readInstanceArgument(instance, instanceOut);
    return status;
}

ISDSC_STATUS readTargetQuery(const WCHAR16 *target, const WCHAR16 *mechanism,
                             TARGET_INFORMATION_CLASS infoClass, const ULONG *bufferSize,
                             TargetQuery *query)
{
    memset(query, 0, sizeof *query);
    // The class check relies on ProtocolType through LoginOptions being a contiguous range of the
    // enum. bufferSize is only tested for null here.
    if (bufferSize == nullptr || infoClass < ProtocolType || infoClass > LoginOptions)
        return ISDSC_ERROR_INVALID_PARAMETER;
    ISDSC_STATUS status = readTargetNameArgument(target, query->target, sizeof query->target);
    if (status != ISDSC_SUCCESS)
        return status;
    query->hasMechanism = mechanism != nullptr;
    // A wide character takes at most three UTF-8 bytes, so the character limit is a third of the
    // room: 800 / 3 = 266 for the 800-byte MECHANISM_BYTES.
    if (query->hasMechanism && !convertWideToUtf8(mechanism, sizeof query->mechanism / 3,
                                                  query->mechanism, sizeof query->mechanism))
        return ISDSC_ERROR_INVALID_PARAMETER;
    return ISDSC_SUCCESS;
}

ISDSC_STATUS deliverList(const Answer &list, ULONG *bufferSize, WCHAR16 *buffer)
{
    // list.size counts bytes and the caller counts characters. For example, 20 bytes are 10
    // WCHAR16 characters.
    ULONG needed = list.size / ULONG{sizeof(WCHAR16)};
    ISDSC_STATUS status = ISDSC_SUCCESS;
    // A null buffer is a sizing call and gets 122 like a short one. The copy happens only when
    // every character fits.
    if (buffer == nullptr || *bufferSize < needed)
        status = ISDSC_ERROR_INSUFFICIENT_BUFFER;
    else
        memcpy(buffer, list.bytes, list.size);
    *bufferSize = needed;
    return status;
}

ISDSC_STATUS deliverTargetInformation(TARGET_INFORMATION_CLASS infoClass, const Answer &answer,
                                      ULONG *bufferSize, void *buffer)
{
    // Returning before delegating lets an empty answer succeed even with a null buffer, and no
    // second call is needed.
    if (answer.size == 0) {
        *bufferSize = 0;
        return ISDSC_SUCCESS;
    }
    return infoClass == LoginOptions ? deliverLoginOptions(answer, bufferSize, buffer)
                                     : deliverAnswer(answer, bufferSize, buffer);
}
