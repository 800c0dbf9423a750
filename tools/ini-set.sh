#!/usr/bin/env bash
# Sets one key of an INI file in place, keeping every other line as it is (CRLF line ends, as the
# program writes them); the section is added when missing. Section and key match in any case.
# Usage: tools/ini-set.sh FILE SECTION KEY VALUE
set -euo pipefail
file=$1 section=$2 key=$3 value=$4
touch "$file"
awk -v sec="$section" -v key="$key" -v val="$value" '
    function put() { printf "%s=%s\r\n", key, val; done = 1 }
    /^\[/ {
        if (inside && !done) put()
        header = $0; sub(/\r$/, "", header)
        inside = tolower(header) == "[" tolower(sec) "]"
        print; next
    }
    {
        name = $0; sub(/\r$/, "", name); sub(/=.*/, "", name); gsub(/^[ \t]+|[ \t]+$/, "", name)
        if (inside && tolower(name) == tolower(key)) { if (!done) put(); next }
        print
    }
    END {
        if (inside && !done) put()
        if (!done) { printf "[%s]\r\n", sec; put() }
    }' "$file" >"$file.new"
mv "$file.new" "$file"
