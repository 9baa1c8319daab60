#!/usr/bin/env bash
# sorvik beside OpenSSH's ssh (under sshpass) and PuTTY's plink (-pw) over
# a distant link: the stand-in notebook (its SSH server and its HTTPS
# documents) runs in a network namespace of its own, the clients in
# another, and between them a link delayed by vde2's wirefilter (this
# kernel has no netem), with packet loss from nftables. All clients go to
# the same server, interleaved, in one run, at each delay:
#   rtt    GTP round trip (median) and start-up to the first answer; here
#          also sorvik/2hosts, sorvik with its world document on another
#          host name than the per-user one (no connection to reuse)
#   lines  analysis lines of 40 KB at 10 per second: latency from the
#          engine's write to the line's last byte at the GUI (median) and
#          the last line's (the lag at the end)
#   bulk   throughput of engine output, MiB/s
# Clients: ssh, plink and sorvik --no-compress see plain output;
# ssh/frames and plink/frames run the same compressing remote command as
# sorvik/frames (sorvik's default) and pipe it through bench/frame_reader,
# a plain zlib inflater, so the remote side's compression counts for
# neither. Ratios are to ssh (plain) or ssh/frames (framed), taken within
# each repetition: median and spread (min-max) over the repetitions.
# Start-up round trips are counted from the start-up times at 50 and
# 200 ms: (t200 - t50) / 150 ms; discovery's share the same way, from
# sorvik runs for a user without a document, which end after both
# documents.
#
#   bash bench/slow_link.sh            long run: 3 reps, 40 round trips, 60 s of lines, 32 MiB bulk
#   bash bench/slow_link.sh --short    a few minutes: 2 reps, 5 round trips, 3 s of lines, 4 MiB bulk
#   options: --reps N --rtt N --lines SECONDS --bulk MIB
#            --delays LIST     round trips in ms, /P adds P % loss (default 50,200,200/1)
#            --only rtt,lines,bulk
#            --clients LIST    (default ssh,plink,sorvik,ssh/frames,sorvik/frames; also plink/frames)
#            --raw FILE        also keep the per-run lines in FILE
#            --report FILE     only print the table of such a file (no root needed)
#   BUILD_DIR=dir        the build with the tests (the stand-in notebook) and the bench
#                        programs (default build)
#   SORVIK_BIN=path      the sorvik measured (default: BUILD_DIR's)
#
# Runs as root: installs what is missing (vde2, sshpass, putty-tools,
# nftables, iputils-ping, curl), makes three network namespaces of its own
# (the clients, the notebook, the link) and removes them, with everything
# it started, when it ends, also on failure or Ctrl-C. Only those
# namespaces and their loopback are used. Never run by the tests.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

short=false reps="" rtt="" lines="" bulk="" delays="50,200,200/1" only="rtt,lines,bulk" raw="" report_only=""
clients="ssh,plink,sorvik,ssh/frames,sorvik/frames"
while [ $# -gt 0 ]; do
  case "$1" in
    --short) short=true ;;
    --reps) reps="$2"; shift ;;
    --rtt) rtt="$2"; shift ;;
    --lines) lines="$2"; shift ;;
    --bulk) bulk="$2"; shift ;;
    --delays) delays="$2"; shift ;;
    --only) only="$2"; shift ;;
    --clients) clients="ssh,${2#ssh,}"; shift ;;
    --raw) raw="$2"; shift ;;
    --report) report_only="$2"; shift ;;
    -h|--help) sed -n '2,/^set /p' "$0" | sed -n 's/^# \{0,1\}//p'; exit 0 ;;
    *) echo "slow_link.sh: unknown option $1 (--help lists them)" >&2; exit 2 ;;
  esac
  shift
done
if $short; then
  : "${reps:=2}" "${rtt:=5}" "${lines:=3}" "${bulk:=4}"
else
  : "${reps:=3}" "${rtt:=40}" "${lines:=60}" "${bulk:=32}"
fi
for n in "$reps" "$rtt" "$lines" "$bulk"; do
  case "$n" in ''|*[!0-9]*) echo "slow_link.sh: counts are whole numbers" >&2; exit 2 ;; esac
done
if [ "$reps" -lt 1 ] || [ "$reps" -gt 20 ] || [ "$rtt" -lt 1 ] || [ "$rtt" -gt 10000 ] || [ "$lines" -lt 1 ] ||
   [ "$lines" -gt 600 ] || [ "$bulk" -lt 1 ] || [ "$bulk" -gt 1024 ]; then
  echo "slow_link.sh: counts out of range" >&2; exit 2
fi
for d in ${delays//,/ }; do
  case "$d" in [0-9]*) ;; *) echo "slow_link.sh: a delay is MS or MS/LOSS" >&2; exit 2 ;; esac
  case "${d%/*}${d#*/}" in *[!0-9]*) echo "slow_link.sh: a delay is MS or MS/LOSS (whole numbers)" >&2; exit 2 ;; esac
  [ "${d%/*}" -ge 2 ] && [ "${d%/*}" -le 2000 ] || { echo "slow_link.sh: round trips 2..2000 ms" >&2; exit 2; }
  case "$d" in */*) [ "${d#*/}" -le 50 ] || { echo "slow_link.sh: loss 0..50 %" >&2; exit 2; } ;; esac
done
for c in ${clients//,/ }; do
  case "$c" in ssh|plink|sorvik|ssh/frames|plink/frames|sorvik/frames) ;;
    *) echo "slow_link.sh: unknown client $c" >&2; exit 2 ;; esac
done
# The table of a run's per-run lines ("DELAY SCENARIO CLIENT REP key=value ...").
report_table() {  # FILE
  awk '
function sorted(list, a,   n, i, j, t) {
  n = split(list, a, " ")
  for (i = 2; i <= n; i++) { t = a[i] + 0; for (j = i - 1; j >= 1 && a[j] + 0 > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
  return n
}
function median(list,   a, n) {
  n = sorted(list, a)
  if (n == 0) return ""
  return (n % 2) ? a[(n + 1) / 2] + 0 : (a[n / 2] + a[n / 2 + 1]) / 2
}
function spread(list,   a, n) {
  n = sorted(list, a)
  return n > 1 ? sprintf("%.2f-%.2f", a[1], a[n]) : "-"
}
function base(c) { return c ~ /\/frames$/ ? "ssh/frames" : "ssh" }
{
  d = $1; scen = $2; c = $3; rep = $4
  if (!(d in seen_d)) { seen_d[d] = 1; ds[++nd] = d }
  if (!(c in seen_c) && scen != "discovery") { seen_c[c] = 1; cs[++nc] = c }
  for (i = 5; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
  if (scen == "discovery") seen_disc[c] = 1
  runs[d, scen, c]++
  if (f["ok"] == 1) {
    good[d, scen, c]++
    if (scen == "rtt") { val[d, "rt", c, rep] = f["p50_us"] / 1000; val[d, "start", c, rep] = f["start_ms"] }
    if (scen == "lines") { val[d, "p50", c, rep] = f["line_p50_ms"]; val[d, "last", c, rep] = f["line_last_ms"] }
    if (scen == "bulk") val[d, "mibps", c, rep] = f["mibps"]
    if (scen == "discovery") disc[d, c] = disc[d, c] " " f["wall_ms"]
    if (rep > maxrep) maxrep = rep
  }
  delete f
}
END {
  split("rt start p50 last mibps", ks, " ")
  title["rt"] = "round trip ms"; title["start"] = "start-up ms"; title["p50"] = "line p50 ms"
  title["last"] = "line lag ms"; title["mibps"] = "bulk MiB/s"
  for (x = 1; x <= nd; x++) {
    d = ds[x]
    printf "\n== %s ms round trip%s ==\n", d ~ /\// ? substr(d, 1, index(d, "/") - 1) : d,
           d ~ /\// ? ", " substr(d, index(d, "/") + 1) " % loss each way" : ""
    printf "%-14s %5s", "client", "runs"
    for (k = 1; k <= 5; k++) printf " %26s", title[ks[k]]
    printf "\n"
    for (y = 1; y <= nc; y++) {
      c = cs[y]
      printf "%-14s %2d/%-2d", c, good[d, "rtt", c] + good[d, "lines", c] + good[d, "bulk", c],
             runs[d, "rtt", c] + runs[d, "lines", c] + runs[d, "bulk", c]
      for (k = 1; k <= 5; k++) {
        key = ks[k]; vals = ""; ratios = ""
        for (r = 1; r <= maxrep; r++) {
          if (!((d, key, c, r) in val)) continue
          vals = vals " " val[d, key, c, r]
          b = val[d, key, base(c), r]
          if ((d, key, base(c), r) in val && b + 0 > 0) ratios = ratios " " val[d, key, c, r] / b
        }
        m = median(vals)
        if (m == "") { printf " %26s", "-"; continue }
        all[d, key, c] = m
        if (c == base(c)) { printf " %26s", sprintf("%.1f", m); continue }
        printf " %26s", sprintf("%.1f x%.2f (%s)", m, median(ratios), spread(ratios))
        if ((key == "rt" || key == "p50") && c ~ /^sorvik/ && median(ratios) > 1.05)
          missed = missed sprintf("  %s ms: %s %s x%.2f\n", d, c, title[key], median(ratios))
      }
      printf "\n"
    }
  }
  printf "\nmedians over the repetitions; xR (min-max): the ratio to ssh (plain clients) or ssh/frames (framed)\n"
  printf "within each repetition, median and spread. line lag: the last line'"'"'s latency when the lines end.\n"
  # Round trips to the first answer: the start-up difference between the
  # 200 and 50 ms links, over the 150 ms between them.
  if ((("50", "start", "ssh") in all) && (("200", "start", "ssh") in all)) {
    printf "\nround trips to the first answer, (start-up at 200 ms - at 50 ms) / 150 ms:\n"
    for (y = 1; y <= nc; y++) {
      c = cs[y]
      if (!((("50", "start", c) in all) && (("200", "start", c) in all))) continue
      printf "  %-14s %5.1f\n", c, (all["200", "start", c] - all["50", "start", c]) / 150
    }
    for (c in seen_disc) {
      if (disc["50", c] == "" || disc["200", c] == "") continue
      printf "  %-14s %5.1f of them discovery (the program ended after the documents; %s)\n", c,
             (median(disc["200", c]) - median(disc["50", c])) / 150, "a user without a document"
    }
  }
  printf "%s", missed == "" ? "\ngoal (round trip and line p50 at most x1.05 of ssh'"'"'s): met at every delay\n" : "\ngoal (round trip and line p50 at most x1.05 of ssh'"'"'s) missed:\n" missed
}' "$1"
}
if [ -n "$report_only" ]; then
  report_table "$report_only"
  exit 0
fi
if [ "$(id -u)" -ne 0 ]; then
  echo "slow_link.sh: must run as root (it makes network namespaces); stopping" >&2
  exit 1
fi

# ---- packages and programs ---------------------------------------------------
bash "$repo/scripts/deps.sh" vde2 sshpass putty-tools nftables iputils-ping curl openssh-client iproute2 procps

build="${BUILD_DIR:-$repo/build}"
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$repo" -B "$build" -DSORVIK_LEAN_DEPS="$(bash "$repo/scripts/linux-deps.sh")" >/dev/null
fi
targets=(sorvik-notebook vs_openssh_engine vs_openssh_driver frame_reader)
[ -n "${SORVIK_BIN:-}" ] || targets+=(sorvik)
cmake --build "$build" -j 6 --target "${targets[@]}" >/dev/null
sorvik="${SORVIK_BIN:-$build/src/main/sorvik}"
[ -x "$sorvik" ] || { echo "slow_link.sh: no sorvik program at $sorvik" >&2; exit 1; }
sorvik="$(cd "$(dirname "$sorvik")" && pwd)/$(basename "$sorvik")"
driver="$build/bench/vs_openssh_driver"
reader="$build/bench/frame_reader"

# ---- the namespaces and the link ---------------------------------------------
id="slk$$"
cli="$id-cli" srv="$id-nb" lnk="$id-link"
work="$(mktemp -d /tmp/sorvik-slow-link.XXXXXX)"
made_ns=() stand_in_pid="" filter_pid="" driver_pid=""
cleanup() {
  set +e
  cleaning=1
  trap '' INT TERM HUP
  if [ -n "$driver_pid" ]; then kill -KILL "$driver_pid" 2>/dev/null; wait "$driver_pid" 2>/dev/null; fi
  # The notebook stops everything it started when its input closes.
  if [ -n "$stand_in_pid" ]; then
    exec 3>&-
    for _ in $(seq 1 100); do
      grep -qs '^State:[[:space:]]*[^Z]' "/proc/$stand_in_pid/status" || break
      sleep 0.1
    done
    kill -KILL "$stand_in_pid" 2>/dev/null
    wait "$stand_in_pid" 2>/dev/null
  fi
  stop_filter
  local ns pids
  for ns in "${made_ns[@]}"; do
    pids="$(ip netns pids "$ns" 2>/dev/null)"
    [ -z "$pids" ] || kill -KILL $pids 2>/dev/null
  done
  for ns in "${made_ns[@]}"; do
    for _ in $(seq 1 50); do [ -z "$(ip netns pids "$ns" 2>/dev/null)" ] && break; sleep 0.1; done
    ip netns del "$ns" 2>/dev/null
  done
  rm -rf "$work"
}
# A second signal (timeout(1) sends one to the script and one to its
# process group) must not cut the clean-up short.
cleaning=""
on_signal() {
  [ -z "$cleaning" ] || return 0
  cleaning=1
  exit "$1"
}
trap cleanup EXIT
trap 'on_signal 130' INT
trap 'on_signal 143' TERM
trap 'on_signal 129' HUP

for ns in "$cli" "$srv" "$lnk"; do
  ip netns add "$ns"
  made_ns+=("$ns")
  ip -n "$ns" link set lo up
done
# clients c0 -veth- lc [bridge a] tapa = vde hub = wirefilter = tapb [bridge b] ls -veth- s0 notebook
ip link add c0 netns "$cli" type veth peer name lc netns "$lnk"
ip link add s0 netns "$srv" type veth peer name ls netns "$lnk"
ip -n "$lnk" tuntap add tapa mode tap
ip -n "$lnk" tuntap add tapb mode tap
ip -n "$lnk" link add bra type bridge
ip -n "$lnk" link add brb type bridge
ip -n "$lnk" link set lc master bra
ip -n "$lnk" link set tapa master bra
ip -n "$lnk" link set ls master brb
ip -n "$lnk" link set tapb master brb
for dev in lc ls tapa tapb bra brb; do ip -n "$lnk" link set "$dev" up; done
ip -n "$cli" addr add 10.77.0.1/24 dev c0
ip -n "$srv" addr add 10.77.0.2/24 dev s0
ip -n "$cli" link set c0 up
ip -n "$srv" link set s0 up
ip netns exec "$lnk" vde_switch --daemon --hub --tap tapa --sock "$work/switch" --pidfile "$work/switch.pid" \
  </dev/null >"$work/switch.log" 2>&1

# The stand-in serves on its own 127.0.0.1; what reaches s0 goes there, and
# the clients' 127.0.0.1 goes across the link, so the documents' addresses
# (localhost, bucket.localhost, 127.0.0.1) hold on both sides.
ip netns exec "$srv" sysctl -qw net.ipv4.conf.s0.route_localnet=1
ip netns exec "$srv" nft -f - <<'NFT'
table ip slowlink {
  chain pre { type nat hook prerouting priority -100; iifname "s0" meta l4proto tcp dnat to 127.0.0.1; }
}
NFT
ip netns exec "$cli" sysctl -qw net.ipv4.conf.all.route_localnet=1 net.ipv4.conf.c0.route_localnet=1
ip netns exec "$cli" nft -f - <<'NFT'
table ip slowlink {
  chain out { type nat hook output priority -100; ip daddr 127.0.0.1 meta l4proto tcp dnat to 10.77.0.2; }
  chain post { type nat hook postrouting priority 100; oifname "c0" masquerade; }
}
NFT

# One delay (round trip in ms) and loss (% of packets each way) at a time.
# wirefilter and its console input (sleep) are a process group of their
# own, led by the shell that started them and wrote its pid.
stop_filter() {
  [ -n "$filter_pid" ] || return 0
  [ ! -s "$work/filter.pid" ] || kill -- -"$(cat "$work/filter.pid")" 2>/dev/null || true
  wait "$filter_pid" 2>/dev/null || true
  filter_pid=""
  rm -f "$work/filter.pid"
}
set_link() {  # RTT LOSS
  stop_filter
  # Each direction gets half the delay.
  ip netns exec "$lnk" setsid sh -c "echo \$\$ >'$work/filter.pid'; sleep infinity |
    exec wirefilter -v '$work/switch:tap://tapb' -d $(( $1 / 2 ))" </dev/null >"$work/filter.log" 2>&1 &
  filter_pid=$!
  for _ in $(seq 1 100); do [ -s "$work/filter.pid" ] && break; sleep 0.05; done
  local ns
  for ns in "$cli" "$srv"; do
    ip netns exec "$ns" nft delete table inet slowloss 2>/dev/null || true
    [ "$2" -gt 0 ] || continue
    ip netns exec "$ns" nft -f - <<NFT
table inet slowloss {
  chain in { type filter hook input priority 0; iifname { "c0", "s0" } numgen random mod 100 < $2 drop; }
}
NFT
  done
  # The link is up once pings come back; their times go into the report.
  for _ in $(seq 1 100); do
    ip netns exec "$cli" ping -n -q -c 1 -W 2 10.77.0.2 >/dev/null 2>&1 && break
    kill -0 "$filter_pid" 2>/dev/null || { echo "slow_link.sh: wirefilter ended:" >&2; cat "$work/filter.log" >&2; exit 1; }
  done
  measured_rtt="$(ip netns exec "$cli" ping -n -q -c 10 -i 0.2 10.77.0.2 2>/dev/null |
                  sed -n 's|.*= [0-9.]*/\([0-9.]*\)/.*|\1|p')"
}

set_link 50 0
source "$repo/scripts/stand_in.sh"
# run-katago's engine: the bench engine, which picks its work from GTP.
stand_in_start 3 "$work/nb.out" "$work/nb.err" ip netns exec "$srv" \
  "$build/tests/fixtures/notebook/sorvik-notebook" "$build/bench/vs_openssh_engine" -- echo
v() { stand_in_value "$work/nb.out" "$1"; }
user="$(v user)" password="$(v password)" platform="$(v platform)"
# Both documents on one host, as discovery is fastest: the world document
# is served under the bucket's host name too.
world2="$(v world)"
world="${world2/\/\/localhost:/\/\/bucket.localhost:}"
mkdir -m 700 "$work/home"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy NO_PROXY no_proxy
export HOME="$work/home" SSL_CERT_FILE="$(v ca)" SSHPASS="$password"
in_cli() { ip netns exec "$cli" "$@"; }
doc="$(in_cli curl -sS --cacert "$SSL_CERT_FILE" "${world%/world.json}/users/$user.ssh.json")"
port="$(sed -n 's/.*"port": *\([0-9]*\).*/\1/p' <<<"$doc")"
[ -n "$port" ] || { echo "slow_link.sh: no SSH port in the document: $doc" >&2; exit 1; }
fingerprint="$(in_cli ssh-keyscan -p "$port" -t ed25519 127.0.0.1 2>/dev/null | ssh-keygen -lf - -E sha256 | awk '{print $2}')"
[ -n "$fingerprint" ] || { echo "slow_link.sh: no host key from 127.0.0.1:$port" >&2; exit 1; }

ssh_words=(sshpass -e ssh -F /dev/null -T -p "$port" -o StrictHostKeyChecking=accept-new
           -o UserKnownHostsFile="$work/known_hosts" -o PubkeyAuthentication=no
           -o PreferredAuthentications=password -o NumberOfPasswordPrompts=1 -o LogLevel=ERROR "$user@127.0.0.1")
plink_words=(plink -ssh -batch -T -P "$port" -l "$user" -pw "$password" -hostkey "$fingerprint" 127.0.0.1)
client_cmd() {  # CLIENT: sets `cmd`
  case "$1" in
    ssh) cmd=("${ssh_words[@]}" run-katago) ;;
    plink) cmd=("${plink_words[@]}" run-katago) ;;
    sorvik) cmd=("$sorvik" -w "$world" -p "$platform" -u "$user" --password "$password" --no-compress) ;;
    sorvik/frames) cmd=("$sorvik" -w "$world" -p "$platform" -u "$user" --password "$password") ;;
    sorvik/2hosts) cmd=("$sorvik" -w "$world2" -p "$platform" -u "$user" --password "$password" --no-compress) ;;
    ssh/frames) cmd=(bash -c "$(printf '%q ' "${ssh_words[@]}") 'run-katago --compress' | exec $(printf '%q' "$reader")") ;;
    plink/frames) cmd=(bash -c "$(printf '%q ' "${plink_words[@]}") 'run-katago --compress' | exec $(printf '%q' "$reader")") ;;
  esac
}

results="$work/results"
: >"$results"
run_one() {  # DELAY SCENARIO CLIENT REP
  local args line
  client_cmd "$3"
  case "$2" in
    rtt) args=(rtt --count "$rtt" --warmup 1 --timeout $((120 + rtt * 4))) ;;
    lines) args=(analysis --size 40000 --per-second 10 --seconds "$lines" --timeout $((120 + lines * 3))) ;;
    bulk) args=(bulk --mib "$bulk" --send "1 bulk $bulk" --timeout $((120 + bulk * 10))) ;;
  esac
  # In the background, so that a signal reaches the traps at once.
  in_cli "$driver" "${args[@]}" --stderr "$work/${3//\//-}.stderr" -- "${cmd[@]}" >"$work/line" &
  driver_pid=$!
  wait "$driver_pid" || true
  driver_pid=""
  line="$(cat "$work/line")"
  [ -n "$line" ] || line="status=driver ok=0"
  echo "$1 $2 $3 $4 $line" >>"$results"
  printf '  %-6s %-6s %-14s rep %d: %s\n' "$1" "$2" "$3" "$4" "$line" >&2
}

# Discovery alone: sorvik for a user without a document ends with
# "invalid_status" once it has fetched both.
discovery_one() {  # DELAY CLIENT REP
  local world_url="$world" t0 t1 ok=0 status=0
  [ "$2" != sorvik/2hosts ] || world_url="$world2"
  t0="$(date +%s%N)"
  in_cli "$sorvik" -w "$world_url" -p "$platform" -u "nobody-$id" --password "$password" \
    </dev/null >/dev/null 2>"$work/discovery.stderr" || status=$?
  t1="$(date +%s%N)"
  grep -q invalid_status "$work/discovery.stderr" && ok=1
  echo "$1 discovery $2 $3 status=$status ok=$ok wall_ms=$(( (t1 - t0) / 1000000 ))" >>"$results"
}

read -r -a order <<<"${clients//,/ }"
echo "sorvik: $sorvik" >&2
echo "notebook in $srv: SSH 127.0.0.1:$port, documents at $world" >&2
# Host keys recorded and first runs' caches warmed; not counted.
for c in "${order[@]}" sorvik/2hosts; do
  client_cmd "$c"
  in_cli "$driver" rtt --count 1 --warmup 0 --timeout 120 --stderr "$work/warm.stderr" -- "${cmd[@]}" >/dev/null ||
    { echo "slow_link.sh: $c does not work:" >&2; tail -n 5 "$work/warm.stderr" | sed "s/$password/***/g" >&2; exit 1; }
done
links=""
for d in ${delays//,/ }; do
  ms="${d%/*}" loss=0
  case "$d" in */*) loss="${d#*/}" ;; esac
  set_link "$ms" "$loss"
  links="$links $d=$measured_rtt"
  echo "link $d: ping round trip $measured_rtt ms" >&2
  for rep in $(seq 1 "$reps"); do
    for scen in ${only//,/ }; do
      these=("${order[@]}")
      [ "$scen" != rtt ] || these+=(sorvik/2hosts)
      n=${#these[@]}
      # The order of the clients turns with each repetition.
      for i in $(seq 0 $((n - 1))); do
        run_one "$d" "$scen" "${these[$(( (i + rep - 1) % n ))]}" "$rep"
      done
      if [ "$scen" = rtt ]; then
        discovery_one "$d" sorvik "$rep"
        discovery_one "$d" sorvik/2hosts "$rep"
      fi
    done
  done
done

# ---- report ------------------------------------------------------------------
echo
echo "sorvik, ssh and plink over a delayed link to the stand-in notebook ($(date -u '+%Y-%m-%d %H:%M UTC'))"
echo "  sorvik: $sorvik ($(git -C "$repo" log -1 --format='%h %s' 2>/dev/null | cut -c1-70))"
echo "  $(ssh -V 2>&1); plink $(plink -V 2>/dev/null | sed -n 's/.*Release //p' | head -n 1); $(nproc) cores"
echo "  $reps reps; $rtt round trips; lines: 40000 B at 10/s for $lines s; bulk: $bulk MiB"
echo "  links (set: ping ms):$links"
report_table "$results"
if [ -n "$raw" ]; then cp "$results" "$raw"; fi
source "$repo/bench/failed_runs.sh"
failed_runs "$results" "$work" "$password" || exit 1
