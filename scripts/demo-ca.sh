#!/usr/bin/env bash
# Puts the demo's CA among the system's trusted certificates and takes it out
# again, leaving the CAs of other runs alone.
#
# Usage: demo-ca.sh trust CA_FILE [FOLDER]   installs CA_FILE in FOLDER
#                                            (/usr/local/ssl/certs) under its
#                                            hashed name and the next free
#                                            suffix; prints the file written
#        demo-ca.sh untrust CA_FILE FILE     removes FILE if it holds CA_FILE
#        demo-ca.sh forget CA_FILE [FOLDER]  removes every file in FOLDER
#                                            that holds CA_FILE under its
#                                            hashed name (a run that ended
#                                            without its clean-up)
set -euo pipefail

case "${1:-}" in
trust)
    ca=${2:?usage: demo-ca.sh trust CA_FILE [FOLDER]}
    folder=${3:-/usr/local/ssl/certs}
    mkdir -p "$folder"
    hash=$(openssl x509 -hash -noout -in "$ca")
    for n in $(seq 0 99); do
        file="$folder/$hash.$n"
        # noclobber: two runs never take the same name.
        if (set -C; cat "$ca" > "$file") 2>/dev/null; then
            chmod 644 "$file"
            echo "$file"
            exit 0
        fi
    done
    echo "No free name for the demo CA in $folder." >&2
    exit 1
    ;;
untrust)
    ca=${2:?usage: demo-ca.sh untrust CA_FILE FILE}
    file=${3:?usage: demo-ca.sh untrust CA_FILE FILE}
    if [ -f "$file" ] && cmp -s "$ca" "$file"; then
        rm -f "$file"
    fi
    ;;
forget)
    ca=${2:?usage: demo-ca.sh forget CA_FILE [FOLDER]}
    folder=${3:-/usr/local/ssl/certs}
    hash=$(openssl x509 -hash -noout -in "$ca")
    for file in "$folder/$hash".*; do
        if [ -f "$file" ] && cmp -s "$ca" "$file"; then
            rm -f "$file"
        fi
    done
    ;;
*)
    echo "usage: demo-ca.sh trust CA_FILE [FOLDER] | untrust CA_FILE FILE | forget CA_FILE [FOLDER]" >&2
    exit 2
    ;;
esac
