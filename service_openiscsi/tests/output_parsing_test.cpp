// The readers of iscsiadm's outputs over what the real iscsiadm printed
// (recorded/, see its README.md) and over small malformed texts.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <dirent.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

#include "service_openiscsi/iscsiadm_lists.h"
#include "service_openiscsi/iscsiadm_records.h"
#include "service_openiscsi/record_files.h"
#include "service_openiscsi/session_details.h"
#include "service_openiscsi/tests/recorded_files.h"
#include "service_support/initiator_name_file.h"

namespace {

// --- --version -------------------------------------------------------------

TEST(Version, RecordedAndOtherForms)
{
    // The expected numbers come from what the real program printed. Besides the three numbers,
    // text keeps the version as a dotted string exactly as read.
    IscsiadmVersion version;
    std::string text = recorded("kernel/version.stdout");
    ASSERT_TRUE(parseVersion(text.data(), text.size(), &version));
    EXPECT_EQ(2u, version.major);
    EXPECT_EQ(1u, version.minor);
    EXPECT_EQ(8u, version.patch);
    EXPECT_STREQ("2.1.8", version.text);

    // The field read says whether parseVersion must accept the text. The three numbers are
    // compared only for accepted texts, so the fields a rejected text leaves behind are never
    // checked.
    struct Case {
        const char *text;
        bool read;
        unsigned long major, minor, patch;
    };
    // These cases fix the accepted forms. A dash part stands as the patch, so "2.0-874" gives
    // 2.0.874. A missing patch reads as 0. A dash after three numbers is dropped, so "2.1.9-1"
    // gives 2.1.9. A trailing CR is tolerated. A "+git" suffix, a lone major, an empty or doubled
    // part, letters, a number too large to hold, and a line without the "iscsiadm" word are all
    // refused.
    const Case cases[] = {
        {"iscsiadm version 2.0-874\n", true, 2, 0, 874},
        {"iscsiadm version 2.1\n", true, 2, 1, 0},
        {"iscsiadm version 2.1.9-1\n", true, 2, 1, 9},
        {"iscsiadm version 2.1.8+git\n", false, 0, 0, 0},
        {"iscsiadm version 2.1.8\r\n", true, 2, 1, 8},
        {"iscsiadm version \n", false, 0, 0, 0},
        {"iscsiadm version 2\n", false, 0, 0, 0},
        {"iscsiadm version 2..1\n", false, 0, 0, 0},
        {"iscsiadm version x.y.z\n", false, 0, 0, 0},
        {"iscsiadm version 2.1.99999999999999999999999\n", false, 0, 0, 0},
        {"version 2.1.8\n", false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    // One IscsiadmVersion is reused across the cases, so each accepted case must overwrite all
    // three numbers itself.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text);
        // The length is passed explicitly; strlen only serves these NUL-free literals.
        EXPECT_EQ(c.read, parseVersion(c.text, strlen(c.text), &version));
        if (c.read) {
            EXPECT_EQ(c.major, version.major);
            EXPECT_EQ(c.minor, version.minor);
            EXPECT_EQ(c.patch, version.patch);
        }
    }
}

// findProgramVersion scans raw program bytes for NUL-terminated "# BEGIN RECORD <version>"
// strings. It succeeds only when it finds at least one readable header and every such header
// agrees.
TEST(Version, ReadFromTheProgramsRecordHeader)
{
    using namespace std::string_literals;
    // Bytes are held in std::string and built with the s suffix, so the embedded NULs are kept
    // rather than ending the literal.
    struct Case {
        std::string bytes;
        bool read;
        unsigned long major, minor, patch;
    };
    // The ELF magic is split into two literals because a hex escape consumes every hex digit that
    // follows it: "\x7fELF" would read \x7fE as one escape. The prefix is 4 magic bytes plus 5
    // more, 9 in all.
    const std::string elf = "\x7f"
                            "ELF\x02\x01\x01\0\0"s;
    // First case: the "%s version %s" format string is not a header, and the header text ends at
    // its NUL, so "2.1.8" is read. Second case: two copies of 2.0-874 agree, one followed by a
    // newline, so it is read. Conflicting versions, a %s placeholder, a "+git" suffix, a header
    // with no terminating NUL, and an empty version all yield false.
    const Case cases[] = {
        {elf + "%s version %s\n\0# BEGIN RECORD 2.1.8\0tail"s, true, 2, 1, 8},
        {elf + "# BEGIN RECORD 2.0-874\n\0x\0# BEGIN RECORD 2.0-874\0"s, true, 2, 0, 874},
        // Headers that disagree, or of another form, tell nothing.
        {elf + "# BEGIN RECORD 2.1.8\0# BEGIN RECORD 2.1.9\0"s, false, 0, 0, 0},
        {elf + "# BEGIN RECORD %s\0"s, false, 0, 0, 0},
        {elf + "# BEGIN RECORD 2.1.8+git\0"s, false, 0, 0, 0},
        {elf + "# BEGIN RECORD 2.1.8"s, false, 0, 0, 0},  // cut short
        {elf + "# BEGIN RECORD \0"s, false, 0, 0, 0},
        {elf + "no header at all"s, false, 0, 0, 0},
        {"", false, 0, 0, 0},
    };
    // Each case gets a fresh IscsiadmVersion, so a failed case cannot see values from the one
    // before.
    for (const Case &c : cases) {
        // The trace skips the 9 ELF bytes and shows the rest. std::min keeps substr's start within
        // the string for the empty case, where substr(9) on a 0-byte string would throw
        // std::out_of_range.
        SCOPED_TRACE(c.bytes.substr(std::min<size_t>(9, c.bytes.size())));
        IscsiadmVersion version;
        EXPECT_EQ(c.read, findProgramVersion(c.bytes.data(), c.bytes.size(), &version));
        if (c.read) {
            EXPECT_EQ(c.major, version.major);
            EXPECT_EQ(c.minor, version.minor);
            EXPECT_EQ(c.patch, version.patch);
        }
    }
    // The recorded printout's header is the version line's version.
    std::string printout = recorded("kernel/node-show.stdout");
    IscsiadmVersion fromHeader, fromLine;
    std::string line = recorded("kernel/version.stdout");
    // The header inside a recorded record printout and the --version line must name the same
    // version. This ties findProgramVersion to parseVersion on real output.
    ASSERT_TRUE(findProgramVersion(printout.data(), printout.size(), &fromHeader));
    ASSERT_TRUE(parseVersion(line.data(), line.size(), &fromLine));
    EXPECT_STREQ(fromLine.text, fromHeader.text);
}

// --- -m node -----------------------------------------------------------------

TEST(NodeList, RecordedLists)
{
    // The capacity of 8 is above the 3 entries recorded, so overflow plays no part here. The
    // bounded case comes at the end of the next test.
    NodeEntry nodes[8];
    ListSummary summary;
    std::string text = recorded("kernel/node-list.stdout");
    // parseNodeList fills at most the given count of entries. It reports in summary how many it
    // kept, how many lines it skipped, and whether it ran out of room.
    parseNodeList(text.data(), text.size(), nodes, 8, &summary);
    ASSERT_EQ(3u, summary.count);
    EXPECT_EQ(0u, summary.skipped);
    EXPECT_STREQ("127.0.0.1", nodes[0].portal.address);
    EXPECT_EQ(3260u, nodes[0].portal.socket);
    EXPECT_EQ(1, nodes[0].portal.tag);
    EXPECT_STREQ("iqn.2024-01.test.rec:chap", nodes[0].target);
    EXPECT_STREQ("iqn.2024-01.test.rec:plain", nodes[2].target);

    // The IPv6 list stores the address as "::1", with the port split off, the same as for IPv4.
    text = recorded("kernel-ipv6/node-list.stdout");
    parseNodeList(text.data(), text.size(), nodes, 8, &summary);
    ASSERT_EQ(3u, summary.count);
    EXPECT_STREQ("::1", nodes[0].portal.address);
    EXPECT_EQ(3260u, nodes[0].portal.socket);

    // A record made by hand has no tag; iscsiadm lists it as 4294967295.
    text = recorded("kernel-noiscsid/node-list.stdout");
    parseNodeList(text.data(), text.size(), nodes, 8, &summary);
    ASSERT_EQ(1u, summary.count);
    EXPECT_EQ(OPENISCSI_NO_TAG, nodes[0].portal.tag);

    // An output with no nodes gives zero kept and zero skipped, so skipped counts only lines that
    // look malformed.
    text = recorded("kernel/node-none.stdout");
    parseNodeList(text.data(), text.size(), nodes, 8, &summary);
    EXPECT_EQ(0u, summary.count);
    EXPECT_EQ(0u, summary.skipped);
}

TEST(NodeList, MalformedLinesAreSkippedAndTheArrayBounded)
{
    // Each line is fed alone, without a newline, so a final unterminated line still counts as a
    // line to be read or skipped.
    const char *bad[] = {
        "127.0.0.1:3260 iqn.a:b",        // no tag
        "127.0.0.1,1 iqn.a:b",           // no port
        "[::1:3260,1 iqn.a:b",           // bracket not closed
        "[::1]3260,1 iqn.a:b",           // no colon after the bracket
        "127.0.0.1:99999,1 iqn.a:b",     // port too large
        "127.0.0.1:0,1 iqn.a:b",         // port zero
        "127.0.0.1:3260,70000 iqn.a:b",  // tag too large
        "127.0.0.1:3260,-2 iqn.a:b",
        "127.0.0.1:3260,1 ",  // no target
        "127.0.0.1:3260,1 iqn.a:b extra",
        "127.0.0.1:3260,1",
        "host/name:3260,1 iqn.a:b",      // not an address
        ":3260,1 iqn.a:b",               // empty address
        "127.0.0.1:3260,1 iqn.a\x01:b",  // control byte
    };
    // With capacity 1, every line must be rejected (count 0) and counted once in skipped. This
    // rules out both a partial accept and a silent drop.
    for (const char *line : bad) {
        SCOPED_TRACE(line);
        NodeEntry node;
        ListSummary summary;
        parseNodeList(line, strlen(line), &node, 1, &summary);
        EXPECT_EQ(0u, summary.count);
        EXPECT_EQ(1u, summary.skipped);
    }

    std::string target(OPENISCSI_NAME_BYTES, 'a');  // one byte too many
    std::string line = "10.0.0.1:3260,1 " + target;
    NodeEntry node;
    ListSummary summary;
    // The target is OPENISCSI_NAME_BYTES long and leaves no room for the terminator, so the entry
    // is refused rather than truncated.
    parseNodeList(line.data(), line.size(), &node, 1, &summary);
    EXPECT_EQ(0u, summary.count);

    // A NUL inside the text is just a byte of a line, never its end.
    const char withNul[] = "10.0.0.1:3260,1 iqn.a:b\0tail\n10.0.0.2:3260,1 iqn.c:d\n";
    // The first line carries a NUL byte and is skipped as a whole. The parser goes on to the next
    // newline, so nodes[0] holds the second line's target.
    NodeEntry nodes[4];
    parseNodeList(withNul, sizeof withNul - 1, nodes, 4, &summary);
    EXPECT_EQ(1u, summary.count);
    EXPECT_EQ(1u, summary.skipped);
    EXPECT_STREQ("iqn.c:d", nodes[0].target);

    std::string three = recorded("kernel/node-list.stdout");
    // Three recorded entries into two slots: count stops at the capacity and overflow is set,
    // rather than writing past nodes[1].
    parseNodeList(three.data(), three.size(), nodes, 2, &summary);
    EXPECT_EQ(2u, summary.count);
    EXPECT_TRUE(summary.overflow);
}

// --- -m session ----------------------------------------------------------------

TEST(SessionList, RecordedLists)
{
    // The session list parser follows the same contract as the node list: a bounded array and a
    // summary of kept and skipped lines.
    SessionEntry sessions[4];
    ListSummary summary;
    std::string text = recorded("kernel/session-list.stdout");
    parseSessionList(text.data(), text.size(), sessions, 4, &summary);
    ASSERT_EQ(2u, summary.count);
    EXPECT_EQ(0u, summary.skipped);
    EXPECT_STREQ("tcp", sessions[0].transport);
    // Session ids are read from the line, not numbered by position; the two recorded sessions are
    // 1 and 3.
    EXPECT_EQ(1u, sessions[0].sid);
    EXPECT_STREQ("127.0.0.1", sessions[0].portal.address);
    EXPECT_EQ(1, sessions[0].portal.tag);
    EXPECT_STREQ("iqn.2024-01.test.rec:plain", sessions[0].target);
    // The flash flag reads as false for this recorded session.
    EXPECT_FALSE(sessions[0].flash);
    EXPECT_EQ(3u, sessions[1].sid);
    EXPECT_STREQ("iqn.2024-01.test.rec:chap", sessions[1].target);

    text = recorded("kernel-ipv6/session-list.stdout");
    parseSessionList(text.data(), text.size(), sessions, 4, &summary);
    ASSERT_EQ(1u, summary.count);
    EXPECT_STREQ("::1", sessions[0].portal.address);

    // An empty session printout leaves count at 0.
    text = recorded("kernel/session-none.stdout");
    parseSessionList(text.data(), text.size(), sessions, 4, &summary);
    EXPECT_EQ(0u, summary.count);
}

TEST(SessionList, OtherFormsAndMalformedLines)
{
    // Kept: the iser line marked "(flash)" and the tcp line with no marker, which reads as
    // non-flash. Skipped: a non-numeric sid, a transport without its colon, no space after "]", an
    // empty transport, a line whose only text after the portal is the marker (no target), and a
    // sid of 99999999999, which is above 4294967295. That gives 2 kept and 6 skipped.
    const char text[] = "iser: [12] 10.0.0.1:3260,2 iqn.a:b (flash)\n"
                        "tcp: [13] 10.0.0.1:3260,2 iqn.a:c\n"
                        "tcp: [x] 10.0.0.1:3260,2 iqn.a:b (non-flash)\n"
                        "tcp [14] 10.0.0.1:3260,2 iqn.a:b (non-flash)\n"
                        "tcp: [15]10.0.0.1:3260,2 iqn.a:b (non-flash)\n"
                        ": [16] 10.0.0.1:3260,2 iqn.a:b (non-flash)\n"
                        "tcp: [17] 10.0.0.1:3260,2 (non-flash)\n"
                        "tcp: [99999999999] 10.0.0.1:3260,2 iqn.a:b\n";
    SessionEntry sessions[8];
    ListSummary summary;
    parseSessionList(text, sizeof text - 1, sessions, 8, &summary);
    ASSERT_EQ(2u, summary.count);
    EXPECT_EQ(6u, summary.skipped);
    EXPECT_STREQ("iser", sessions[0].transport);
    EXPECT_EQ(12u, sessions[0].sid);
    // "(flash)" sets flash and the tag ",2" is read from the portal. The next entry has no marker,
    // so flash is false.
    EXPECT_TRUE(sessions[0].flash);
    EXPECT_EQ(2, sessions[0].portal.tag);
    EXPECT_STREQ("iqn.a:c", sessions[1].target);
    EXPECT_FALSE(sessions[1].flash);
}

// --- -m session -P 1 / -P 3 -------------------------------------------------

TEST(SessionDetails, RecordedPrintouts)
{
    // parseSessionDetails splits the -P printouts into one block per session. Each block needs a
    // target, a readable Current Portal and a SID to be kept.
    SessionDetail details[4];
    ListSummary summary;
    std::string text = recorded("kernel/session-p1.stdout");
    // The -P 1 printout gives target, sid, both portals, iface, initiator and the two states, but
    // zero disks.
    parseSessionDetails(text.data(), text.size(), details, 4, &summary);
    ASSERT_EQ(2u, summary.count);
    EXPECT_EQ(0u, summary.skipped);
    EXPECT_STREQ("iqn.2024-01.test.rec:plain", details[0].target);
    EXPECT_EQ(1u, details[0].sid);
    EXPECT_STREQ("127.0.0.1", details[0].currentPortal.address);
    EXPECT_EQ(3260u, details[0].persistentPortal.socket);
    EXPECT_EQ(1, details[0].persistentPortal.tag);
    EXPECT_STREQ("default", details[0].ifaceName);
    EXPECT_STREQ("tcp", details[0].transport);
    EXPECT_STREQ("iqn.2024-01.test.kernel:initiator", details[0].initiatorName);
    EXPECT_STREQ("127.0.0.1", details[0].ifaceAddress);
    EXPECT_STREQ("LOGGED IN", details[0].connectionState);
    EXPECT_STREQ("LOGGED_IN", details[0].sessionState);
    EXPECT_EQ(0u, details[0].diskCount);
    EXPECT_STREQ("iqn.2024-01.test.rec:chap", details[1].target);
    EXPECT_EQ(3u, details[1].sid);

    text = recorded("kernel/session-p3.stdout");
    // The -P 3 printout adds "Attached scsi disk" lines, which fill disks in printout order.
    parseSessionDetails(text.data(), text.size(), details, 4, &summary);
    ASSERT_EQ(2u, summary.count);
    ASSERT_EQ(1u, details[0].diskCount);
    EXPECT_STREQ("sda", details[0].disks[0]);
    ASSERT_EQ(1u, details[1].diskCount);
    EXPECT_STREQ("sdb", details[1].disks[0]);

    // IPv6: the current portal and the iface address in long form.
    text = recorded("kernel-ipv6/session-p1.stdout");
    parseSessionDetails(text.data(), text.size(), details, 4, &summary);
    ASSERT_EQ(1u, summary.count);
    // The current portal and the iface address stay in the long form iscsiadm prints. The
    // persistent portal keeps its short form, so the parser does not normalize addresses.
    EXPECT_STREQ("0000:0000:0000:0000:0000:0000:0000:0001", details[0].currentPortal.address);
    EXPECT_STREQ("::1", details[0].persistentPortal.address);
    EXPECT_STREQ("0000:0000:0000:0000:0000:0000:0000:0001", details[0].ifaceAddress);
}

TEST(SessionDetails, BlocksWithoutTheirKeyLinesAreSkipped)
{
    // Blocks start at each Current Portal line. Skipped counts whole blocks: the first has no SID,
    // the second has an unreadable SID line, the third has a bad portal, and the last has a target
    // with a blank. Only the iqn.a:c block survives, and its disk name stops before the tab that
    // leads to "State:". That gives 1 kept and 4 skipped.
    const char text[] = "Target: iqn.a:b (non-flash)\n"
                        "\tCurrent Portal: 10.0.0.1:3260,1\n"
                        "\t\tIface Name: default\n"  // no SID
                        "\tCurrent Portal: 10.0.0.1:3260,1\n"
                        "\t\tSID: 7\n"
                        "\t\tSID: nope\n"  // unreadable line spoils the block
                        "\tCurrent Portal: bad portal\n"
                        "\t\tSID: 8\n"
                        "Target: iqn.a:c (non-flash)\n"
                        "\tCurrent Portal: 10.0.0.2:3260,1\n"
                        "\t\tSID: 9\n"
                        "\t\t\tAttached scsi disk sdc\t\tState: running\n"
                        "Target: has blank (non-flash)\n"
                        "\tCurrent Portal: 10.0.0.2:3260,1\n"
                        "\t\tSID: 10\n";
    SessionDetail details[4];
    ListSummary summary;
    parseSessionDetails(text, sizeof text - 1, details, 4, &summary);
    ASSERT_EQ(1u, summary.count);
    EXPECT_EQ(4u, summary.skipped);
    EXPECT_STREQ("iqn.a:c", details[0].target);
    EXPECT_EQ(9u, details[0].sid);
    ASSERT_EQ(1u, details[0].diskCount);
    EXPECT_STREQ("sdc", details[0].disks[0]);
}

TEST(SessionDetails, DisksBeyondTheArrayAreNotedNotKept)
{
    // One valid session block is followed by SESSION_DISKS_MAX + 3 disk lines named sda, sdb and
    // onward.
    std::string text =
        "Target: iqn.a:b (non-flash)\n\tCurrent Portal: 10.0.0.1:3260,1\n\t\tSID: 1\n";
    for (int i = 0; i < SESSION_DISKS_MAX + 3; i++)
        text += "\t\t\tAttached scsi disk sd" + std::string(1, static_cast<char>('a' + i)) +
                "\t\tState: running\n";
    SessionDetail detail;
    ListSummary summary;
    parseSessionDetails(text.data(), text.size(), &detail, 1, &summary);
    ASSERT_EQ(1u, summary.count);
    // Disks past the array are dropped but noted by moreDisks. The block itself is still kept, so
    // count stays 1.
    EXPECT_EQ(static_cast<size_t>(SESSION_DISKS_MAX), detail.diskCount);
    EXPECT_TRUE(detail.moreDisks);
}

// --- -m iface ------------------------------------------------------------------

TEST(IfaceList, RecordedAndHandMade)
{
    // Each iface line is a name, a space, then five comma-separated fields: transport, hwaddress,
    // ipaddress, net iface name and initiator name.
    IfaceEntry ifaces[4];
    ListSummary summary;
    std::string text = recorded("kernel/iface-list.stdout");
    parseIfaceList(text.data(), text.size(), ifaces, 4, &summary);
    ASSERT_EQ(2u, summary.count);
    EXPECT_STREQ("default", ifaces[0].name);
    EXPECT_STREQ("tcp", ifaces[0].transport);
    // Fields that carry no value in the recorded list read as empty strings.
    EXPECT_STREQ("", ifaces[0].hwaddress);
    EXPECT_STREQ("", ifaces[0].initiatorName);
    EXPECT_STREQ("iser", ifaces[1].name);
    EXPECT_STREQ("iser", ifaces[1].transport);

    // Only the first line has all five fields. Skipped: three fields, six fields, no space, an
    // empty name, and a transport given as <empty>. That gives 1 kept and 5 skipped, so the field
    // count must be exactly five and the transport present.
    const char made[] = "eth0-iface tcp,00:11:22:33:44:55,fe80::1,eth0,iqn.2024-01.x:y\n"
                        "short tcp,a,b\n"
                        "long tcp,a,b,c,d,e\n"
                        "nospace\n"
                        " tcp,<empty>,<empty>,<empty>,<empty>\n"
                        "empty <empty>,<empty>,<empty>,<empty>,<empty>\n";
    parseIfaceList(made, sizeof made - 1, ifaces, 4, &summary);
    ASSERT_EQ(1u, summary.count);
    EXPECT_EQ(5u, summary.skipped);
    EXPECT_STREQ("00:11:22:33:44:55", ifaces[0].hwaddress);
    EXPECT_STREQ("fe80::1", ifaces[0].ipaddress);
    EXPECT_STREQ("eth0", ifaces[0].netIfacename);
    EXPECT_STREQ("iqn.2024-01.x:y", ifaces[0].initiatorName);
}

// --- -m discoverydb ------------------------------------------------------------

TEST(DiscoveryList, RecordedAndMalformed)
{
    // The discovery list lines are "address:port via type". The entries keep the printout's order,
    // as entries[2] and entries[3] show.
    DiscoveryEntry entries[8];
    ListSummary summary;
    std::string text = recorded("kernel/discoverydb-list-several.stdout");
    parseDiscoveryList(text.data(), text.size(), entries, 8, &summary);
    ASSERT_EQ(4u, summary.count);
    EXPECT_STREQ("127.0.0.1", entries[0].portal.address);
    EXPECT_EQ(3260u, entries[0].portal.socket);
    // A discovery line has no tag, so the portal's tag is always OPENISCSI_NO_TAG.
    EXPECT_EQ(OPENISCSI_NO_TAG, entries[0].portal.tag);
    EXPECT_STREQ("sendtargets", entries[0].type);
    EXPECT_STREQ("192.0.2.1", entries[2].portal.address);
    EXPECT_EQ(3270u, entries[3].portal.socket);

    // IPv6 without brackets: the port follows the last colon.
    text = recorded("kernel-ipv6/discoverydb-list.stdout");
    parseDiscoveryList(text.data(), text.size(), entries, 8, &summary);
    ASSERT_EQ(1u, summary.count);
    EXPECT_STREQ("::1", entries[0].portal.address);
    EXPECT_EQ(3260u, entries[0].portal.socket);

    // Skipped, in order: no port, "by" instead of "via", an empty type, a type with a space in it,
    // and a portal that carries a ",1" tag. The discovery form refuses a tag.
    const char bad[] = "127.0.0.1 via sendtargets\n"
                       "127.0.0.1:3260 by sendtargets\n"
                       "127.0.0.1:3260 via \n"
                       "127.0.0.1:3260 via send targets\n"
                       "127.0.0.1:3260,1 via sendtargets\n";
    parseDiscoveryList(bad, sizeof bad - 1, entries, 8, &summary);
    EXPECT_EQ(0u, summary.count);
    EXPECT_EQ(5u, summary.skipped);
}

// --- record printouts ---------------------------------------------------------

TEST(NodeRecord, RecordedPrintouts)
{
    NodeRecordFields node;
    std::string text = recorded("kernel/node-show.stdout");
    // position is the cursor nextRecord advances past each record it returns. It starts at 0 for
    // each new text.
    size_t position = 0;
    const char *record;
    size_t length;
    // record and length point into the given text; the AnyInput test checks the end stays inside
    // it. parseNodeRecord then reads only that span.
    ASSERT_TRUE(nextRecord(text.data(), text.size(), &position, &record, &length));
    ASSERT_TRUE(parseNodeRecord(record, length, &node));
    EXPECT_STREQ("iqn.2024-01.test.rec:plain", node.name);
    EXPECT_EQ(1, node.tag);
    EXPECT_EQ(STARTUP_MANUAL, node.startup);
    EXPECT_STREQ("default", node.ifaceName);
    EXPECT_STREQ("127.0.0.1", node.discoveryAddress);
    EXPECT_EQ(3260u, node.discoverySocket);
    EXPECT_STREQ("send_targets", node.discoveryType);
    EXPECT_STREQ("127.0.0.1", node.address);
    EXPECT_EQ(3260u, node.socket);
    EXPECT_STREQ("None", node.authMethod);
    EXPECT_STREQ("", node.username);
    // The parser reports only whether a password is set, through passwordSet, and keeps no
    // password text.
    EXPECT_FALSE(node.passwordSet);
    // A single-record printout has nothing after its record, so a second call returns false.
    EXPECT_FALSE(nextRecord(text.data(), text.size(), &position, &record, &length));

    struct Case {
        const char *file;
        NodeStartup startup;
        const char *authMethod;
        const char *username;
        bool passwordSet;
        long tag;
        const char *discoveryAddress;
    };
    const Case cases[] = {
        {"kernel/node-show-chap.stdout", STARTUP_MANUAL, "CHAP", "alice", true, 1, "127.0.0.1"},
        {"kernel/node-show-after-new.stdout", STARTUP_AUTOMATIC, "None", "", false, 1, "127.0.0.1"},
        // A discovery without "-o new" reset what the node had.
        {"kernel/node-show-after-plain.stdout", STARTUP_MANUAL, "None", "", false, 1, "127.0.0.1"},
        {"kernel/node-show-chap-after-plain.stdout", STARTUP_MANUAL, "None", "", false, 1,
         "127.0.0.1"},
        // Made by hand while iscsid was away: built-in defaults, no tag.
        {"kernel-noiscsid/node-show.stdout", STARTUP_MANUAL, "None", "", false, OPENISCSI_NO_TAG,
         ""},
        {"kernel-noiscsid/node-show-made-iscsid.stdout", STARTUP_AUTOMATIC, "None", "", false,
         OPENISCSI_NO_TAG, ""},
        {"kernel-ipv6/node-show.stdout", STARTUP_MANUAL, "None", "", false, 1, "::1"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        text = recorded(c.file);
        // The cursor is reset because text now holds a different printout, and the old offset
        // would point into the wrong bytes.
        position = 0;
        ASSERT_TRUE(nextRecord(text.data(), text.size(), &position, &record, &length));
        ASSERT_TRUE(parseNodeRecord(record, length, &node));
        EXPECT_EQ(c.startup, node.startup);
        EXPECT_STREQ(c.authMethod, node.authMethod);
        EXPECT_STREQ(c.username, node.username);
        EXPECT_EQ(c.passwordSet, node.passwordSet);
        EXPECT_EQ(c.tag, node.tag);
        EXPECT_STREQ(c.discoveryAddress, node.discoveryAddress);
    }
}

TEST(NodeRecord, SeveralRecordsAndBrokenOnes)
{
    // In the first record, "onboot" maps to STARTUP_ONBOOT. The second record has an unknown
    // startup value and no node.tpgt, yet it still parses, as STARTUP_UNKNOWN and
    // OPENISCSI_NO_TAG. Its record runs to the end of the text.
    const char text[] = "# BEGIN RECORD 2.1.8\n"
                        "node.name = iqn.a:b\n"
                        "node.tpgt = 1\n"
                        "node.startup = onboot\n"
                        "iface.iscsi_ifacename = default\n"
                        "node.conn[0].address = 10.0.0.1\n"
                        "node.conn[0].port = 3260\n"
                        "# END RECORD\n"
                        "# BEGIN RECORD 2.1.8\n"
                        "node.name = iqn.a:b\n"
                        "node.startup = sometimes\n"
                        "iface.iscsi_ifacename = eth1-iface\n"
                        "node.conn[0].address = 10.0.0.1\n"
                        "node.conn[0].port = 3260\n"
        // no END: the record ends with the text
        ;
    size_t position = 0;
    const char *record;
    size_t length;
    NodeRecordFields node;
    ASSERT_TRUE(nextRecord(text, sizeof text - 1, &position, &record, &length));
    ASSERT_TRUE(parseNodeRecord(record, length, &node));
    EXPECT_EQ(STARTUP_ONBOOT, node.startup);
    EXPECT_STREQ("default", node.ifaceName);
    ASSERT_TRUE(nextRecord(text, sizeof text - 1, &position, &record, &length));
    ASSERT_TRUE(parseNodeRecord(record, length, &node));
    EXPECT_EQ(STARTUP_UNKNOWN, node.startup);
    EXPECT_EQ(OPENISCSI_NO_TAG, node.tag);
    EXPECT_STREQ("eth1-iface", node.ifaceName);
    // Both records are consumed, so the cursor is at the end.
    EXPECT_FALSE(nextRecord(text, sizeof text - 1, &position, &record, &length));

    // Each of these is refused: no name, an empty name, no address, port 0, a port with trailing
    // letters, and "=" without the surrounding spaces, so the name is never found. The texts have
    // no BEGIN line, since parseNodeRecord reads field lines directly.
    const char *broken[] = {
        "node.tpgt = 1\nnode.conn[0].address = 10.0.0.1\nnode.conn[0].port = 3260\n",  // no name
        "node.name = <empty>\nnode.conn[0].address = 10.0.0.1\nnode.conn[0].port = 3260\n",
        "node.name = iqn.a:b\nnode.conn[0].port = 3260\n",  // no address
        "node.name = iqn.a:b\nnode.conn[0].address = 10.0.0.1\nnode.conn[0].port = 0\n",
        "node.name = iqn.a:b\nnode.conn[0].address = 10.0.0.1\nnode.conn[0].port = 3260x\n",
        "node.name=iqn.a:b\nnode.conn[0].address = 10.0.0.1\nnode.conn[0].port = 3260\n",
    };
    for (const char *bad : broken) {
        SCOPED_TRACE(bad);
        EXPECT_FALSE(parseNodeRecord(bad, strlen(bad), &node));
    }
}

TEST(RecordField, FoundMissingEmptyAndUnreadable)
{
    // The key "a.b" appears twice; the first match wins. "<empty>" reads as an empty string. The
    // 0x7f byte makes a.bad unreadable.
    const char text[] = "a.b = value one\n"
                        "a.empty = <empty>\n"
                        "a.bad = x\x7fy\n"
                        "a.b = second\n";
    char value[16];
    EXPECT_EQ(FIELD_FOUND, findRecordField(text, sizeof text - 1, "a.b", value, sizeof value));
    EXPECT_STREQ("value one", value);
    EXPECT_EQ(FIELD_FOUND, findRecordField(text, sizeof text - 1, "a.empty", value, sizeof value));
    EXPECT_STREQ("", value);
    EXPECT_EQ(FIELD_UNREADABLE,
              findRecordField(text, sizeof text - 1, "a.bad", value, sizeof value));
    // "a" is a prefix of "a.b" but no key, so only whole-key matches count.
    EXPECT_EQ(FIELD_MISSING, findRecordField(text, sizeof text - 1, "a", value, sizeof value));
    // "value one" needs 10 bytes with its terminator; 4 is too few. The result is
    // FIELD_UNREADABLE, with value left empty rather than truncated.
    EXPECT_EQ(FIELD_UNREADABLE, findRecordField(text, sizeof text - 1, "a.b", value, 4));
    EXPECT_STREQ("", value);
}

TEST(DiscoveryRecord, RecordedPrintouts)
{
    struct Case {
        const char *file;
        const char *authMethod;
        const char *username;
        bool passwordSet;
    };
    const Case cases[] = {
        {"kernel/discoverydb-show.stdout", "None", "", false},
        {"kernel/discoverydb-show-chap.stdout", "CHAP", "discuser", true},
        // "-o new" over the record above reset its CHAP settings.
        {"kernel/discoverydb-show-after-new.stdout", "None", "", false},
    };
    // Each case gets a fresh cursor and record, so the results of one case cannot leak into the
    // next.
    for (const Case &c : cases) {
        SCOPED_TRACE(c.file);
        std::string text = recorded(c.file);
        size_t position = 0;
        const char *record;
        size_t length;
        DiscoveryRecordFields discovery;
        ASSERT_TRUE(nextRecord(text.data(), text.size(), &position, &record, &length));
        // parseDiscoveryRecord reads the type, portal and CHAP settings. The expected type
        // "sendtargets" is the same in every case.
        ASSERT_TRUE(parseDiscoveryRecord(record, length, &discovery));
        EXPECT_STREQ("sendtargets", discovery.type);
        EXPECT_STREQ("127.0.0.1", discovery.address);
        EXPECT_EQ(3260u, discovery.socket);
        EXPECT_STREQ(c.authMethod, discovery.authMethod);
        EXPECT_STREQ(c.username, discovery.username);
        EXPECT_EQ(c.passwordSet, discovery.passwordSet);
    }
    // No record at all in the printout of a failed call.
    std::string empty = recorded("kernel/discoverydb-show-missing.stdout");
    size_t position = 0;
    const char *record;
    size_t length;
    // The printout of a failed call has no BEGIN line, so nextRecord finds nothing.
    EXPECT_FALSE(nextRecord(empty.data(), empty.size(), &position, &record, &length));
}

// --- /etc/iscsi/initiatorname.iscsi -------------------------------------------

// --- any input -------------------------------------------------------------------

// Every reader over every prefix of every recorded output: nothing read
// past the text (the sanitizers watch), every result within its array.
TEST(AnyInput, EveryPrefixOfEveryRecordedOutput)
{
    // The file list comes from the recorded folders at run time, so new recordings join this test
    // without changes here.
    std::vector<std::string> files;
    for (const char *folder : {"kernel", "kernel-ipv6", "kernel-noiscsid", "host"}) {
        DIR *dir = opendir((kRecorded + "/" + folder).c_str());
        ASSERT_NE(nullptr, dir) << folder;
        while (dirent *entry = readdir(dir)) {
            std::string name = entry->d_name;
            // Names must be longer than ".stdout" and end with it, which excludes "." and "..".
            if (name.size() > 7 && name.compare(name.size() - 7, 7, ".stdout") == 0)
                files.push_back(std::string(folder) + "/" + name);
        }
        closedir(dir);
    }
    // A floor of over 40 files stops a wrong or empty folder from making every loop below empty,
    // which would make the test pass while checking nothing.
    ASSERT_GT(files.size(), 40u);
    // A capacity of 2 means that any recorded output with more entries drives each reader's
    // overflow path.
    static NodeEntry nodes[2];
    static SessionEntry sessions[2];
    static SessionDetail details[2];
    static IfaceEntry ifaces[2];
    static DiscoveryEntry discoveries[2];
    for (const std::string &file : files) {
        std::string whole = recorded(file);
        // Outputs over 400 bytes are sampled about 100 times; smaller ones are cut at every
        // length. For example, a 1000-byte file gives step 10 and lengths 0, 10, up to 1000. A
        // 400-byte file gives step 1 and all 401 prefixes.
        size_t step = whole.size() > 400 ? whole.size() / 100 : 1;
        for (size_t length = 0; length <= whole.size(); length += step) {
            // A copy of exactly `length` bytes, so that a read past it is seen.
            std::vector<char> text(whole.begin(), whole.begin() + static_cast<long>(length));
            // For length 0 the vector is empty, and its data() may be null. So every reader must
            // handle a null pointer with zero length without touching it.
            const char *data = text.data();
            ListSummary summary;
            IscsiadmVersion version;
            // Results are ignored. Only bounds are checked here, together with the memory checks
            // the comment above relies on.
            parseVersion(data, length, &version);
            findProgramVersion(data, length, &version);
            parseNodeList(data, length, nodes, 2, &summary);
            // However the prefix is cut, the count must never exceed the capacity of 2 passed in.
            EXPECT_LE(summary.count, 2u);
            parseSessionList(data, length, sessions, 2, &summary);
            EXPECT_LE(summary.count, 2u);
            parseSessionDetails(data, length, details, 2, &summary);
            EXPECT_LE(summary.count, 2u);
            parseIfaceList(data, length, ifaces, 2, &summary);
            EXPECT_LE(summary.count, 2u);
            parseDiscoveryList(data, length, discoveries, 2, &summary);
            EXPECT_LE(summary.count, 2u);
            size_t position = 0;
            const char *record;
            size_t recordLength;
            // Every record found in a cut text must end within the text. Each one is then fed to
            // both record readers, whichever kind it is.
            while (nextRecord(data, length, &position, &record, &recordLength)) {
                EXPECT_LE(record + recordLength, data + length);
                NodeRecordFields node;
                DiscoveryRecordFields discovery;
                parseNodeRecord(record, recordLength, &node);
                parseDiscoveryRecord(record, recordLength, &discovery);
            }
            // The buffer is exactly OPENISCSI_NAME_BYTES long, matching the bound the node list
            // tests use for names.
            char name[OPENISCSI_NAME_BYTES];
            parseInitiatorNameText(data, length, name, sizeof name);
            // The same bytes as a record file.
            NodeRecordFields node;
            // The same bytes are parsed as node, discovery and iface record files. These readers
            // take the whole text rather than one record from nextRecord.
            parseNodeFile(data, length, "default", &node);
            DiscoveryEntry discovery;
            parseDiscoveryFile(data, length, &discovery);
            IfaceEntry iface;
            parseIfaceFile(data, length, "default", &iface);
        }
    }
}

}  // namespace
