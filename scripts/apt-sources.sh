# Debian's source entries, as scripts/install-deps needs them to fetch FFmpeg's source package.
# Sourced, not run; the functions take the apt configuration folder so that a test can hand them
# one of its own.

# Whether apt knows source package $1. apt-cache's output is read whole: a reader that stops at
# the first match (grep -q) ends apt-cache with SIGPIPE, which pipefail reports as not found.
has_source_package() {
    local listing
    listing=$(apt-cache showsrc --only-source "$1" 2>/dev/null) || return 1
    grep -q "^Package: $1\$" <<<"$listing"
}

# The deb-src twins of the release's own entries in deb822 files (<apt>/sources.list.d/*.sources,
# whatever their names: mmdebstrap writes 0000debian.sources, the installer debian.sources), as
# deb822 stanzas. An entry is the release's when one of its suites is <codename> or starts with
# "<codename>-"; other vendors' entries (a Node.js or cloud repository) have no sources to fetch.
deb822_source_entries() {
    local apt=$1 codename=$2 file
    for file in "$apt"/sources.list.d/*.sources; do
        [[ -f "$file" && "$file" != */vexa-deb-src.sources ]] || continue
        awk -v codename="$codename" '
            BEGIN { RS = ""; FS = "\n" }
            {
                ours = 0; binary = 0; enabled = 1
                for (i = 1; i <= NF; i++) {
                    if ($i ~ /^Types:/ && $i ~ /[: ]deb( |$)/) binary = 1
                    if ($i ~ /^Enabled: *[Nn]o/) enabled = 0
                    if ($i ~ /^Suites:/) {
                        n = split(substr($i, 8), suites, " ")
                        for (j = 1; j <= n; j++)
                            if (suites[j] == codename || index(suites[j], codename "-") == 1) ours = 1
                    }
                }
                if (!(ours && binary && enabled)) next
                for (i = 1; i <= NF; i++) print ($i ~ /^Types:/ ? "Types: deb-src" : $i)
                print ""
            }' "$file"
    done
}

# The same for one-line entries (<apt>/sources.list and <apt>/sources.list.d/*.list), as lines.
one_line_source_entries() {
    local apt=$1 codename=$2 file
    for file in "$apt"/sources.list "$apt"/sources.list.d/*.list; do
        [[ -f "$file" && "$file" != */vexa-deb-src.list ]] || continue
        awk -v codename="$codename" '
            $1 != "deb" { next }
            {
                # deb [options] URI suite components
                field = 2
                if ($2 ~ /^\[/) { while ($field !~ /\]$/) field++; field++ }
                suite = $(field + 1)
                if (suite != codename && index(suite, codename "-") != 1) next
                sub(/^deb/, "deb-src")
                print
            }' "$file"
    done
}
