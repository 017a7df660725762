#!/bin/sh
# Starts the session's accessibility bus, which Qt's screen-reader bridge looks for when it starts, then runs the
# given program. Meant to run inside dbus-run-session, which ends the bus with the session.
dbus-send --session --print-reply --dest=org.a11y.Bus /org/a11y/bus org.a11y.Bus.GetAddress >/dev/null || exit 1
exec "$@"
