# Inside the kernel, for bench/kernel-pair.sh: times targetlogin over
# open-iscsi (and an older build's, with the word old=) against the plain
# iscsiadm sequence, each run from a clean initiator.  Words: tl=
# (targetlogin), old= (an older targetlogin, may be absent), runs= (counted
# rounds).  Writes $RESULTS/times ("COMMAND ROUND NANOSECONDS", COMMAND the
# index of the list below), $RESULTS/peaks ("COMMAND KIB") and
# $RESULTS/processes ("COMMAND COUNT": the iscsiadm processes of one run).
source "$KERNEL_LIB"

tl="$(kernel_word tl)"
old="$(kernel_word old || true)"
runs="$(kernel_word runs)"
PORTAL=127.0.0.1:3260
export PORTAL

# What an administrator types for the same job.
cat > /run/plain-sequence.sh <<'SEQUENCE'
set -e
targets="$(iscsiadm -m discovery -t st -p "$PORTAL" -o new | awk '{ print $2 }')"
for target in $targets; do
  iscsiadm -m node -T "$target" -p "$PORTAL" -o update -n node.startup -v automatic
  iscsiadm -m node -T "$target" -p "$PORTAL" --login
done
SEQUENCE
commands=("$tl 127.0.0.1" "bash /run/plain-sequence.sh")
[ -n "$old" ] && commands+=("$old 127.0.0.1")
count=${#commands[@]}

# Untimed: no session, no record.
reset_initiator() {
  iscsiadm -m node --logoutall=all > /dev/null 2>&1
  iscsiadm -m node -o delete > /dev/null 2>&1
  iscsiadm -m discoverydb -t st -p "$PORTAL" -o delete > /dev/null 2>&1
  return 0
}
time_run() {  # index round
  local start end
  reset_initiator
  start=$(date +%s%N)
  ${commands[$1]} > /dev/null 2> "$RESULTS/run.err" || {
    echo "${commands[$1]} failed:" >&2
    cat "$RESULTS/run.err" >&2
    exit 1
  }
  end=$(date +%s%N)
  [ "$2" -ge 0 ] && echo "$1 $2 $((end - start))" >> "$RESULTS/times"
  return 0
}

# The commands' orders, one a round in turn: every command in every place
# as often (for three, the six orders; for two, both).
if [ "$count" = 3 ]; then
  orders=("0 1 2" "2 0 1" "1 2 0" "2 1 0" "0 2 1" "1 0 2")
else
  orders=("0 1" "1 0")
fi

: > "$RESULTS/times"
for index in $(seq 0 $((count - 1))); do time_run "$index" -1; done
for round in $(seq 0 $((runs - 1))); do
  for index in ${orders[$((round % ${#orders[@]}))]}; do time_run "$index" "$round"; done
done
: > "$RESULTS/peaks"
for index in $(seq 0 $((count - 1))); do
  reset_initiator
  /usr/bin/time -f "$index %M" -o "$RESULTS/peak-run" ${commands[$index]} > /dev/null 2>&1
  cat "$RESULTS/peak-run" >> "$RESULTS/peaks"
done

# iscsiadm's processes, counted in runs of their own by the kernel's
# process accounting (acct(2): a record a process as it ends, with the name
# of the program it ran last), so that no program is replaced.  A process
# that forked and ran no program of its own is not counted.
cat > /run/bench-acct.py <<'COUNT'
import ctypes, os, struct, sys
libc = ctypes.CDLL(None, use_errno=True)
path = b"/run/bench-pacct"
if sys.argv[1] == "on":
    open(path, "wb").close()
    if libc.acct(path) != 0:
        sys.exit("acct: " + os.strerror(ctypes.get_errno()))
else:
    libc.acct(None)
    data = open(path, "rb").read()
    count = 0
    for at in range(0, len(data) - 63, 64):
        fields = struct.unpack_from("<BBHIIIIIIf8H16s", data, at)
        flag, version, comm = fields[0], fields[1], fields[-1]
        forked_only = flag & 0x01
        if version & 0x7f == 3 and comm.split(b"\0")[0] == b"iscsiadm" and not forked_only:
            count += 1
    print(count)
COUNT
: > "$RESULTS/processes"
for index in $(seq 0 $((count - 1))); do
  reset_initiator
  python3 /run/bench-acct.py on
  ${commands[$index]} > /dev/null 2>&1
  echo "$index $(python3 /run/bench-acct.py off)" >> "$RESULTS/processes"
done
reset_initiator
