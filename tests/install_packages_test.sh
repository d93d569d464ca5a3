#!/bin/sh
# tools/install-packages on machines that lack some of the packages: dpkg-query, apt-get, id and
# sudo are stand-ins that record their calls, on a PATH of their own (beside a few real tools),
# and the apt sources are a folder of the test's. Each case names the groups asked for, the
# user, whether sudo is there and allowed, the missing packages and whether a deb-src entry is
# there, then the status, the calls made, and a text the output must hold.
#
# install_packages_test.sh SOURCE_DIR
set -eu
step=$1/tools/install-packages
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
bin=$work/bin
mkdir "$bin"
for tool in grep sed tee cat; do
    ln -s "$(command -v $tool)" "$bin/$tool"
done

# The stand-ins. A package is installed unless MISSING names it; each call is one line of the log.
cat >"$bin/dpkg-query" <<'EOF'
#!/bin/sh
for name; do :; done
case " $MISSING " in *" $name "*) echo "dpkg-query: no packages found matching $name" >&2; exit 1 ;; esac
printf installed
EOF
cat >"$bin/apt-get" <<'EOF'
#!/bin/sh
echo "apt-get($DEBIAN_FRONTEND) $*" >>"$LOG"
EOF
cat >"$bin/id" <<'EOF'
#!/bin/sh
echo "$USER_ID"
EOF
cat >"$bin/sudo" <<'EOF'
#!/bin/sh
echo "sudo $*" >>"$LOG"
if [ "$1" = -n ]; then [ "$SUDO" = allowed ]; exit; fi
while case $1 in *=*) export "$1" ;; *) false ;; esac do shift; done
exec "$@"
EOF
chmod +x "$bin"/*

# apt-get's calls show the DEBIAN_FRONTEND they were given.
update='apt-get(noninteractive) update'
install='apt-get(noninteractive) install -y --no-install-recommends'
by_sudo='sudo DEBIAN_FRONTEND=noninteractive'
sudo_update="$by_sudo apt-get update;$update"
entry=sources.list.d/tonemill-deb-src.sources

failures=0
# name | groups | user id | sudo: allowed, denied or none | missing |
#   a deb-src entry: no, list (in sources.list), deb822 (in a .sources file) or disabled (in a file apt skips) |
#   status | calls, ';' between them | a text of the output | the entry written afterwards: yes or no
while IFS='|' read -r name groups user sudo missing sources status calls text written; do
    [ -n "$name" ] || continue
    case=$work/$name
    mkdir -p "$case/apt/sources.list.d"
    case $sources in
        list) echo "deb-src http://deb.debian.org/debian bookworm main" >"$case/apt/sources.list" ;;
        deb822) printf 'Types: deb deb-src\nURIs: http://deb.debian.org/debian\n' >"$case/apt/sources.list.d/debian.sources" ;;
        disabled) printf 'Types: deb-src\n' >"$case/apt/sources.list.d/debian.sources.disabled" ;;
    esac
    if [ "$sudo" = none ]; then path=$work/$name-bin; cp -a "$bin" "$path"; rm "$path/sudo"; else path=$bin; fi
    : >"$case/log"
    actual_status=0
    # shellcheck disable=SC2086 # the groups are words
    env -i PATH="$path" LOG="$case/log" MISSING="$missing" USER_ID="$user" SUDO="$sudo" \
        TONEMILL_APT_DIR="$case/apt" "$step" $groups >"$case/out" 2>&1 || actual_status=$?
    actual_calls=$(tr '\n' ';' <"$case/log" | sed -e 's/;$//')
    actual_written=no
    ! grep -qs '^Types: deb-src' "$case/apt/$entry" || actual_written=yes
    if [ "$status" != "$actual_status" ] || [ "$calls" != "$actual_calls" ] ||
        { [ -n "$text" ] && ! grep -qF -- "$text" "$case/out"; } || [ "$written" != "$actual_written" ]; then
        failures=$((failures + 1))
        echo "FAILED: $name: expected status $status, calls '$calls', output with '$text', entry written: $written" >&2
        echo "  got status $actual_status, calls '$actual_calls', entry written: $actual_written, output:" >&2
        sed 's/^/    /' "$case/out" >&2
    fi
done <<EOF
all-present|test|0|none||no|0|||no
all-present-web|web package fuzz bench|1000|denied||list|0|||no
all-present-deb822|web|1000|none||deb822|0|||no
missing-as-root|test|0|none|pkgconf jlha-utils|no|0|$update;$install pkgconf jlha-utils||no
missing-only-asked|program|0|none|jlha-utils clang|no|0|||no
groups-together|fuzz bench|0|none|make clang time|no|0|$update;$install make clang time||no
with-sudo|program|1000|allowed|g++|no|0|sudo -n true;$sudo_update;$by_sudo apt-get install -y --no-install-recommends g++;$install g++||no
sudo-denied|test|1000|denied|libgtest-dev libgmock-dev|no|1|sudo -n true|  apt-get install --no-install-recommends libgtest-dev libgmock-dev|no
no-sudo|program|1000|none|cmake|no|1||  apt-get install --no-install-recommends cmake|no
web-adds-sources|web|0|none||no|0|$update|tonemill-deb-src.sources|yes
web-missing-too|web|0|none|chromium|disabled|0|$update;$install chromium||yes
web-with-sudo|web|1000|allowed||no|0|sudo -n true;$by_sudo tee $work/web-with-sudo/apt/$entry;$sudo_update||yes
web-no-root|web|1000|none|emscripten|no|1||Types: deb-src|no
ci-adds-sources|ci|0|none|zsh|no|0|$update;$install zsh||yes
unknown-group|tests|0|none||no|2||unknown group 'tests'|no
EOF

[ $failures -eq 0 ] || { echo "install_packages_test: $failures case(s) failed" >&2; exit 1; }
echo "install_packages_test: every case passed"
