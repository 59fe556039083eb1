// The initiator instances of the embedded service: one, the host's software
// initiator, with no choice for a caller to make.
#include <cstdio>
#include <cstring>

#include "common/wide_text.h"
#include "service_libiscsi/operations_internal.h"
#include "service_libiscsi/service_status.h"
#include "service_support/text_conversion.h"

namespace {

// The one initiator instance of this host's software initiator.
const char kInitiatorInstance[] = "Root\\SoftwareInitiator\\0000_0";
const WCHAR16 kInitiatorInstanceWide[] = u"Root\\SoftwareInitiator\\0000_0";

}  // namespace

ISDSC_STATUS readInstanceArgument(const WCHAR16 *instance, char *stored, size_t room)
{
    stored[0] = 0;
    if (instance == nullptr)
        return ISDSC_SUCCESS;
    size_t length = wideLengthBounded(instance, MAX_ISCSI_PORTAL_ADDRESS_LEN);
    if (length >= MAX_ISCSI_PORTAL_ADDRESS_LEN || !wideEqual(instance, kInitiatorInstanceWide))
        return SERVICE_INITIATOR_NOT_FOUND;
    snprintf(stored, room, "%s", kInitiatorInstance);
    return ISDSC_SUCCESS;
}

bool appendInstanceList(Answer *answer)
{
    return appendWideText(answer, kInitiatorInstance) && appendWideText(answer, "");
}

ISDSC_STATUS deliverInstanceList(ULONG *bufferSize, WCHAR16 *buffer)
{
    const ULONG needed = sizeof kInitiatorInstanceWide / sizeof(WCHAR16) + 1;
    if (buffer == nullptr || *bufferSize < needed) {
        *bufferSize = needed;
        return ISDSC_ERROR_INSUFFICIENT_BUFFER;
    }
    memcpy(buffer, kInitiatorInstanceWide, sizeof kInitiatorInstanceWide);
    buffer[needed - 1] = 0;
    *bufferSize = needed;
    return ISDSC_SUCCESS;
}
