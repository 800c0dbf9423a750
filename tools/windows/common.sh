# shellcheck shell=bash
# Shared by the Windows build scripts: where the Windows-side prefixes live, and how to run apt.
# Sourced, not run.

# shellcheck disable=SC2034 # used by the scripts that source this
velmora_cache_root="${XDG_CACHE_HOME:-$HOME/.cache}/velmora"
mingw_triple=x86_64-w64-mingw32
mingw_cxx=${mingw_triple}-g++-posix

as_root() {
    if [[ $(id -u) -ne 0 ]]; then
        sudo "$@"
    else
        "$@"
    fi
}

# The compiler's full version line goes into every cache key: a prefix built by another compiler
# would link, but its C++ library would not match the one shipped beside the program.
mingw_compiler_id() {
    "$mingw_cxx" --version | head -n 1
}

short_hash() {
    sha256sum | cut -c1-12
}

# Source packages come from the same archive as the binary ones. Debian 12 names its archive in
# deb822 files; a deb-src entry is added beside them only when none is there yet.
ensure_deb_src() {
    if grep -rqsE '^(deb-src|Types:.*deb-src)' /etc/apt/sources.list /etc/apt/sources.list.d/; then
        # An entry whose lists were never fetched (a fresh machine) knows no source package yet.
        if ! apt-cache showsrc qt6-base 2>/dev/null | grep -q '^Package:'; then
            as_root apt-get update -q
        fi
        return 0
    fi
    local origin=/etc/apt/sources.list.d/debian.sources
    if [[ ! -r "$origin" ]]; then
        echo "no deb-src entry and no $origin to copy one from; add a deb-src line for the Debian archive" >&2
        return 1
    fi
    echo "adding deb-src entries beside $origin"
    sed -E 's/^Types:.*/Types: deb-src/' "$origin" | as_root tee /etc/apt/sources.list.d/velmora-deb-src.sources >/dev/null
    as_root apt-get update -q
}

# The version of an installed binary package, for fetching the very same source.
installed_version() {
    dpkg-query -W -f='${Version}' "$1"
}
