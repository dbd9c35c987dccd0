#!/usr/bin/env bash
# Installs what building and testing need (when missing), builds everything and runs the
# whole test suite, then builds the core and panel tests with ThreadSanitizer in build-tsan
# and runs them there (KLANGSIEB_TEST_TSAN=0 leaves that out). The end-to-end tests run once
# through each sound route this machine offers (tests/e2e/routes.sh: PulseAudio, PipeWire
# through its own ALSA plugin, PipeWire through the pulse plugin; the summary names them);
# KLANGSIEB_TEST_SERVER=pulseaudio|pipewire with KLANGSIEB_TEST_ALSA=pulse|pipewire runs only
# that one.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-test
cd build-test
# CTest stops the private sound server after the last test, failed or not; this covers a run
# that is itself interrupted.
trap 'bash ../tests/e2e/server.sh stop tests/e2e/sound-server >/dev/null 2>&1 || true' EXIT
if [ -n "${KLANGSIEB_TEST_SERVER:-}" ]; then
    routes=("$KLANGSIEB_TEST_SERVER ${KLANGSIEB_TEST_ALSA:-}")
else
    mapfile -t routes < <(bash ../tests/e2e/routes.sh)
    [ ${#routes[@]} -gt 0 ] || routes=("")
fi
# The whole suite through the first route, then the end-to-end tests through each other one.
covered=()
for k in "${!routes[@]}"; do
    read -r server plugin <<<"${routes[$k]}"
    label=()
    if [ "$k" -gt 0 ]; then
        label=(-L e2e)
        echo "End-to-end tests again, through $server and ALSA's $plugin plugin:"
    fi
    KLANGSIEB_TEST_SERVER=$server KLANGSIEB_TEST_ALSA=$plugin \
        ctest --output-on-failure --timeout 900 -j2 "${label[@]}" "$@"
    covered+=("${server:-the installed server}${plugin:+ through ALSA's $plugin plugin}")
done
if [ "${KLANGSIEB_TEST_TSAN:-1}" != 0 ]; then
    (
        cd ..
        cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLANGSIEB_TSAN=ON \
            -DKLANGSIEB_BENCH=OFF
        cmake --build build-tsan --target klangsieb-tests klangsieb-guitests
        cd build-tsan
        ctest --output-on-failure --timeout 900 -j2 -L tsan
    )
fi
echo "Sound routes of the end-to-end tests:"
printf '  %s\n' "${covered[@]}"
