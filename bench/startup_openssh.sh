#!/usr/bin/env bash
# Start-up figures of the built sorvik through a stock OpenSSH sshd on
# 127.0.0.1 (tests/fixtures/openssh: own config, host key, port and a
# throw-away user), discovery through the HTTPS stand-in, beside OpenSSH's
# own ssh (password through sshpass -e) to the same server in the same run:
#   first answer            start to the answer of "name", no upload
#   first answer, upload    the same after --kata-local-config (a 2 KiB .cfg)
#   game / game, upload     a short GNU Go game (12 commands) to the end
# Prints min / median / max over the runs, interleaved, and each median as
# a ratio to ssh's first answer.
#
#   bash bench/startup_openssh.sh [--reps N]     (default 5, at most 50)
#   BUILD_DIR=dir   where sorvik and sorvik-openssh-notebook are built (default build)
#
# Runs as root (the throw-away user); everything it starts stops at its end.
set -euo pipefail
repo="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
reps=5
while [ $# -gt 0 ]; do
  case "$1" in
    --reps) reps="$2"; shift ;;
    *) echo "startup_openssh.sh: unknown option $1" >&2; exit 2 ;;
  esac
  shift
done
case "$reps" in ''|*[!0-9]*) echo "startup_openssh.sh: --reps takes a whole number" >&2; exit 2 ;; esac
if [ "$reps" -lt 1 ] || [ "$reps" -gt 50 ]; then echo "startup_openssh.sh: --reps 1..50" >&2; exit 2; fi
if [ "$(id -u)" -ne 0 ]; then echo "startup_openssh.sh: must run as root (throw-away sshd user)" >&2; exit 1; fi
for tool in python3 sshpass ssh; do
  command -v "$tool" >/dev/null || { echo "startup_openssh.sh: needs $tool" >&2; exit 1; }
done
build="${BUILD_DIR:-build}"
case "$build" in /*) ;; *) build="$repo/$build" ;; esac
cmake --build "$build" -j8 --target sorvik sorvik-openssh-notebook >/dev/null

exec python3 - "$build" "$reps" <<'PY'
import os, statistics, subprocess, sys, tempfile, time

build, reps = sys.argv[1], int(sys.argv[2])
notebook = subprocess.Popen([build + "/tests/fixtures/openssh/sorvik-openssh-notebook"],
                            stdin=subprocess.PIPE, stdout=subprocess.PIPE, text=True)
info = {}
for line in notebook.stdout:
    line = line.rstrip("\n")
    if line == "ready":
        break
    k, _, v = line.partition("=")
    info[k] = v
if "world" not in info:
    sys.exit("startup_openssh.sh: the server did not start")

work = tempfile.mkdtemp(prefix="sorvik-startup-")
home = os.path.join(work, "home")
os.makedirs(home)
cfg = os.path.join(work, "analysis.cfg")
with open(cfg, "w") as f:
    f.write("# made for the start-up figures\n" + "maxVisits = 400\n" * 128)
env = dict(os.environ, SSL_CERT_FILE=info["ca"], HOME=home, SSHPASS=info["password"])
for k in ("HTTPS_PROXY", "https_proxy", "HTTP_PROXY", "http_proxy"):
    env.pop(k, None)
sorvik = [build + "/src/main/sorvik", "-w", info["world"], "-p", info["platform"], "-u", info["user"],
          "--password", info["password"]]
upload = ["--kata-local-config=" + cfg]
ssh = ["sshpass", "-e", "ssh", "-o", "StrictHostKeyChecking=no", "-o", "UserKnownHostsFile=/dev/null",
       "-o", "LogLevel=ERROR", "-p", info["port"], info["user"] + "@127.0.0.1", "run-katago"]
game = ("name\nversion\nboardsize 9\nclear_board\nkomi 6.5\nplay black E5\ngenmove white\n"
        "play black C3\ngenmove white\ngenmove black\nshowboard\nquit\n").encode()

def first_answer(cmd):
    t0 = time.monotonic()
    p = subprocess.Popen(cmd, stdin=subprocess.PIPE, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    p.stdin.write(b"name\n")
    p.stdin.flush()
    got = b""
    while b"\n\n" not in got:
        chunk = os.read(p.stdout.fileno(), 4096)
        if not chunk:
            break
        got += chunk
    t = time.monotonic() - t0
    p.stdin.write(b"quit\n")
    p.stdin.close()
    p.stdout.read()
    ok = p.wait() == 0 and got.startswith(b"= GNU Go")
    return t if ok else None

def whole_game(cmd):
    t0 = time.monotonic()
    r = subprocess.run(cmd, input=game, stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, env=env)
    t = time.monotonic() - t0
    return t if r.returncode == 0 and r.stdout.count(b"\n\n") == 12 else None

scenarios = [
    ("ssh, first answer (anchor)", lambda: first_answer(ssh)),
    ("sorvik, first answer", lambda: first_answer(sorvik)),
    ("sorvik, first answer, upload", lambda: first_answer(sorvik + upload)),
    ("sorvik, game", lambda: whole_game(sorvik)),
    ("sorvik, game, upload", lambda: whole_game(sorvik + upload)),
]
times = {name: [] for name, _ in scenarios}
try:
    first_answer(sorvik)  # records the host key; not counted
    for _ in range(reps):
        for name, run in scenarios:
            t = run()
            if t is None:
                sys.exit("startup_openssh.sh: run failed: " + name)
            times[name].append(t)
finally:
    notebook.stdin.close()
    notebook.wait()
    subprocess.run(["rm", "-rf", work])

anchor = statistics.median(times[scenarios[0][0]])
print(f"{reps} runs each, wall time in seconds (min / median / max), ratio of the median to ssh's first answer")
for name, _ in scenarios:
    t = times[name]
    m = statistics.median(t)
    print(f"  {name:32s} {min(t):6.3f} / {m:6.3f} / {max(t):6.3f}   x{m / anchor:5.2f}")
PY
