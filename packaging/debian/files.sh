# The product's files outside the package, for the maintainer scripts that need them (CMake writes this into
# them). Every path is below DPKG_ROOT, so that an installation into another root (dpkg --root) changes
# nothing of this machine.
settings_file="${DPKG_ROOT:-}/etc/korvane/dalmoor/2.0/ZEM.reg"
data_folder="${DPKG_ROOT:-}/var/lib/Korvane Inc/Dalmoor/2.0"
run_folder="${DPKG_ROOT:-}/run/korvane"
logrotate_file="${DPKG_ROOT:-}@ZEM_LOGROTATE_DIR@/zem-site-agent"
logpath_rotation="${DPKG_ROOT:-}@ZEM_LOGROTATE_DIR@/zem-site-agent-logpath"
# The file names the programs give their logs (with the Canon plug-in's debug log, which the engine writes
# there); a LogPath folder may hold other files too. common/ZEMProductNames.h (kLogPatterns) names the same.
log_patterns="ZEMENGINE*.log ZAVIVidive_*.log CanonPlugin*.log"

# Prints the text value $1 of the settings file as the programs read it (name in any case, blanks around
# name, type and text dropped, backslash escapes decoded, the last readable line wins); fails when missing.
setting_text() {
    [ -f "$settings_file" ] || return 1
    LC_ALL=C awk -v want="$1" '
        /^#/ { next }
        {
            equals = index($0, "="); if (equals == 0) next
            name = substr($0, 1, equals - 1); gsub(/^[ \t]+|[ \t]+$/, "", name)
            if (tolower(name) != tolower(want)) next
            rest = substr($0, equals + 1); colon = index(rest, ":"); if (colon == 0) next
            type = tolower(substr(rest, 1, colon - 1)); gsub(/^[ \t]+|[ \t]+$/, "", type)
            if (type != "sz" && type != "expand_sz" && type != "dword") next
            text = substr(rest, colon + 1); gsub(/^[ \t]+|[ \t]+$/, "", text)
            out = ""; bad = 0
            for (i = 1; i <= length(text) && !bad; i++) {
                c = substr(text, i, 1)
                if (c != "\\") { out = out c; continue }
                c = substr(text, ++i, 1); hex = tolower(substr(text, i + 1, 2))
                if (c == "\\") out = out "\\"
                else if (c == "n") out = out "\n"
                else if (c == "r") out = out "\r"
                else if (c == "t") out = out "\t"
                else if (c == "x" && hex ~ /^[0-9a-f][0-9a-f]$/) {
                    out = out sprintf("%c", (index(digits, substr(hex, 1, 1)) - 1) * 16 + index(digits, substr(hex, 2, 1)) - 1)
                    i += 2
                } else bad = 1
            }
            if (bad) next
            found = type != "dword"; value = out
        }
        END { if (!found) exit 1; printf "%s", value }' digits=0123456789abcdef "$settings_file"
}

# Prints the folder of a LogPath setting (without its trailing slash) when it is set, absolute and plain
# enough to name in a logrotate file and a removal: no quotes, wildcards, control characters or "..".
logpath_folder() {
    folder=$(setting_text LogPath) || return 1
    while [ "${folder%/}" != "$folder" ]; do
        folder=${folder%/}
    done
    case "$folder" in
        /*) ;;
        *) return 1 ;;
    esac
    case "$folder" in
        *[\"\'\\\*\?\[\]{}]* | *[[:cntrl:]]* | */../* | */..) return 1 ;;
    esac
    printf '%s' "$folder"
}
