// Logins over open-iscsi: a persistent login is the node record of the
// target through the portal with node.startup automatic, which the boot
// unit of the distribution logs in at every start
// (iscsiadm -m node --loginall=automatic); an immediate login is a kernel
// session that iscsid makes and that outlives the tool.
#ifndef SERVICE_OPENISCSI_NODE_LOGINS_H
#define SERVICE_OPENISCSI_NODE_LOGINS_H

#include "common/iscsi_service.h"
#include "service_openiscsi/iscsiadm_args.h"
#include "service_support/login_settings.h"

// A record's settings change only once a session has shown that they log
// in: the settings a login asks for (CHAP with chap's name and secret when
// chap is enabled; otherwise the record's own) are stated, then tried by a
// login, or, beside a live session of the node, by a second session that is
// logged out again at once; when they fail the record gets back what it
// had.  A live session, which may carry a mounted disk, is never ended.  A
// session that is there but not logged in (a login that never finished) is
// no login: OPENISCSI_SESSION_NOT_LOGGED_IN.

// The node record of target through portal (and iface; null: iscsiadm's
// choice), made when missing (while iscsid can be reached), gets the
// settings shown to log in as above, then node.startup automatic.  The
// login leaves its session: the immediate login after it finds it.
ISDSC_STATUS makePersistentLogin(const char *target, const OpeniscsiPortal &portal,
                                 const char *iface, const ChapCredentials &chap);

// Logs target in through portal now, as above, node.startup left as it is;
// a logged-in session that this process has shown to hold chap is the
// login.  Fills both identifiers from the kernel's session
// (kernel_sessions.h); OPENISCSI_SESSION_NOT_SEEN when the kernel shows none
// after the login.  After a login that ran out of time, the login iscsid
// may still be retrying is logged out.
ISDSC_STATUS loginNow(const char *target, const OpeniscsiPortal &portal, const char *iface,
                      const ChapCredentials &chap, ISCSI_UNIQUE_SESSION_ID *sessionId,
                      ISCSI_UNIQUE_CONNECTION_ID *connectionId);

// Takes away the persistent login of target through portal (and iface):
// OPENISCSI_PERSISTENT_LOGIN_NOT_FOUND, with nothing changed, when no
// record has node.startup automatic (success after a persistent login of
// this process that failed: it recorded nothing to take away).  One that this process made gets
// node.startup manual at once.  One that was there before the run is kept
// when a persistent login of this process was tried on it (the record keeps
// what it had, whether that login worked or not); otherwise it gets
// node.startup manual when the process exits, unless a persistent login of
// this process comes first.  So a run killed at any moment leaves it as it
// was or as the run made it.
ISDSC_STATUS removePersistentLogin(const char *target, const OpeniscsiPortal &portal,
                                   const char *iface);

// Forgets what this process did to the records (pending removals too).
void forgetStatedChap();

#endif  // SERVICE_OPENISCSI_NODE_LOGINS_H
