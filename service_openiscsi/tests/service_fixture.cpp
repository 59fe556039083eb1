/*
 * Stands in for iscsiadm and for the host's files so the open-iscsi service can be tested without
 * either. standIn takes each call the service makes and matches it against the front of a
 * file-scope script queue. It records the call, runs the step's host effect and answers with the
 * step's outputs. The fixture builds a private host root under /tmp, and its helpers write node
 * records, discovery records, sysfs sessions and /proc/net/unix there, filling iscsiadm's recorded
 * printouts with test values. SetUp must run before script(), and expectCalls checks the shared
 * call log and queue afterwards.
 */
#include "service_openiscsi/tests/service_fixture.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <map>
#include <sys/stat.h>

#include "service_dispatch/dispatch_testing.h"
#include "service_openiscsi/openiscsi_testing.h"

namespace {

// Steps still to be called, used from the front; shared by standIn and the fixture methods, and
// emptied by SetUp and replaced by script().
std::deque<ScriptStep> gScript;
// Every call standIn received, in order; calls that did not match the front step carry the prefix
// "UNEXPECTED ".
std::vector<std::string> gCalls;

// Copies by size, so embedded zero bytes are kept, and adds a closing zero; the buffer comes from
// malloc, so it must be released with free.
char *heapCopy(const std::string &text)
{
    char *copy = static_cast<char *>(malloc(text.size() + 1));
    memcpy(copy, text.data(), text.size());
    copy[text.size()] = 0;
    return copy;
}

bool standIn(const char *const *argv, int timeoutMs, size_t outputLimit, ChildResult *result)
{
    (void)timeoutMs;
    // Joins the words with single blanks, so {"iscsiadm","--version"} becomes "iscsiadm
    // --version", the form scripted steps are written in.
    std::string call;
    for (size_t i = 0; argv[i] != nullptr; i++)
        call += (i > 0 ? " " : "") + std::string(argv[i]);
    // Zeroing leaves truncated false and every field not set below at zero.
    memset(result, 0, sizeof *result);
    // An unmatched call gets this default: exit code 99 and empty outputs.
    ScriptStep step = {"", 99, "", "", CHILD_EXITED};
    // Only the front step can match, so a call out of order counts as unexpected and leaves that
    // step queued, where expectCalls reports it as not made.
    if (!gScript.empty() && gScript.front().call == call) {
        step = gScript.front();
        gScript.pop_front();
        gCalls.push_back(call);
        // The effect runs before the result is filled, so files it writes (a new session, say)
        // exist when the service reads the host after the call returns.
        if (step.effect)
            step.effect();
    } else {
        gCalls.push_back("UNEXPECTED " + call);
    }
    // A limit of 0 means CHILD_OUTPUT_LIMIT; with limit 4, output "abcdef" becomes "abcd" with
    // truncated set.
    size_t limit = outputLimit == 0 ? CHILD_OUTPUT_LIMIT : outputLimit;
    if (step.out.size() > limit) {
        step.out.resize(limit);
        result->out.truncated = true;
    }
    result->end = step.end;
    result->exitCode = step.exitCode;
    result->out.data = heapCopy(step.out);
    result->out.length = step.out.size();
    result->err.data = heapCopy(step.err);
    result->err.length = step.err.size();
    // A timed-out step still fills the result, but the call reports false.
    return step.end == CHILD_EXITED;
}

// Makes each ancestor in turn, then the path itself; "/a/b" gives mkdir "/a" then "/a/b". The
// search starts at 1 so the leading slash yields no mkdir of "". Failures such as an existing
// folder are ignored.
void makeFolders(const std::string &path)
{
    for (size_t at = path.find('/', 1); at != std::string::npos; at = path.find('/', at + 1))
        mkdir(path.substr(0, at).c_str(), 0755);
    mkdir(path.c_str(), 0755);
}

}  // namespace

// The exit code and both outputs come from the recording named name.
ScriptStep fromRecording(const std::string &call, const std::string &name)
{
    return {call, recordedExitCode(name), recorded(name + ".stdout"), recorded(name + ".stderr"),
            CHILD_EXITED};
}

ScriptStep answer(const std::string &call, int exitCode, const std::string &out,
                  const std::string &err)
{
    return {call, exitCode, out, err, CHILD_EXITED};
}

// Empty output and exit code 0; only the end differs, which makes standIn return false.
ScriptStep timedOut(const std::string &call)
{
    return {call, 0, "", "", CHILD_TIMED_OUT};
}

ScriptStep withEffect(ScriptStep step, std::function<void()> effect)
{
    step.effect = std::move(effect);
    return step;
}

std::string nodePrintout(const NodeValues &node, const std::string &password)
{
    // An empty discovery address makes a static record: address "<empty>", port 0, type static.
    bool found = !node.discoveryAddress.empty();
    std::map<std::string, std::string> values = {
        {"node.name", node.target},
        {"node.tpgt", std::to_string(node.tag)},
        {"node.startup", node.startup},
        {"iface.iscsi_ifacename", node.iface},
        {"node.discovery_address", found ? node.discoveryAddress : "<empty>"},
        {"node.discovery_port", std::to_string(found ? node.discoverySocket : 0)},
        {"node.discovery_type", found ? "send_targets" : "static"},
        {"node.session.auth.authmethod", node.authMethod},
        {"node.session.auth.username", node.username.empty() ? "<empty>" : node.username},
        {"node.session.auth.password", !password.empty()  ? password
                                       : node.passwordSet ? "********"
                                                          : "<empty>"},
        {"node.conn[0].address", node.address},
        {"node.conn[0].port", std::to_string(node.socket)},
    };
    // Each "key = value" line of the recorded template whose key is in the map gets the test's
    // value; other lines are copied unchanged, and every line ends with a newline.
    std::string text = recorded("kernel/node-show.stdout");
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // For the last line without a newline, end is npos and substr takes the rest.
        std::string line = text.substr(start, end == std::string::npos ? end : end - start);
        size_t separator = line.find(" = ");
        if (separator != std::string::npos && values.count(line.substr(0, separator)) > 0)
            line = line.substr(0, separator) + " = " + values[line.substr(0, separator)];
        out += line + "\n";
        start = end == std::string::npos ? text.size() : end + 1;
    }
    return out;
}

std::string nodeFileText(const NodeValues &node, const std::string &password)
{
    // An explicit password wins, then NODE_FILE_SECRET for a set one; "" becomes "<empty>" and the
    // line is then dropped below.
    std::string text = nodePrintout(node, !password.empty()  ? password
                                          : node.passwordSet ? NODE_FILE_SECRET
                                                             : "");
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        // Relies on nodePrintout ending every line with a newline, so end is never npos here.
        std::string line = text.substr(start, end - start);
        // The size check keeps compare within the line; lines ending " = <empty>" are left out.
        if (line.size() < 10 || line.compare(line.size() - 10, 10, " = <empty>") != 0)
            out += line + "\n";
        start = end + 1;
    }
    return out;
}

void OpeniscsiService::SetUp()
{
    // mkdtemp replaces the X's, giving each test its own root.
    char pattern[] = "/tmp/openiscsi-service-XXXXXX";
    ASSERT_NE(nullptr, mkdtemp(pattern));
    root = pattern;
    gScript.clear();
    gCalls.clear();
    setHostRootForTests(root.c_str());
    setIscsiadmRunnerForTests(standIn);
    forgetServiceStateForTests();
    // Makes the open-iscsi table the dispatcher's choice for the process, so the tests reach the
    // service as the tools do.
    setProcessServiceChoice({&openiscsiServiceTable, ISDSC_SUCCESS});
    hostFile("/etc/iscsi/initiatorname.iscsi",
             "## a comment\nInitiatorName=iqn.2024-01.test.unit:initiator\n");
    hostFile("/proc/sys/kernel/random/boot_id", "0123abcd-4567-89ef-0011-223344556677\n");
    // Empty session and connection folders let scans find no sessions rather than missing folders.
    makeFolders(root + "/sys/class/iscsi_session");
    makeFolders(root + "/sys/class/iscsi_connection");
    iscsidListens(true);
}

void OpeniscsiService::TearDown()
{
    // Undoes the hooks so no later test uses this runner or the removed root.
    setIscsiadmRunnerForTests(nullptr);
    setHostRootForTests(nullptr);
    forgetServiceStateForTests();
    std::string command = "rm -rf '" + root + "'";
    EXPECT_EQ(0, system(command.c_str()));
}

void OpeniscsiService::script(const std::vector<ScriptStep> &steps)
{
    gScript.assign(steps.begin(), steps.end());
    // Clearing the log makes expectCalls count only calls made after this script.
    gCalls.clear();
}

std::vector<std::string> OpeniscsiService::calls() const
{
    return gCalls;
}

void OpeniscsiService::expectCalls(const std::vector<std::string> &expected)
{
    EXPECT_EQ(expected, gCalls);
    // Besides the log, every scripted step must have been used; the message names the first one
    // left.
    EXPECT_TRUE(gScript.empty()) << gScript.size() << " scripted calls not made, first "
                                 << (gScript.empty() ? "" : gScript.front().call);
}

void OpeniscsiService::hostFile(const std::string &path, const std::string &text)
{
    std::string full = root + path;
    makeFolders(full.substr(0, full.rfind('/')));
    FILE *file = fopen(full.c_str(), "wb");
    ASSERT_NE(nullptr, file) << full;
    fwrite(text.data(), 1, text.size(), file);
    fclose(file);
}

void OpeniscsiService::removeHostFile(const std::string &path)
{
    std::string full = root + path;
    // Failure is ignored, so removing a missing file is no error.
    remove(full.c_str());
}

void OpeniscsiService::nodeRecords(const std::vector<NodeValues> &nodes)
{
    // The nodes folder is deleted first, so these records replace any written before.
    std::string command = "rm -rf '" + root + "/etc/iscsi/nodes'";
    ASSERT_EQ(0, system(command.c_str()));
    makeFolders(root + "/etc/iscsi/nodes");
    for (const NodeValues &node : nodes) {
        std::string portal = "/etc/iscsi/nodes/" + node.target + "/" + node.address + "," +
                             std::to_string(node.socket);
        hostFile(node.tag < 0 ? portal : portal + "," + std::to_string(node.tag) + "/" + node.iface,
                 nodeFileText(node));
    }
}

void OpeniscsiService::discoveryRecord(const std::string &address, unsigned socket)
{
    std::string text = recorded("kernel/discoverydb-show.stdout");
    std::string out;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string line = text.substr(start, end - start);
        // Address and port lines are found by prefix and replaced; any line holding " = <empty>"
        // is dropped, as in nodeFileText.
        if (line.find("discovery.sendtargets.address = ") == 0)
            line = "discovery.sendtargets.address = " + address;
        else if (line.find("discovery.sendtargets.port = ") == 0)
            line = "discovery.sendtargets.port = " + std::to_string(socket);
        if (line.find(" = <empty>") == std::string::npos)
            out += line + "\n";
        start = end + 1;
    }
    hostFile("/etc/iscsi/send_targets/" + address + "," + std::to_string(socket) + "/st_config",
             out);
}

void OpeniscsiService::kernelSession(unsigned sid, const std::string &target,
                                     const std::string &address, unsigned socket,
                                     const std::string &iface, const std::string &alias,
                                     const std::string &state)
{
    // Session id 3 gives session3 and connection3:0; each value ends in a newline, and an empty
    // state or alias leaves its file out.
    std::string session = "/sys/class/iscsi_session/session" + std::to_string(sid);
    hostFile(session + "/targetname", target + "\n");
    if (!state.empty())
        hostFile(session + "/state", state + "\n");
    hostFile(session + "/ifacename", iface + "\n");
    if (!alias.empty())
        hostFile(session + "/targetalias", alias + "\n");
    std::string connection = "/sys/class/iscsi_connection/connection" + std::to_string(sid) + ":0";
    hostFile(connection + "/persistent_address", address + "\n");
    hostFile(connection + "/persistent_port", std::to_string(socket) + "\n");
}

void OpeniscsiService::removeKernelSession(unsigned sid)
{
    // Both folders go in one rm -rf; quoting with ' keeps a root path with blanks whole.
    std::string command = "rm -rf '" + root + "/sys/class/iscsi_session/session" +
                          std::to_string(sid) + "' '" + root +
                          "/sys/class/iscsi_connection/connection" + std::to_string(sid) + ":0'";
    EXPECT_EQ(0, system(command.c_str()));
}

void OpeniscsiService::iscsidListens(bool listening)
{
    std::string text =
        "Num       RefCount Protocol Flags    Type St Inode Path\n"
        "0000000000000000: 00000002 00000000 00000000 0001 03 71 @ISCSIADM_ABSTRACT_NAMESPACE\n"
        "0000000000000000: 00000002 00000000 00010000 0001 01 72 /run/other.sock\n";
    // Both variants keep the first two rows; only listening adds a row naming the same abstract
    // socket with different flags and state.
    if (listening)
        text += "00000000fca0b63e: 00000002 00000000 00010000 0001 01    84 "
                "@ISCSIADM_ABSTRACT_NAMESPACE\n";
    hostFile("/proc/net/unix", text);
}

std::u16string wide(const std::string &text)
{
    // Widens each byte on its own, so only ASCII text comes out as the same characters.
    return std::u16string(text.begin(), text.end());
}

std::string narrow(const WCHAR16 *text)
{
    std::string out;
    for (; *text != 0; text++)
        out += *text < 0x80 ? static_cast<char>(*text) : '?';
    return out;
}

ISCSI_TARGET_PORTALW portalRecord(const std::string &address, USHORT socket)
{
    ISCSI_TARGET_PORTALW portal;
    memset(&portal, 0, sizeof portal);
    // The zeroed record keeps SymbolicName empty; the address is cut to
    // MAX_ISCSI_PORTAL_ADDRESS_LEN - 1 characters so a closing zero always remains.
    for (size_t i = 0; i < address.size() && i < MAX_ISCSI_PORTAL_ADDRESS_LEN - 1; i++)
        portal.Address[i] = static_cast<WCHAR16>(static_cast<unsigned char>(address[i]));
    portal.Socket = socket;
    return portal;
}

std::vector<std::string> multiString(const WCHAR16 *list, ULONG characters)
{
    std::vector<std::string> texts;
    ULONG at = 0;
    // Stops at an empty text (the double zero) or after characters units; "ab\0c\0\0" with 7 gives
    // {"ab","c"}.
    while (at < characters && list[at] != 0) {
        std::string text = narrow(list + at);
        // narrow gives one character per unit, so size plus the zero is the distance to the next
        // text.
        at += static_cast<ULONG>(text.size()) + 1;
        texts.push_back(text);
    }
    return texts;
}
