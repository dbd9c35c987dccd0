#!/usr/bin/env bash
# The command lines of the programs: --version and --help answer and start nothing (the
# panel's without a display, writing no file), the exit statuses of the two tools (2 a usage
# error, 1 a failure while working), the man pages against the real --help and --list, the
# completion's options and keys, and the settings folder the tools find without --config.
# Usage: test_command_lines.sh MAN-DIR COMPLETION klangsieb-file [klangsieb-live [klangsieb]]
set -u
man_dir=$(realpath "$1")
completion=$(realpath "$2")
shift 2
programs=()
for p in "$@"; do programs+=("$(realpath "$p")"); done
tool=${programs[0]}
here=$(cd "$(dirname "$0")" && pwd)
# shellcheck source=tests/tool/common.sh
source "$here/common.sh"
# Nothing of whoever runs the test is read or written; no sound device is known.
export HOME="$work/home" XDG_CONFIG_HOME="$work/config" ALSA_CONFIG_PATH="$work/asound.conf"
mkdir -p "$HOME" "$work/cwd"
: >"$work/asound.conf"
cd "$work/cwd" || exit 1

# The option names of a --help: the first word of each option line.
help_options() { "$1" --help | awk '/^  -/ {print $1}'; }
# The option names a man page lists under OPTIONS.
man_options() {
    awk '/^\.SH/ {in_options = ($2 == "OPTIONS")}
         in_options && /^\.TP/ {getline; print $2}' "$1" | sed 's/\\-/-/g'
}

version=""
for p in "${programs[@]}"; do
    name=$(basename "$p")
    out=$("$p" --version 2>&1); rc=$?
    [ -z "$version" ] && version=${out#* }
    [ $rc -eq 0 ] && [ "$out" = "$name $version" ] && ok "$name --version: $out" ||
        bad "$name --version (rc=$rc, '$out', expected '$name $version')"
    out=$(env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM "$p" --help 2>&1); rc=$?
    [ $rc -eq 0 ] && [[ "$out" == "usage: $name "* ]] && ok "$name --help" ||
        bad "$name --help (rc=$rc, '$(head -2 <<<"$out")')"
    wrote=$(find "$work/cwd" "$XDG_CONFIG_HOME" -mindepth 1 2>/dev/null | xargs)
    [ -z "$wrote" ] && ok "$name --help wrote nothing" || bad "$name --help wrote $wrote"

    page="$man_dir/$name.1"
    if [ ! -f "$page" ] || [ ! -f "$page.gz" ]; then
        bad "no man page $page(.gz)"
        continue
    fi
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$page" 2>&1 >/dev/null)
    [ -z "$warnings" ] && ok "$name(1) renders without warnings" || bad "$name(1): $warnings"
    grep -q "$version" "$page" && ok "$name(1) names version $version" || bad "$name(1) without the version"
    missing=$(comm -23 <(help_options "$p" | sort -u) <(man_options "$page" | sort -u) | xargs)
    extra=$(comm -13 <(help_options "$p" | sort -u) <(man_options "$page" | sort -u) | xargs)
    [ -z "$missing$extra" ] && ok "$name(1) lists the options of --help" ||
        bad "$name(1): not in the page: '$missing'; not in --help: '$extra'"
    # The exit statuses the help names are those of the page.
    for status in $("$p" --help | sed -n 's/^exit status: //p' | grep -oE '[0-9] ' | xargs); do
        awk '/^\.SH EXIT STATUS/ {on = 1} /^\.SH/ && !/EXIT/ {on = 0} on' "$page" |
            grep -qx "\.B $status" || bad "$name(1) lacks exit status $status"
    done
done

# Every key of --list is in klangsieb-file(1), and nothing else is.
keys=$("$tool" --list 2>/dev/null | awk '/^[a-z]/ {print $1}' | sort)
in_page=$(awk '/^\.SH/ {on = ($2 == "KEYS")} on && /^\.TP/ {getline; print $2}' \
    "$man_dir/klangsieb-file.1" | sed 's/\\-/-/g' | sort)
[ -n "$keys" ] && [ "$keys" = "$in_page" ] && ok "klangsieb-file(1) lists the $(wc -l <<<"$keys") keys of --list" ||
    bad "klangsieb-file(1) keys differ: $(diff <(echo "$keys") <(echo "$in_page") | grep '^[<>]' | xargs)"

# Exit statuses: 2 for a usage error, 1 for a failure while working; one line each.
expect_status() {
    local want=$1 what=$2; shift 2
    local err rc
    err=$("$@" 2>&1 >/dev/null); rc=$?
    [ $rc -eq "$want" ] && [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] && ok "$what: $rc, $err" ||
        bad "$what (rc=$rc, expected $want, '$err')"
}
expect_status 2 "klangsieb-file, unknown option" "$tool" --bogus in.wav out.wav
expect_status 2 "klangsieb-file, unknown key" "$tool" --set nope=1 in.wav out.wav
expect_status 2 "klangsieb-file, no such memory" "$tool" --preset Nowhere in.wav out.wav
expect_status 2 "klangsieb-file, wrong -o folder" "$tool" -o "$work/nowhere" in.wav
expect_status 1 "klangsieb-file, input missing" "$tool" --quiet "$work/nowhere.wav" "$work/out.wav"
if [ ${#programs[@]} -ge 2 ]; then
    live=${programs[1]}
    expect_status 2 "klangsieb-live, unknown option" "$live" --bogus
    expect_status 2 "klangsieb-live, unknown key" "$live" --set nope=1
    # --low-delay is --set audio.low_delay=on where it stands; the low delay of the last exit
    # in klangsieb.conf holds whichever memory is played, and a memory's own line is refused.
    low_delay() { "$live" --list "$@" 2>"$work/low.err" | awk '$1 == "audio.low_delay" {print $5}'; }
    [ "$(low_delay --low-delay)" = on ] && [ "$(low_delay --low-delay --set audio.low_delay=off)" = off ] &&
        ok "klangsieb-live --low-delay turns the low delay on" || bad "klangsieb-live --low-delay"
    mkdir "$work/low" && /usr/bin/python3 "$here/../e2e/live.py" config "$work/low/config.dat" 1
    printf 'audio.low_delay = on\n[memory 1]\naudio.low_delay = off\n' >"$work/low/klangsieb.conf"
    got=$(low_delay --config "$work/low/config.dat" --preset 1)
    [ "$got" = on ] && grep -q "klangsieb.conf:3: audio.low_delay belongs before the first section" "$work/low.err" &&
        ok "klangsieb-live --preset 1 keeps the low delay of the last exit" ||
        bad "klangsieb-live --preset 1: low delay '$got', '$(cat "$work/low.err")'"
    rm -rf "$work/low"
    # Without any configuration it starts with the default settings and says so once.
    "$live" --quiet 2>"$work/live.err" &
    pid=$!
    for _ in $(seq 50); do grep -q "default settings" "$work/live.err" && break; sleep 0.1; done
    kill -TERM $pid 2>/dev/null
    wait $pid
    rc=$?
    grep -qx "klangsieb-live: no configuration at $XDG_CONFIG_HOME/klangsieb/config.dat yet: starting with the default settings" \
        "$work/live.err" && [ $rc -eq 0 ] && ok "klangsieb-live without a configuration: defaults, said once" ||
        bad "klangsieb-live without a configuration (rc=$rc, '$(head -3 "$work/live.err")')"
fi

# The panel's configuration in the settings folder is the tools' without --config; one in the
# working folder comes first.
mkdir -p "$XDG_CONFIG_HOME/klangsieb"
/usr/bin/python3 "$here/../e2e/live.py" config "$XDG_CONFIG_HOME/klangsieb/config.dat" 1
"$tool" --preset Schmal --list >/dev/null 2>"$work/err" &&
    ok "--preset finds ~/.config/klangsieb/config.dat" || bad "--preset Schmal: $(cat "$work/err")"
mkdir "$work/other" && /usr/bin/python3 "$here/../e2e/live.py" config "$work/other/config.dat" 0
(cd "$work/other" && "$tool" --preset Offen --list >/dev/null 2>"$work/err") &&
    ok "--preset takes config.dat of the working folder first" || bad "--preset Offen: $(cat "$work/err")"
rm -rf "$work/other" "$XDG_CONFIG_HOME/klangsieb"

# Completion, as bash calls it: options, keys, a key's words.
complete_line() {
    (
        PATH="$(dirname "$tool"):$PATH"
        # shellcheck source=desktop/klangsieb.bash
        source "$completion"
        COMP_WORDS=("$@")
        COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
        COMPREPLY=()
        _klangsieb_complete
        printf '%s\n' "${COMPREPLY[@]}"
    )
}
for p in "${programs[@]}"; do
    name=$(basename "$p")
    missing=$(comm -23 <(help_options "$p" | sort -u) <(complete_line "$name" - | sort -u) | xargs)
    [ -z "$missing" ] && ok "$name: every option of --help completes" || bad "$name: no completion of $missing"
done
got=$(complete_line klangsieb-file --set iir.lowp | xargs)
[ "$got" = "iir.lowpass= iir.lowpass.hz= iir.lowpass.order=" ] && ok "--set iir.lowp completes to $got" ||
    bad "--set iir.lowp completes to '$got'"
all=$(complete_line klangsieb-file --set "" | sed 's/=$//' | sort)
[ "$all" = "$keys" ] && ok "--set offers every key of --list" || bad "--set offers '$(xargs <<<"$all")'"
got=$(complete_line klangsieb-file --set iir.response = "" | xargs)
[ "$got" = "butterworth chebyshev" ] && ok "--set iir.response= offers $got" ||
    bad "--set iir.response= offers '$got'"
got=$(complete_line klangsieb-file --set hum = f | xargs)
[ "$got" = "fixed free" ] && ok "--set hum=f offers $got" || bad "--set hum=f offers '$got'"

finish "command line"
