#!/usr/bin/env bash
# new_user_debian12.sh [OLDER_COMMIT [NEWER_COMMIT]]   (as root; outside CI)
#
# sorvik's .deb tried as a new user would, on a minimal Debian 12 made with
# debootstrap (variant minbase) from the Debian mirror apt uses here:
#  1. the .deb of OLDER_COMMIT (default HEAD~1), made by scripts/package.sh
#     in a clone, and the .deb of NEWER_COMMIT (default HEAD), made by
#     scripts/package.sh in the unpacked source tarball of that commit
#     (no git history there);
#  2. apt install of the older, then of the newer, which must replace it
#     (dpkg-query -W sorvik names the newer revision);
#  3. sorvik --help, and man sorvik once man-db is installed (a minimal
#     Debian has no man);
#  4. a game against the stand-in notebook running on this machine (the
#     chroot shares its loopback), as a user alice who puts the password in
#     ~/.config/sorvik/password and runs the engine line of the README
#     (Using sorvik from a Go GUI) with the stand-in's world, platform and
#     user; the engine chooses every move.
# The chroot's base is kept as a tarball in WORK (default
# /var/tmp/sorvik-new-user) for the next run (FRESH=1 makes it again); the
# libraries come from the caches SORVIK_LINUX_DEPS names, as for every
# build. BUILD_DIR (default build) holds the stand-in notebook program.
set -euo pipefail
repo="$(cd "$(dirname "$0")/../.." && pwd)"
older="${1:-HEAD~1}"
newer="${2:-HEAD}"
work="${WORK:-/var/tmp/sorvik-new-user}"
build="${BUILD_DIR:-$repo/build}"
say() { echo "new-user: $*" >&2; }
fail() { say "FAILED: $*"; exit 1; }
[ "$(id -u)" -eq 0 ] || fail "run as root (debootstrap, chroot)"
[ -x "$build/tests/fixtures/notebook/sorvik-notebook" ] ||
  fail "no stand-in notebook in $build (bash scripts/test.sh, or cmake --build $build --target sorvik-notebook)"
if ! command -v debootstrap >/dev/null; then
  say "installing debootstrap"
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends debootstrap </dev/null >/dev/null
fi
mkdir -p "$work"
root="$work/root"
stand_in_pid=""
cleanup() {
  if [ -n "$stand_in_pid" ]; then exec 3>&- 2>/dev/null || true; wait "$stand_in_pid" 2>/dev/null || true; fi
  for m in "$root/dev" "$root/proc"; do
    if mountpoint -q "$m"; then umount "$m" || umount -l "$m"; fi
  done
}
trap cleanup EXIT

# The Debian mirror and security mirror apt uses here.
uris="$( { cat /etc/apt/sources.list.d/*.sources /etc/apt/sources.list.d/*.list /etc/apt/sources.list 2>/dev/null || true; } |
        grep -E '^(URIs:|deb )' | grep -oE 'https?://[^ ]*debian[^ ]*' | sort -u)"
mirror="$(grep -v security <<<"$uris" | head -n1)"
security="$(grep security <<<"$uris" | head -n1)"
[ -n "$mirror" ] || fail "no Debian mirror in /etc/apt"
say "mirror $mirror${security:+, security $security}"

# 1. The two packages.
clone() {  # commit, folder
  rm -rf "$2"
  git clone -q --shared "$repo" "$2"
  git -C "$2" checkout -q --detach "$(git -C "$repo" rev-parse "$1")"
}
package() {  # source folder, log name: prints the .deb made
  (cd "$1" && bash scripts/package.sh --deb --world https://notebook.example.com/world.json) >"$work/$2.log" 2>&1 ||
    { tail -n 30 "$work/$2.log" >&2; fail "scripts/package.sh failed in $1 (log $work/$2.log)"; }
  ls "$1"/dist/sorvik_*_amd64.deb
}
say "the older package, from $older"
clone "$older" "$work/older"
older_deb="$(package "$work/older" package-older)"
say "the newer package, from the source tarball of $newer"
clone "$newer" "$work/newer"
package "$work/newer" package-newer-git >/dev/null
rm -rf "$work/tarball" && mkdir -p "$work/tarball"
tar -xzf "$work"/newer/dist/sorvik-*-source.tar.gz -C "$work/tarball"
[ ! -e "$work"/tarball/sorvik-*/.git ] || fail "the source tarball holds a .git"
newer_deb="$(package "$(echo "$work"/tarball/sorvik-*)" package-newer-tarball)"
[ "$(basename "$newer_deb")" = "$(basename "$(ls "$work"/newer/dist/sorvik_*_amd64.deb)")" ] ||
  fail "the tarball's .deb ($(basename "$newer_deb")) is not named as the work tree's"
say "older $(basename "$older_deb"), newer $(basename "$newer_deb")"
dpkg --compare-versions "$(dpkg-deb -f "$newer_deb" Version)" gt "$(dpkg-deb -f "$older_deb" Version)" ||
  fail "the newer package's version is not higher"

# 2. A minimal Debian 12.
base="$work/debian12-minbase.tar"
if [ ! -f "$base" ] || [ "${FRESH:-0}" = 1 ]; then
  say "debootstrap bookworm (minbase) from $mirror"
  rm -rf "$root" && mkdir -p "$root"
  debootstrap --variant=minbase --keyring=/usr/share/keyrings/debian-archive-keyring.gpg bookworm "$root" "$mirror" \
    >"$work/debootstrap.log" 2>&1 || { tail -n 20 "$work/debootstrap.log" >&2; fail "debootstrap failed"; }
  tar -C "$root" -cf "$base.part" . && mv "$base.part" "$base"
fi
if [ -d "$root" ]; then
  cleanup
  [ -z "$(findmnt -rn -o TARGET | grep -F "$root/")" ] || fail "something is still mounted under $root"
  rm -rf "$root"
fi
mkdir -p "$root" && tar -C "$root" -xf "$base"
{
  echo "deb $mirror bookworm main"
  echo "deb $mirror bookworm-updates main"
  [ -z "$security" ] || echo "deb $security bookworm-security main"
} >"$root/etc/apt/sources.list"
cp /etc/resolv.conf "$root/etc/resolv.conf"
mount -t proc proc "$root/proc"
mount --bind /dev "$root/dev"
in_root() { chroot "$root" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 "$@"; }
cp "$older_deb" "$newer_deb" "$root/tmp/"
in_root apt-get update -qq >"$work/apt.log" 2>&1 || { tail "$work/apt.log" >&2; fail "apt-get update in the chroot"; }

install_deb() {  # .deb
  in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y "/tmp/$(basename "$1")" >"$work/install.log" 2>&1 ||
    { tail -n 20 "$work/install.log" >&2; fail "apt install ./$(basename "$1")"; }
  local installed
  installed="$(in_root dpkg-query -W -f='${Version}' sorvik)"
  [ "$installed" = "$(dpkg-deb -f "$1" Version)" ] || fail "after apt install ./$(basename "$1"), sorvik $installed is installed"
  say "apt install ./$(basename "$1"): dpkg-query -W sorvik says $(in_root dpkg-query -W sorvik)"
}
install_deb "$older_deb"
install_deb "$newer_deb"
grep -q "Unpacking sorvik ($(dpkg-deb -f "$newer_deb" Version)) over ($(dpkg-deb -f "$older_deb" Version))" "$work/install.log" ||
  fail "apt did not unpack the newer sorvik over the older: $(grep -i sorvik "$work/install.log" | head -n 5)"

# 3. Help and the manual page.
in_root sorvik --help >"$work/help.out" 2>"$work/help.err" || true
grep -q -- 'password-file' "$work/help.out" || fail "sorvik --help lists no password-file option: $(head -n 5 "$work/help.out" "$work/help.err")"
say "sorvik --help: $(grep -c '' "$work/help.out") lines, banner: $(head -n 1 "$work/help.err")"
in_root sh -c 'command -v man' >/dev/null && say "NOTE: this minimal Debian has man already"
in_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq man-db >/dev/null 2>&1 || fail "apt install man-db"
in_root man -P cat sorvik 2>/dev/null | grep -q 'mkdir -p ~/.config/sorvik' || fail "man sorvik shows no example with mkdir -p"
say "man sorvik: shown once man-db is installed"

# 4. A game, as alice, with the README's engine line.
source "$repo/scripts/stand_in.sh"
stand_in_start 3 "$work/notebook.out" "$work/notebook.err" "$build/tests/fixtures/notebook/sorvik-notebook"
get() { stand_in_value "$work/notebook.out" "$1"; }
in_root sh -c 'id alice >/dev/null 2>&1 || useradd -m -s /bin/bash alice'
cp "$(get ca)" "$root/home/alice/stand-in-ca.pem"
password="$(get password)"
cat >"$root/home/alice/game.sh" <<EOF
set -eu
mkdir -p ~/.config/sorvik
printf '%s\n' '$password' > ~/.config/sorvik/password
chmod 600 ~/.config/sorvik/password
export SSL_CERT_FILE=\$HOME/stand-in-ca.pem
coproc SORVIK { sorvik -w $(get world) -p $(get platform) -u $(get user) --password-file=/home/alice/.config/sorvik/password 2>\$HOME/sorvik.err; }
for cmd in "boardsize 9" "clear_board" "komi 6.5" "genmove black" "genmove white" "genmove black" "genmove white" "showboard" "quit"; do
  printf '%s\n' "\$cmd" >&"\${SORVIK[1]}"
  echo ">> \$cmd"
  first=1
  while IFS= read -r line <&"\${SORVIK[0]}"; do
    [ -z "\$line" ] && break
    if [ \$first -eq 1 ]; then
      case "\$line" in "="*) ;; *) echo "answer to \$cmd: \$line"; exit 1 ;; esac
      first=0
    fi
    echo "\$line"
  done
done
status=0
wait "\$SORVIK_PID" || status=\$?
exit \$status
EOF
in_root chown -R alice:alice /home/alice
if ! in_root su -s /bin/bash -c 'cd && bash game.sh' alice >"$work/game.out" 2>&1; then
  cat "$work/game.out" "$root/home/alice/sorvik.err" >&2
  fail "the game against the stand-in did not end with status 0"
fi
grep -q 'BLACK (X) has captured' "$work/game.out" || fail "no board shown: $(cat "$work/game.out")"
sed 's/^/new-user:   /' "$work/game.out" >&2
say "passed: the newer package replaced the older, --help, man and a game work on a minimal Debian 12"
