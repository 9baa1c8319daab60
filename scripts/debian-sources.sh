# Sourced by scripts/windows-deps.sh and scripts/linux-deps.sh, which build
# libraries from Debian's own source packages.
#
# deps_common NAME DIR: say, stage and stage_done print progress lines
# "NAME: ..." on standard error; jobs is the build's job count (SORVIK_JOBS
# or the cores, at most 8); cache_root is DIR, or NAME in the user's cache
# folder where DIR cannot be written.
deps_common() {
  deps_name="$1"
  jobs="${SORVIK_JOBS:-$(nproc 2>/dev/null || echo 2)}"
  if [ "$jobs" -gt 8 ]; then jobs=8; fi
  cache_root="$2"
  if ! mkdir -p "$cache_root" 2>/dev/null || [ ! -w "$cache_root" ]; then
    cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/sorvik/$deps_name"
    mkdir -p "$cache_root"
  fi
}
say() { echo "$deps_name: $*" >&2; }
stage_start=0
stage() { stage_name="$1"; stage_start=$SECONDS; say "$1 ..."; }
stage_done() { say "$stage_name done in $((SECONDS - stage_start)) s"; }

# private_apt DIR: a private apt set-up in DIR with deb-src lines made from
# this machine's own Debian sources; the system's configuration and lists
# stay as they are. Sets apt_opts, the options that make apt-get and
# apt-cache use it.
private_apt() {
  local apt_dir="$1"
  mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  python3 - "$apt_dir/parts" <<'PY'
import glob, os, sys
out = sys.argv[1]
for f in glob.glob(os.path.join(out, "*")):
    os.remove(f)
stanzas, lines = [], []
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for block in open(path).read().split("\n\n"):
        fields = {}
        for line in block.splitlines():
            if ":" in line and not line.startswith((" ", "#")):
                k, v = line.split(":", 1)
                fields[k.strip()] = v.strip()
        if "deb" in fields.get("Types", "").split() and "debian" in fields.get("URIs", ""):
            stanzas.append("\n".join("Types: deb-src" if l.startswith("Types:") else l
                                      for l in block.splitlines()))
for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
    if os.path.exists(path):
        for line in open(path):
            line = line.strip()
            if line.startswith("deb ") and "debian" in line:
                lines.append("deb-src " + line[4:])
if stanzas:
    open(os.path.join(out, "src.sources"), "w").write("\n\n".join(stanzas) + "\n")
if lines:
    open(os.path.join(out, "src.list"), "w").write("\n".join(lines) + "\n")
if not stanzas and not lines:
    sys.exit("no Debian sources found in /etc/apt to make deb-src lines from")
PY
  apt_opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/parts"
            -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
            -o "Debug::NoLocking=1" -o "APT::Sandbox::User=$(id -un)")
}
