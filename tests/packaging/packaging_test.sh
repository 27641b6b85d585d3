#!/bin/sh
# The boot-service definitions: systemd accepts both units with their ExecStart pointed at the
# built program; install-service puts them in place (under a scratch root, with fake systemctl,
# getent and useradd first on PATH, so this machine's services are never touched) and turns
# off Debian's mosquitto.service; the polkit rule lets the corvale account restart its own
# unit and nothing else.
#   packaging_test.sh PROGRAM SOURCE_DIR
set -eu
program=$1
source=$2
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
failures=0
fail() {
  echo "FAIL: $*"
  failures=$((failures + 1))
}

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
cat > "$fakes/systemctl" <<'FAKE'
#!/bin/sh
echo "systemctl $*" >> "$CALLS"
case "$*" in
  *"is-enabled --quiet mosquitto.service"*) exit 0 ;;
esac
exit 0
FAKE
cat > "$fakes/getent" <<'FAKE'
#!/bin/sh
exit 2
FAKE
cat > "$fakes/useradd" <<'FAKE'
#!/bin/sh
echo "useradd $*" >> "$CALLS"
FAKE
chmod +x "$fakes/systemctl" "$fakes/getent" "$fakes/useradd"

export CALLS="$scratch/calls"
: > "$CALLS"
ROOT="$scratch/root" PATH="$fakes:$PATH" sh "$source/packaging/install-service" --system "$program" > /dev/null
grep -q "^ExecStart=$program serve\$" "$scratch/root/etc/systemd/system/corvale.service" || fail "--system placed no unit for the program"
cmp -s "$source/packaging/50-corvale.rules" "$scratch/root/etc/polkit-1/rules.d/50-corvale.rules" || fail "--system placed no polkit rule"
for call in "useradd --system" "systemctl disable --now mosquitto.service" "systemctl daemon-reload" "systemctl enable --now corvale.service"; do
  grep -q "^$call" "$CALLS" || fail "--system did not run: $call (ran: $(cat "$CALLS"))"
done

: > "$CALLS"
HOME="$scratch/home" XDG_CONFIG_HOME= ROOT="$scratch/root" PATH="$fakes:$PATH" sh "$source/packaging/install-service" --user "$program" > "$scratch/user.out"
grep -q "^ExecStart=$program serve\$" "$scratch/root$scratch/home/.config/systemd/user/corvale.service" || fail "--user placed no unit for the program"
grep -q "^systemctl --user enable --now corvale.service" "$CALLS" || fail "--user did not enable the user unit (ran: $(cat "$CALLS"))"
if [ "$(id -u)" -eq 0 ]; then
  grep -q "^systemctl disable --now mosquitto.service" "$CALLS" || fail "--user as root left mosquitto.service on"
else
  grep -q "sudo systemctl disable --now mosquitto.service" "$scratch/user.out" || fail "--user did not say how to turn mosquitto.service off"
fi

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
