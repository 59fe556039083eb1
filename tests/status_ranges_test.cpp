// Every status code the tools define lies in its component's range
// (common/status_ranges.h), and no two components define the same code: a
// code with a text in two message tables would print the wrong text.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "common/iscsi_service.h"
#include "common/status_ranges.h"
#include "service_dispatch/service_choice.h"
#include "service_libiscsi/service_status.h"
#include "service_openiscsi/openiscsi_status.h"
#include "service_support/support_status.h"
#include "targetlogin/targetlogin.h"

namespace {

typedef ULONG (*Lookup)(ULONG code, ULONG languageId, WCHAR16 *buffer, ULONG room);

// A lookup returns how many characters it wrote. 0 gives an empty text, meaning that table has no
// entry for code.
std::u16string textOf(Lookup lookup, ULONG code)
{
    WCHAR16 buffer[512];
    ULONG length = lookup(code, 0, buffer, 512);
    return std::u16string(buffer, length);
}

// The embedded service's table alone: its lookup falls back to the shared
// codes, which are checked on their own.
ULONG embeddedOnly(ULONG code, ULONG languageId, WCHAR16 *buffer, ULONG room)
{
    // Codes the shared table answers are left out here, so each one is counted once, under the
    // shared component.
    if (!textOf(lookupSupportMessage, code).empty())
        return 0;
    return lookupLibiscsiMessage(code, languageId, buffer, room);
}

struct Component {
    const char *name;
    ULONG first;
    ULONG last;
    Lookup lookup;
};

TEST(StatusRanges, EveryCodeIsInItsComponentsRangeAndInNoOtherTable)
{
    const Component components[] = {
        {"embedded service", STATUS_RANGE_EMBEDDED_FIRST, STATUS_RANGE_EMBEDDED_LAST, embeddedOnly},
        {"shared service support", STATUS_RANGE_SUPPORT_FIRST, STATUS_RANGE_SUPPORT_LAST,
         lookupSupportMessage},
        {"scripted stand-in", STATUS_RANGE_STANDIN_FIRST, STATUS_RANGE_STANDIN_LAST,
         lookupServiceMessage},
        {"open-iscsi service", STATUS_RANGE_OPENISCSI_FIRST, STATUS_RANGE_OPENISCSI_LAST,
         lookupOpeniscsiMessage},
    };
    // How many codes each component answered, checked after the walk.
    size_t found[sizeof components / sizeof components[0]] = {};
    // Every code from 0xEFFF0000 to 0xEFFF0FFF is put to each table. A code with a text must lie
    // in that component's range, and at most one table may answer it.
    for (ULONG code = 0xEFFF0000u; code <= 0xEFFF0FFFu; code++) {
        std::vector<std::string> owners;
        for (size_t i = 0; i < sizeof components / sizeof components[0]; i++) {
            const Component &component = components[i];
            if (textOf(component.lookup, code).empty())
                continue;
            owners.push_back(component.name);
            found[i]++;
            EXPECT_TRUE(code >= component.first && code <= component.last)
                << component.name << " has code 0x" << std::hex << code << " outside its range";
        }
        EXPECT_LE(owners.size(), 1u)
            << "code 0x" << std::hex << code << " has a text in " << owners.size() << " tables";
    }
    // Each table was reached: a lookup that answered nothing would pass
    // the walk above without checking anything.
    for (size_t i = 0; i < sizeof components / sizeof components[0]; i++)
        EXPECT_GT(found[i], 0u) << components[i].name;
}

TEST(StatusRanges, CodesWithoutATableOfTheirOwnAreInTheirRangesAndNoTable)
{
    struct Code {
        const char *name;
        ULONG code;
        ULONG first;
        ULONG last;
    };
    // Codes defined without a message table of their own. Each must lie in its range, and none of
    // the three service lookups may give it a text.
    const Code codes[] = {
        {"targetlogin's no discovery mechanism", NO_DISCOVERY_MECHANISM,
         STATUS_RANGE_TARGETLOGIN_FIRST, STATUS_RANGE_TARGETLOGIN_LAST},
        {"the dispatcher's unknown service", DISPATCH_UNKNOWN_SERVICE, STATUS_RANGE_DISPATCH_FIRST,
         STATUS_RANGE_DISPATCH_LAST},
    };
    for (const Code &c : codes) {
        SCOPED_TRACE(c.name);
        EXPECT_GE(c.code, c.first);
        EXPECT_LE(c.code, c.last);
        for (Lookup lookup :
             {Lookup(lookupLibiscsiMessage), Lookup(lookupOpeniscsiMessage), lookupServiceMessage})
            EXPECT_TRUE(textOf(lookup, c.code).empty());
    }
    // The ranges follow each other without overlap.
    const ULONG bounds[][2] = {{STATUS_RANGE_TARGETLOGIN_FIRST, STATUS_RANGE_TARGETLOGIN_LAST},
                               {STATUS_RANGE_EMBEDDED_FIRST, STATUS_RANGE_EMBEDDED_LAST},
                               {STATUS_RANGE_SUPPORT_FIRST, STATUS_RANGE_SUPPORT_LAST},
                               {STATUS_RANGE_STANDIN_FIRST, STATUS_RANGE_STANDIN_LAST},
                               {STATUS_RANGE_DISPATCH_FIRST, STATUS_RANGE_DISPATCH_LAST},
                               {STATUS_RANGE_OPENISCSI_FIRST, STATUS_RANGE_OPENISCSI_LAST}};
    // The ranges are listed in ascending order. Each must be non-empty, and each must start after
    // the previous one ends.
    for (size_t i = 0; i < sizeof bounds / sizeof bounds[0]; i++) {
        EXPECT_LE(bounds[i][0], bounds[i][1]);
        if (i > 0)
            EXPECT_LT(bounds[i - 1][1], bounds[i][0]);
    }
}

}  // namespace
