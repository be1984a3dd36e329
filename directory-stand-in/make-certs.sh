#!/usr/bin/env bash
# Makes a private CA (ca.pem, ca-key.pem) and a server certificate signed by it
# (server.pem, server-key.pem) for 127.0.0.1 and localhost, in OUTDIR.
# Does nothing when all four files are there already.
#
# Usage: make-certs.sh OUTDIR
set -euo pipefail

out=${1:?usage: make-certs.sh OUTDIR}
mkdir -p "$out"
if [ -s "$out/ca.pem" ] && [ -s "$out/ca-key.pem" ] && [ -s "$out/server.pem" ] && [ -s "$out/server-key.pem" ]; then
    exit 0
fi

# Everything is made in a private folder first and moved in at the end, so a
# second run at the same time never sees half a set.
work=$(mktemp -d "$out/.make-certs.XXXXXX")
trap 'rm -rf "$work"' EXIT

# Own configuration files: the machine's openssl.cnf would add extensions of its own.
# Every CA gets a subject of its own, so that two of them trusted at the same
# time never share the hashed file name in a certificate folder.
ca_id=$(openssl rand -hex 8)
cat > "$work/ca.cnf" <<EOF
[req]
distinguished_name = dn
prompt = no
x509_extensions = ca_extensions
[dn]
CN = Tervalo stand-in directory CA $ca_id
[ca_extensions]
basicConstraints = critical, CA:TRUE
keyUsage = critical, keyCertSign, cRLSign
subjectKeyIdentifier = hash
EOF

cat > "$work/server.cnf" <<'EOF'
[req]
distinguished_name = dn
prompt = no
[dn]
CN = 127.0.0.1
[server_extensions]
basicConstraints = critical, CA:FALSE
keyUsage = critical, digitalSignature, keyEncipherment
extendedKeyUsage = serverAuth
subjectAltName = IP:127.0.0.1, DNS:localhost
subjectKeyIdentifier = hash
authorityKeyIdentifier = keyid, issuer
EOF

# openssl prints progress dots; show its output only when it fails.
quietly() {
    "$@" > "$work/openssl.log" 2>&1 || { cat "$work/openssl.log" >&2; exit 1; }
}

days=3650
quietly openssl req -x509 -config "$work/ca.cnf" -newkey rsa:2048 -nodes -sha256 -days "$days" \
    -keyout "$work/ca-key.pem" -out "$work/ca.pem"
quietly openssl req -new -config "$work/server.cnf" -newkey rsa:2048 -nodes -sha256 \
    -keyout "$work/server-key.pem" -out "$work/server.csr"
quietly openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca-key.pem" \
    -set_serial "0x$(openssl rand -hex 16)" -sha256 -days "$days" \
    -extfile "$work/server.cnf" -extensions server_extensions -out "$work/server.pem"

chmod 600 "$work/ca-key.pem" "$work/server-key.pem"
for name in ca-key.pem server-key.pem server.pem ca.pem; do
    mv -f "$work/$name" "$out/$name"
done
