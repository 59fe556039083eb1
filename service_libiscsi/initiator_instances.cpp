// The initiator instances of the embedded service: one, the host's software
// initiator, with no choice for a caller to make.
#include <cstdio>
#include <cstring>

#include "service_libiscsi/operations_internal.h"
#include "service_libiscsi/service_status.h"

namespace {

// The one initiator instance of this host's software initiator.
const char kInitiatorInstance[] = "Root\\SoftwareInitiator\\0000_0";

}  // namespace

ISDSC_STATUS checkInstance(const InstanceArgument &instance, char *stored, size_t room)
{
    stored[0] = 0;
    if (!instance.given)
        return ISDSC_SUCCESS;
    if (!instance.readable || strcmp(instance.text, kInitiatorInstance) != 0)
        return SERVICE_INITIATOR_NOT_FOUND;
    snprintf(stored, room, "%s", kInitiatorInstance);
    return ISDSC_SUCCESS;
}

bool appendInstanceList(Answer *answer)
{
    return appendWideText(answer, kInitiatorInstance) && appendWideText(answer, "");
}
