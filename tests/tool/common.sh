# Shared by the tool test scripts: a scratch folder, counted checks and the error rule.
# Sourced after `tool` is set; `finish NAME` ends the script with the count.
py=/usr/bin/python3
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
fails=0
ok() { echo "ok: $1"; }
bad() { echo "FAIL: $1"; fails=$((fails + 1)); }

# A failure is one line on standard error and a non-zero exit: description, then the command.
expect_error() {
    local what="$1"; shift
    local err
    err=$("$@" 2>&1 >/dev/null); local rc=$?
    if [ $rc -ne 0 ] && [ "$(printf '%s\n' "$err" | wc -l)" -eq 1 ] && [ -n "$err" ]; then
        ok "$what: $err"
    else
        bad "$what (rc=$rc, '$err')"
    fi
}

finish() {
    if [ $fails -eq 0 ]; then echo "all $1 checks passed"; exit 0; fi
    echo "$fails $1 checks failed"; exit 1
}
