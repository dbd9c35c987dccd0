#!/usr/bin/env bash
# Installs what building and testing need (when missing), builds everything and runs the
# whole test suite, then builds the core and panel tests with ThreadSanitizer in build-tsan
# and runs them there (KLANGSIEB_TEST_TSAN=0 leaves that out). KLANGSIEB_TEST_SERVER=
# pulseaudio|pipewire chooses the private sound server of the end-to-end tests; without it
# they use the one that is installed.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh test
cmake -S . -B build-test -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-test
cd build-test
# CTest stops the private sound server after the last test, failed or not; this covers a run
# that is itself interrupted.
trap 'bash ../tests/e2e/server.sh stop tests/e2e/sound-server >/dev/null 2>&1 || true' EXIT
ctest --output-on-failure --timeout 900 -j2 "$@"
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
