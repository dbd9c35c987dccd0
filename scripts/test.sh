#!/usr/bin/env bash
# Installs what building and testing need (when missing), builds everything and runs the
# whole test suite. The end-to-end tests run once through each sound route this machine
# offers (tests/e2e/routes.sh: PulseAudio, PipeWire through its own ALSA plugin, PipeWire
# through the pulse plugin; the summary names them); KLANGSIEB_TEST_SERVER=pulseaudio|pipewire
# with KLANGSIEB_TEST_ALSA=pulse|pipewire runs only that one. Then it builds the core and panel
# tests and the offline tool with ThreadSanitizer in build-tsan and runs them there
# (KLANGSIEB_TEST_TSAN=0 leaves that out), and the offline tool's batch stress test with
# AddressSanitizer in build-asan (KLANGSIEB_TEST_ASAN=0). Where clang is installed, the
# libFuzzer targets are built in build-fuzz and each runs a few seconds (KLANGSIEB_TEST_FUZZ=0
# leaves that out); without it the suite still builds them as plain programs and runs them
# over their seeds.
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
        echo "End-to-end tests again, through $server and the $plugin plugin of ALSA:"
    fi
    KLANGSIEB_TEST_SERVER=$server KLANGSIEB_TEST_ALSA=$plugin \
        ctest --output-on-failure --timeout 900 -j2 "${label[@]}" "$@"
    route=${server:-the installed server}
    [ -n "$plugin" ] && route+=" through the $plugin plugin of ALSA"
    covered+=("$route")
done
if [ "${KLANGSIEB_TEST_TSAN:-1}" != 0 ]; then
    (
        cd ..
        cmake -S . -B build-tsan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLANGSIEB_TSAN=ON \
            -DKLANGSIEB_BENCH=OFF
        cmake --build build-tsan --target klangsieb-tests klangsieb-guitests klangsieb-file
        cd build-tsan
        ctest --output-on-failure --timeout 900 -j2 -L tsan
    )
fi
if [ "${KLANGSIEB_TEST_ASAN:-1}" != 0 ]; then
    (
        cd ..
        cmake -S . -B build-asan -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKLANGSIEB_ASAN=ON \
            -DKLANGSIEB_BENCH=OFF -DKLANGSIEB_GUI=OFF -DKLANGSIEB_ALSA=OFF
        cmake --build build-asan --target klangsieb-file
        cd build-asan
        ctest --output-on-failure --timeout 900 -L asan
    )
fi
if [ "${KLANGSIEB_TEST_FUZZ:-1}" != 0 ] && command -v clang++ >/dev/null &&
    [ -n "$(clang++ -print-file-name=libclang_rt.fuzzer-x86_64.a 2>/dev/null | grep /)" ]; then
    (
        cd ..
        CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DKLANGSIEB_FUZZ=ON -DKLANGSIEB_GUI=OFF \
            -DKLANGSIEB_ALSA=OFF -DKLANGSIEB_TESTS=OFF -DKLANGSIEB_BENCH=OFF
        cmake --build build-fuzz
        bash fuzz/smoke.sh build-fuzz 5
    )
fi
echo "Sound routes of the end-to-end tests:"
printf '  %s\n' "${covered[@]}"
