#!/bin/sh
# Runs a command in a network namespace of its own, where loopback, its 127.x
# addresses and port 6363 are the command's alone, as every integration-test
# process does. Where none can be made (or with KVAPI_TEST_SHARED_NETWORK set),
# it takes turns with the other tests through their lock file instead.
# KVAPI_OWN_NETWORK=1 tells the command it has a network of its own.
set -eu
if [ -z "${KVAPI_TEST_SHARED_NETWORK:-}" ]; then
  for how in "--net" "--user --map-current-user --net"; do
    # shellcheck disable=SC2086 # the options are words
    if unshare $how ip link set lo up 2>/dev/null; then
      exec unshare $how env KVAPI_OWN_NETWORK=1 sh -c 'ip link set lo up && exec "$@"' sh "$@"
    fi
  done
fi
exec flock "${TMPDIR:-/tmp}/kvapi-integration-tests.lock" "$@"
