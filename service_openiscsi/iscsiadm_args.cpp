/*
 * Builds iscsiadm argument vectors inside a self-contained IscsiadmCommand: each argument is
 * copied, NUL-terminated, into the text buffer and its start offset recorded, so commandArgv later
 * yields pointers into the command itself. Each public builder starts with start, which resets the
 * command and adds "iscsiadm" and fixed words, then chains add calls with &&. The first refused
 * value or overflow resets the command, and finish resets it again on any false result, so a
 * failed build leaves count at zero. The setting enums index the name tables directly, so enum
 * order and table order must match.
 */
#include "service_openiscsi/iscsiadm_args.h"

#include <cstdio>
#include <cstring>

namespace {

// Entry i is the record key for DiscoverySetting value i.
const char *const kDiscoverySettingNames[] = {
    "discovery.sendtargets.auth.authmethod", "discovery.sendtargets.auth.username",
    "discovery.sendtargets.auth.password", "discovery.sendtargets.auth.username_in",
    "discovery.sendtargets.auth.password_in"};

// Entry i is the record key for NodeSetting value i; reordering either side changes which key a
// setting writes.
const char *const kNodeSettingNames[] = {"node.startup",
                                         "node.session.auth.authmethod",
                                         "node.session.auth.username",
                                         "node.session.auth.password",
                                         "node.session.auth.username_in",
                                         "node.session.auth.password_in"};

// Bytes below 0x20 and DEL count as control; bytes 0x80 and up pass, so UTF-8 text is allowed.
bool hasControlByte(const char *text)
{
    for (const unsigned char *c = reinterpret_cast<const unsigned char *>(text); *c != 0; c++)
        if (*c < 0x20 || *c == 0x7f)
            return true;
    return false;
}

// ASCII letters and digits always pass, any other byte must be in extra; an empty text passes, so
// callers check emptiness themselves.
bool onlyBytesOf(const char *text, const char *extra)
{
    for (const char *c = text; *c != 0; c++) {
        bool plain =
            (*c >= 'a' && *c <= 'z') || (*c >= 'A' && *c <= 'Z') || (*c >= '0' && *c <= '9');
        if (!plain && strchr(extra, *c) == nullptr)
            return false;
    }
    return true;
}

// Refuses null, empty, OPENISCSI_NAME_BYTES or longer, control bytes and blanks; other punctuation
// such as ':' and '.' passes.
bool validTarget(const char *target)
{
    return target != nullptr && target[0] != 0 && strlen(target) < OPENISCSI_NAME_BYTES &&
           !hasControlByte(target) && strchr(target, ' ') == nullptr;
}

// Null is valid and means no -I argument; a non-null name must be 1 to 64 bytes of letters, digits
// and "._:-".
bool validIface(const char *iface)
{
    return iface == nullptr ||
           (iface[0] != 0 && strlen(iface) < OPENISCSI_IFACE_BYTES && onlyBytesOf(iface, "._:-"));
}

// An empty value passes; only null, 256 bytes or more, and control bytes are refused.
bool validChapValue(const char *value)
{
    return value != nullptr && strlen(value) < OPENISCSI_CHAP_BYTES && !hasControlByte(value);
}

// Exact, case-sensitive match: "chap" is refused where "CHAP" is wanted.
bool isOneOf(const char *value, const char *first, const char *second)
{
    return value != nullptr && (strcmp(value, first) == 0 || strcmp(value, second) == 0);
}

void reset(IscsiadmCommand *command)
{
    command->used = 0;
    command->count = 0;
    command->text[0] = 0;
}

// Appends each argument; on any failure the command is left empty.
bool add(IscsiadmCommand *command, const char *argument)
{
    // Needs length + 1 bytes for the terminator; used never exceeds the capacity, so the
    // subtraction cannot wrap. With used 2040, a 7-byte argument needs 8 and fits exactly; an
    // 8-byte one resets the command.
    size_t length = strlen(argument);
    if (command->count == ISCSIADM_MAX_ARGUMENTS ||
        length + 1 > ISCSIADM_TEXT_BYTES - command->used) {
        reset(command);
        return false;
    }
    // The offset is taken before used advances, so it points at this argument's first byte.
    command->offsets[command->count++] = command->used;
    memcpy(command->text + command->used, argument, length + 1);
    command->used += length + 1;
    return true;
}

bool addAll(IscsiadmCommand *command, const char *const *arguments, size_t count)
{
    for (size_t i = 0; i < count; i++)
        if (!add(command, arguments[i]))
            return false;
    return true;
}

// "iscsiadm" and the fixed words.
template <size_t N>
bool start(IscsiadmCommand *command, const char *const (&words)[N])
{
    // Resetting first lets a command that already holds arguments be reused.
    reset(command);
    return add(command, "iscsiadm") && addAll(command, words, N);
}

// "-p address:port[,tag]", IPv6 in brackets; no tag for OPENISCSI_NO_TAG.
bool addTaggedPortal(IscsiadmCommand *command, const OpeniscsiPortal &portal, long tag)
{
    // Worst case is the longest address plus 14 bytes (two brackets, ':', five port digits, ',',
    // five tag digits) and the terminator, within the 16 spare bytes.
    char text[OPENISCSI_ADDRESS_BYTES + 16];
    if (portal.address == nullptr || portal.address[0] == 0 || portal.socket == 0 ||
        portal.socket > 65535 || strlen(portal.address) >= OPENISCSI_ADDRESS_BYTES ||
        !onlyBytesOf(portal.address, ".:%_-") || tag < OPENISCSI_NO_TAG || tag > 65535) {
        reset(command);
        return false;
    }
    bool bracketed = strchr(portal.address, ':') != nullptr;
    int length =
        snprintf(text, sizeof text, bracketed ? "[%s]:%u" : "%s:%u", portal.address, portal.socket);
    if (tag != OPENISCSI_NO_TAG)
        snprintf(text + length, sizeof text - static_cast<size_t>(length), ",%ld", tag);
    return add(command, "-p") && add(command, text);
}

bool addPortal(IscsiadmCommand *command, const OpeniscsiPortal &portal)
{
    return addTaggedPortal(command, portal, OPENISCSI_NO_TAG);
}

// "-n NAME -v VALUE"
bool addPair(IscsiadmCommand *command, const char *name, const char *value)
{
    // Each part is its own argument, and runChild uses no shell, so a value with blanks stays one
    // argument without quoting.
    return add(command, "-n") && add(command, name) && add(command, "-v") && add(command, value);
}

bool addIface(IscsiadmCommand *command, const char *iface)
{
    // A null iface adds nothing and succeeds.
    return iface == nullptr || (add(command, "-I") && add(command, iface));
}

// -m node -T TARGET -p PORTAL [-I IFACE]
bool startNode(IscsiadmCommand *command, const char *target, const OpeniscsiPortal &portal,
               const char *iface)
{
    static const char *const kWords[] = {"-m", "node", "-T"};
    // Target and iface are checked here, before start; the portal is checked later in addPortal.
    if (!validTarget(target) || !validIface(iface)) {
        reset(command);
        return false;
    }
    return start(command, kWords) && add(command, target) && addPortal(command, portal) &&
           addIface(command, iface);
}

// -m discoverydb -t st -p PORTAL
bool startDiscovery(IscsiadmCommand *command, const OpeniscsiPortal &portal)
{
    static const char *const kWords[] = {"-m", "discoverydb", "-t", "st"};
    return start(command, kWords) && addPortal(command, portal);
}

// Resets even when the failing step did not, such as a setting value refused before addPair, so
// every false result leaves the command empty.
bool finish(IscsiadmCommand *command, bool built)
{
    if (!built)
        reset(command);
    return built;
}

}  // namespace

bool commandArgv(const IscsiadmCommand *command, const char **argv, size_t room)
{
    // room counts the closing null: a command of 8 arguments needs room 9.
    if (room < command->count + 1)
        return false;
    for (size_t i = 0; i < command->count; i++)
        argv[i] = command->text + command->offsets[i];
    argv[command->count] = nullptr;
    return true;
}

bool buildVersion(IscsiadmCommand *command)
{
    static const char *const kWords[] = {"--version"};
    return finish(command, start(command, kWords));
}

bool buildDiscoveryNew(IscsiadmCommand *command, const OpeniscsiPortal &portal)
{
    return finish(command,
                  startDiscovery(command, portal) && add(command, "-o") && add(command, "new"));
}

bool buildDiscoveryUpdate(IscsiadmCommand *command, const OpeniscsiPortal &portal,
                          DiscoverySetting setting, const char *value)
{
    // A single setting goes through the many-setting builder as a one-element array, so both apply
    // the same checks.
    DiscoverySettingValue one = {setting, value};
    return buildDiscoveryUpdates(command, portal, &one, 1);
}

bool buildDiscoveryUpdates(IscsiadmCommand *command, const OpeniscsiPortal &portal,
                           const DiscoverySettingValue *settings, size_t count)
{
    // count is checked before start, so 0 or more than SETTINGS_PER_UPDATE pairs builds nothing;
    // with 4 pairs the command holds 25 arguments.
    bool built = count >= 1 && count <= SETTINGS_PER_UPDATE && startDiscovery(command, portal) &&
                 add(command, "-o") && add(command, "update");
    for (size_t i = 0; built && i < count; i++) {
        // The index is bounds-checked against the table, so a value outside the enum is refused
        // rather than read past the table.
        size_t index = static_cast<size_t>(settings[i].setting);
        const char *value = settings[i].value;
        built = index < sizeof kDiscoverySettingNames / sizeof kDiscoverySettingNames[0] &&
                validChapValue(value) &&
                (settings[i].setting != DISCOVERY_AUTHMETHOD || isOneOf(value, "None", "CHAP")) &&
                addPair(command, kDiscoverySettingNames[index], value);
    }
    return finish(command, built);
}

bool buildDiscover(IscsiadmCommand *command, const OpeniscsiPortal &portal, const char *iface)
{
    // validIface runs before start, so a bad iface builds nothing.
    return finish(command, validIface(iface) && startDiscovery(command, portal) &&
                               addIface(command, iface) && add(command, "--discover") &&
                               add(command, "-o") && add(command, "new"));
}

bool buildDiscoverThrough(IscsiadmCommand *command, const OpeniscsiPortal &portal,
                          const char *const *ifaces, size_t count)
{
    bool built = count >= 1 && count <= DISCOVER_IFACES_MAX && startDiscovery(command, portal);
    // Each iface adds its own -I pair, and a null or invalid entry refuses the whole command; with
    // DISCOVER_IFACES_MAX ifaces the command holds 26 arguments, within ISCSIADM_MAX_ARGUMENTS.
    for (size_t i = 0; built && i < count; i++)
        built = ifaces[i] != nullptr && validIface(ifaces[i]) && addIface(command, ifaces[i]);
    return finish(command,
                  built && add(command, "--discover") && add(command, "-o") && add(command, "new"));
}

bool buildDiscoveryDelete(IscsiadmCommand *command, const OpeniscsiPortal &portal)
{
    return finish(command,
                  startDiscovery(command, portal) && add(command, "-o") && add(command, "delete"));
}

bool buildDiscoveryList(IscsiadmCommand *command)
{
    static const char *const kWords[] = {"-m", "discoverydb"};
    return finish(command, start(command, kWords));
}

bool buildDiscoveryShow(IscsiadmCommand *command, const OpeniscsiPortal &portal)
{
    return finish(command, startDiscovery(command, portal));
}

bool buildNodeList(IscsiadmCommand *command)
{
    static const char *const kWords[] = {"-m", "node"};
    return finish(command, start(command, kWords));
}

bool buildNodeShow(IscsiadmCommand *command, const char *target, const OpeniscsiPortal &portal,
                   const char *iface)
{
    return finish(command, startNode(command, target, portal, iface));
}

bool buildNodeUpdate(IscsiadmCommand *command, const char *target, const OpeniscsiPortal &portal,
                     const char *iface, NodeSetting setting, const char *value)
{
    NodeSettingValue one = {setting, value};
    return buildNodeUpdates(command, target, portal, iface, &one, 1);
}

bool buildNodeUpdates(IscsiadmCommand *command, const char *target, const OpeniscsiPortal &portal,
                      const char *iface, const NodeSettingValue *settings, size_t count)
{
    // Up to 27 arguments: 11 before the pairs (with -I) and four per pair.
    bool built = count >= 1 && count <= SETTINGS_PER_UPDATE &&
                 startNode(command, target, portal, iface) && add(command, "-o") &&
                 add(command, "update");
    for (size_t i = 0; built && i < count; i++) {
        NodeSetting setting = settings[i].setting;
        size_t index = static_cast<size_t>(setting);
        const char *value = settings[i].value;
        // The value rules depend on the setting: startup takes only "manual" or "automatic",
        // authmethod only "None" or "CHAP", and the CHAP names and secrets any text validChapValue
        // allows.
        built = index < sizeof kNodeSettingNames / sizeof kNodeSettingNames[0] &&
                validChapValue(value) &&
                (setting != NODE_STARTUP || isOneOf(value, "manual", "automatic")) &&
                (setting != NODE_AUTHMETHOD || isOneOf(value, "None", "CHAP")) &&
                addPair(command, kNodeSettingNames[index], value);
    }
    return finish(command, built);
}

bool buildNodeShowAll(IscsiadmCommand *command)
{
    static const char *const kWords[] = {"-m", "node", "-o", "show"};
    return finish(command, start(command, kWords));
}

bool buildNodeShowSecrets(IscsiadmCommand *command, const char *target,
                          const OpeniscsiPortal &portal, const char *iface)
{
    // -S comes after the node's -T, -p and -I arguments.
    return finish(command, startNode(command, target, portal, iface) && add(command, "-S"));
}

bool buildNodeNew(IscsiadmCommand *command, const char *target, const OpeniscsiPortal &portal,
                  long tag, const char *iface)
{
    static const char *const kWords[] = {"-m", "node", "-o", "new", "-T"};
    // Built without startNode because "-o new" comes before -T and the portal carries a tag.
    bool built = validTarget(target) && validIface(iface) && start(command, kWords) &&
                 add(command, target) && addTaggedPortal(command, portal, tag) &&
                 addIface(command, iface);
    return finish(command, built);
}

bool buildLogin(IscsiadmCommand *command, const char *target, const OpeniscsiPortal &portal,
                const char *iface)
{
    return finish(command, startNode(command, target, portal, iface) && add(command, "--login"));
}

bool buildLogout(IscsiadmCommand *command, const char *target, const OpeniscsiPortal &portal,
                 const char *iface)
{
    return finish(command, startNode(command, target, portal, iface) && add(command, "--logout"));
}

bool buildNodeDelete(IscsiadmCommand *command, const char *target, const OpeniscsiPortal &portal,
                     const char *iface)
{
    return finish(command, startNode(command, target, portal, iface) && add(command, "-o") &&
                               add(command, "delete"));
}

bool buildSessionList(IscsiadmCommand *command, int printLevel)
{
    static const char *const kWords[] = {"-m", "session"};
    // Only -1 to 3 are accepted; -1 means no -P pair.
    if (printLevel < -1 || printLevel > 3) {
        reset(command);
        return false;
    }
    // One digit suffices since the range is checked above; for -1 this holds '0' but is never
    // added.
    char level[2] = {static_cast<char>('0' + (printLevel < 0 ? 0 : printLevel)), 0};
    return finish(command, start(command, kWords) &&
                               (printLevel < 0 || (add(command, "-P") && add(command, level))));
}

namespace {

bool buildSessionOperation(IscsiadmCommand *command, unsigned long sid, const char *const *tail,
                           size_t count)
{
    static const char *const kWords[] = {"-m", "session", "-r"};
    char text[24];
    // 24 bytes hold the 20 digits of the largest 64-bit value and the terminator; sid is not
    // range-checked, so 0 becomes "0".
    snprintf(text, sizeof text, "%lu", sid);
    return finish(command,
                  start(command, kWords) && add(command, text) && addAll(command, tail, count));
}

}  // namespace

bool buildSessionLogout(IscsiadmCommand *command, unsigned long sid)
{
    static const char *const kTail[] = {"-u"};
    return buildSessionOperation(command, sid, kTail, 1);
}

bool buildSessionNew(IscsiadmCommand *command, unsigned long sid)
{
    // The tail words follow "-r SID" in the given order.
    static const char *const kTail[] = {"--op", "new"};
    return buildSessionOperation(command, sid, kTail, 2);
}

// Lists ifaces through iscsiadm, where buildInstanceList reads open-iscsi's files directly.
bool buildIfaceList(IscsiadmCommand *command)
{
    static const char *const kWords[] = {"-m", "iface"};
    return finish(command, start(command, kWords));
}
