# Shared by scripts/test and scripts/run: install what the build needs, then configure and build.
# shellcheck shell=bash

telquist_packages=(
    g++ cmake ninja-build pkg-config ccache git ca-certificates
    qt6-base-dev libgl-dev qt6-multimedia-dev qt6-svg-dev libstemmer-dev
    libcurl4-openssl-dev libexpat1-dev libbenchmark-dev libsqlite3-dev
    libphonenumber-dev libicu-dev libboost-dev
    libxcb1-dev libxcb-keysyms1-dev x11proto-dev qt6-qpa-plugins xvfb xdotool xclip
    qt6-translations-l10n
    python3 openssl
    ofono dbus
)
# The build fetches the phone page's style sheet with npm; a Node.js that brings its own npm is
# fine (Debian's npm package conflicts with such a Node.js).
command -v npm >/dev/null 2>&1 || telquist_packages+=(npm)

ensure_packages() {
    local missing=() pkg
    for pkg in "${telquist_packages[@]}"; do
        if ! dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed'; then
            missing+=("$pkg")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    echo "Installing: ${missing[*]}"
    local sudo=()
    [ "$(id -u)" -ne 0 ] && sudo=(sudo)
    export DEBIAN_FRONTEND=noninteractive
    "${sudo[@]}" apt-get update -q
    "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"
}

build_preset() {
    local preset=$1
    # Compile commands name the checkout's absolute path; relative to it, a fresh clone in
    # another folder still finds its objects in the compiler cache.
    export CCACHE_BASEDIR="$PWD" CCACHE_NOHASHDIR=1
    cmake --preset "$preset"
    cmake --build --preset "$preset"
}
