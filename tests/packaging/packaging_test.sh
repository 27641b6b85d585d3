#!/bin/sh
# The boot-service definitions: the program reports the project's version; systemd accepts the
# units with their ExecStart pointed at the built program; install-service puts them in place
# (under a scratch root, with fake systemctl, ss, getent and useradd first on PATH, so this
# machine's services are never touched), refuses a program the corvale account cannot reach,
# adds the update watch for an installed self-contained program only, and says when the Home
# Assistant bridge's port is taken without turning anything off; the polkit rule lets the
# corvale account restart its own unit and nothing else.
#   packaging_test.sh PROGRAM SOURCE_DIR VERSION
set -eu
program=$1
source=$2
version=$3
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

# ---- the program's version is the project's ----
[ "$("$program" --version)" = "corvale $version" ] || fail "corvale --version says '$("$program" --version)', not $version"

# ---- systemd accepts the units ----
mkdir -p "$scratch/units/user" "$scratch/runtime"
chmod 0700 "$scratch/runtime"
sed "s|^ExecStart=.* serve\$|ExecStart=$program serve|" "$source/packaging/corvale.service" > "$scratch/units/corvale.service"
sed "s|^ExecStart=.* serve\$|ExecStart=$program serve|" "$source/packaging/user/corvale.service" > "$scratch/units/user/corvale.service"
grep -q "^ExecStart=$program serve\$" "$scratch/units/corvale.service" || fail "the system unit has no ExecStart ... serve line"
grep -q "^ExecStart=$program serve\$" "$scratch/units/user/corvale.service" || fail "the user unit has no ExecStart ... serve line"
if ! said=$(systemd-analyze verify "$scratch/units/corvale.service" 2>&1) || [ -n "$said" ]; then
  fail "systemd-analyze verify of the system unit: $said"
fi
if ! said=$(XDG_RUNTIME_DIR="$scratch/runtime" systemd-analyze --user verify "$scratch/units/user/corvale.service" 2>&1) || [ -n "$said" ]; then
  fail "systemd-analyze verify of the user unit: $said"
fi
sed "s|^ExecStart=.* apply-update\$|ExecStart=$program apply-update|" "$source/packaging/corvale-update.service" > "$scratch/units/corvale-update.service"
cp "$source/packaging/corvale-update.path" "$scratch/units/corvale-update.path"
grep -q "^ExecStart=$program apply-update\$" "$scratch/units/corvale-update.service" || fail "the update unit has no ExecStart ... apply-update line"
if ! said=$(systemd-analyze verify "$scratch/units/corvale-update.path" "$scratch/units/corvale-update.service" 2>&1) || [ -n "$said" ]; then
  fail "systemd-analyze verify of the update units: $said"
fi
grep -q '^PathExists=/var/lib/corvale/update-requested$' "$source/packaging/corvale-update.path" || fail "the update watch does not watch the request marker"
grep -q '^User=' "$source/packaging/corvale-update.service" && fail "the update unit must run as root"
grep -q '^Environment=CORVALE_DATA_DIR=/var/lib/corvale$' "$source/packaging/corvale-update.service" || fail "the update unit does not use the service's data directory"
grep -q '^User=corvale$' "$source/packaging/corvale.service" || fail "the system unit does not run as corvale"
grep -q '^Environment=CORVALE_DATA_DIR=' "$source/packaging/corvale.service" || fail "the system unit sets no data directory"
grep -q '^Restart=on-failure$' "$source/packaging/corvale.service" || fail "the system unit is not restarted on failure"

# ---- install-service under a scratch root ----
fakes="$scratch/bin"
mkdir -p "$fakes"
# systemctl and ss answer as on a machine where Debian's mosquitto.service holds port 1883 when
# PORT_TAKEN is set; every call is recorded.
cat > "$fakes/systemctl" <<'FAKE'
#!/bin/sh
echo "systemctl $*" >> "$CALLS"
case "$*" in
  *"mosquitto.service"*) [ -n "${PORT_TAKEN:-}" ] ;;
  *) exit 0 ;;
esac
FAKE
cat > "$fakes/ss" <<'FAKE'
#!/bin/sh
[ -n "${PORT_TAKEN:-}" ] || exit 0
case "$*" in
  *"sport = :$PORT_TAKEN"*) echo "LISTEN 0 100 127.0.0.1:$PORT_TAKEN 0.0.0.0:*" ;;
esac
FAKE
cat > "$fakes/getent" <<'FAKE'
#!/bin/sh
exit 2
FAKE
cat > "$fakes/useradd" <<'FAKE'
#!/bin/sh
echo "useradd $*" >> "$CALLS"
FAKE
cat > "$fakes/pkcheck" <<'FAKE'
#!/bin/sh
FAKE
chmod +x "$fakes/systemctl" "$fakes/ss" "$fakes/getent" "$fakes/useradd" "$fakes/pkcheck"
export CALLS="$scratch/calls"
install_service() {
  : > "$CALLS"
  ROOT="$scratch/root" PATH="$fakes:$PATH" sh "$source/packaging/install-service" "$@"
}

# Programs where the corvale account can and cannot reach them: a source build, an installed
# self-contained one (its plugin in lib/corvale/ beside bin/), one in a folder kept to its owner.
chmod 0755 "$scratch"
mkdir -p "$scratch/tree/app" "$scratch/opt/bin" "$scratch/opt/lib/corvale" "$scratch/home/owner/build"
cp "$program" "$scratch/tree/app/corvale"
cp "$program" "$scratch/opt/bin/corvale"
: > "$scratch/opt/lib/corvale/corvale_ha_auth.so"
cp "$program" "$scratch/home/owner/build/corvale"
chmod 0700 "$scratch/home/owner"
built=$scratch/tree/app/corvale
installed=$scratch/opt/bin/corvale

install_service --system "$built" > "$scratch/system.out"
grep -q "^ExecStart=$built serve\$" "$scratch/root/etc/systemd/system/corvale.service" || fail "--system placed no unit for the program"
cmp -s "$source/packaging/50-corvale.rules" "$scratch/root/etc/polkit-1/rules.d/50-corvale.rules" || fail "--system placed no polkit rule"
for call in "useradd --system" "systemctl daemon-reload" "systemctl enable --now corvale.service"; do
  grep -q "^$call" "$CALLS" || fail "--system did not run: $call (ran: $(cat "$CALLS"))"
done
grep -q "enable --now corvale.service corvale-update.path" "$CALLS" && fail "--system watches for package updates of a source build"
[ -e "$scratch/root/etc/systemd/system/corvale-update.path" ] && fail "--system placed the update watch for a source build"
grep -q "disable" "$CALLS" && fail "--system turned a service off: $(grep disable "$CALLS")"
[ -s "$scratch/system.out" ] && grep -q "Port" "$scratch/system.out" && fail "--system spoke of a port nothing holds"

rm -rf "$scratch/root"
install_service --system "$installed" > /dev/null
for unit in corvale.service corvale-update.service; do
  grep -q "^ExecStart=$installed " "$scratch/root/etc/systemd/system/$unit" || fail "--system placed no $unit for the program"
done
cmp -s "$source/packaging/corvale-update.path" "$scratch/root/etc/systemd/system/corvale-update.path" ||
  fail "--system placed no update watch for an installed program"
grep -q "^systemctl enable --now corvale.service corvale-update.path" "$CALLS" || fail "--system did not start the update watch (ran: $(cat "$CALLS"))"

rm -rf "$scratch/root"
if install_service --system "$scratch/home/owner/build/corvale" > /dev/null 2> "$scratch/closed.err"; then
  fail "--system took a program the corvale account cannot reach"
fi
grep -q "^The corvale account could not run $scratch/home/owner/build/corvale: $scratch/home/owner is closed to other accounts (drwx------)" \
  "$scratch/closed.err" || fail "--system refused without saying why: $(cat "$scratch/closed.err")"
[ -e "$scratch/root/etc/systemd/system/corvale.service" ] && fail "--system placed a unit it refused"

# A taken port is named, with the way to the broker that holds it; nothing is turned off. The
# settings' own port counts, and a bridge that runs no broker of its own needs no port.
mkdir -p "$scratch/root/var/lib/corvale"
for case in "1883|{}|yes" "1883|{\"ha_port\": 1884}|no" "1884|{\"ha_port\": 1884}|yes" "1883|{\"ha_run_broker\": false}|no"; do
  taken=${case%%|*}
  rest=${case#*|}
  printf '%s\n' "${rest%|*}" > "$scratch/root/var/lib/corvale/config.json"
  PORT_TAKEN=$taken install_service --system "$built" > "$scratch/port.out"
  said=no
  grep -q "^Port $taken, where Corvale runs its own broker for Home Assistant, is taken" "$scratch/port.out" && said=yes
  [ "$said" = "${case##*|}" ] || fail "port $taken with settings ${rest%|*}: said '$said' of the port: $(cat "$scratch/port.out")"
  grep -q "disable" "$CALLS" && fail "--system turned a service off with port $taken taken"
done
rm -f "$scratch/root/var/lib/corvale/config.json"
PORT_TAKEN=1883 install_service --system "$built" > "$scratch/port.out"
for words in "is taken by mosquitto.service, Debian's own MQTT broker, which is left running" \
  "choose \"A broker I already run\" in the Home Assistant section of" \
  "Corvale's settings page, with address 127.0.0.1 and a login of that broker"; do
  grep -qF "$words" "$scratch/port.out" || fail "the port note does not say: $words ($(cat "$scratch/port.out"))"
done

HOME="$scratch/home" XDG_CONFIG_HOME= XDG_DATA_HOME= PORT_TAKEN=1883 install_service --user "$built" > "$scratch/user.out"
grep -q "^ExecStart=$built serve\$" "$scratch/root$scratch/home/.config/systemd/user/corvale.service" || fail "--user placed no unit for the program"
grep -q "^systemctl --user enable --now corvale.service" "$CALLS" || fail "--user did not enable the user unit (ran: $(cat "$CALLS"))"
grep -q "disable" "$CALLS" && fail "--user turned a service off"
grep -q "^Port 1883, where Corvale runs its own broker" "$scratch/user.out" || fail "--user did not say the port is taken"

# ---- the polkit rule ----
if command -v node > /dev/null; then
  node - "$source/packaging/50-corvale.rules" <<'JS' || fail "the polkit rule answers wrongly"
const fs = require("fs");
let rule = null;
const polkit = { Result: { YES: "yes" }, addRule: (f) => { rule = f; } };
new Function("polkit", fs.readFileSync(process.argv[2], "utf8"))(polkit);
const ask = (id, unit, verb, user) =>
  rule({ id, lookup: (k) => ({ unit, verb })[k] }, { user });
const manage = "org.freedesktop.systemd1.manage-units";
const cases = [
  [[manage, "corvale.service", "restart", "corvale"], "yes"],
  [[manage, "corvale.service", "stop", "corvale"], undefined],
  [[manage, "corvale.service", "start", "corvale"], undefined],
  [[manage, "ssh.service", "restart", "corvale"], undefined],
  [[manage, "corvale.service", "restart", "owner"], undefined],
  [["org.freedesktop.systemd1.manage-unit-files", "corvale.service", "restart", "corvale"], undefined],
];
let bad = 0;
for (const [args, want] of cases) {
  const got = ask(...args);
  if (got !== want) { console.log("rule(" + args.join(", ") + ") = " + got + ", wanted " + want); bad++; }
}
process.exit(bad ? 1 : 0);
JS
fi

[ "$failures" -eq 0 ] || exit 1
echo "packaging: all good"
