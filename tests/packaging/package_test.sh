#!/usr/bin/env bash
# The Debian package end to end, in a throwaway Debian 12 root and never on this machine.
# scripts/package builds two packages, this version and the next, aimed at a fake release
# service on https://127.0.0.1 and at a signing key made here; lintian finds no error in the
# first. In the root, apt-get installs the first: its account, folder, units, polkit rule and
# plugin are where they belong. Its service (run as its unit runs it) finds the next version on
# the fake vendor and, asked to install it, leaves the request marker; the update unit's command
# then installs the next version through apt-get, records the result, which the new service
# shows as update.lastInstall, and refuses a tampered package. Removal and purge keep the data,
# a purge asked for with CORVALE_PURGE_DATA=yes deletes it. systemd does not run in the root:
# enabled units are read from their links, and the units' commands are run as the units say.
#
#   package_test.sh SOURCE_DIR WORK_DIR RELEASE_SITE VERSION
#
# WORK_DIR keeps the two package builds and the signing key between runs. The root is made once
# with debootstrap from Debian's mirror and kept in /var/cache/corvale-tests (CORVALE_TEST_CACHE);
# each run works on an overlay of it, in network, mount and process namespaces of its own, so
# nothing it starts is reachable from outside, nothing in it reaches out, and nothing outlives it.
set -euo pipefail

if [ "${1:-}" = "--inside" ]; then
  inside=1
  shift
fi
source_dir=$1
work=$2
release_site=$3
version=$4
cache=${CORVALE_TEST_CACHE:-/var/cache/corvale-tests}
mirror=${CORVALE_DEBIAN_MIRROR:-http://deb.debian.org/debian}
vendor=https://127.0.0.1
IFS=. read -r major minor patch <<< "$version"
next=$major.$minor.$((patch + 1))
later=$major.$minor.$((patch + 2))

failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}
# expect WHAT ACTUAL WANTED
expect() {
  [ "$2" = "$3" ] || fail "$1: got '$2', wanted '$3'"
}
# What cannot run here is a skip on a developer's machine and a failure in CI.
skip() {
  if [ "${CI:-}" = "true" ]; then
    echo "FAIL: $*"
    exit 1
  fi
  echo "[  SKIPPED ] $*"
  exit 0
}

if [ -z "${inside:-}" ]; then
  [ "$(id -u)" -eq 0 ] || skip "the package test needs root: it makes a chroot and namespaces"
  for tool in debootstrap lintian unshare chroot openssl curl; do
    command -v "$tool" > /dev/null || skip "no $tool here (scripts/setup installs what the tests need)"
  done
  mkdir -p "$work" "$cache/debs"

  # ---- the signing key, the packages, lintian ----
  key=$work/signing.pem
  [ -f "$key" ] || openssl genpkey -algorithm ed25519 -out "$key" 2> /dev/null
  public=$(openssl pkey -in "$key" -pubout -outform DER | tail -c 32 | od -An -tx1 | tr -d ' \n')
  build() {
    if ! CORVALE_PACKAGE_DIR=$work/$1 bash "$source_dir/scripts/package" -DCORVALE_VERSION="$2" \
      -DCORVALE_MANIFEST_BASE=$vendor/releases/ -DCORVALE_DOWNLOAD_PREFIX=$vendor/downloads/ \
      -DCORVALE_PACKAGE_PUBLIC_KEY="$public" > "$work/$1.log" 2>&1; then
      cat "$work/$1.log"
      echo "FAIL: scripts/package of $2"
      exit 1
    fi
    tail -n 1 "$work/$1.log"
  }
  deb=$(build this "$version")
  next_deb=$(build next "$next")
  expect "the package's name" "$(basename "$deb")" "corvale_${version}_$(dpkg --print-architecture).deb"
  expect "the package's version" "$(dpkg-deb -f "$deb" Version)" "$version"
  lintian --fail-on error "$deb" > "$work/lintian.log" 2>&1 || fail "lintian reports errors: $(cat "$work/lintian.log")"

  # ---- the root: Debian 12 with what the package depends on already installed ----
  # Its apt has no package lists, so it installs the package from what is there and leaves out
  # the recommended packages it cannot know (polkitd, iproute2), as apt on a minimal system may.
  # debootstrap takes packages by name, so a virtual one becomes the package that provides it.
  real_name() {
    case $(apt-cache policy "$1") in
      *"Candidate: (none)"*) apt-cache showpkg "$1" | sed -n '/^Reverse Provides:/{n;p;}' | head -n 1 | cut -d' ' -f1 ;;
      *) echo "$1" ;;
    esac
  }
  # One root per Depends line, so a package needing more, or newer, gets a root of its own.
  depends=$(dpkg-deb -f "$deb" Depends)
  needs=$(printf '%s' "$depends" | sed -e 's/([^)]*)//g' | tr ',' '\n' | sed -e 's/|.*//' -e 's/[[:space:]]//g' |
    grep -v '^$' | while read -r need; do real_name "$need"; done | LC_ALL=C sort -u | paste -sd, -)
  root=$cache/bookworm-$(printf '%s' "$depends" | sha256sum | cut -c1-16)
  (
    flock 9
    if [ ! -d "$root" ]; then
      echo "making the Debian 12 root $root from $mirror (once)"
      rm -rf "$root.part"
      # debootstrap keeps the daemons it installs from starting (policy-rc.d while it runs).
      debootstrap --variant=minbase --include="$needs" --cache-dir="$cache/debs" bookworm "$root.part" "$mirror" \
        > "$cache/debootstrap.log" 2>&1 || { tail -n 30 "$cache/debootstrap.log"; exit 1; }
      rm -f "$root.part"/var/lib/apt/lists/*_Packages
      mv "$root.part" "$root"
      find "$cache" -maxdepth 1 -name 'bookworm-*' ! -path "$root" -exec rm -rf {} +
    fi
  ) 9> "$cache/lock" || { echo "FAIL: no Debian 12 root"; exit 1; }

  export CORVALE_TEST_ROOT=$root KEY=$key DEB=$deb NEXT_DEB=$next_deb
  [ "$failures" -eq 0 ] || exit 1
  exec unshare --net --mount --pid --fork --kill-child -- bash "$0" --inside "$source_dir" "$work" "$release_site" "$version"
fi

# ======== inside the namespaces ========
ip link set lo up
mount --make-rprivate /
scratch=$(mktemp -d)
r=$scratch/root
site_pid=""
serve_pid=""
cleanup() {
  [ -n "$serve_pid" ] && kill "$serve_pid" 2> /dev/null && wait "$serve_pid" 2> /dev/null
  [ -n "$site_pid" ] && exec 8>&- && wait "$site_pid" 2> /dev/null
  umount -R "$r" 2> /dev/null || true
  rm -rf "$scratch"
}
trap cleanup EXIT
mkdir -p "$scratch/upper" "$scratch/work" "$r" "$scratch/site"
mount -t overlay overlay -o "lowerdir=$CORVALE_TEST_ROOT,upperdir=$scratch/upper,workdir=$scratch/work" "$r"
mount -t proc proc "$r/proc"
mount -t devpts -o newinstance,ptmxmode=0666 devpts "$r/dev/pts"

# A command in the root, with a clean environment.
inroot() {
  chroot "$r" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "$@"
}
unit_value() {
  sed -n "s/^$2=//p" "$r/lib/systemd/system/$1"
}
# Runs the unit's ExecStart as systemd would start it: as its User= (root without one), with its
# Environment=. With --exec it becomes that program (chroot, env and setpriv each exec the next),
# so a background start's process id is the service's own.
run_unit() {
  local then=""
  if [ "$1" = "--exec" ]; then
    then=exec
    shift
  fi
  local unit=$1 user
  local -a as=() environment exec
  user=$(unit_value "$unit" User)
  read -ra exec <<< "$(unit_value "$unit" ExecStart)"
  read -ra environment <<< "$(unit_value "$unit" Environment)"
  [ -z "$user" ] || as=(setpriv --reuid="$user" --regid="$user" --init-groups)
  $then chroot "$r" /usr/bin/env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin LANG=C.UTF-8 "${environment[@]}" "${as[@]}" \
    "${exec[@]}"
}
api() {
  curl -sS --max-time 10 "$@"
}
# Starts the service as its unit would and waits until it answers.
start_service() {
  run_unit --exec corvale.service > "$scratch/serve.log" 2>&1 &
  serve_pid=$!
  for _ in $(seq 300); do
    api -o /dev/null http://127.0.0.1:8477/api/status 2> /dev/null && return 0
    kill -0 "$serve_pid" 2> /dev/null || break
    sleep 0.1
  done
  fail "the service did not answer: $(tail -n 20 "$scratch/serve.log")"
  return 1
}
stop_service() {
  kill "$serve_pid" 2> /dev/null || true
  wait "$serve_pid" 2> /dev/null || true
  serve_pid=""
}
# The member at a dotted path of the JSON on standard input: text as it is, the rest as JSON.
json() {
  python3 -c '
import json, sys
value = json.load(sys.stdin)
for key in sys.argv[1].split("."):
    value = value.get(key) if isinstance(value, dict) else None
print(value if isinstance(value, str) else json.dumps(value))' "$1"
}
# Offers VERSION on the stable channel with the package file NAME, whose bytes are FILE and whose
# signature is that of SIGNED (a tampered package keeps the genuine one's signature).
offer() {
  local offered=$1 name=$2 file=$3 signed=$4 arch
  arch=$(dpkg --print-architecture)
  mkdir -p "$scratch/site/www/releases" "$scratch/site/www/downloads"
  cp "$file" "$scratch/site/www/downloads/$name"
  cat > "$scratch/site/www/releases/latest.json" << JSON
{"version": "$offered", "url": "$vendor/downloads/corvale-setup.exe",
 "linux": {"$arch": {"url": "$vendor/downloads/$name", "sha256": "$(sha256sum "$file" | cut -d' ' -f1)",
   "signature": "$(openssl pkeyutl -sign -rawin -inkey "$KEY" -in "$signed" | od -An -tx1 | tr -d ' \n')"}}}
JSON
}

# ---- the fake vendor, trusted by the root ----
exec 8> >("$release_site" "$scratch/site" 443 > "$scratch/site.out" 2>&1)
site_pid=$!
for _ in $(seq 100); do
  grep -q '^READY ' "$scratch/site.out" 2> /dev/null && break
  sleep 0.1
done
ca=$(sed -n 's/^READY //p' "$scratch/site.out")
[ -f "$ca" ] || { echo "FAIL: the release site did not start: $(cat "$scratch/site.out")"; exit 1; }
cat "$ca" >> "$r/etc/ssl/certs/ca-certificates.crt"
offer "$next" "$(basename "$NEXT_DEB")" "$NEXT_DEB" "$NEXT_DEB"

# ---- install ----
cp "$DEB" "$NEXT_DEB" "$r/tmp/"
if ! inroot env DEBIAN_FRONTEND=noninteractive apt-get install -y "/tmp/$(basename "$DEB")" > "$scratch/install.log" 2>&1; then
  echo "FAIL: apt-get install: $(tail -n 20 "$scratch/install.log")"
  exit 1
fi
expect "the installed version" "$(inroot dpkg-query -W -f '${Version}' corvale)" "$version"
expect "corvale --version" "$(inroot corvale --version)" "corvale $version"
for file in /usr/bin/corvale /usr/lib/corvale/corvale_ha_auth.so /lib/systemd/system/corvale.service \
  /lib/systemd/system/corvale-update.path /lib/systemd/system/corvale-update.service \
  /usr/share/polkit-1/rules.d/50-corvale.rules /usr/share/doc/corvale/copyright; do
  [ -f "$r$file" ] || fail "the package did not install $file"
done
IFS=: read -r _ _ uid _ _ home shell <<< "$(inroot getent passwd corvale)"
[ -n "$uid" ] && [ "$uid" -lt 1000 ] || fail "corvale is not a system account (uid '$uid')"
expect "the account's home" "$home" /var/lib/corvale
expect "the account's shell" "$shell" /usr/sbin/nologin
expect "the data folder" "$(inroot stat -c '%U:%G %a' /var/lib/corvale)" "corvale:corvale 700"
for unit in corvale.service corvale-update.path; do
  expect "$unit enabled" "$(readlink "$r/etc/systemd/system/multi-user.target.wants/$unit")" "/lib/systemd/system/$unit"
done
expect "the update watch" "$(unit_value corvale-update.path PathExists)" /var/lib/corvale/update-requested
# The units are packaging/'s, which the packaging test has systemd-analyze verify.
for unit in corvale.service corvale-update.path corvale-update.service; do
  cmp -s "$source_dir/packaging/$unit" "$r/lib/systemd/system/$unit" || fail "the installed $unit is not packaging/$unit"
done
for unit in corvale.service corvale-update.service; do
  [ -x "$r$(unit_value "$unit" ExecStart | cut -d' ' -f1)" ] || fail "$unit starts no installed program"
done
for built in "$source_dir" "$work"; do
  grep -qaF "$built" "$r/usr/bin/corvale" && fail "the installed program names the build folder $built"
done

# ---- the service of this version: its plugin, the update it finds, the request it leaves ----
cat > "$r/var/lib/corvale/config.json" << 'JSON'
{"licence_accepted": true, "intro_acknowledged": true, "auto_start": false, "enable_https": false,
 "trusted_https": false, "ha_enabled": true}
JSON
inroot chown corvale:corvale /var/lib/corvale/config.json
start_service
status=$(api http://127.0.0.1:8477/api/status)
expect "the running version" "$(json update.current <<< "$status")" "$version"
expect "a package install" "$(json update.isPackaged <<< "$status")" true
for _ in $(seq 100); do
  [ "$(api http://127.0.0.1:8477/api/status | json update.available)" = "$next" ] && break
  sleep 0.1
done
answer=$(api -X POST -H 'Content-Type: application/json' -d '{}' http://127.0.0.1:8477/api/update/package-install)
expect "the install request" "$(json ok <<< "$answer")" true
[ -f "$r/var/lib/corvale/update-requested" ] || fail "asking for the update left no request marker: $answer"
for _ in $(seq 100); do
  (exec 3<> /dev/tcp/127.0.0.1/1883) 2> /dev/null && break
  sleep 0.1
done
(exec 3<> /dev/tcp/127.0.0.1/1883) 2> /dev/null ||
  fail "the embedded broker did not start with its plugin: $(tail -n 5 "$scratch/serve.log")"
expect "the broker's plugin" "$(sed -n 's/^plugin //p' "$r/var/lib/corvale/ha-broker.conf" 2> /dev/null)" \
  /usr/lib/corvale/corvale_ha_auth.so

# ---- the update unit installs the next version ----
if ! run_unit corvale-update.service > "$scratch/update.out" 2>&1; then
  fail "the update unit failed: $(cat "$scratch/update.out")"
fi
stop_service  # the new package's postinst restarts it under systemd; here the test does
expect "the updated version" "$(inroot dpkg-query -W -f '${Version}' corvale)" "$next"
expect "corvale --version after the update" "$(inroot corvale --version)" "corvale $next"
[ -f "$r/var/lib/corvale/update-requested" ] && fail "the request marker stayed after the update"
result=$(cat "$r/var/lib/corvale/update-result")
expect "the result's outcome" "$(json ok <<< "$result")","$(json message <<< "$result")" "true,installed $next"
expect "the result file" "$(inroot stat -c '%U %a' /var/lib/corvale/update-result)" "root 644"
grep -q "^GET /releases/latest.json corvale-update$" "$scratch/site/requests.log" || fail "apply-update read no manifest"
grep -q "^GET /downloads/$(basename "$NEXT_DEB") corvale-update$" "$scratch/site/requests.log" ||
  fail "apply-update fetched no package: $(cat "$scratch/site/requests.log")"
start_service
last=$(api http://127.0.0.1:8477/api/status | json update.lastInstall)
expect "update.lastInstall" "$(json ok <<< "$last")","$(json message <<< "$last")" "true,installed $next"
python3 -c 'import sys; sys.exit(abs(float(sys.argv[1]) - float(sys.argv[2])) > 1e-3)' \
  "$(json at <<< "$last")" "$(json at <<< "$result")" || fail "update.lastInstall is not the result file: $last"

# ---- a tampered package is refused ----
cp "$NEXT_DEB" "$scratch/tampered.deb"
printf 'X' | dd of="$scratch/tampered.deb" bs=1 seek=2000 conv=notrunc status=none
offer "$later" "corvale_${later}_$(dpkg --print-architecture).deb" "$scratch/tampered.deb" "$NEXT_DEB"
echo requested > "$r/var/lib/corvale/update-requested"
if run_unit corvale-update.service > "$scratch/tampered.out" 2>&1; then
  fail "a tampered package was not refused: $(cat "$scratch/tampered.out")"
fi
expect "the version after the refusal" "$(inroot dpkg-query -W -f '${Version}' corvale)" "$next"
expect "the refusal" "$(api http://127.0.0.1:8477/api/status | json update.lastInstall.message)" \
  "the downloaded package is not signed by Corvale HQ"
[ -f "$r/var/lib/corvale/update-requested" ] && fail "the request marker stayed after the refusal"
[ -z "$(ls -A "$r/tmp" | grep '^corvale-update-')" ] || fail "the refused package stayed staged in /tmp"
stop_service

# ---- removal and purge keep the data unless asked ----
inroot env DEBIAN_FRONTEND=noninteractive apt-get remove -y corvale > "$scratch/remove.log" 2>&1 || fail "apt-get remove: $(tail -n 5 "$scratch/remove.log")"
[ -e "$r/usr/bin/corvale" ] && fail "removal left the program"
[ -e "$r/lib/systemd/system/corvale.service" ] && fail "removal left the unit"
[ -f "$r/var/lib/corvale/config.json" ] || fail "removal deleted the settings"
inroot dpkg --purge corvale > "$scratch/purge.log" 2>&1 || fail "dpkg --purge: $(cat "$scratch/purge.log")"
[ -f "$r/var/lib/corvale/config.json" ] || fail "a plain purge deleted the settings"
inroot getent passwd corvale > /dev/null || fail "the purge removed the account that owns the data"
grep -q "stay in /var/lib/corvale" "$scratch/purge.log" || fail "the purge did not say where the data stayed"
[ -e "$r/etc/systemd/system/multi-user.target.wants/corvale.service" ] && fail "the purge left the unit enabled"
inroot dpkg -i "/tmp/$(basename "$NEXT_DEB")" > "$scratch/reinstall.log" 2>&1 || fail "reinstall: $(tail -n 5 "$scratch/reinstall.log")"
inroot env CORVALE_PURGE_DATA=yes dpkg --purge corvale > "$scratch/purge-data.log" 2>&1 || fail "purge with the data: $(cat "$scratch/purge-data.log")"
[ -e "$r/var/lib/corvale" ] && fail "CORVALE_PURGE_DATA=yes kept /var/lib/corvale"

[ "$failures" -eq 0 ] || exit 1
echo "package: all good"
