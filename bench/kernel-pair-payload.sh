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

# iscsiadm's processes, counted in runs of their own: a wrapper that notes
# each start before it runs iscsiadm is bound over /usr/sbin/iscsiadm in
# this kernel only (the service runs it by that absolute path, the sequence
# through PATH); the real program stays reachable under a folder of /run,
# with its own name so that it prints itself as iscsiadm.
mkdir -p /run/bench-real
: > /run/bench-real/iscsiadm
mount -n --bind /usr/sbin/iscsiadm /run/bench-real/iscsiadm
cat > /run/bench-count-iscsiadm <<'WRAPPER'
#!/bin/bash
echo started >> /run/bench-iscsiadm-starts
exec /run/bench-real/iscsiadm "$@"
WRAPPER
chmod 755 /run/bench-count-iscsiadm
mount -n --bind /run/bench-count-iscsiadm /usr/sbin/iscsiadm
: > "$RESULTS/processes"
for index in $(seq 0 $((count - 1))); do
  reset_initiator
  : > /run/bench-iscsiadm-starts
  ${commands[$index]} > /dev/null 2>&1
  echo "$index $(wc -l < /run/bench-iscsiadm-starts)" >> "$RESULTS/processes"
done
umount -n /usr/sbin/iscsiadm
umount -n /run/bench-real/iscsiadm
reset_initiator
