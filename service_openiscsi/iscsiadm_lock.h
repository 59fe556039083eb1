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

// What a reader of the records that does not take the lock sees of it:
// whether it is held, and the link count and change time of
// /run/lock/iscsi/lock, which every taking and leaving changes.
struct LockView {
    bool held;
    unsigned long long inode;
    unsigned long long links;
    long long changeNs;
};

// Fills *view; false when the lock is held.  No lock file at all is a lock
// nobody holds.
bool viewLock(LockView *view);

// True when the lock is free now and was neither taken nor left since
// *before was seen (free) by viewLock: nothing written in between.
bool lockUnchangedSince(const LockView &before);

#endif  // SERVICE_OPENISCSI_ISCSIADM_LOCK_H
