#!/usr/bin/env bash
# version_check_test.sh SOURCE_FOLDER
#
# The library builds' version check (require_current in
# scripts/debian-sources.sh) stops a build whose library would be older
# than the installed package or Debian's candidate of the same source, and
# lets one through that is as new or newer; source versions compare as
# dpkg compares them (epochs, ~ and +deb12uN).
set -uo pipefail
source "$1/scripts/debian-sources.sh"
say() { :; }
status=0
# name | version going in | installed source | candidate source | stops?
cases=(
  "as new as both|1:1.2.13.dfsg-1+deb12u1|1:1.2.13.dfsg-1|1:1.2.13.dfsg-1+deb12u1|no"
  "a security update not taken|1:1.2.13.dfsg-1|1:1.2.13.dfsg-1|1:1.2.13.dfsg-1+deb12u1|yes"
  "older than the installed|3.0.17-1~deb12u2|3.0.19-1~deb12u2||yes"
  "newer than both (a backport)|0.12.0-1~bpo12+1|0.10.6-0+deb12u3|0.10.6-0+deb12u3|no"
  "not installed, candidate only|2.3.3-1||2.3.3-1|no"
  "nothing known|1.0-2|||no"
)
for c in "${cases[@]}"; do
  IFS='|' read -r name have inst cand want <<<"$c"
  installed_source=([bin]="$inst")
  candidate_source=([bin]="$cand")
  [ -n "$inst" ] || unset 'installed_source[bin]'
  [ -n "$cand" ] || unset 'candidate_source[bin]'
  current_failed=0
  require_current lib "$have" bin
  got=no
  [ "$current_failed" -eq 0 ] || got=yes
  if [ "$got" != "$want" ]; then
    echo "FAILED: $name: $have against installed '$inst', candidate '$cand': stops=$got, want $want"
    status=1
  fi
done
[ "$status" -eq 0 ] && echo "the version check stops exactly the builds older than Debian's"
exit "$status"
