// open-iscsi's record files read without iscsiadm: the line rules of its
// reader, each kind of record with iscsiadm's defaults, both node layouts,
// files left out, the folders of other distributions, and the lock.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <string>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>
#include <utility>
#include <vector>

#include "service_openiscsi/iscsiadm_lock.h"
#include "service_openiscsi/openiscsi_status.h"
#include "service_openiscsi/openiscsi_testing.h"
#include "service_openiscsi/record_files.h"
#include "service_openiscsi/tests/service_fixture.h"
#include "service_support/step_time.h"

namespace {

// Pairs stay in the order the reader yields them and duplicates are kept, so a case can check both
// which lines count and their sequence.
typedef std::vector<std::pair<std::string, std::string>> Settings;

// Calls nextFileSetting until it returns false; the callee moves position forward itself, and each
// name and value comes back as a pointer into text with a length, copied out at once into strings.
Settings settingsOf(const std::string &text)
{
    Settings settings;
    size_t position = 0;
    const char *name, *value;
    size_t nameLength, valueLength;
    while (nextFileSetting(text.data(), text.size(), &position, &name, &nameLength, &value,
                           &valueLength))
        settings.push_back({std::string(name, nameLength), std::string(value, valueLength)});
    return settings;
}

// Searches the raw bytes of a struct, unused buffer tails and padding included, so a secret left
// anywhere in a parsed record is found and not just one in a field a test reads; memmem is a GNU
// extension.
bool holds(const void *bytes, size_t length, const char *secret)
{
    return memmem(bytes, length, secret, strlen(secret)) != nullptr;
}

TEST(RecordFileLines, AsIscsiadmReadsThem)
{
    struct Case {
        std::string text;
        Settings settings;
    };
    // Traced from the expectations: in "name2==x" the first "=" ends the name and the second is
    // taken as the separator, leaving "x", while in "name3 == x" the space ends the name, the
    // first "=" is the separator and the value is "= x". For the long lines the reader takes
    // pieces of 2047 characters: with 2047 x's the cut falls right before "long", with 2046 the
    // first piece swallows the "l".
    const Case cases[] = {
        {"node.name = iqn.a:b\n", {{"node.name", "iqn.a:b"}}},
        {"  name   =   two words \t\r\n", {{"name", "two words"}}},
        {"name =value\nname2==x\nname3 == x\n",
         {{"name", "value"}, {"name2", "x"}, {"name3", "= x"}}},
        // iscsiadm takes the character after the name as its end: "=" right
        // after the name leaves the value's start where "=" is looked for.
        {"name=value\nname= value\n", {}},
        {"# BEGIN RECORD 2.1.8\n\n   \n# x = y\n", {}},
        {"name =\nname\nname value\nname word = value\n", {}},
        // Only a line with its line end counts; one with a NUL ends there.
        {"a = 1\nb = 2", {{"a", "1"}}},
        {std::string("a = 1\0x\nb = 2\n", 14), {{"b", "2"}}},
        // A line longer than iscsiadm's buffer: only its last piece is read.
        {std::string(2047, 'x') + "long = piece\n", {{"long", "piece"}}},
        {std::string(2046, 'x') + "long = piece\n", {{"ong", "piece"}}},
    };
    for (const Case &c : cases) {
        // Only the first 40 characters are traced, so the long-line cases do not flood the failure
        // output.
        SCOPED_TRACE(c.text.substr(0, 40));
        EXPECT_EQ(c.settings, settingsOf(c.text));
    }
    // The last of several settings of one name is the one iscsiadm keeps.
    std::string text = "node.startup = manual\nnode.startup = automatic\n";
    char value[16];
    // The lookup goes through all lines and keeps the last match, which is why "automatic" wins
    // over "manual".
    EXPECT_EQ(FIELD_FOUND, findFileSetting(text.data(), text.size(), "node.startup", value, 16));
    EXPECT_STREQ("automatic", value);
    // Names are compared whole: "node" is a prefix of "node.startup" but does not match it.
    EXPECT_EQ(FIELD_MISSING, findFileSetting(text.data(), text.size(), "node", value, 16));
    // Four bytes cannot hold "automatic" and its NUL, so the value is reported unreadable rather
    // than cut short.
    EXPECT_EQ(FIELD_UNREADABLE,
              findFileSetting(text.data(), text.size(), "node.startup", value, 4));
}

// One NodeValues is rendered both as iscsiadm's printout and as a record file; parsing each must
// give byte-identical structs, so both parsers have to leave the same bytes even in the parts no
// field uses.
TEST(NodeRecordFile, SameFieldsAsThePrintoutOfTheSameRecord)
{
    NodeValues chap = {
        "iqn.2024-01.test.rec:chap", "::1", 3262, 7, "automatic", "CHAP", "alice", true, "iser"};
    // No tag and no discovery address, as for a record made without discovery.
    NodeValues byHand = {"iqn.2024-01.test.rec:static"};
    byHand.tag = -1;
    byHand.discoveryAddress = "";
    NodeValues onboot = {"iqn.2024-01.test.rec:plain"};
    onboot.startup = "onboot";
    // The plain record, with only its target set, takes every other value from NodeValues's
    // defaults.
    for (const NodeValues &node :
         {NodeValues{"iqn.2024-01.test.rec:plain"}, chap, byHand, onboot}) {
        SCOPED_TRACE(node.target);
        std::string printout = nodePrintout(node);
        size_t position = 0;
        const char *record;
        size_t length;
        NodeRecordFields printed, filed;
        // Only the first record of the printout is compared; ASSERT stops the case before record
        // is used unset.
        ASSERT_TRUE(nextRecord(printout.data(), printout.size(), &position, &record, &length));
        ASSERT_TRUE(parseNodeRecord(record, length, &printed));
        std::string file = nodeFileText(node);
        // The file text must write no "<empty>" token, so the file parser is tested on what it
        // reads without one.
        ASSERT_EQ(std::string::npos, file.find("<empty>"));
        ASSERT_TRUE(parseNodeFile(file.data(), file.size(), "default", &filed));
        // memcmp covers the whole struct, so a field either parser forgets to fill shows up here.
        EXPECT_EQ(0, memcmp(&printed, &filed, sizeof printed));
        EXPECT_STREQ(node.iface.c_str(), filed.ifaceName);
        EXPECT_EQ(node.passwordSet, filed.passwordSet);
        // The password is reflected only as the passwordSet flag; its text must appear nowhere in
        // the struct's bytes.
        EXPECT_FALSE(holds(&filed, sizeof filed, NODE_FILE_SECRET));
    }
}

TEST(NodeRecordFile, WhatTheFileLeavesOutTakesIscsiadmsDefaults)
{
    NodeRecordFields node;
    std::string text = "node.name = iqn.a:b\nnode.conn[0].address = 10.0.0.1\n";
    // A name and an address are the least a node file may hold; every other field comes from
    // iscsiadm's defaults.
    ASSERT_TRUE(parseNodeFile(text.data(), text.size(), "eth1", &node));
    EXPECT_STREQ("iqn.a:b", node.name);
    EXPECT_STREQ("10.0.0.1", node.address);
    EXPECT_EQ(3260u, node.socket);
    EXPECT_EQ(OPENISCSI_NO_TAG, node.tag);
    EXPECT_EQ(STARTUP_MANUAL, node.startup);
    EXPECT_STREQ("eth1", node.ifaceName);  // the iface of its path
    EXPECT_STREQ("", node.discoveryAddress);
    EXPECT_EQ(0u, node.discoverySocket);
    EXPECT_STREQ("static", node.discoveryType);
    EXPECT_STREQ("None", node.authMethod);
    EXPECT_FALSE(node.passwordSet);

    // Words iscsiadm does not know keep the defaults; the file's iface name
    // wins over the path's.
    text += "node.startup = sometimes\nnode.session.auth.authmethod = Kerberos\n"
            "node.discovery_type = carrier_pigeon\niface.iscsi_ifacename = eth2\n"
            "node.session.auth.password_in = in-secret-3\n";
    // The same struct is parsed again; the parse must overwrite what the first one left.
    ASSERT_TRUE(parseNodeFile(text.data(), text.size(), "eth1", &node));
    EXPECT_EQ(STARTUP_MANUAL, node.startup);
    EXPECT_STREQ("None", node.authMethod);
    EXPECT_STREQ("static", node.discoveryType);
    EXPECT_STREQ("eth2", node.ifaceName);
    // Only the fact that password_in was present is kept, as a flag; the bytes check below shows
    // its text was dropped.
    EXPECT_TRUE(node.passwordInSet);
    EXPECT_FALSE(holds(&node, sizeof node, "in-secret-3"));

    // What a record cannot be without.
    for (const char *bad : {"node.conn[0].address = 10.0.0.1\n", "node.name = iqn.a:b\n",
                            "node.name = iqn.a:b\nnode.conn[0].address = 10.0.0.1\n"
                            "node.conn[0].port = 0\n",
                            "node.name = iqn.a:b\nnode.conn[0].address = 10.0.0.1\n"
                            "node.conn[0].port = 3260x\n",
                            "\x7f\x45\x4c\x46\x02\x01\x01\n\x00\x00\xff\xfe = \x01\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseNodeFile(bad, strlen(bad), "default", &node));
    }
}

TEST(DiscoveryAndIfaceFiles, AsTheListsPrintThem)
{
    DiscoveryEntry entry;
    std::string text = recorded("kernel/discoverydb-show.stdout");
    // Captured output of a discoverydb show parses as a discovery file, since both use the same
    // "name = value" lines.
    ASSERT_TRUE(parseDiscoveryFile(text.data(), text.size(), &entry));
    EXPECT_STREQ("127.0.0.1", entry.portal.address);
    EXPECT_EQ(3260u, entry.portal.socket);
    EXPECT_EQ(OPENISCSI_NO_TAG, entry.portal.tag);
    EXPECT_STREQ("sendtargets", entry.type);
    // An address and a port alone make a full entry; the IPv6 address and port 3262 show neither
    // is fixed.
    text = "discovery.sendtargets.address = ::1\ndiscovery.sendtargets.port = 3262\n";
    ASSERT_TRUE(parseDiscoveryFile(text.data(), text.size(), &entry));
    EXPECT_STREQ("::1", entry.portal.address);
    EXPECT_EQ(3262u, entry.portal.socket);
    // Rejected: no port, no address, an address holding a space, port 0.
    for (const char *bad :
         {"discovery.sendtargets.address = ::1\n", "discovery.sendtargets.port = 3260\n",
          "discovery.sendtargets.address = a b\ndiscovery.sendtargets.port = 1\n",
          "discovery.sendtargets.address = x\ndiscovery.sendtargets.port = 0\n"}) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseDiscoveryFile(bad, strlen(bad), &entry));
    }

    IfaceEntry iface;
    text = "iface.iscsi_ifacename = san\niface.transport_name = tcp\niface.net_ifacename = eth1\n";
    // The name in the file wins over the file name passed in.
    ASSERT_TRUE(parseIfaceFile(text.data(), text.size(), "file-name", &iface));
    EXPECT_STREQ("san", iface.name);
    EXPECT_STREQ("tcp", iface.transport);
    EXPECT_STREQ("eth1", iface.netIfacename);
    text = "iface.transport_name = iser\n";
    ASSERT_TRUE(parseIfaceFile(text.data(), text.size(), "file-name", &iface));
    // With no iscsi_ifacename line the name comes from the file name argument.
    EXPECT_STREQ("file-name", iface.name);
    text = "iface.iscsi_ifacename = san\n";
    // A name without a transport is not an iface entry.
    EXPECT_FALSE(parseIfaceFile(text.data(), text.size(), "san", &iface));
}

// The walks over the folders, below the tests' host folder.
class RecordFolders : public OpeniscsiService {
  protected:
    // Undoes both settings the lock test changes, so no later test inherits a short timeout or a
    // lock seen as abandoned at once.
    void TearDown() override
    {
        unsetenv("ISCSI_TOOLS_TIMEOUT_MS");
        setAbandonedLockSecondsForTests(-1);
        OpeniscsiService::TearDown();
    }
    // Reads every node record, checks the status, and turns each record into one "name
    // address:socket,tag iface" string; sorting makes the result independent of the order the
    // folders were walked.
    std::vector<std::string> nodeKeys(ISDSC_STATUS expected = ISDSC_SUCCESS)
    {
        // Starts empty, so count reflects only what readNodeRecordFiles added.
        NodeRecordList list = {nullptr, 0, 0};
        EXPECT_EQ(expected, readNodeRecordFiles(&list));
        std::vector<std::string> keys;
        for (size_t i = 0; i < list.count; i++) {
            const NodeRecordFields &node = list.records[i];
            EXPECT_FALSE(holds(&node, sizeof node, NODE_FILE_SECRET));
            keys.push_back(std::string(node.name) + " " + node.address + ":" +
                           std::to_string(node.socket) + "," + std::to_string(node.tag) + " " +
                           node.ifaceName);
        }
        // The list is freed before the strings are sorted; keys hold copies, so nothing points
        // into freed records.
        freeNodeRecords(&list);
        std::sort(keys.begin(), keys.end());
        return keys;
    }
};

TEST_F(RecordFolders, NodeRecordsOfBothLayoutsAndNothingElse)
{
    // No folder at all: no records.
    EXPECT_TRUE(nodeKeys().empty());

    NodeValues chap = {"iqn.2024-01.test.rec:chap"};
    chap.authMethod = "CHAP";
    chap.passwordSet = true;
    NodeValues second = chap;
    second.iface = "iser";
    NodeValues byHand = {"iqn.2024-01.test.rec:static", "10.0.0.9", 3264, -1};
    nodeRecords({{"iqn.2024-01.test.rec:plain"}, chap, second, byHand});
    const std::string portal = "/etc/iscsi/nodes/iqn.2024-01.test.rec:plain/127.0.0.1,3260,1/";
    // Left out: garbage, a file without a line end, a file far too large,
    // a folder and a FIFO where record files are, a file half written.
    hostFile(portal + "garbage", std::string("\x7f\x45\x4c\x46\x00\x01\n\xff\xfe", 9));
    hostFile(portal + "no-line-end", "node.name = iqn.2024-01.test.rec:x");
    // The file starts with a valid record, yet its size over 70000 bytes gets it left out whole.
    hostFile(portal + "huge",
             nodeFileText({"iqn.2024-01.test.rec:huge"}) + std::string(70000, '#') + "\n");
    hostFile(portal + "folder/inside", nodeFileText({"iqn.2024-01.test.rec:inside"}));
    // A FIFO opened for reading would block until a writer came, so the reader must not treat it
    // as a record file.
    ASSERT_EQ(0, mkfifo((root + portal + "fifo").c_str(), 0600));
    std::string half = nodeFileText({"iqn.2024-01.test.rec:half"});
    // Cut just before the address line, the record lacks its address and is rejected.
    hostFile(portal + "half", half.substr(0, half.find("node.conn[0].address")));
    // chap shows up twice, once per iface, under one portal; the static record keeps its -1 tag.
    EXPECT_EQ((std::vector<std::string>{
                  "iqn.2024-01.test.rec:chap 127.0.0.1:3260,1 default",
                  "iqn.2024-01.test.rec:chap 127.0.0.1:3260,1 iser",
                  "iqn.2024-01.test.rec:plain 127.0.0.1:3260,1 default",
                  "iqn.2024-01.test.rec:static 10.0.0.9:3264,-1 default",
              }),
              nodeKeys());
}

TEST_F(RecordFolders, OtherDistributionsKeepTheRecordsInVarLib)
{
    hostFile("/var/lib/iscsi/nodes/iqn.a:b/10.0.0.1,3260,1/default",
             nodeFileText({"iqn.a:b", "10.0.0.1"}));
    hostFile("/var/lib/iscsi/send_targets/10.0.0.1,3260/st_config",
             "discovery.sendtargets.address = 10.0.0.1\ndiscovery.sendtargets.port = 3260\n");
    hostFile("/var/lib/iscsi/ifaces/san", "iface.transport_name = tcp\n");
    // With no /etc/iscsi folder, records, discovery entries and ifaces are all read from
    // /var/lib/iscsi.
    EXPECT_EQ((std::vector<std::string>{"iqn.a:b 10.0.0.1:3260,1 default"}), nodeKeys());
    DiscoveryEntry entries[4];
    ListSummary summary;
    ASSERT_EQ(0u, readDiscoveryFiles(entries, 4, &summary));
    ASSERT_EQ(1u, summary.count);
    EXPECT_STREQ("10.0.0.1", entries[0].portal.address);
    IfaceEntry ifaces[4];
    ASSERT_EQ(0u, readIfaceFiles(ifaces, 4, &summary));
    // The count of three is the san file plus the two built-in ifaces appended after it.
    ASSERT_EQ(3u, summary.count);
    EXPECT_STREQ("san", ifaces[0].name);
    // Where Debian's folder is there, it is the one read.
    nodeRecords({});
    // Now the /var/lib/iscsi record is not read, and the list is empty.
    EXPECT_TRUE(nodeKeys().empty());
}

TEST_F(RecordFolders, StoredPortalsOfBothLayoutsInOrder)
{
    // Written out of order; the result comes back sorted by folder name, where "1" sorts before
    // ":", putting ::1 last.
    discoveryRecord("192.0.2.1", 3260);
    discoveryRecord("127.0.0.1", 3270);
    discoveryRecord("::1", 3260);
    discoveryRecord("127.0.0.1", 3260);
    // The older layout: the entry is the record itself.
    hostFile("/etc/iscsi/send_targets/10.0.0.1,3260",
             "discovery.sendtargets.address = 10.0.0.1\ndiscovery.sendtargets.port = 3260\n");
    // Left out: no port after the comma, no comma, garbage.
    hostFile("/etc/iscsi/send_targets/10.0.0.2,3260.1/st_config",
             "discovery.sendtargets.address = 10.0.0.2\ndiscovery.sendtargets.port = 3260\n");
    hostFile("/etc/iscsi/send_targets/README", "discovery.sendtargets.address = 10.0.0.3\n");
    hostFile("/etc/iscsi/send_targets/10.0.0.4,3260/st_config", "\x01\x02\n");
    DiscoveryEntry entries[8];
    ListSummary summary;
    ASSERT_EQ(0u, readDiscoveryFiles(entries, 8, &summary));
    std::vector<std::string> portals;
    for (size_t i = 0; i < summary.count; i++)
        portals.push_back(std::string(entries[i].portal.address) + ":" +
                          std::to_string(entries[i].portal.socket));
    EXPECT_EQ((std::vector<std::string>{"10.0.0.1:3260", "127.0.0.1:3260", "127.0.0.1:3270",
                                        "192.0.2.1:3260", "::1:3260"}),
              portals);
    // Three entries are left out but only one counts as skipped, so not every left-out entry adds
    // to skipped.
    EXPECT_EQ(1u, summary.skipped);
    // More than the array holds: the rest dropped, as a list's would be.
    ASSERT_EQ(0u, readDiscoveryFiles(entries, 2, &summary));
    EXPECT_EQ(2u, summary.count);
    EXPECT_TRUE(summary.overflow);
}

TEST_F(RecordFolders, IfacesInNameOrderThenTheBuiltInOnes)
{
    hostFile("/etc/iscsi/ifaces/zz", "iface.transport_name = tcp\n");
    hostFile("/etc/iscsi/ifaces/aa", "iface.transport_name = tcp\niface.hwaddress = 00:11\n");
    hostFile("/etc/iscsi/ifaces/iface.example", "iface.transport_name = tcp\n");
    hostFile("/etc/iscsi/ifaces/no-transport", "iface.iscsi_ifacename = no-transport\n");
    IfaceEntry ifaces[8];
    ListSummary summary;
    ASSERT_EQ(0u, readIfaceFiles(ifaces, 8, &summary));
    std::vector<std::string> names;
    for (size_t i = 0; i < summary.count; i++)
        names.push_back(std::string(ifaces[i].name) + "/" + ifaces[i].transport);
    // iface.example and no-transport are both absent, and only one of them adds to skipped;
    // file-backed ifaces come first in name order, then default/tcp and iser/iser.
    EXPECT_EQ((std::vector<std::string>{"aa/tcp", "zz/tcp", "default/tcp", "iser/iser"}), names);
    EXPECT_STREQ("00:11", ifaces[0].hwaddress);
    EXPECT_EQ(1u, summary.skipped);
    // No folder: the built-in ones only, as iscsiadm lists them.
    ASSERT_EQ(0, system(("rm -rf '" + root + "/etc/iscsi/ifaces'").c_str()));
    ASSERT_EQ(0u, readIfaceFiles(ifaces, 8, &summary));
    // Only the two built-in ifaces remain.
    EXPECT_EQ(2u, summary.count);
}

TEST_F(RecordFolders, AFolderThatCannotBeOpenedIsAFailure)
{
    nodeRecords({{"iqn.2024-01.test.rec:plain"}});
    // The test root must let the other user go down to the nodes folder, so only the mode 0 folder
    // is what fails.
    ASSERT_EQ(0, chmod(root.c_str(), 0755));
    ASSERT_EQ(0, chmod((root + "/etc/iscsi/nodes").c_str(), 0));
    // Root opens any folder: the reader runs as another user.
    fflush(nullptr);
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // Exit code 2 marks that dropping root failed, unlike 1 for a wrong result.
        if (geteuid() == 0 && setuid(65534) != 0)
            _exit(2);
        NodeRecordList list = {nullptr, 0, 0};
        // Success needs both the failure status and an empty list: a partial list on failure would
        // also fail the test.
        _exit(readNodeRecordFiles(&list) == OPENISCSI_RECORDS_FAILED && list.count == 0 ? 0 : 1);
    }
    int status = 0;
    ASSERT_EQ(child, waitpid(child, &status, 0));
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
    // The mode is put back so the folder can be entered again once the test ends.
    ASSERT_EQ(0, chmod((root + "/etc/iscsi/nodes").c_str(), 0755));
}

TEST_F(RecordFolders, AReaderWaitsWhileTheLockIsHeld)
{
    nodeRecords({{"iqn.2024-01.test.rec:plain"}});
    hostFile("/run/lock/iscsi/lock", "");
    std::string lock = root + "/run/lock/iscsi/lock";
    std::string link = root + "/run/lock/iscsi/lock.write";
    // A hard link named lock.write marks the lock as held.
    ASSERT_EQ(0, ::link(lock.c_str(), link.c_str()));
    // Held, and young: no read until the step bound, then a failure.
    setenv("ISCSI_TOOLS_TIMEOUT_MS", "300", 1);
    long long start = monotonicMs();
    EXPECT_TRUE(nodeKeys(OPENISCSI_RECORDS_FAILED).empty());
    // The reader waited at least the whole 300 ms before giving up.
    EXPECT_GE(monotonicMs() - start, 300);
    // Left behind (no iscsiadm runs): it is cleared, and the read counts.
    setAbandonedLockSecondsForTests(0);
    EXPECT_EQ(1u, nodeKeys().size());
    // The reader removed the link while clearing the lock.
    EXPECT_NE(0, access(link.c_str(), F_OK));

    // A taking and leaving of the lock after a reader saw it free: what it
    // read does not count.
    usleep(30000);  // the change time moves at the clock's tick
    // A view taken while the lock is free; lockUnchangedSince compares the lock's current state to
    // it.
    LockView before;
    ASSERT_TRUE(viewLock(&before));
    EXPECT_TRUE(lockUnchangedSince(before));
    ASSERT_EQ(0, ::link(lock.c_str(), link.c_str()));
    // Taking the lock changes it at once.
    EXPECT_FALSE(lockUnchangedSince(before));
    ASSERT_EQ(0, unlink(link.c_str()));
    // Back to one link, as before, yet the lock still counts as changed: a take and release
    // between the view and the check is caught too.
    EXPECT_FALSE(lockUnchangedSince(before));
}

}  // namespace
