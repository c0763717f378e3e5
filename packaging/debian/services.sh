# The services, for the maintainer scripts that control them (CMake writes this into them): through the
# programs' own commands, with systemctl asked only for a service's state.
program_dir="@ZEM_PACKAGE_PROGRAM_DIR@"

# The services are this machine's only when systemd runs it and dpkg works on its own root.
services_managed() {
    [ -z "${DPKG_ROOT:-}" ] && [ -d /run/systemd/system ]
}

service_of() {
    case "$1" in
        zemengine) echo ZEMENGINE ;;
        zemupdate) echo ZEMENGINEUpdater ;;
    esac
}

service_state() {
    systemctl is-active "$1.service" 2>/dev/null || true
}

# A stop request returns at once; the service may take until systemd's stop time-out (90 s by default) to
# end, and a start asked for meanwhile would only be queued.
wait_stopped() {
    waited=0
    while [ "$(service_state "$1")" = deactivating ] && [ "$waited" -lt 120 ]; do
        sleep 1
        waited=$((waited + 1))
    done
}
