// Which component allocates which of the status codes the tools define
// themselves: one range each, all with the customer bit and facility 0xFFF
// of the platform's 0xEFFFxxxx, so that no two codes of a build are equal
// and none is taken for a platform code.  A new code takes the next free
// value of its component's range; tests/status_ranges_test.cpp walks every
// range through each component's message table.
#ifndef COMMON_STATUS_RANGES_H
#define COMMON_STATUS_RANGES_H

// targetlogin's own: a report of a target with no discovery mechanism
// (0xEFFF0001, a value callers know).
#define STATUS_RANGE_TARGETLOGIN_FIRST 0xEFFF0001u
#define STATUS_RANGE_TARGETLOGIN_LAST 0xEFFF000Fu

// The embedded Linux service (service_libiscsi/service_status.h).
#define STATUS_RANGE_EMBEDDED_FIRST 0xEFFF0010u
#define STATUS_RANGE_EMBEDDED_LAST 0xEFFF007Fu

// What both Linux services share (service_support/support_status.h).
#define STATUS_RANGE_SUPPORT_FIRST 0xEFFF0080u
#define STATUS_RANGE_SUPPORT_LAST 0xEFFF00FFu

// The scripted stand-in of the tests and of the Windows test library
// (service_standin/standin_messages.mc, MessageId 0x0100 up).
#define STATUS_RANGE_STANDIN_FIRST 0xEFFF0100u
#define STATUS_RANGE_STANDIN_LAST 0xEFFF01FFu

// The choice among the Linux services (service_dispatch/service_choice.h).
#define STATUS_RANGE_DISPATCH_FIRST 0xEFFF0200u
#define STATUS_RANGE_DISPATCH_LAST 0xEFFF02FFu

// The open-iscsi service (service_openiscsi/openiscsi_status.h): iscsiadm's
// exit code N is FIRST + N.
#define STATUS_RANGE_OPENISCSI_FIRST 0xEFFF0300u
#define STATUS_RANGE_OPENISCSI_LAST 0xEFFF03FFu

#endif  // COMMON_STATUS_RANGES_H
