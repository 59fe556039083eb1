// open-iscsi's lock left behind by a killed iscsiadm is removed before the
// next call, and only then: never while an iscsiadm runs (it may hold it, or
// wait for it), never while it is young.
#include <gtest/gtest.h>

#include <string>
#include <unistd.h>

#include "service_openiscsi/iscsiadm_lock.h"
#include "service_openiscsi/openiscsi_testing.h"
#include "service_openiscsi/tests/service_fixture.h"

namespace {

const char kLink[] = "/run/lock/iscsi/lock.write";

class IscsiadmLock : public OpeniscsiService {
  protected:
    void TearDown() override
    {
        setAbandonedLockSecondsForTests(-1);
        OpeniscsiService::TearDown();
    }
    bool linkThere()
    {
        return access((root + kLink).c_str(), F_OK) == 0;
    }
};

TEST_F(IscsiadmLock, OnlyALockNoIscsiadmCanHoldIsRemoved)
{
    struct Case {
        const char *what;
        long ageSeconds;          // past which it counts as left behind
        const char *processName;  // of the one process in /proc; null: none
        bool removed;
    };
    const Case cases[] = {
        {"old, no process", 0, nullptr, true},
        {"old, another program", 0, "iscsid", true},
        {"old, an iscsiadm runs", 0, "iscsiadm", false},
        {"young", 3600, nullptr, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        hostFile("/run/lock/iscsi/lock", "");
        hostFile(kLink, "");
        removeHostFile("/proc/4242/comm");
        if (c.processName != nullptr)
            hostFile("/proc/4242/comm", std::string(c.processName) + "\n");
        setAbandonedLockSecondsForTests(c.ageSeconds);
        EXPECT_EQ(c.removed, clearAbandonedLock());
        EXPECT_EQ(!c.removed, linkThere());
        EXPECT_EQ(0, access((root + "/run/lock/iscsi/lock").c_str(), F_OK));
    }
    // No lock: nothing to do.
    removeHostFile(kLink);
    setAbandonedLockSecondsForTests(0);
    EXPECT_FALSE(clearAbandonedLock());
}

TEST_F(IscsiadmLock, EveryCallClearsALockLeftBehindFirst)
{
    hostFile(kLink, "");
    setAbandonedLockSecondsForTests(0);
    script({answer("iscsiadm --version", 0, "iscsiadm version 2.1.8\n")});
    ISCSI_VERSION_INFO version;
    EXPECT_EQ(0u, openiscsiServiceTable.getVersionInformation(&version));
    expectCalls({"iscsiadm --version"});
    EXPECT_FALSE(linkThere());
}

}  // namespace
