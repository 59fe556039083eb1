# Inside the kernel, for portals-test.sh: the real targetlogin over
# open-iscsi with more than one portal.  Words: tl= (the host's build of
# targetlogin).  Each run's output, exit code and seconds go to
# $RESULTS/NAME.{out,err,rc,seconds}; the host checks them.
source "$KERNEL_LIB"

TARGET=iqn.2024-01.test.kernel:portals
tl="$(kernel_word tl)"

session_through() {  # port
  iscsiadm -m session 2> /dev/null | grep -q "127.0.0.1:$1,[0-9]* $TARGET "
}

# A second portal of a known target: tgtd listens on 3262 only after the
# first run, so that 3262's records come from a discovery through 3262,
# while the target's first discovery record stays 3260's.
run first "$tl" 127.0.0.1
check "the first run logs in through 3260" session_through 3260
tgtadm --lld iscsi --op new --mode portal --param portal=127.0.0.1:3262
run second "$tl" 127.0.0.1 -p 3262
check "the run on 3262 logs in through 3262" session_through 3262
iscsiadm -m session > "$RESULTS/sessions" 2>&1

# An iface that no record uses: a refresh must not discover through it.
iscsiadm -m iface -I unused -o new > /dev/null 2>&1

# Stored discovery records of ports nothing listens on: iscsiadm tries a
# closed port for about 5 s, more than the 3 s step bound, so that each
# costs the whole bound.  Every run asks the target list with an update,
# which asks each stored portal again.
bounded() { env ISCSI_TOOLS_TIMEOUT_MS=3000 "$@"; }
run baseline bounded "$tl" 127.0.0.1
for port in 3991 3992; do
  iscsiadm -m discoverydb -t st -p "127.0.0.1:$port" -o new > /dev/null 2>&1
done
run dead2 bounded "$tl" 127.0.0.1
iscsiadm -m discoverydb -t st -p 127.0.0.1:3993 -o new > /dev/null 2>&1
run dead3 bounded "$tl" 127.0.0.1
check "no iscsiadm is left running" no_iscsiadm_left
iscsiadm -m discoverydb > "$RESULTS/discoverydb" 2>&1
iscsiadm -m node -o show 2> /dev/null |
  awk '/^node.name = / { name = $3 } /^node.conn\[0\].address = / { address = $3 }
       /^node.conn\[0\].port = / { port = $3 }
       /^iface.iscsi_ifacename = / { iface = $3 }
       /^# END RECORD/ { print name " " address ":" port " " iface }' |
  sort > "$RESULTS/records"
exit "$CHECK_FAILURES"
