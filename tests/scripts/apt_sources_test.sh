#!/usr/bin/env bash
# scripts/apt-sources.sh on apt configurations as Debian's installer, mmdebstrap and older
# systems lay them out, and on an apt-cache whose listing outlasts the first match.
# Usage: apt_sources_test.sh <repository>
set -euo pipefail
source "$1/scripts/apt-sources.sh"

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
failures=0
check() {  # name expected actual
    if [[ "$2" == "$3" ]]; then
        echo "ok: $1"
    else
        echo "FAILED: $1"$'\n'"expected:"$'\n'"$2"$'\n'"got:"$'\n'"$3"
        failures=$((failures + 1))
    fi
}
apt_dir() {  # name, then pairs of file and content
    local dir="$work/$1"
    shift
    mkdir -p "$dir/sources.list.d"
    while [[ $# -gt 0 ]]; do
        printf '%s' "$2" >"$dir/$1"
        shift 2
    done
    echo "$dir"
}

debian_stanza='Types: deb
URIs: http://mirror.example/debian
Suites: bookworm bookworm-updates
Components: main
Signed-By: /usr/share/keyrings/debian-archive-keyring.gpg
'
security_stanza='Types: deb
URIs: http://mirror.example/debian-security
Suites: bookworm-security
Components: main
'
node_stanza='Types: deb
URIs: https://vendor.example/node_20.x
Suites: nodistro
Components: main
'
as_source() { sed 's/^Types: deb$/Types: deb-src/' <<<"$1"; }

# mmdebstrap: one file, not named debian.sources.
dir=$(apt_dir mmdebstrap sources.list.d/0000debian.sources "$debian_stanza")
check "mmdebstrap's 0000debian.sources" "$(as_source "$debian_stanza")" \
    "$(deb822_source_entries "$dir" bookworm)"
check "mmdebstrap: no one-line entries" "" "$(one_line_source_entries "$dir" bookworm)"

# The installer's debian.sources with comments and two stanzas, beside another vendor's file,
# a disabled stanza, and the source entries a previous run wrote.
dir=$(apt_dir installer \
    sources.list.d/debian.sources "# From the installer
$debian_stanza
$security_stanza" \
    sources.list.d/nodesource.sources "$node_stanza" \
    sources.list.d/old.sources "Enabled: no
$security_stanza" \
    sources.list.d/vexa-deb-src.sources "$(as_source "$debian_stanza")")
check "installer: Debian's stanzas only, once each" "# From the installer
$(as_source "$debian_stanza")

$(as_source "$security_stanza")" "$(deb822_source_entries "$dir" bookworm)"

# One-line entries, with options, other vendors, comments and existing source lines.
dir=$(apt_dir one-line \
    sources.list "# deb http://mirror.example/debian bookworm main
deb http://mirror.example/debian bookworm main contrib
deb [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://mirror.example/debian-security bookworm-security main
deb-src http://mirror.example/debian bullseye main
deb https://cloud.example/apt cloud-sdk-bookworm main
" \
    sources.list.d/extra.list "deb http://mirror.example/debian bookworm-backports main
")
check "one-line entries of the release" "deb-src http://mirror.example/debian bookworm main contrib
deb-src [arch=amd64 signed-by=/usr/share/keyrings/debian-archive-keyring.gpg] http://mirror.example/debian-security bookworm-security main
deb-src http://mirror.example/debian bookworm-backports main" \
    "$(one_line_source_entries "$dir" bookworm)"
check "one-line: no deb822 entries" "" "$(deb822_source_entries "$dir" bookworm)"

# Nothing to take entries from: both empty, and no error from a missing sources.list.
dir=$(apt_dir empty)
check "no entries at all" "" "$(deb822_source_entries "$dir" bookworm)$(one_line_source_entries "$dir" bookworm)"

# has_source_package, under pipefail, with an apt-cache that lists far more than a pipe holds
# after the match, one that finds other packages only, and one that fails.
mkdir -p "$work/bin"
fake_apt_cache() {
    printf '#!/usr/bin/env bash\n%s\n' "$1" >"$work/bin/apt-cache"
    chmod +x "$work/bin/apt-cache"
}
PATH="$work/bin:$PATH"
for case in "long listing|found|echo 'Package: ffmpeg'; for i in \$(seq 20000); do echo \"Binary: libavcodec\$i\"; done" \
    "other packages|missing|echo 'Package: ffmpeg-doc'; echo 'Package: xffmpeg'" \
    "apt-cache fails|missing|echo 'Package: ffmpeg'; exit 100"; do
    IFS='|' read -r name expected script <<<"$case"
    fake_apt_cache "$script"
    if has_source_package ffmpeg; then actual=found; else actual=missing; fi
    check "has_source_package: $name" "$expected" "$actual"
done

[[ $failures -eq 0 ]]
