#!/usr/bin/env bash
# The installed library as an embedder meets it. `cmake --install` into a fresh prefix puts there
# exactly the program, the manual page, the header, both libraries, tonemill.pc and the CMake
# package, none of which points back into the source tree; the shared library exports the
# header's functions and nothing else, under its soname; the static one holds nothing of the
# command line or the file layer. examples/convert_file.c, built against the prefix four ways
# (pkg-config, pkg-config --static, find_package with tonemill::tonemill and with
# tonemill::tonemill_static), writes the command line's WAV bytes, and its refusal carries the
# library's message. examples/stream_wav.c (the chip as a stream alone), examples/emulator_loop.c
# (an emulator's loop on it, with explicit frames, also at the machine's own clock and 48 kHz) and
# examples/play_stdout.c (the player), built the same ways, give the same bytes (play_stdout's
# without the header).
#
# install_test.sh BUILD_DIR SOURCE_DIR CMAKE C_COMPILER PKG_CONFIG BINDIR INCLUDEDIR LIBDIR MANDIR [C_FLAGS]
set -euo pipefail
build=$1 source=$2 cmake=$3 cc=$4 pkg_config=$5 bindir=$6 includedir=$7 libdir=$8 mandir=$9
extra_flags=${10:-}
command -v "$pkg_config" >/dev/null || { echo "install test: no pkg-config: skipped" >&2; exit 77; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
prefix=$work/prefix
example=$source/examples/convert_file.c
cflags="-std=c99 -Wall -Wextra -Wpedantic -Werror $extra_flags"

fail() {
    echo "install test: $*" >&2
    exit 1
}
# Runs a command with its output kept, and shown only when it fails.
quietly() {
    "$@" >"$work/log" 2>&1 || { cat "$work/log" >&2; fail "failed: $*"; }
}

quietly "$cmake" --install "$build" --prefix "$prefix"

# Every file, with the build type's name in the CMake package's per-type file left out.
installed=$(cd "$prefix" && find . ! -type d | sed -e 's|^\./||' -e 's|tonemillTargets-[a-z]*\.cmake$|tonemillTargets-TYPE.cmake|' | sort)
expected=$(sort <<EOF
$bindir/tonemill
$includedir/tonemill.h
$libdir/cmake/tonemill/tonemillConfig.cmake
$libdir/cmake/tonemill/tonemillConfigVersion.cmake
$libdir/cmake/tonemill/tonemillTargets-TYPE.cmake
$libdir/cmake/tonemill/tonemillTargets.cmake
$libdir/libtonemill.a
$libdir/libtonemill.so
$libdir/libtonemill.so.1
$libdir/libtonemill.so.1.$(sed -n 's/^#define TONEMILL_API_VERSION \([0-9]*\).*$/\1/p' "$source/include/tonemill.h").0
$libdir/pkgconfig/tonemill.pc
$mandir/man1/tonemill.1
share/bash-completion/completions/tonemill
share/zsh/site-functions/_tonemill
EOF
)
[ "$installed" = "$expected" ] || fail "installed files differ:"$'\n'"$(diff <(echo "$expected") <(echo "$installed"))"
if grep -rlF -e "$source" -e "$build" "$prefix/$libdir/cmake" "$prefix/$libdir/pkgconfig"; then
    fail "the files above name the source or build tree"
fi

shared_library=$prefix/$libdir/libtonemill.so
soname=$(readelf -d "$shared_library" | sed -n 's/.*Library soname: \[\(.*\)\]$/\1/p')
[ "$soname" = libtonemill.so.1 ] || fail "soname is '$soname', not libtonemill.so.1"
exported=$(nm -D --defined-only "$shared_library" | awk '{ print $3 }' | sort)
declared=$(grep -oE '\btonemill_[a-z0-9_]+\(' "$source/include/tonemill.h" | tr -d '(' | sort -u)
[ "$exported" = "$declared" ] || fail "exported symbols differ from the header's functions:"$'\n'"$(diff <(echo "$declared") <(echo "$exported"))"
members=$(ar t "$prefix/$libdir/libtonemill.a")
grep -qx 'tonemill_api.cpp.o' <<<"$members" || fail "libtonemill.a holds no C API: $members"
for file in "$source"/src/cli/*.cpp "$source"/src/files/*.cpp; do
    if grep -qx "$(basename "$file").o" <<<"$members"; then fail "libtonemill.a holds $(basename "$file")"; fi
done

# The command line's bytes for each fixture and format.
"$prefix/$bindir/tonemill" -q "$source/examples/tune.psg" "$work/extended.wav"
"$prefix/$bindir/tonemill" -q --pcm16 "$source/examples/tune-standard.psg" "$work/standard-pcm16.wav"
"$prefix/$bindir/tonemill" -q --pcm16 "$source/examples/tune.psg" "$work/extended-pcm16.wav"
tail -c +45 "$work/standard-pcm16.wav" >"$work/standard-pcm16.raw"
tail -c +45 "$work/extended.wav" >"$work/extended.raw"
"$prefix/$bindir/tonemill" -q --clock 1750000 --rate 48000 --pcm16 "$source/examples/tune.psg" "$work/extended-real.wav"
# Runs a build of the example on a fixture: its WAV must be the command line's.
check_program() {
    local program=$1 expected_wav=$2
    shift 2
    "$program" "$@" >"$work/out.wav" || fail "$program $* failed"
    cmp "$expected_wav" "$work/out.wav" || fail "$program $*: not the command line's bytes"
}
# ... and refuses what is not a recording with the library's message.
check_refusal() {
    local program=$1 status=0
    "$program" "$source/examples/tune.score" >"$work/out.wav" 2>"$work/err" || status=$?
    [ "$status" = 1 ] || fail "$program on a score: status $status, not 1"
    local message="convert_file: $source/examples/tune.score: Unknown file format. Process terminated."
    [ "$(cat "$work/err")" = "$message" ] || fail "$program on a score said: $(cat "$work/err")"
}
# The streaming examples built in the folder of a build, or as DIR/NAME_SUFFIX by the compiler.
check_streaming() {
    local stream=$1 play=$2 loop=$3
    check_program "$stream" "$work/extended.wav" "$source/examples/tune.psg"
    check_program "$stream" "$work/extended-pcm16.wav" --pcm16 "$source/examples/tune.psg"
    check_program "$loop" "$work/extended.wav" "$source/examples/tune.psg"
    check_program "$loop" "$work/extended-real.wav" --pcm16 --real-clock --rate 48000 "$source/examples/tune.psg"
    check_program "$play" "$work/extended.raw" "$source/examples/tune.psg"
    check_program "$play" "$work/standard-pcm16.raw" --pcm16 "$source/examples/tune-standard.psg"
}
needs() {
    readelf -d "$1" | grep -q "Shared library: \[$2\]"
}

export PKG_CONFIG_PATH=$prefix/$libdir/pkgconfig
# shellcheck disable=SC2046,SC2086 # the flags are words
quietly "$cc" $cflags "$example" $("$pkg_config" --cflags --libs tonemill) -o "$work/convert_shared"
needs "$work/convert_shared" libtonemill.so.1 || fail "the pkg-config build does not use libtonemill.so.1"
LD_LIBRARY_PATH=$prefix/$libdir check_program "$work/convert_shared" "$work/extended.wav" "$source/examples/tune.psg"
for name in stream_wav emulator_loop play_stdout; do
    # shellcheck disable=SC2046,SC2086
    quietly "$cc" $cflags "$source/examples/$name.c" $("$pkg_config" --cflags --libs tonemill) -o "$work/${name}_shared"
done
LD_LIBRARY_PATH=$prefix/$libdir check_streaming "$work/stream_wav_shared" "$work/play_stdout_shared" "$work/emulator_loop_shared"

quietly "$cmake" -S "$source/examples" -B "$work/cmake_shared" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags"
quietly "$cmake" --build "$work/cmake_shared"
needs "$work/cmake_shared/convert_file" libtonemill.so.1 || fail "tonemill::tonemill is not libtonemill.so.1"
check_program "$work/cmake_shared/convert_file" "$work/standard-pcm16.wav" --pcm16 "$source/examples/tune-standard.psg"
check_streaming "$work/cmake_shared/stream_wav" "$work/cmake_shared/play_stdout" "$work/cmake_shared/emulator_loop"

quietly "$cmake" -S "$source/examples" -B "$work/cmake_static" -DCMAKE_PREFIX_PATH="$prefix" \
    -DCMAKE_C_COMPILER="$cc" -DCMAKE_C_FLAGS="$cflags" -DEXAMPLES_STATIC=ON
quietly "$cmake" --build "$work/cmake_static"
if needs "$work/cmake_static/convert_file" libtonemill.so.1; then fail "tonemill::tonemill_static is not libtonemill.a"; fi
check_program "$work/cmake_static/convert_file" "$work/extended.wav" "$source/examples/tune.psg"
check_streaming "$work/cmake_static/stream_wav" "$work/cmake_static/play_stdout" "$work/cmake_static/emulator_loop"

# The pkg-config --static build, against the prefix with the shared library taken away, so that
# nothing but libtonemill.a and what tonemill.pc names can satisfy the link.
rm "$prefix/$libdir"/libtonemill.so*
# shellcheck disable=SC2046,SC2086
quietly "$cc" $cflags "$example" $("$pkg_config" --static --cflags --libs tonemill) -o "$work/convert_static"
check_program "$work/convert_static" "$work/standard-pcm16.wav" --pcm16 "$source/examples/tune-standard.psg"
check_refusal "$work/convert_static"
for name in stream_wav emulator_loop play_stdout; do
    # shellcheck disable=SC2046,SC2086
    quietly "$cc" $cflags "$source/examples/$name.c" $("$pkg_config" --static --cflags --libs tonemill) -o "$work/${name}_static"
done
check_streaming "$work/stream_wav_static" "$work/play_stdout_static" "$work/emulator_loop_static"

