#!/bin/sh
# tagloader after a pause, so that a check can kill the test while it runs.
sleep 1
exec "$TAGLOADER_REAL" "$@"
