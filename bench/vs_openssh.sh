#!/usr/bin/env bash
# sorvik beside OpenSSH's ssh (under sshpass) and PuTTY's plink, all three
# through one private stock OpenSSH sshd on 127.0.0.1, runs interleaved.
# Prints, per client, the median over the repetitions of: GTP round trip
# p50/p99 (short plain answers; 1 KiB answers, in frames for sorvik), client
# CPU per round trip, peak RSS and RSS growth after warm-up, start-up to the
# first answer; bulk output MiB/s at full speed and to a reader held to
# 10 MiB/s, CPU per 100 MiB, peak RSS and growth; each as a ratio to ssh.
#
#   bash bench/vs_openssh.sh            quick: 3 reps, 10000 round trips, 100 MiB fast, 20 MiB slow
#   bash bench/vs_openssh.sh --full     5 reps, 100000 round trips, 1 GiB fast, 1 GiB slow (2 reps)
#   options: --reps N --rtt N --warmup N --bulk MIB --slow MIB --slow-reps N
#            --only rtt,rtt1k,bulk,slow   (scenarios to run)
#            --clients plink,sorvik,sorvik/frames   (besides ssh, always run)
#            --ssh-defaults   ssh with its own algorithms (default: sorvik's kex and cipher)
#            --raw FILE       also keep the per-run figures (one line per run) in FILE
#   SORVIK_BIN=/path/to/sorvik      the sorvik to measure (default: this
#                                   checkout's build-rel/src/main/sorvik, built Release)
#   SORVIK_BEFORE=/path/to/sorvik   also measure this one, in the same runs, as the
#                                   clients before and before/frames (a change's before/after)
#   BENCH_BUILD_DIR=dir             where the helper programs are built (default build-rel)
#
# Runs as root: it installs missing Debian packages, creates a throw-away
# user with a random password (removed at the end) and starts its own sshd
# (own config, host key and port; the system's sshd and port 22 are left
# alone). Everything it starts stops when it ends, also on Ctrl-C.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

full=false ssh_defaults=false raw="" clients="ssh,plink,sorvik,sorvik/frames" reps="" rtt="" warmup="" bulk="" slow="" slow_reps="" only="rtt,rtt1k,bulk,slow"
while [ $# -gt 0 ]; do
  case "$1" in
    --full) full=true ;;
    --quick) full=false ;;
    --ssh-defaults) ssh_defaults=true ;;
    --reps) reps="$2"; shift ;;
    --rtt) rtt="$2"; shift ;;
    --warmup) warmup="$2"; shift ;;
    --bulk) bulk="$2"; shift ;;
    --slow) slow="$2"; shift ;;
    --slow-reps) slow_reps="$2"; shift ;;
    --only) only="$2"; shift ;;
    --clients) clients="ssh,$2"; shift ;;
    --raw) raw="$2"; shift ;;
    -h|--help) sed -n '2,/^set /p' "$0" | sed -n 's/^# \{0,1\}//p'; exit 0 ;;
    *) echo "vs_openssh.sh: unknown option $1 (--help lists them)" >&2; exit 2 ;;
  esac
  shift
done
if $full; then
  : "${reps:=5}" "${rtt:=100000}" "${warmup:=2000}" "${bulk:=1024}" "${slow:=1024}" "${slow_reps:=2}"
else
  : "${reps:=3}" "${rtt:=10000}" "${warmup:=1000}" "${bulk:=100}" "${slow:=20}" "${slow_reps:=$reps}"
fi
for n in "$reps" "$rtt" "$warmup" "$bulk" "$slow" "$slow_reps"; do
  case "$n" in ''|*[!0-9]*) echo "vs_openssh.sh: counts are whole numbers" >&2; exit 2 ;; esac
done
# Bounds: at most 20 repetitions, 10^6 round trips, 16 GiB per run.
if [ "$reps" -lt 1 ] || [ "$reps" -gt 20 ] || [ "$slow_reps" -gt 20 ] || [ "$rtt" -lt 1 ] || [ "$rtt" -gt 1000000 ] ||
   [ "$bulk" -lt 1 ] || [ "$bulk" -gt 16384 ] || [ "$slow" -lt 1 ] || [ "$slow" -gt 16384 ]; then
  echo "vs_openssh.sh: counts out of range" >&2; exit 2
fi

if [ "$(id -u)" -ne 0 ]; then
  echo "vs_openssh.sh: must run as root (it adds a throw-away user and starts its own sshd); stopping" >&2
  exit 1
fi

# ---- packages and programs ---------------------------------------------------
bash "$repo/scripts/deps.sh" openssh-server openssh-client sshpass putty-tools procps

build="${BENCH_BUILD_DIR:-$repo/build-rel}"
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
# The sorvik measured is linked as the shipped one (scripts/linux-deps.sh).
lean="$(bash "$repo/scripts/linux-deps.sh")"
if [ ! -f "$build/CMakeCache.txt" ]; then
  cmake -S "$repo" -B "$build" -DCMAKE_BUILD_TYPE=Release -DSORVIK_LEAN_DEPS="$lean" >/dev/null
else
  cmake -S "$repo" -B "$build" -DSORVIK_LEAN_DEPS="$lean" >/dev/null
fi
targets=(vs_openssh_engine vs_openssh_driver vs_openssh_docs)
if [ -z "${SORVIK_BIN:-}" ]; then targets+=(sorvik); fi
cmake --build "$build" -j 8 --target "${targets[@]}" >/dev/null
sorvik="${SORVIK_BIN:-$build/src/main/sorvik}"
[ -x "$sorvik" ] || { echo "vs_openssh.sh: no sorvik program at $sorvik" >&2; exit 1; }
sorvik="$(cd "$(dirname "$sorvik")" && pwd)/$(basename "$sorvik")"
driver="$build/bench/vs_openssh_driver"
before=""
if [ -n "${SORVIK_BEFORE:-}" ]; then
  [ -x "$SORVIK_BEFORE" ] || { echo "vs_openssh.sh: no sorvik program at $SORVIK_BEFORE" >&2; exit 1; }
  before="$(cd "$(dirname "$SORVIK_BEFORE")" && pwd)/$(basename "$SORVIK_BEFORE")"
  clients="$clients,before,before/frames"
fi

# ---- throw-away world --------------------------------------------------------
marker="sorvik bench throw-away"
# Users left by a run that was killed outright: their home is gone.
while IFS=: read -r u _ _ _ gecos home _; do
  if [ "$gecos" = "$marker" ] && [ ! -d "$home" ]; then userdel -f "$u" 2>/dev/null || true; fi
done < <(getent passwd)

work="$(mktemp -d /tmp/sorvik-vs-openssh.XXXXXX)"
user="" sshd_pid="" docs_pid="" driver_pid=""
tree() {  # a process and its descendants, children first
  local c
  for c in $(ps -o pid= --ppid "$1" 2>/dev/null); do tree "$c"; done
  echo "$1"
}
cleanup() {
  set +e
  exec 3>&- 2>/dev/null
  if [ -n "$docs_pid" ]; then wait "$docs_pid" 2>/dev/null; fi
  if [ -n "$driver_pid" ]; then kill -KILL $(tree "$driver_pid") 2>/dev/null; wait "$driver_pid" 2>/dev/null; fi
  if [ -n "$sshd_pid" ]; then
    # The listener and each connection's sshd with the user's processes.
    kill -KILL $(tree "$sshd_pid") 2>/dev/null
    wait "$sshd_pid" 2>/dev/null
  fi
  if [ -n "$user" ]; then userdel -f "$user" 2>/dev/null; fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

chmod 711 "$work"
mkdir -m 755 "$work/bin"
install -m 755 "$build/bench/vs_openssh_engine" "$work/bin/run-katago"
user="sorvikb$(od -An -N4 -tx1 /dev/urandom | tr -d ' \n')"
password="$(od -An -N18 -tx1 /dev/urandom | tr -d ' \n')"
useradd --system --no-create-home --home-dir "$work/home" --shell /bin/sh --comment "$marker" "$user"
mkdir -m 700 "$work/home"
chown "$user:" "$work/home"
printf '%s:%s\n' "$user" "$password" | chpasswd
printf '%s' "$password" >"$work/password"
chmod 600 "$work/password"

ssh-keygen -q -t ed25519 -N '' -C sorvik-bench -f "$work/host_key"
fingerprint="$(ssh-keygen -l -E sha256 -f "$work/host_key.pub" | awk '{print $2}')"
# sshd's privilege separation directory, made by the package's service
# otherwise; left in place (other sshd instances use it).
[ -d /run/sshd ] || mkdir -m 755 /run/sshd
cat >"$work/sshd_config" <<EOF
ListenAddress 127.0.0.1
PidFile none
AllowUsers $user
PasswordAuthentication yes
KbdInteractiveAuthentication no
PubkeyAuthentication no
AuthorizedKeysFile none
UsePAM no
PermitRootLogin no
StrictModes no
PrintMotd no
PrintLastLog no
UseDNS no
X11Forwarding no
AllowTcpForwarding no
AllowAgentForwarding no
PermitTTY no
MaxStartups 64:30:128
SetEnv PATH=$work/bin:/usr/bin:/bin
LogLevel DEBUG1
EOF

for attempt in 1 2 3 4 5; do
  port="$("$driver" port)"
  : >"$work/sshd.log"
  /usr/sbin/sshd -D -e -f "$work/sshd_config" -h "$work/host_key" -p "$port" 2>>"$work/sshd.log" &
  sshd_pid=$!
  for _ in $(seq 1 200); do
    grep -q "Server listening on 127.0.0.1 port $port" "$work/sshd.log" && break
    kill -0 "$sshd_pid" 2>/dev/null || break
    sleep 0.05
  done
  grep -q "Server listening on 127.0.0.1 port $port" "$work/sshd.log" && break
  kill "$sshd_pid" 2>/dev/null; wait "$sshd_pid" 2>/dev/null || true; sshd_pid=""
  [ "$attempt" -lt 5 ] || { echo "vs_openssh.sh: sshd did not start:" >&2; cat "$work/sshd.log" >&2; exit 1; }
done

# The documents serve until their input closes: fd 3 holds it open.
source "$repo/scripts/stand_in.sh"
stand_in_start 3 "$work/docs.out" "$work/docs.err" "$build/bench/vs_openssh_docs" "$port" "$user"
docs_pid=$stand_in_pid
get() { sed -n "s/^$1=//p" "$work/docs.out"; }
world="$(get world)" ca="$(get ca)" platform="$(get platform)"

# One environment for all clients: a throw-away home (sorvik's known_hosts,
# plink's settings), the run's CA, no proxy.
mkdir -m 700 "$work/client"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY all_proxy NO_PROXY no_proxy
export HOME="$work/client" SSL_CERT_FILE="$ca" SSHPASS="$password"

# ssh is held to the key exchange and cipher sorvik negotiates (libssh's
# first choices), so the two compare relays, not ciphers; plink takes no
# algorithm options on its command line and keeps its own.
ssh_algorithms=(-o KexAlgorithms=curve25519-sha256 -o Ciphers=aes128-gcm@openssh.com)
if $ssh_defaults; then ssh_algorithms=(); fi

# The client command line for one scenario: sets `cmd` and `measure`.
# ssh and plink see plain output; sorvik/frames asks for frames.
client_cmd() {  # CLIENT REMOTE-WORDS...
  local client="$1"; shift
  measure=""
  case "$client" in
    ssh)
      measure=ssh
      cmd=(sshpass -e ssh -F /dev/null -T -p "$port" -o StrictHostKeyChecking=accept-new
           -o UserKnownHostsFile="$work/known_hosts" -o PubkeyAuthentication=no
           -o PreferredAuthentications=password -o NumberOfPasswordPrompts=1 -o LogLevel=ERROR
           "${ssh_algorithms[@]}"
           "$user@127.0.0.1" "run-katago -- $*") ;;
    plink)
      cmd=(plink -ssh -batch -T -P "$port" -l "$user" -pwfile "$work/password" -hostkey "$fingerprint"
           127.0.0.1 "run-katago -- $*") ;;
    sorvik)
      cmd=("$sorvik" -w "$world" -p "$platform" -u "$user" --password "$password" --no-compress -- "$@") ;;
    sorvik/frames)
      cmd=("$sorvik" -w "$world" -p "$platform" -u "$user" --password "$password" -- "$@") ;;
    before)
      cmd=("$before" -w "$world" -p "$platform" -u "$user" --password "$password" --no-compress -- "$@") ;;
    before/frames)
      cmd=("$before" -w "$world" -p "$platform" -u "$user" --password "$password" -- "$@") ;;
  esac
}

results="$work/results"
: >"$results"
run_one() {  # SCENARIO CLIENT REP
  local scen="$1" client="$2" rep="$3" args line
  case "$scen" in
    rtt)   client_cmd "$client" echo
           args=(rtt --count "$rtt" --warmup "$warmup" --timeout $((60 + rtt / 100))) ;;
    rtt1k) client_cmd "$client" echo 1024
           args=(rtt --count "$rtt" --warmup "$warmup" --timeout $((60 + rtt / 100))) ;;
    bulk)  client_cmd "$client" bulk "$bulk"
           args=(bulk --mib "$bulk" --timeout $((60 + bulk))) ;;
    slow)  client_cmd "$client" bulk "$slow"
           args=(bulk --mib "$slow" --rate 10 --timeout $((60 + slow / 2))) ;;
  esac
  [ -z "$measure" ] || args+=(--measure "$measure")
  # In the background, so that a signal reaches the traps at once.
  "$driver" "${args[@]}" --stderr "$work/${client//\//-}.stderr" -- "${cmd[@]}" >"$work/line" &
  driver_pid=$!
  wait "$driver_pid" || true
  driver_pid=""
  line="$(cat "$work/line")"
  [ -n "$line" ] || line="status=driver ok=0"
  echo "$scen $client $rep $line" >>"$results"
  printf '  %-6s %-14s rep %d: %s\n' "$scen" "$client" "$rep" "$line" >&2
}

clients_of() {
  local c out=""
  for c in ssh plink sorvik sorvik/frames before before/frames; do
    [ "$1/$c" != "rtt/sorvik/frames" ] && [ "$1/$c" != "rtt/before/frames" ] || continue
    case ",$clients," in *",$c,"*) out="$out $c" ;; esac
  done
  echo "$out"
}

echo "sorvik: $sorvik" >&2
echo "sshd on 127.0.0.1:$port, user $user; documents at $world" >&2
max_reps=$reps
[ "$slow_reps" -le "$max_reps" ] || max_reps=$slow_reps
for rep in $(seq 1 "$max_reps"); do
  for scen in ${only//,/ }; do
    case "$scen" in rtt|rtt1k|bulk) [ "$rep" -le "$reps" ] || continue ;;
                    slow) [ "$rep" -le "$slow_reps" ] || continue ;;
                    *) echo "vs_openssh.sh: unknown scenario $scen" >&2; exit 2 ;; esac
    # The order of the clients turns with each repetition.
    read -r -a order <<<"$(clients_of "$scen")"
    n=${#order[@]}
    for i in $(seq 0 $((n - 1))); do
      run_one "$scen" "${order[$(( (i + rep - 1) % n ))]}" "$rep"
    done
  done
done

# ---- report ------------------------------------------------------------------
echo
echo "sorvik vs OpenSSH ssh and PuTTY plink, one private sshd on 127.0.0.1 ($(date -u '+%Y-%m-%d %H:%M UTC'))"
echo "  sorvik: $sorvik ($(head -q -n 1 "$work"/sorvik*.stderr 2>/dev/null | head -n 1))"
[ -z "$before" ] || echo "  before: $before"
echo "  $(ssh -V 2>&1); plink $(plink -V 2>/dev/null | sed -n 's/.*Release //p' | head -n 1); $(nproc) cores"
echo "  round trips: $rtt after $warmup warm-up, $reps reps; bulk: $bulk MiB fast ($reps reps), $slow MiB to a 10 MiB/s reader ($slow_reps reps)"
# What each client negotiated, from sshd's log.
sed 's/\r$//; s/ \[preauth\]$//' "$work/sshd.log" | awk '/remote software version/ { sub(/.*remote software version /, ""); sw = $1 }
     /kex: algorithm:/ { sub(/.*kex: algorithm: /, ""); kex = $0 }
     /kex: host key algorithm:/ { sub(/.*host key algorithm: /, ""); hk = $0 }
     /kex: client->server cipher:/ { sub(/.*cipher: /, ""); c = $1; if (!(sw in seen)) { seen[sw] = 1;
       printf "  %s: kex %s, host key %s, cipher %s\n", sw, kex, hk, c } }'
awk -v want_rtt="$rtt" '
function median(list,   a, n, i, j, t) {
  n = split(list, a, " ")
  for (i = 2; i <= n; i++) { t = a[i] + 0; for (j = i - 1; j >= 1 && a[j] + 0 > t; j--) a[j + 1] = a[j]; a[j + 1] = t }
  if (n == 0) return ""
  return (n % 2) ? a[(n + 1) / 2] + 0 : (a[n / 2] + a[n / 2 + 1]) / 2
}
function cell(v, base, fmt,   r) {
  if (v == "") return sprintf("%18s", "-")
  r = (base != "" && base + 0 != 0) ? sprintf("x%.2f", v / base) : "x-"
  return sprintf("%10s %-7s", sprintf(fmt, v), r)
}
{
  scen = $1; client = $2
  key = scen SUBSEP client
  if (!(key in total)) { order[scen] = order[scen] " " client }
  total[key]++
  ok = 0
  for (i = 4; i <= NF; i++) { split($i, kv, "="); f[kv[1]] = kv[2] }
  if (f["ok"] == 1) {
    good[key]++
    v[key, "p50"] = v[key, "p50"] " " f["p50_us"]
    v[key, "p99"] = v[key, "p99"] " " f["p99_us"]
    v[key, "cpurt"] = v[key, "cpurt"] " " f["cpu_us_rt"]
    v[key, "mibps"] = v[key, "mibps"] " " f["mibps"]
    v[key, "cpu100"] = v[key, "cpu100"] " " f["cpu_ms_100mib"]
    v[key, "wall"] = v[key, "wall"] " " f["wall_s"]
    v[key, "hwm"] = v[key, "hwm"] " " f["hwm_kib"] / 1024
    v[key, "grow"] = v[key, "grow"] " " (f["rss_end_kib"] - f["rss_warm_kib"]) / 1024
    v[key, "start"] = v[key, "start"] " " f["start_ms"]
  }
  delete f
}
END {
  title["rtt"] = "GTP round trip, short plain answers (sorvik --no-compress)"
  title["rtt1k"] = "GTP round trip, 1 KiB answers (plain; sorvik/frames: one gzip frame each)"
  title["bulk"] = "bulk output, reader at full speed (sorvik/frames: 16 KiB gzip frames)"
  title["slow"] = "bulk output, reader held to 10 MiB/s"
  split("rtt rtt1k bulk slow", scens, " ")
  for (s = 1; s <= 4; s++) {
    scen = scens[s]
    if (!(scen in order)) continue
    printf "\n== %s ==\n", title[scen]
    if (scen ~ /^rtt/) {
      printf "%-14s %5s %18s %18s %18s %18s %18s %18s\n", "client", "runs", "p50 us", "p99 us", "CPU us/rt",
             "peak RSS MiB", "RSS growth MiB", "start-up ms"
      names = "p50 p99 cpurt hwm grow start"; fmts = "%.1f %.1f %.2f %.2f %+.2f %.0f"
    } else {
      printf "%-14s %5s %18s %18s %18s %18s %18s %18s\n", "client", "runs", "MiB/s", "time s", "CPU ms/100MiB",
             "peak RSS MiB", "RSS growth MiB", "first byte ms"
      names = "mibps wall cpu100 hwm grow start"; fmts = "%.1f %.2f %.1f %.2f %+.2f %.0f"
    }
    nn = split(names, nm, " "); split(fmts, fm, " ")
    nc = split(substr(order[scen], 2), cl, " ")
    base = scen SUBSEP "ssh"
    for (c = 1; c <= nc; c++) {
      key = scen SUBSEP cl[c]
      printf "%-14s %2d/%-2d", cl[c], good[key] + 0, total[key]
      for (k = 1; k <= nn; k++) {
        m = median(v[key, nm[k]]); b = median(v[base, nm[k]])
        # Growth near zero or below gives no useful ratio.
        if (nm[k] == "grow" && (b == "" || b < 0.1)) b = ""
        printf " %s", cell(m, b, fm[k])
      }
      printf "\n"
    }
  }
  printf "\nmedians over the runs that ended well; ratios to ssh in the same run (x-: no usable base).\n"
  printf "MiB/s and time run from the first byte to the last. CPU and memory are the client process'"'"'s own\n"
  printf "(ssh, not sshpass): CPU clock after the warm-up round trips or the first eighth of the output; peak\n"
  printf "RSS is VmHWM; RSS growth is RSS at the end minus RSS after that warm-up.\n"
}' "$results"
if [ -n "$raw" ]; then cp "$results" "$raw"; fi
source "$repo/bench/failed_runs.sh"
failed_runs "$results" "$work" "$password" || exit 1
