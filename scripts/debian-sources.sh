# Sourced by scripts/windows-deps.sh and scripts/linux-deps.sh, which build
# libraries from Debian's own source packages.
#
# deps_common NAME DIR: say, stage and stage_done print progress lines
# "NAME: ..." on standard error; jobs is the build's job count (SORVIK_JOBS
# or the cores, at most 8); cache_root is DIR, or NAME in the user's cache
# folder where DIR cannot be written. A cache folder that is not the
# caller's, or that others may write, is refused: what it holds is linked
# into the program.
deps_common() {
  deps_name="$1"
  jobs="${SORVIK_JOBS:-$(nproc 2>/dev/null || echo 2)}"
  if [ "$jobs" -gt 8 ]; then jobs=8; fi
  cache_root="$2"
  if ! mkdir -p "$cache_root" 2>/dev/null || [ ! -w "$cache_root" ]; then
    cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/sorvik/$deps_name"
    mkdir -p "$cache_root"
  fi
  local owner mode
  owner="$(stat -L -c %u "$cache_root")"
  mode="$(stat -L -c %a "$cache_root")"
  if [ "$owner" != "$(id -u)" ]; then
    say "FAILED: the cache folder $cache_root belongs to uid $owner, not to you ($(id -un)); remove it or name another"
    exit 1
  fi
  if (( (8#$mode & 8#022) != 0 )); then
    say "FAILED: others may write to the cache folder $cache_root (mode $mode); chmod go-w it or name another"
    exit 1
  fi
}
say() { echo "$deps_name: $*" >&2; }
stage_start=0
stage() { stage_name="$1"; stage_start=$SECONDS; say "$1 ..."; }
stage_done() { say "$stage_name done in $((SECONDS - stage_start)) s"; }

# deps_lock: one caller at a time per cache (the source index, the sources,
# the key folders); a second caller waits here, then finds the work done.
# Held until the script ends.
deps_lock() {
  exec 9>"$cache_root/.lock"
  if ! flock -n 9; then
    say "waiting for another build of this cache to finish ($cache_root/.lock)"
    flock 9
  fi
}

# deps_key_folder KEY: sets dir and prefix for the key's folder and marks
# it as used now. deps_prune then removes only key folders that no build
# has used for a week: another checkout may still link the one it built
# (its prefix is used after the script has ended, outside the lock).
deps_key_folder() {
  dir="$cache_root/$1"
  prefix="$dir/prefix"
  mkdir -p "$dir"
  touch "$dir/.used"
}
deps_prune() {
  local old
  for old in "$cache_root"/*/; do
    old="${old%/}"
    case "$(basename "$old")" in apt | sources | "$(basename "$dir")") continue ;; esac
    [[ "$(basename "$old")" =~ ^[0-9a-f]{16}$ ]] || continue
    if [ -z "$(find "$old" -maxdepth 1 -newermt '-7 days' -print -quit)" ]; then
      say "removing $old, unused for a week"
      rm -rf "$old"
    fi
  done
}

# private_apt DIR: a private apt set-up in DIR with deb-src lines made from
# this machine's own Debian sources; the system's configuration and lists
# stay as they are. Sets apt_opts, the options that make apt-get and
# apt-cache use it. As root, apt's download methods run as its sandbox
# user _apt, which owns the folders they write to.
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
  use_private_apt "$apt_dir"
}

# use_private_apt DIR: apt_opts and apt_sandbox for the set-up in DIR
# (its parts, lists and cache). As root, apt's download methods run as
# its sandbox user _apt, which owns the folders they write to.
use_private_apt() {
  local apt_dir="$1"
  apt_sandbox=""
  if [ "$(id -u)" -eq 0 ] && id -u _apt >/dev/null 2>&1; then
    apt_sandbox=_apt
    chown _apt:root "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
    chmod 0700 "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  fi
  apt_opts=(-o "Dir::Etc::SourceList=/dev/null" -o "Dir::Etc::SourceParts=$apt_dir/parts"
            -o "Dir::State::Lists=$apt_dir/lists" -o "Dir::Cache=$apt_dir/cache"
            -o "Debug::NoLocking=1")
  # Not root: apt cannot change user and runs its methods as the caller.
  if [ -n "$apt_sandbox" ]; then apt_opts+=(-o "APT::Sandbox::User=$apt_sandbox"); fi
}

# fetch_version PACKAGE VERSION: the source package into
# $cache_root/sources/PACKAGE/VERSION once, checked by apt against the
# signed index. The download folder belongs to the sandbox user while apt
# writes into it, to the caller afterwards.
fetch_version() {
  local d="$cache_root/sources/$1/$2"
  [ -f "$d/.ok" ] && return 0
  rm -rf "$d" && mkdir -p "$d"
  if [ -n "$apt_sandbox" ]; then chown "$apt_sandbox" "$d"; fi
  local out=0
  (cd "$d" && apt-get "${apt_opts[@]}" -qq --download-only source "$1=$2" >"$d.log" 2>&1) || out=$?
  if [ -n "$apt_sandbox" ]; then chown -R "$(id -u):$(id -g)" "$d"; fi
  if [ "$out" -ne 0 ]; then
    say "$1 $2: apt-get source failed: $(tail -n 2 "$d.log" | tr '\n' ' ')"
    rm -rf "$d" "$d.log"
    return 1
  fi
  rm -f "$d.log"
  touch "$d/.ok"
}

# unpack_source PACKAGE VERSION DEST: dpkg-source checks every file's size
# and checksums against the .dsc (and a signature where it can) before it
# unpacks.
unpack_source() {
  local log="$3.unpack.log"
  if ! dpkg-source -x "$cache_root/sources/$1/$2/$1"_*.dsc "$3" >"$log" 2>&1; then
    say "FAILED: dpkg-source refused $1 $2:"
    sed "s/^/$deps_name:   /" "$log" >&2
    rm -rf "$cache_root/sources/$1/$2"
    exit 1
  fi
  rm -f "$log"
}

# newest_served PACKAGE: fetches the newest version of the source package
# whose files the mirror serves (its index may name a version it does not
# serve yet) and sets served_version; ends the build when none is.
newest_served() {
  local v
  served_version=""
  for v in $(apt-cache "${apt_opts[@]}" showsrc "$1" 2>/dev/null | sed -n 's/^Version: //p' | sort -u | sort -r -V); do
    if fetch_version "$1" "$v"; then served_version="$v"; return 0; fi
    say "$1 $v: not served by the mirror, trying an older one"
  done
  say "FAILED: no source package $1 could be fetched from the Debian sources"
  exit 1
}

# keep_copyright PACKAGE SOURCE_FOLDER: the source's debian/copyright into
# the prefix (share/doc/PACKAGE/copyright), for the packages' notices.
keep_copyright() {
  mkdir -p "$prefix/share/doc/$1"
  cp "$2/debian/copyright" "$prefix/share/doc/$1/copyright"
}

# load_candidates BINARY...: for each binary package, the source version
# of its installed version (installed_source) and of Debian's candidate
# (apt-cache policy; candidate_source), in two calls of apt: a
# binary-only rebuild (2.3.3-1+b1) has no source of its own, and apt-get
# source knows only the source's (2.3.3-1).
declare -A installed_source candidate_source
load_candidates() {
  local bin ver src line pkg
  local -A cand=()
  for bin in "$@"; do
    installed_source[$bin]="$(dpkg-query -W -f='${source:Version}' "$bin" 2>/dev/null || true)"
  done
  while read -r pkg ver; do
    [ "$ver" != "(none)" ] && cand[$pkg]="$ver"
  done < <(apt-cache policy "$@" 2>/dev/null | awk '/^[^ ].*:$/ { sub(":$", ""); sub(":amd64$", ""); p = $0 }
                                                   /^ *Candidate: / { print p, $2 }')
  [ ${#cand[@]} -gt 0 ] || return 0
  local args=()
  for pkg in "${!cand[@]}"; do args+=("$pkg=${cand[$pkg]}"); done
  pkg="" ver="" src=""
  while IFS= read -r line; do
    case "$line" in
      "Package: "*) pkg="${line#Package: }" src="" ;;
      "Version: "*) ver="${line#Version: }" ;;
      "Source: "*"("*")") src="${line##*(}" src="${src%)}" ;;
      "") if [ -n "$pkg" ]; then candidate_source[$pkg]="${src:-$ver}"; fi; pkg="" ;;
    esac
  done < <(apt-cache show "${args[@]}" 2>/dev/null; echo)
}

# require_current LIBRARY VERSION BINARY...: the library goes into the
# program at source version VERSION; it must be no older than any of the
# binary packages built from the same source, as installed here or as
# Debian's candidate, security updates included (load_candidates first).
# One older is an error: the program would carry a fault Debian has
# mended.
require_current() {
  local lib="$1" have="$2" bin want
  shift 2
  for bin in "$@"; do
    want="${installed_source[$bin]:-}"
    if [ -z "$want" ] || dpkg --compare-versions "${candidate_source[$bin]:-0}" gt "$want"; then
      want="${candidate_source[$bin]:-}"
    fi
    if [ -n "$want" ] && dpkg --compare-versions "$have" lt "$want"; then
      say "FAILED: $lib $have would go into the program, but Debian has $bin of source $want;"
      say "  update the package lists and the system (apt-get update; apt-get upgrade), or the"
      say "  deb-src sources, so that the build takes the newer one"
      current_failed=1
    fi
  done
}

# private_apt_suites DIR TYPES SUITE...: a private apt set-up in DIR, like
# private_apt, whose only lines are TYPES ("deb-src", "deb") for the
# given suites of this machine's own Debian archive (its URI and signing
# key). Sets apt_opts and apt_sandbox as private_apt does. It stands beside
# the main set-up, so a package taken from a newer suite through it moves
# no other package to that suite.
private_apt_suites() {
  local apt_dir="$1" types="$2"
  shift 2
  mkdir -p "$apt_dir/parts" "$apt_dir/lists/partial" "$apt_dir/cache/archives/partial"
  python3 - "$apt_dir/parts" "$types" "$@" <<'PY'
import glob, os, re, sys
out, types, suites = sys.argv[1], sys.argv[2], sys.argv[3:]
for f in glob.glob(os.path.join(out, "*")):
    os.remove(f)
uri, key = None, None
for path in sorted(glob.glob("/etc/apt/sources.list.d/*.sources")):
    for block in open(path).read().split("\n\n"):
        fields = {}
        for line in block.splitlines():
            if ":" in line and not line.startswith((" ", "#")):
                k, v = line.split(":", 1)
                fields[k.strip()] = v.strip()
        uris = fields.get("URIs", "").split()
        if uri is None and uris and re.search(r"/debian/?$", uris[0]) and "debian-security" not in uris[0]:
            uri, key = uris[0], fields.get("Signed-By")
if uri is None:
    for path in ["/etc/apt/sources.list"] + sorted(glob.glob("/etc/apt/sources.list.d/*.list")):
        if os.path.exists(path):
            for line in open(path):
                m = re.match(r"deb\s+(?:\[[^]]*\]\s+)?(\S+/debian/?)\s", line.strip() + " ")
                if m and uri is None:
                    uri = m.group(1)
if uri is None:
    sys.exit("no Debian archive found in /etc/apt to take the suites " + " ".join(suites) + " from")
key = key or "/usr/share/keyrings/debian-archive-keyring.gpg"
open(os.path.join(out, "suites.sources"), "w").write(
    "Types: %s\nURIs: %s\nSuites: %s\nComponents: main\nSigned-By: %s\n" % (types, uri, " ".join(suites), key))
PY
  use_private_apt "$apt_dir"
}

# libssh: the 0.12 series (post-quantum key exchange, a 2 MiB channel
# window), which Debian 12 does not have, from Debian's newer suites; a
# set-up of its own, so that every other library keeps this machine's
# suites. libssh_source fetches the newest 0.12 (at least LibsshMin) that
# is served and sets libssh_version; the caller's apt_opts are left as
# they were.
LibsshSuites=(trixie trixie-backports forky sid)
LibsshMin=0.12.2
libssh_source() {
  local saved=("${apt_opts[@]}") saved_sandbox="$apt_sandbox" v
  private_apt_suites "$cache_root/apt-libssh" deb-src "${LibsshSuites[@]}"
  apt-get "${apt_opts[@]}" -qq update >&2 || say "WARNING: cannot update the libssh source index; using the one from an earlier run"
  libssh_version=""
  for v in $(apt-cache "${apt_opts[@]}" showsrc libssh 2>/dev/null | sed -n 's/^Version: //p' | sort -u | sort -r -V); do
    case "$v" in 0.12.*) ;; *) continue ;; esac
    dpkg --compare-versions "$v" ge "$LibsshMin" || break
    if fetch_version libssh "$v"; then libssh_version="$v"; break; fi
    say "libssh $v: not served by the mirror, trying an older one"
  done
  apt_opts=("${saved[@]}")
  apt_sandbox="$saved_sandbox"
  if [ -z "$libssh_version" ]; then
    say "FAILED: Debian's suites ${LibsshSuites[*]} serve no libssh 0.12 (at least $LibsshMin)"
    exit 1
  fi
}

# patch_libssh DIR: sorvik's own change to the libssh source in DIR, after
# Debian's patches (scripts/libssh-window.patch says why). Callers hash
# the patch into their cache key.
LibsshPatch="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)/libssh-window.patch"
patch_libssh() {
  if ! patch -d "$1" -p1 -N --quiet <"$LibsshPatch" >"$1.patch.log" 2>&1; then
    say "FAILED: $LibsshPatch does not apply to libssh $libssh_version:"
    sed "s/^/$deps_name:   /" "$1.patch.log" >&2
    exit 1
  fi
  rm -f "$1.patch.log"
}
