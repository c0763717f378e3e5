# The services, for the maintainer scripts that control them (CMake writes this into them): registered and
# removed through the programs' own commands, started through deb-systemd-invoke as Debian's daemons are, so
# that policy-rc.d and a service the administrator disabled are respected.
program_dir="@ZEM_PACKAGE_PROGRAM_DIR@"
# Where the programs write their units; the same below DPKG_ROOT for an installation into another root.
unit_folder="${DPKG_ROOT:-}/etc/systemd/system"
services="ZEMENGINE ZEMENGINEUpdater"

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
