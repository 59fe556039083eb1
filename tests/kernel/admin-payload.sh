# Inside the kernel, for admin-test.sh: an administrator's set-up of
# open-iscsi, then targetlogin runs that must leave it as it was, except
# for what each run makes.  Words: tl= (the host's build of targetlogin),
# hostile= (tests/hostile/hostile_target.py).  Each run's output and exit
# code go to $RESULTS/NAME.out and NAME.rc; snapshots of the records to
# $RESULTS/*.state; checks to checks.log.
source "$KERNEL_LIB"

tl="$(kernel_word tl)"
hostile="$(kernel_word hostile)"
P1=127.0.0.1:3260
P2=127.0.0.1:3262
ONBOOT=iqn.2024-01.test.kernel:onboot
MUTUAL=iqn.2024-01.test.kernel:mutual
MANUAL=iqn.2024-01.test.kernel:manual
STALL=iqn.2026-12.test.hostile:login
SECRET=admin-secret-1
INITIATOR=iqn.2024-01.test.kernel:initiator

# Every record file of open-iscsi (nodes, discovery records, ifaces), names
# and contents, links included: what the administrator set.
state() {
  local file
  find /etc/iscsi/nodes /etc/iscsi/send_targets /etc/iscsi/ifaces | sort
  for file in $(find /etc/iscsi/nodes /etc/iscsi/send_targets /etc/iscsi/ifaces -type f | sort); do
    echo "== $file"
    cat "$file"
  done
}
record_of() {  # target portal [iface]
  cat "/etc/iscsi/nodes/$1/${2/:/,},1/${3:-default}"
}
value_of() {  # target portal iface name
  record_of "$1" "$2" "$3" | sed -n "s/^$4 = //p"
}
same_files() { cmp -s "$RESULTS/$1" "$RESULTS/$2"; }
has() { grep -qF -- "$2" "$RESULTS/$1.out"; }
lacks() { ! grep -qF -- "$2" "$RESULTS/$1.out"; }
is() { [ "$1" = "$2" ]; }
logged_in() {
  local sid
  sid="$(session_of "$1")" && [ "$(cat /sys/class/iscsi_session/session"$sid"/state)" = LOGGED_IN ]
}
u() {  # target portal iface name value
  iscsiadm -m node -T "$1" -p "$2" -I "$3" -o update -n "$4" -v "$5" > /dev/null
}

# --- The administrator's set-up -----------------------------------------------
# A second portal, mutual CHAP for one target, a second iface with a record
# made by hand, records through both portals, startup onboot, automatic and
# manual, a timeout each, and a live session of the persistent login.
tgtadm --lld iscsi --op new --mode portal --param portal="$P2"
tgtadm --lld iscsi --op new --mode account --user tgt-out --password tgt-out-secret-1
tgtadm --lld iscsi --op bind --mode account --tid 2 --user tgt-out --outgoing
iscsiadm -m iface -I iface2 -o new > /dev/null
iscsiadm -m discovery -t st -p "$P1" -I default -o new > /dev/null
iscsiadm -m discovery -t st -p "$P2" -I default -o new > /dev/null
iscsiadm -m node -o new -T "$MANUAL" -p "$P1" -I iface2 > /dev/null
u "$ONBOOT" "$P1" default node.startup onboot
u "$ONBOOT" "$P1" default node.session.timeo.replacement_timeout 17
u "$MUTUAL" "$P1" default node.session.auth.authmethod CHAP
u "$MUTUAL" "$P1" default node.session.auth.username "$MUTUAL"
u "$MUTUAL" "$P1" default node.session.auth.password "$SECRET"
u "$MUTUAL" "$P1" default node.session.auth.username_in tgt-out
u "$MUTUAL" "$P1" default node.session.auth.password_in tgt-out-secret-1
u "$MUTUAL" "$P1" default node.session.timeo.replacement_timeout 18
u "$MUTUAL" "$P1" default node.startup automatic
u "$MANUAL" "$P1" default node.session.timeo.replacement_timeout 19
u "$MANUAL" "$P1" iface2 node.session.timeo.replacement_timeout 19
iscsiadm -m node -T "$MUTUAL" -p "$P1" -I default --login > /dev/null
check "the administrator's mutual CHAP logs in" logged_in "$MUTUAL"
live="$(session_of "$MUTUAL")"
state > "$RESULTS/admin.state"
record_of "$MANUAL" "$P1" iface2 > "$RESULTS/iface2.before"

# --- A failed add: the portal is down for a moment ----------------------------
tgtadm --lld iscsi --op delete --mode portal --param portal="$P2"
run failed-add "$tl" 127.0.0.1 -p 3262
tgtadm --lld iscsi --op new --mode portal --param portal="$P2"
state > "$RESULTS/failed-add.state"
check "the failed add's exit code is 1" is "$(cat "$RESULTS/failed-add.rc")" 1
check "the failed add says so" has failed-add "Error adding target portal 127.0.0.1: "
check "after the failed add every record is as it was" same_files admin.state failed-add.state
check "the administrator's session is untouched" is "$(session_of "$MUTUAL")" "$live"

# --- A rerun with another secret while the sessions live ----------------------
run other-secret "$tl" 127.0.0.1 -t OTHERSECRET999
check "the other secret fails the mutual target's login" has other-secret \
  "    Login Failed : The target refused the login: authentication failed. "
check "the mutual record keeps its secret" \
  is "$(value_of "$MUTUAL" "$P1" default node.session.auth.password)" "$SECRET"
check "and its mutual CHAP" \
  is "$(value_of "$MUTUAL" "$P1" default node.session.auth.password_in)" tgt-out-secret-1
check "and stays a persistent login" \
  is "$(value_of "$MUTUAL" "$P1" default node.startup)" automatic
check "its live session is the same, logged in" is "$(session_of "$MUTUAL")" "$live"
check "its session is still logged in" logged_in "$MUTUAL"
check "the onboot target logged in with the new secret" \
  is "$(value_of "$ONBOOT" "$P1" default node.session.auth.password)" OTHERSECRET999
check "and is a persistent login now" is "$(value_of "$ONBOOT" "$P1" default node.startup)" automatic
for pair in "$ONBOOT 17" "$MUTUAL 18" "$MANUAL 19"; do
  set -- $pair
  check "$1 keeps its replacement timeout $2" \
    is "$(value_of "$1" "$P1" default node.session.timeo.replacement_timeout)" "$2"
done
record_of "$MANUAL" "$P1" iface2 > "$RESULTS/iface2.after"
check "the record made by hand on iface2 is as it was" same_files iface2.before iface2.after
state > "$RESULTS/other-secret.state"

# --- A rerun without a secret: nothing changes ---------------------------------
run no-secret "$tl" 127.0.0.1
state > "$RESULTS/no-secret.state"
check "a rerun without a secret completes" has no-secret "Connection complete"
check "a rerun without a secret changes no record" same_files other-secret.state no-secret.state

# --- What the next boot restores ----------------------------------------------
iscsiadm -m node --logoutall=all > /dev/null 2>&1
iscsiadm -m node --loginall=automatic > "$RESULTS/loginall.out" 2>&1
echo $? > "$RESULTS/loginall.rc"
check "the boot's restore logs every persistent login in" is "$(cat "$RESULTS/loginall.rc")" 0
check "the mutual target's among them" logged_in "$MUTUAL"

# --- SIGKILL at random moments -------------------------------------------------
kill_trials=0
for delay in 0.2 0.5 0.8 1.1 1.4 1.7 2.0 2.3 2.6 3.0; do
  "$tl" 127.0.0.1 -t "$SECRET" > /dev/null 2>&1 &
  pid=$!
  sleep "$delay"
  kill -KILL "$pid" 2> /dev/null
  wait "$pid" 2> /dev/null
  kill_trials=$((kill_trials + 1))
  check "kill after ${delay}s: no iscsiadm outlives the tool" no_iscsiadm_soon
  for target in "$ONBOOT" "$MUTUAL" "$MANUAL"; do
    check "kill after ${delay}s: $target is still a persistent login" \
      is "$(value_of "$target" "$P1" default node.startup)" automatic
  done
done
echo "$kill_trials" > "$RESULTS/kill-trials"
run after-kills "$tl" 127.0.0.1 -t "$SECRET"
check "a run after the kills completes" has after-kills "Connection complete"
check "the mutual target logs in with its own secret" lacks after-kills "Login Failed"

# --- A login that never finishes -----------------------------------------------
python3 "$hostile" --mode stall-login --port 3271 --lifetime 300 > /dev/null 2>&1 &
stall_kill=$!
python3 "$hostile" --mode stall-login --port 3270 --lifetime 300 > /dev/null 2>&1 &
stall=$!
for _ in $(seq 50); do
  grep -q ':0CC6 ' /proc/net/tcp && grep -q ':0CC7 ' /proc/net/tcp && break
  sleep 0.1
done
# Killed while its --login child waits on the target: the child goes too.
ISCSI_TOOLS_TIMEOUT_MS=60000 "$tl" 127.0.0.1 -p 3271 > /dev/null 2>&1 &
pid=$!
waiting=0
for _ in $(seq 200); do
  if grep -l -- '--login' /proc/[0-9]*/cmdline > /dev/null 2>&1; then waiting=1; break; fi
  sleep 0.1
done
check "a --login child waits on the stalling target" is "$waiting" 1
kill -KILL "$pid"
wait "$pid" 2> /dev/null
check "killed while logging in: no iscsiadm outlives the tool" no_iscsiadm_soon
check "and the stalling target is no persistent login" \
  test "$(value_of "$STALL" 127.0.0.1:3271 default node.startup)" != automatic
# Ended by the step bound, twice: never counted as a login.
for name in stall stall-again; do
  run "$name" env ISCSI_TOOLS_TIMEOUT_MS=3000 "$tl" 127.0.0.1 -p 3270
  check "$name: the login is reported failed" has "$name" "    Login Failed : "
  check "$name: no session identifiers" lacks "$name" "Session Id is"
  check "$name: no connection complete" lacks "$name" "Connection complete"
  check "$name: the stalling target is no persistent login" \
    test "$(value_of "$STALL" 127.0.0.1:3270 default node.startup)" != automatic
done
grep -h . /sys/class/iscsi_session/session*/state > "$RESULTS/session-states" 2> /dev/null
kill "$stall" "$stall_kill" 2> /dev/null

# --- Failures that say what happened -------------------------------------------
# A target list with a name open-iscsi cannot store, and an IPv6 address
# with an IPv4 part, which iscsiadm cannot read.  The failed add's own
# discovery record goes with the removal after it.
python3 "$hostile" --mode bad-names --port 3280 --lifetime 120 > /dev/null 2>&1 &
bad_names=$!
for _ in $(seq 50); do grep -q ':0CD0 ' /proc/net/tcp && break; sleep 0.1; done
run bad-names "$tl" 127.0.0.1 -p 3280
kill "$bad_names" 2> /dev/null
check "a list with a name open-iscsi cannot store says so" has bad-names \
  "Error adding target portal 127.0.0.1: The portal's target list holds a target name the host's iSCSI initiator cannot store, and so it stored none of the portal's targets. "
check "the failed add's own discovery record is gone" \
  test ! -e "/etc/iscsi/send_targets/127.0.0.1,3280"
run mapped "$tl" ::ffff:127.0.0.1
check "an IPv6 address with an IPv4 part says so" has mapped \
  "Error adding target portal ::ffff:127.0.0.1: The host's iSCSI initiator (iscsiadm) cannot take an IPv6 address written with an IPv4 part; give the IPv4 address itself. "

# --- Discovery CHAP: the initiator's name is the CHAP name ---------------------
tgtadm --lld iscsi --op new --mode account --user "$INITIATOR" --password disc-secret-123
tgtadm --lld iscsi --op bind --mode account --user "$INITIATOR"
run discovery-chap "$tl" 127.0.0.1 -t disc-secret-123
check "a portal that requires discovery CHAP is added" lacks discovery-chap "Error adding target portal"
check "its discovery record names the initiator" \
  grep -qx "discovery.sendtargets.auth.username = $INITIATOR" \
  "/etc/iscsi/send_targets/127.0.0.1,3260/st_config"
check "its targets are reported" has discovery-chap "Get Target information for $ONBOOT"
exit "$CHECK_FAILURES"
