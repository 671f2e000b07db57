# shellcheck shell=bash
# Shared by the scripts that fetch from Debian's archive (scripts/setup.sh,
# scripts/debian-root.sh, scripts/wheels.sh): where the machine's apt
# sources say the archive is. Sourced, not run.

# The archive URI (and its Signed-By keyring, if any) of the machine's main
# Debian suite, from the deb822 sources files or the one-line sources lists.
# Prints "URI KEYRING" (KEYRING may be empty).
debian_archive_uri() {
    local codename=""
    if [ -r /etc/os-release ]; then
        codename="$(. /etc/os-release && printf '%s' "${VERSION_CODENAME:-}")"
    fi
    awk -v codename="$codename" '
        function flush() {
            if (uris != "" && types ~ /(^| )deb( |$)/) {
                n = split(uris, u, " ")
                for (i = 1; i <= n; i++) {
                    if (u[i] ~ /security/) continue
                    if (codename != "" && (" " suites " ") ~ (" " codename " ")) {
                        if (best == "") best = u[i] " " signed
                    }
                    if (any == "") any = u[i] " " signed
                }
            }
            types = uris = suites = signed = ""
        }
        FNR == 1 { flush() }
        # deb822 stanzas (.sources files)
        FILENAME ~ /\.sources$/ {
            if ($0 ~ /^[ \t]*$/) { flush(); next }
            if ($0 ~ /^#/) next
            key = tolower($1)
            sub(/^[^:]*:[ \t]*/, "")
            if (key == "types:") types = $0
            else if (key == "uris:") uris = $0
            else if (key == "suites:") suites = $0
            else if (key == "signed-by:") signed = $0
            next
        }
        # one-line format (sources.list and .list files)
        /^[ \t]*deb[ \t]/ {
            line = $0
            sub(/^[ \t]*deb[ \t]+/, "", line)
            opts = ""
            if (line ~ /^\[/) {
                opts = substr(line, 2, index(line, "]") - 2)
                line = substr(line, index(line, "]") + 1)
                sub(/^[ \t]+/, "", line)
            }
            split(line, f, /[ \t]+/)
            s = ""
            if (match(opts, /signed-by=[^ \t]+/)) s = substr(opts, RSTART + 10, RLENGTH - 10)
            if (f[1] !~ /security/) {
                if (codename != "" && f[2] == codename && best == "") best = f[1] " " s
                if (any == "") any = f[1] " " s
            }
        }
        END { flush(); if (best != "") print best; else if (any != "") print any }
    ' $(ls /etc/apt/sources.list.d/*.sources /etc/apt/sources.list /etc/apt/sources.list.d/*.list 2>/dev/null) </dev/null
}

# The Debian architecture name of a machine name (uname -m).
debian_arch_of() {
    case "$1" in
        x86_64) echo amd64 ;;
        aarch64) echo arm64 ;;
        *) echo "$1" ;;
    esac
}

# Fetch a package of the machine's Debian suite built for another
# architecture and unpack it (without installing it) under
# CACHE/debs/ARCH/PACKAGE; prints that directory. A private apt configuration
# that knows only that suite's line for ARCH, so the system's sources, lists
# and caches stay as they are. Reused while the package's version is the same.
# Usage: debian_package_for_arch CACHE ARCH PACKAGE
debian_package_for_arch() {
    local cache="$1" arch="$2" pkg="$3"
    local found uri keyring codename opts dir apt_dir deb
    found="$(debian_archive_uri)"
    [ -n "$found" ] || return 1
    uri="${found%% *}"
    keyring="${found#* }"
    [ "$keyring" = "$found" ] && keyring=""
    codename="$(. /etc/os-release && printf '%s' "${VERSION_CODENAME:-bookworm}")"
    dir="$cache/debs/$arch/$pkg"
    if [ -f "$dir/.unpacked" ]; then
        printf '%s\n' "$dir"
        return 0
    fi
    apt_dir="$cache/debs/$arch/apt"
    mkdir -p "$apt_dir/state/lists/partial" "$apt_dir/cache/archives/partial" "$apt_dir/sources.list.d"
    opts="[arch=$arch${keyring:+ signed-by=$keyring}]"
    printf 'deb %s %s %s main\n' "$opts" "$uri" "$codename" >"$apt_dir/sources.list"
    local apt_opts=(
        -o "APT::Architecture=$arch" -o "APT::Architectures=$arch"
        -o "Dir::State=$apt_dir/state" -o "Dir::Cache=$apt_dir/cache"
        -o "Dir::Etc::SourceList=$apt_dir/sources.list"
        -o "Dir::Etc::SourceParts=$apt_dir/sources.list.d"
        -o "Dir::State::status=/dev/null"
    )
    printf 'apt: fetching %s:%s from %s\n' "$pkg" "$arch" "$codename" >&2
    apt-get "${apt_opts[@]}" -qq update >/dev/null 2>&1 || return 1
    rm -rf "$dir.tmp" && mkdir -p "$dir.tmp"
    (cd "$dir.tmp" && apt-get "${apt_opts[@]}" -qq download "$pkg:$arch" >/dev/null 2>&1) || return 1
    deb="$(ls "$dir.tmp"/*.deb | head -n 1)"
    dpkg-deb -x "$deb" "$dir.tmp" || return 1
    rm -f "$deb"
    touch "$dir.tmp/.unpacked"
    rm -rf "$dir" && mv "$dir.tmp" "$dir"
    printf '%s\n' "$dir"
}
