#!/bin/sh
# Runs a command with the file-creation mask ZEL_UMASK (run-scenario.sh).
umask "$ZEL_UMASK"
exec "$@"
