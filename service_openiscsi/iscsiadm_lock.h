// open-iscsi's lock of its records: iscsiadm (and iscsid) hold it by making
// /run/lock/iscsi/lock.write, a hard link of /run/lock/iscsi/lock, and
// remove the link when done.  An iscsiadm killed while it held the lock (by
// the step bound, or with the tool that ran it) leaves the link behind, and
// every later iscsiadm then waits 30 s for it before going on: each call of
// ours would run out of its step bound.
#ifndef SERVICE_OPENISCSI_ISCSIADM_LOCK_H
#define SERVICE_OPENISCSI_ISCSIADM_LOCK_H

// The age in seconds past which a lock that no iscsiadm can hold is taken
// as left behind.  A holder keeps it for milliseconds.
#define ABANDONED_LOCK_SECONDS 2

// Removes the lock when it is left behind: no iscsiadm runs on the host and
// the link has not changed for ABANDONED_LOCK_SECONDS (its inode's change
// time moves at every taking and leaving).  True when it removed one.
bool clearAbandonedLock();

#endif  // SERVICE_OPENISCSI_ISCSIADM_LOCK_H
