#!/usr/bin/env bash
# The soak benchmark: a long session of the real program (the palomire-e2e build) in a private
# desktop session, printing memory, open files and threads after the warm-up and every round.
# It takes several minutes and prints figures only; it is not part of the tests.
#   bench/soak.sh [--quick] [BUILD_DIR] [--gtest_filter=Soak.LongSession]
# (BUILD_DIR defaults to build; build it first). Soak.LongSession is the program's session,
# Soak.EngineFloorReloads the engine alone (a bare web view) reloaded as often, as a baseline.
# --quick runs a twentieth of the session, to try the harness. PALOMIRE_SOAK_ONLY=bridge, badges,
# notifications, reloads or downloads runs that kind of work alone (to find what makes a process
# grow); PALOMIRE_SOAK_ROUNDS=N measures N rounds instead of 10 (does a growth level off?).
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
if [ "${1:-}" = "--quick" ]; then
  export PALOMIRE_SOAK_QUICK=1
  shift
fi
build=$here/build
if [ $# -gt 0 ] && [ "${1#--}" = "$1" ]; then
  build=$1
  shift
fi
exec "$here/tests/e2e/run_session.sh" --wm -- "$build/bench/palomire_soak" "$@"
