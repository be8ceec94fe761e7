#!/usr/bin/env bash
# Builds the Debian package from a finished build tree and checks it as dpkg would install it: what
# it holds and where, its control data and maintainer scripts, that the systemd unit names files the
# package really installs, that systemd-analyze finds nothing wrong with the unit and rates its
# confinement at most 3.0, and that the package's version is the one the binary reports. Also checks
# that "cmake --install" to another prefix writes a unit for that prefix, where systemd reads units.
#   deb_test.sh BUILD_DIR SOURCE_DIR
set -euo pipefail

build=$1 source=$2
if ! command -v systemd-analyze >/dev/null; then
  echo "SKIP: systemd-analyze is not installed (package systemd), so the unit cannot be verified"
  exit 77
fi

tmp=$(mktemp -d /tmp/kindrel-deb-test.XXXXXX)
trap 'rm -rf "$tmp"' EXIT
failures=0
fail() { echo "FAIL: $*" >&2; failures=$((failures + 1)); }
expect_line() {  # expect_line FILE REGEX WHAT
  grep -Eq -- "$2" "$1" || fail "$3 (no line matching '$2' in $(basename "$1"))"
}

echo "== building the package"
cpack --config "$build/CPackConfig.cmake" -G DEB -B "$tmp/out" >"$tmp/cpack.log" 2>&1 || { cat "$tmp/cpack.log"; exit 1; }
debs=("$tmp"/out/*.deb)
[ ${#debs[@]} -eq 1 ] && [ -f "${debs[0]}" ] || { echo "FAIL: expected one .deb, found: ${debs[*]}"; exit 1; }
deb=${debs[0]}
echo "built $(basename "$deb")"

echo "== control data (dpkg-deb -I)"
dpkg-deb -I "$deb" >"$tmp/info"
cat "$tmp/info"
[ "$(dpkg-deb -f "$deb" Package)" = kindrel ] || fail "package name"
version=$(dpkg-deb -f "$deb" Version)
[ "$(dpkg-deb -f "$deb" Architecture)" = "$(dpkg --print-architecture)" ] || fail "architecture"
depends=$(dpkg-deb -f "$deb" Depends)
for dep in adduser libc6 libpq5 libssl3; do
  [[ ", $depends," == *", $dep"[\ ,]* ]] || fail "Depends lacks $dep: $depends"
done

echo "== contents (dpkg-deb -c)"
dpkg-deb -c "$deb" | tee "$tmp/contents"
expect_line "$tmp/contents" '^-rwxr-xr-x root/root .* \./usr/bin/kindrel$' "the binary, executable, owned by root"
expect_line "$tmp/contents" '^-rw-r--r-- root/root .* \./usr/lib/systemd/system/kindrel\.service$' "the systemd unit"
expect_line "$tmp/contents" ' \./usr/share/kindrel/config\.example\.yaml$' "the example configuration"
expect_line "$tmp/contents" ' \./usr/share/kindrel/openapi\.yaml$' "the REST door's description"
for doc in README.md copyright changelog.gz; do
  expect_line "$tmp/contents" "^-rw-r--r-- root/root .* \./usr/share/doc/kindrel/${doc//./\\.}\$" "the package's $doc"
done
# Every file of db/ (the schema and its migrations) lands under /usr/share/kindrel/db.
(cd "$source/db" && find . -type f) | while read -r f; do
  grep -q " ./usr/share/kindrel/db/${f#./}\$" "$tmp/contents" || echo "db/${f#./}"
done >"$tmp/missing"
[ ! -s "$tmp/missing" ] || fail "files of db/ not in the package: $(tr '\n' ' ' <"$tmp/missing")"
expect_line "$tmp/contents" '^-rwxr-xr-x root/root .* \./usr/share/kindrel/scripts/migrate$' "the migration command"
if grep -Eq ' \./etc/' "$tmp/contents"; then fail "the package ships files under /etc (a configuration with keys in it?)"; fi

echo "== maintainer scripts"
dpkg-deb -e "$deb" "$tmp/control"
for script in postinst prerm postrm; do
  [ -x "$tmp/control/$script" ] || { fail "$script missing or not executable"; continue; }
  sh -n "$tmp/control/$script" || fail "$script does not parse"
done
expect_line "$tmp/control/postinst" 'adduser --system --group .*kindrel' "postinst creates the service's user"
expect_line "$tmp/control/postinst" 'install -d -o root -g kindrel -m 0750 /etc/kindrel' \
  "postinst creates the configuration folder, readable by the service's user only"

echo "== the unit against the unpacked files"
root=$tmp/root
dpkg-deb -x "$deb" "$root"
unit=$root/usr/lib/systemd/system/kindrel.service
cat "$unit"
value() { sed -n "s/^$1=//p" "$unit"; }
exec_start=$(value ExecStart)
binary=${exec_start%% *}
[ -x "$root$binary" ] || fail "ExecStart names $binary, which the package does not install"
config=$(sed -n 's/.*--config \([^ ]*\).*/\1/p' <<<"$exec_start")
[ -n "$config" ] || fail "ExecStart passes no --config: $exec_start"
[ "$(dirname "$config")" = /etc/kindrel ] || fail "the configuration $config is not in the folder postinst creates"
[ "$(value ConditionPathExists)" = "$config" ] || fail "the unit does not wait for its configuration file"
[ "$(value User)" = kindrel ] || fail "the service does not run as the kindrel user"
[ "$(value Restart)" = on-failure ] || fail "the service is not restarted on failure"
[ "$(value KillSignal)" = SIGTERM ] || fail "the service is not stopped with SIGTERM"
[ -n "$(value Environment | grep '^TZ=')" ] || fail "the unit does not pin TZ"
shown=$("$root$binary" --version) || fail "the packaged binary does not run"
[[ $shown == "kindrel "* ]] || fail "--version printed: $shown"
[ "$version" = "${shown#kindrel }" ] || fail "the package's version $version is not the binary's: $shown"
cmp -s "$root/usr/share/kindrel/openapi.yaml" "$source/docs/openapi.yaml" || fail "openapi.yaml differs from the sources"
first=$(gzip -dc "$root/usr/share/doc/kindrel/changelog.gz" | head -1) || fail "changelog.gz does not decompress"
[[ $first == "kindrel ("* ]] || fail "changelog.gz does not start with a Debian changelog entry: $first"
grep -q '^Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' \
  "$root/usr/share/doc/kindrel/copyright" || fail "copyright is not in Debian's machine-readable format"

# The migration command finds the migrations where the package puts them.
[ -n "$(ls "$root/usr/share/kindrel/scripts/../db/migrations/"[0-9]*.sql 2>/dev/null)" ] ||
  fail "the migration command's ../db/migrations holds no migration"

echo "== systemd-analyze verify"
# The unit is verified inside the unpacked tree, beside this system's own units, so ExecStart is
# looked up among the files the package installs.
cp -an /usr/lib/systemd/system/. "$root/usr/lib/systemd/system/"
if ! systemd-analyze verify --root="$root" /usr/lib/systemd/system/kindrel.service >"$tmp/verify" 2>&1; then
  fail "systemd-analyze verify failed"
fi
if [ -s "$tmp/verify" ]; then
  cat "$tmp/verify"
  fail "systemd-analyze verify is not clean"
fi

# Settings through the unit's environment: the underscore spelling of a hyphenated key is a valid
# assignment (the hyphenated name is not, and systemd would ignore it).
mkdir -p "$root/etc/systemd/system/kindrel.service.d"
printf '[Service]\nEnvironment=SERVICES_KINDREL_API_ENABLE=true SERVICES_KINDREL_API_ADDRESS=127.0.0.1:8443\n' \
  >"$root/etc/systemd/system/kindrel.service.d/env.conf"
if ! systemd-analyze verify --root="$root" /usr/lib/systemd/system/kindrel.service >"$tmp/verify-env" 2>&1 ||
  [ -s "$tmp/verify-env" ]; then
  cat "$tmp/verify-env"
  fail "the unit with underscore variables in a drop-in is not clean"
fi

echo "== systemd-analyze security"
# The exposure systemd rates, from 0 (confined) to 10: at most 3.0 (--threshold counts tenths).
systemd-analyze security --offline=yes --threshold=30 "$unit" >"$tmp/security" 2>&1 || fail "the unit's exposure is above 3.0"
grep -E 'Overall exposure' "$tmp/security" || { cat "$tmp/security"; fail "systemd-analyze security rated nothing"; }

echo "== cmake --install to another prefix"
DESTDIR=$tmp/opt cmake --install "$build" --prefix /opt/kindrel >"$tmp/install.log"
other=$tmp/opt/opt/kindrel
[ -x "$other/bin/kindrel" ] || fail "cmake --install laid out no binary under the prefix"
[ -f "$other/share/kindrel/db/schema.sql" ] || fail "cmake --install laid out no schema"
# systemd does not read /opt/kindrel/lib/systemd/system: the unit goes to the administrator's folder.
expect_line "$tmp/opt/etc/systemd/system/kindrel.service" \
  '^ExecStart=/opt/kindrel/bin/kindrel --config /opt/kindrel/etc/kindrel/config\.yaml$' "the unit follows the prefix"
[ ! -e "$other/lib/systemd/system/kindrel.service" ] || fail "a unit under the prefix, where systemd does not look"
DESTDIR=$tmp/local cmake --install "$build" --prefix /usr/local >"$tmp/install-local.log"
[ -f "$tmp/local/usr/local/lib/systemd/system/kindrel.service" ] || fail "no unit in /usr/local/lib/systemd/system for /usr/local"

if [ $failures -ne 0 ]; then
  echo "$failures check(s) failed" >&2
  exit 1
fi
echo "every check passed"
