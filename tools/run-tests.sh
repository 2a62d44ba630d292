#!/usr/bin/env bash
# Sets up a fresh machine, builds everything, and runs every test: the normal
# build, the AddressSanitizer/UndefinedBehaviorSanitizer build, and a build of
# the fuzz targets (each run briefly on its seed corpus).
set -euo pipefail
cd "$(dirname "$0")/.."
tools/install-deps.sh
# The cores this machine gives us: nproc, or fewer when a CPU quota of the
# control group says so (a container may see every core of its host).
cpus() {
  local n quota period
  n=$(nproc)
  if [ -r /sys/fs/cgroup/cpu.max ]; then
    read -r quota period </sys/fs/cgroup/cpu.max
  elif [ -r /sys/fs/cgroup/cpu/cpu.cfs_quota_us ]; then
    quota=$(cat /sys/fs/cgroup/cpu/cpu.cfs_quota_us)
    period=$(cat /sys/fs/cgroup/cpu/cpu.cfs_period_us)
  fi
  if [[ ${quota:-max} =~ ^[0-9]+$ ]] && [ "$quota" -gt 0 ] && [ "${period:-0}" -gt 0 ]; then
    local limit=$(((quota + period - 1) / period))
    [ "$limit" -lt "$n" ] && n=$limit
  fi
  echo "$n"
}
jobs=$(cpus)
# Most tests wait on processes and servers, so more run at once than there are
# cores; but no more than 16: beyond that, many installers with their peers and
# X servers at once only contend for the disk and each other's time-outs.
tests_at_once=$((jobs * 2 > 16 ? 16 : jobs * 2))
echo "using $jobs cores, $tests_at_once tests at once"

build() {  # build <dir> <cmake args...>
  local dir=$1
  shift
  cmake -S . -B "$dir" -G Ninja -DKELVARS_WERROR=ON "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

stage() { echo "== $1 ($(date -u +%T))"; }

stage "normal build and tests"
build build -DCMAKE_BUILD_TYPE=Release "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
ctest --test-dir build --output-on-failure -j $tests_at_once --timeout 600

stage "AddressSanitizer/UndefinedBehaviorSanitizer build and tests"
# Line tables only (-g1): the sanitizers' reports keep file and line, the build
# stays a fraction of the size and links faster.
build build-asan -DCMAKE_BUILD_TYPE=Debug -DKELVARS_SANITIZE=address -DKELVARS_BENCH=OFF \
  -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_C_FLAGS_DEBUG=-g1
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
  ctest --test-dir build-asan --output-on-failure -j $tests_at_once --timeout 900

# The concurrency tests once more under ThreadSanitizer (only the programs marked TSAN).
stage "ThreadSanitizer build and tests"
cmake -S . -B build-tsan -G Ninja -DKELVARS_WERROR=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARS_SANITIZE=thread \
  -DKELVARS_BENCH=OFF "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O2 -g1 -DNDEBUG" >/dev/null
cmake --build build-tsan -j "$jobs" --target tsan_tests
TSAN_OPTIONS=halt_on_error=1:second_deadlock_stack=1 \
  ctest --test-dir build-tsan --output-on-failure -j $tests_at_once --timeout 900 -L tsan

if [ -f fuzz/CMakeLists.txt ] && ls fuzz/*/CMakeLists.txt >/dev/null 2>&1; then
  stage "fuzz build and short fuzz runs"
  CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKELVARS_FUZZ=ON \
    -DKELVARS_TESTS=OFF -DKELVARS_BENCH=OFF >/dev/null
  cmake --build build-fuzz -j "$jobs" --target fuzz_all
  tools/run-fuzz.sh build-fuzz 10 "$jobs"
fi
stage "done"
echo "all tests passed"
