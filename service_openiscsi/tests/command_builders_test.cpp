// The argument vectors of the iscsiadm calls, and the values refused before
// they reach iscsiadm.
#include <gtest/gtest.h>

#include <cstring>
#include <functional>
#include <string>

#include "service_openiscsi/iscsiadm_args.h"

namespace {

// The vector joined by blanks, "<refused>" when the builder refused.
std::string joined(bool built, const IscsiadmCommand &command)
{
    // A refusal must leave count at 0; any other refused state shows up as its own text, so a
    // stale vector fails the comparison.
    if (!built)
        return command.count == 0 ? "<refused>" : "<refused but not empty>";
    // One slot more than the longest vector, for the terminating null that ends the loop below.
    const char *argv[ISCSIADM_MAX_ARGUMENTS + 1];
    if (!commandArgv(&command, argv, ISCSIADM_MAX_ARGUMENTS + 1))
        return "<no room>";
    std::string text;
    // Blanks join the arguments, so a single argument holding blanks (a secret like "a secret 12")
    // reads here like several.
    for (size_t i = 0; argv[i] != nullptr; i++)
        text += (i > 0 ? " " : "") + std::string(argv[i]);
    return text;
}

const OpeniscsiPortal kPortal = {"10.0.0.5", 3260};
// An IPv6 address with a zone; the builders bracket it and append the port, as in
// "[fe80::1%eth0]:3261".
const OpeniscsiPortal kPortal6 = {"fe80::1%eth0", 3261};
const char kTarget[] = "iqn.2024-01.example:disk1";

// One builder call: its label for the trace, the call itself, and the joined vector expected, or
// "<refused>".
struct BuildCase {
    const char *what;
    std::function<bool(IscsiadmCommand *)> build;
    const char *expected;
};

TEST(CommandBuilders, EveryActionsVector)
{
    // Each case builds into a fresh IscsiadmCommand and compares the joined argv, so argument
    // order is tested as well as content.
    const BuildCase cases[] = {
        {"version", [](IscsiadmCommand *c) { return buildVersion(c); }, "iscsiadm --version"},
        {"discovery record", [](IscsiadmCommand *c) { return buildDiscoveryNew(c, kPortal); },
         "iscsiadm -m discoverydb -t st -p 10.0.0.5:3260 -o new"},
        {"discovery record, IPv6",
         [](IscsiadmCommand *c) { return buildDiscoveryNew(c, kPortal6); },
         "iscsiadm -m discoverydb -t st -p [fe80::1%eth0]:3261 -o new"},
        {"discovery CHAP",
         [](IscsiadmCommand *c) {
             return buildDiscoveryUpdate(c, kPortal, DISCOVERY_AUTHMETHOD, "CHAP");
         },
         "iscsiadm -m discoverydb -t st -p 10.0.0.5:3260 -o update -n "
         "discovery.sendtargets.auth.authmethod -v CHAP"},
        {"discovery user",
         [](IscsiadmCommand *c) {
             return buildDiscoveryUpdate(c, kPortal, DISCOVERY_USERNAME, "alice");
         },
         "iscsiadm -m discoverydb -t st -p 10.0.0.5:3260 -o update -n "
         "discovery.sendtargets.auth.username -v alice"},
        {"discovery secret",
         [](IscsiadmCommand *c) {
             // The secret with blanks passes as the single argument after -v.
             return buildDiscoveryUpdate(c, kPortal, DISCOVERY_PASSWORD, "a secret 12");
         },
         "iscsiadm -m discoverydb -t st -p 10.0.0.5:3260 -o update -n "
         "discovery.sendtargets.auth.password -v a secret 12"},
        {"discovery mutual",
         [](IscsiadmCommand *c) {
             // An empty value is accepted and becomes an empty last argument, which is why the
             // expected text ends in "-v ".
             return buildDiscoveryUpdate(c, kPortal, DISCOVERY_PASSWORD_IN, "");
         },
         "iscsiadm -m discoverydb -t st -p 10.0.0.5:3260 -o update -n "
         "discovery.sendtargets.auth.password_in -v "},
        {"discover", [](IscsiadmCommand *c) { return buildDiscover(c, kPortal, nullptr); },
         "iscsiadm -m discoverydb -t st -p 10.0.0.5:3260 --discover -o new"},
        {"discover through an iface",
         [](IscsiadmCommand *c) { return buildDiscover(c, kPortal, "eth1-iface"); },
         "iscsiadm -m discoverydb -t st -p 10.0.0.5:3260 -I eth1-iface --discover -o new"},
        {"discover through the ifaces given",
         [](IscsiadmCommand *c) {
             const char *const ifaces[] = {"default", "eth1-iface"};
             // Each iface gets its own -I, in the order given, all before --discover.
             return buildDiscoverThrough(c, kPortal6, ifaces, 2);
         },
         "iscsiadm -m discoverydb -t st -p [fe80::1%eth0]:3261 -I default -I eth1-iface "
         "--discover -o new"},
        {"discover through the most ifaces one call takes",
         [](IscsiadmCommand *c) {
             // The full DISCOVER_IFACES_MAX is accepted; one more is refused in RefusedValues.
             const char *const ifaces[DISCOVER_IFACES_MAX] = {"i1", "i2", "i3", "i4",
                                                              "i5", "i6", "i7", "i8"};
             return buildDiscoverThrough(c, kPortal, ifaces, DISCOVER_IFACES_MAX);
         },
         "iscsiadm -m discoverydb -t st -p 10.0.0.5:3260 -I i1 -I i2 -I i3 -I i4 -I i5 -I i6 "
         "-I i7 -I i8 --discover -o new"},
        {"discovery delete", [](IscsiadmCommand *c) { return buildDiscoveryDelete(c, kPortal); },
         "iscsiadm -m discoverydb -t st -p 10.0.0.5:3260 -o delete"},
        {"discovery list", [](IscsiadmCommand *c) { return buildDiscoveryList(c); },
         "iscsiadm -m discoverydb"},
        {"discovery show", [](IscsiadmCommand *c) { return buildDiscoveryShow(c, kPortal); },
         "iscsiadm -m discoverydb -t st -p 10.0.0.5:3260"},
        {"node list", [](IscsiadmCommand *c) { return buildNodeList(c); }, "iscsiadm -m node"},
        {"node show",
         [](IscsiadmCommand *c) { return buildNodeShow(c, kTarget, kPortal, nullptr); },
         "iscsiadm -m node -T iqn.2024-01.example:disk1 -p 10.0.0.5:3260"},
        {"persistent",
         [](IscsiadmCommand *c) {
             // With no iface, no -I appears and -o update follows the portal directly.
             return buildNodeUpdate(c, kTarget, kPortal, nullptr, NODE_STARTUP, "automatic");
         },
         "iscsiadm -m node -T iqn.2024-01.example:disk1 -p 10.0.0.5:3260 -o update -n node.startup "
         "-v automatic"},
        {"not persistent",
         [](IscsiadmCommand *c) {
             // An iface puts "-I default" between the portal and -o update.
             return buildNodeUpdate(c, kTarget, kPortal, "default", NODE_STARTUP, "manual");
         },
         "iscsiadm -m node -T iqn.2024-01.example:disk1 -p 10.0.0.5:3260 -I default -o update -n "
         "node.startup -v manual"},
        {"node CHAP",
         [](IscsiadmCommand *c) {
             return buildNodeUpdate(c, kTarget, kPortal, nullptr, NODE_AUTHMETHOD, "None");
         },
         "iscsiadm -m node -T iqn.2024-01.example:disk1 -p 10.0.0.5:3260 -o update -n "
         "node.session.auth.authmethod -v None"},
        {"node user",
         [](IscsiadmCommand *c) {
             return buildNodeUpdate(c, kTarget, kPortal, nullptr, NODE_USERNAME, "alice");
         },
         "iscsiadm -m node -T iqn.2024-01.example:disk1 -p 10.0.0.5:3260 -o update -n "
         "node.session.auth.username -v alice"},
        {"node secret",
         [](IscsiadmCommand *c) {
             // A value that looks like options still lands as one argument after -v, so iscsiadm
             // takes it as the value.
             return buildNodeUpdate(c, kTarget, kPortal, nullptr, NODE_PASSWORD, "-o delete");
         },
         "iscsiadm -m node -T iqn.2024-01.example:disk1 -p 10.0.0.5:3260 -o update -n "
         "node.session.auth.password -v -o delete"},
        {"node mutual user",
         [](IscsiadmCommand *c) {
             return buildNodeUpdate(c, kTarget, kPortal, nullptr, NODE_USERNAME_IN, "bob");
         },
         "iscsiadm -m node -T iqn.2024-01.example:disk1 -p 10.0.0.5:3260 -o update -n "
         "node.session.auth.username_in -v bob"},
        {"login", [](IscsiadmCommand *c) { return buildLogin(c, kTarget, kPortal6, nullptr); },
         "iscsiadm -m node -T iqn.2024-01.example:disk1 -p [fe80::1%eth0]:3261 --login"},
        {"logout", [](IscsiadmCommand *c) { return buildLogout(c, kTarget, kPortal, "iser"); },
         "iscsiadm -m node -T iqn.2024-01.example:disk1 -p 10.0.0.5:3260 -I iser --logout"},
        {"node delete",
         [](IscsiadmCommand *c) { return buildNodeDelete(c, kTarget, kPortal, nullptr); },
         "iscsiadm -m node -T iqn.2024-01.example:disk1 -p 10.0.0.5:3260 -o delete"},
        {"sessions", [](IscsiadmCommand *c) { return buildSessionList(c, -1); },
         "iscsiadm -m session"},
        {"session details", [](IscsiadmCommand *c) { return buildSessionList(c, 3); },
         "iscsiadm -m session -P 3"},
        {"session logout", [](IscsiadmCommand *c) { return buildSessionLogout(c, 4294967295UL); },
         "iscsiadm -m session -r 4294967295 -u"},
        {"ifaces", [](IscsiadmCommand *c) { return buildIfaceList(c); }, "iscsiadm -m iface"},
        {"several settings in one call",
         [](IscsiadmCommand *c) {
             const NodeSettingValue settings[] = {{NODE_STARTUP, "automatic"},
                                                  {NODE_AUTHMETHOD, "CHAP"},
                                                  {NODE_USERNAME, "alice"},
                                                  {NODE_PASSWORD, "a secret"}};
             // Several settings in one call become one -n/-v pair each, in the order given, after
             // a single -o update.
             return buildNodeUpdates(c, kTarget, kPortal, "default", settings, 4);
         },
         "iscsiadm -m node -T iqn.2024-01.example:disk1 -p 10.0.0.5:3260 -I default -o update -n "
         "node.startup -v automatic -n node.session.auth.authmethod -v CHAP -n "
         "node.session.auth.username -v alice -n node.session.auth.password -v a secret"},
        {"discovery CHAP in one call",
         [](IscsiadmCommand *c) {
             const DiscoverySettingValue settings[] = {{DISCOVERY_AUTHMETHOD, "CHAP"},
                                                       {DISCOVERY_USERNAME, "iqn.x"},
                                                       {DISCOVERY_PASSWORD, "s"}};
             return buildDiscoveryUpdates(c, kPortal, settings, 3);
         },
         "iscsiadm -m discoverydb -t st -p 10.0.0.5:3260 -o update -n "
         "discovery.sendtargets.auth.authmethod -v CHAP -n discovery.sendtargets.auth.username -v "
         "iqn.x -n discovery.sendtargets.auth.password -v s"},
        {"every record", [](IscsiadmCommand *c) { return buildNodeShowAll(c); },
         "iscsiadm -m node -o show"},
        {"a record with its secrets",
         [](IscsiadmCommand *c) { return buildNodeShowSecrets(c, kTarget, kPortal, "default"); },
         "iscsiadm -m node -T iqn.2024-01.example:disk1 -p 10.0.0.5:3260 -I default -S"},
        {"a record by hand, with its tag",
         [](IscsiadmCommand *c) { return buildNodeNew(c, kTarget, kPortal6, 2, "default"); },
         "iscsiadm -m node -o new -T iqn.2024-01.example:disk1 -p [fe80::1%eth0]:3261,2 -I "
         "default"},
        {"a record by hand, no tag",
         [](IscsiadmCommand *c) {
             // OPENISCSI_NO_TAG leaves the ",tag" suffix off the portal, and a null iface leaves
             // out -I.
             return buildNodeNew(c, kTarget, kPortal, OPENISCSI_NO_TAG, nullptr);
         },
         "iscsiadm -m node -o new -T iqn.2024-01.example:disk1 -p 10.0.0.5:3260"},
        {"host name portal",
         [](IscsiadmCommand *c) {
             // A host name is passed as it is, unbracketed; 65535 is the highest port accepted,
             // while 65536 is refused below.
             return buildLogin(c, kTarget, OpeniscsiPortal{"san-1.example.com", 65535}, nullptr);
         },
         "iscsiadm -m node -T iqn.2024-01.example:disk1 -p san-1.example.com:65535 --login"},
    };
    for (const BuildCase &c : cases) {
        SCOPED_TRACE(c.what);
        // Left uninitialized: the builder alone must set count and the arguments.
        IscsiadmCommand command;
        bool built = c.build(&command);
        EXPECT_EQ(c.expected, joined(built, command));
    }
}

TEST(CommandBuilders, RefusedValues)
{
    // Each string is exactly the field's byte count, one too long once its terminator is counted;
    // TheLongestVectorsFit passes one byte less.
    std::string longTarget(OPENISCSI_NAME_BYTES, 'a');
    std::string longSecret(OPENISCSI_CHAP_BYTES, 's');
    std::string longIface(OPENISCSI_IFACE_BYTES, 'i');
    std::string longAddress(OPENISCSI_ADDRESS_BYTES, '1');
    const BuildCase cases[] = {
        {"a line break in a secret",
         [](IscsiadmCommand *c) {
             // A line break in any value is refused; here it would carry a second "node.startup =
             // automatic" line.
             return buildNodeUpdate(c, kTarget, kPortal, nullptr, NODE_PASSWORD,
                                    "x\nnode.startup = automatic");
         },
         "<refused>"},
        {"a tab in a user name",
         [](IscsiadmCommand *c) {
             return buildDiscoveryUpdate(c, kPortal, DISCOVERY_USERNAME, "a\tb");
         },
         "<refused>"},
        {"a secret too long",
         [&](IscsiadmCommand *c) {
             return buildNodeUpdate(c, kTarget, kPortal, nullptr, NODE_PASSWORD,
                                    longSecret.c_str());
         },
         "<refused>"},
        {"no value",
         [](IscsiadmCommand *c) {
             return buildNodeUpdate(c, kTarget, kPortal, nullptr, NODE_USERNAME, nullptr);
         },
         "<refused>"},
        {"startup other than manual/automatic",
         [](IscsiadmCommand *c) {
             // node.startup accepts only manual and automatic.
             return buildNodeUpdate(c, kTarget, kPortal, nullptr, NODE_STARTUP, "onboot");
         },
         "<refused>"},
        {"authmethod other than None/CHAP",
         [](IscsiadmCommand *c) {
             // The check is case-sensitive: "chap" is refused where "CHAP" is accepted.
             return buildNodeUpdate(c, kTarget, kPortal, nullptr, NODE_AUTHMETHOD, "chap");
         },
         "<refused>"},
        {"discovery authmethod",
         [](IscsiadmCommand *c) {
             return buildDiscoveryUpdate(c, kPortal, DISCOVERY_AUTHMETHOD, "KRB5");
         },
         "<refused>"},
        {"a setting out of range",
         [](IscsiadmCommand *c) {
             // A NodeSetting value outside the known settings is refused instead of producing a
             // "-n" name.
             return buildNodeUpdate(c, kTarget, kPortal, nullptr, static_cast<NodeSetting>(7), "x");
         },
         "<refused>"},
        {"empty target", [](IscsiadmCommand *c) { return buildLogin(c, "", kPortal, nullptr); },
         "<refused>"},
        {"target with a blank",
         [](IscsiadmCommand *c) { return buildLogin(c, "iqn.a b:c", kPortal, nullptr); },
         "<refused>"},
        {"target too long",
         [&](IscsiadmCommand *c) { return buildLogin(c, longTarget.c_str(), kPortal, nullptr); },
         "<refused>"},
        {"null target",
         [](IscsiadmCommand *c) { return buildLogout(c, nullptr, kPortal, nullptr); }, "<refused>"},
        {"iface with a slash",
         [](IscsiadmCommand *c) { return buildLogin(c, kTarget, kPortal, "../x"); }, "<refused>"},
        {"empty iface", [](IscsiadmCommand *c) { return buildDiscover(c, kPortal, ""); },
         "<refused>"},
        {"discover through no iface",
         [](IscsiadmCommand *c) { return buildDiscoverThrough(c, kPortal, nullptr, 0); },
         "<refused>"},
        {"discover through more ifaces than one call takes",
         [](IscsiadmCommand *c) {
             const char *const ifaces[DISCOVER_IFACES_MAX + 1] = {"i1", "i2", "i3", "i4", "i5",
                                                                  "i6", "i7", "i8", "i9"};
             // One more iface than DISCOVER_IFACES_MAX refuses the whole call instead of dropping
             // the extra.
             return buildDiscoverThrough(c, kPortal, ifaces, DISCOVER_IFACES_MAX + 1);
         },
         "<refused>"},
        {"discover through a bad iface among good ones",
         [](IscsiadmCommand *c) {
             const char *const ifaces[] = {"default", "a b", "iser"};
             // One bad iface refuses the whole call, even when the others are good.
             return buildDiscoverThrough(c, kPortal, ifaces, 3);
         },
         "<refused>"},
        {"discover through a null iface",
         [](IscsiadmCommand *c) {
             const char *const ifaces[] = {"default", nullptr};
             return buildDiscoverThrough(c, kPortal, ifaces, 2);
         },
         "<refused>"},
        {"iface too long",
         [&](IscsiadmCommand *c) { return buildLogin(c, kTarget, kPortal, longIface.c_str()); },
         "<refused>"},
        {"port 0",
         [](IscsiadmCommand *c) {
             // Port 0 and anything above 65535 are refused.
             return buildDiscoveryNew(c, OpeniscsiPortal{"10.0.0.5", 0});
         },
         "<refused>"},
        {"port too large",
         [](IscsiadmCommand *c) {
             return buildDiscoveryNew(c, OpeniscsiPortal{"10.0.0.5", 65536});
         },
         "<refused>"},
        {"address with a blank",
         [](IscsiadmCommand *c) {
             return buildDiscoveryNew(c, OpeniscsiPortal{"10.0.0.5 -o delete", 3260});
         },
         "<refused>"},
        {"address in brackets already",
         [](IscsiadmCommand *c) {
             // The builder adds the brackets itself, so an address already in brackets is refused.
             return buildDiscoveryNew(c, OpeniscsiPortal{"[::1]", 3260});
         },
         "<refused>"},
        {"empty address",
         [](IscsiadmCommand *c) {
             return buildNodeDelete(c, kTarget, OpeniscsiPortal{"", 3260}, nullptr);
         },
         "<refused>"},
        {"null address",
         [](IscsiadmCommand *c) {
             return buildDiscoveryDelete(c, OpeniscsiPortal{nullptr, 3260});
         },
         "<refused>"},
        {"address too long",
         [&](IscsiadmCommand *c) {
             return buildDiscoveryNew(c, OpeniscsiPortal{longAddress.c_str(), 3260});
         },
         "<refused>"},
        {"no settings",
         [](IscsiadmCommand *c) {
             return buildNodeUpdates(c, kTarget, kPortal, nullptr, nullptr, 0);
         },
         "<refused>"},
        {"more settings than one call takes",
         [](IscsiadmCommand *c) {
             // Five settings are more than one call takes; the longest-vector test below passes
             // four as SETTINGS_PER_UPDATE.
             const NodeSettingValue settings[] = {{NODE_USERNAME, "a"},
                                                  {NODE_USERNAME, "b"},
                                                  {NODE_USERNAME, "c"},
                                                  {NODE_USERNAME, "d"},
                                                  {NODE_USERNAME, "e"}};
             return buildNodeUpdates(c, kTarget, kPortal, nullptr, settings, 5);
         },
         "<refused>"},
        {"one bad setting among good ones",
         [](IscsiadmCommand *c) {
             const DiscoverySettingValue settings[] = {{DISCOVERY_AUTHMETHOD, "CHAP"},
                                                       {DISCOVERY_PASSWORD, "x\ny"}};
             // One bad value refuses every setting in the call.
             return buildDiscoveryUpdates(c, kPortal, settings, 2);
         },
         "<refused>"},
        {"a tag out of range",
         [](IscsiadmCommand *c) { return buildNodeNew(c, kTarget, kPortal, 65536, nullptr); },
         "<refused>"},
        {"print level", [](IscsiadmCommand *c) { return buildSessionList(c, 4); }, "<refused>"},
        {"print level below", [](IscsiadmCommand *c) { return buildSessionList(c, -2); },
         "<refused>"},
    };
    for (const BuildCase &c : cases) {
        SCOPED_TRACE(c.what);
        IscsiadmCommand command;
        // A vector already in place shows that a refused builder empties it instead of leaving it
        // untouched.
        buildVersion(&command);  // a refusal must not leave an older vector behind
        bool built = c.build(&command);
        EXPECT_EQ(c.expected, joined(built, command));
    }
}

TEST(CommandBuilders, TheLongestVectorsFit)
{
    // Every field is at its longest accepted size, one byte under its limit.
    std::string target(OPENISCSI_NAME_BYTES - 1, 't');
    std::string secret(OPENISCSI_CHAP_BYTES - 1, 's');
    std::string iface(OPENISCSI_IFACE_BYTES - 1, 'i');
    std::string address(OPENISCSI_ADDRESS_BYTES - 1, 'a');
    const NodeSettingValue settings[] = {{NODE_STARTUP, "automatic"},
                                         {NODE_AUTHMETHOD, "CHAP"},
                                         {NODE_USERNAME, secret.c_str()},
                                         {NODE_PASSWORD, secret.c_str()}};
    IscsiadmCommand command;
    ASSERT_TRUE(buildNodeUpdates(&command, target.c_str(), OpeniscsiPortal{address.c_str(), 65535},
                                 iface.c_str(), settings, SETTINGS_PER_UPDATE));
    // 27 arguments: "iscsiadm -m node -T target -p portal -I iface -o update" is 11, and four
    // settings at "-n name -v value" each add 16.
    EXPECT_EQ(27u, command.count);
    // The same command is reused; buildNodeNew replaces the earlier vector.
    ASSERT_TRUE(buildNodeNew(&command, target.c_str(), OpeniscsiPortal{address.c_str(), 65535},
                             65535, iface.c_str()));
    const char *argv[ISCSIADM_MAX_ARGUMENTS + 1];
    ASSERT_TRUE(commandArgv(&command, argv, ISCSIADM_MAX_ARGUMENTS + 1));
    // argv runs iscsiadm, -m, node, -o, new, -T, target, -p, so the portal with ",tag" sits at
    // index 8.
    EXPECT_EQ(address + ":65535,65535", argv[8]);
}

TEST(CommandBuilders, TheLongestVectorFitsAndACopyStandsAlone)
{
    std::string target(OPENISCSI_NAME_BYTES - 1, 't');
    std::string secret(OPENISCSI_CHAP_BYTES - 1, 's');
    std::string iface(OPENISCSI_IFACE_BYTES - 1, 'i');
    std::string address(OPENISCSI_ADDRESS_BYTES - 1, 'a');
    IscsiadmCommand command;
    ASSERT_TRUE(buildNodeUpdate(&command, target.c_str(), OpeniscsiPortal{address.c_str(), 65535},
                                iface.c_str(), NODE_PASSWORD_IN, secret.c_str()));
    // Once the original is zeroed, argv from the copy still holds every value, so the arguments
    // live inside the command and not in the strings passed in.
    IscsiadmCommand copy = command;
    memset(&command, 0, sizeof command);
    const char *argv[ISCSIADM_MAX_ARGUMENTS + 1];
    ASSERT_TRUE(commandArgv(&copy, argv, ISCSIADM_MAX_ARGUMENTS + 1));
    // Index 4 follows "iscsiadm -m node -T", and index 6 the "-p" after it.
    EXPECT_EQ(target, argv[4]);
    EXPECT_EQ(address + ":65535", argv[6]);
    // The secret is the 15th argument (index 14), after "-I iface -o update -n name -v"; the null
    // at 15 ends the vector.
    EXPECT_EQ(secret, argv[14]);
    EXPECT_EQ(nullptr, argv[15]);
    // 15 slots hold the 15 arguments but leave no room for the null, so commandArgv fails.
    EXPECT_FALSE(commandArgv(&copy, argv, 15));  // no room for the terminating null
}

}  // namespace
