#!/bin/sh
# Signs a release's checksum file with minisign: writes SHA256SUMS.minisig beside it, its trusted
# comment naming p8 and the version. Ed25519 signatures are deterministic and both comments are
# fixed, so the same key signs the same file into the same bytes. The secret key is read where it
# lies, by minisign alone.
# Usage: sign.sh <minisign secret key> <SHA256SUMS> <version>
set -eu
key=$1
checksums=$2
version=$3

if [ ! -r "$key" ]; then
    echo "Cannot read the signing key $key (P8_SIGNING_KEY)" >&2
    exit 1
fi
# A minisign secret key file: a comment line, then in base64 the signature algorithm (2 bytes), the
# algorithm that derives the key's password-protection key (2 bytes: "Sc", scrypt, or zeros for a
# key without password), and the rest. minisign asks a password on the terminal, or reads it from
# standard input, where it would wait for ever on an open pipe: without a terminal, stop at once.
trusted="p8 $version"
untrusted="signature of the p8 $version checksums, by the p8 release key"
protection=$(sed -n 2p "$key" | base64 -d 2>/dev/null | od -An -tx1 -j2 -N2 | tr -d ' \n')
if [ "$protection" = "5363" ] && [ ! -t 0 ]; then
    echo "The signing key $key (P8_SIGNING_KEY) is protected by a password, and there is no terminal to" \
        "ask for it: build from a terminal, or sign by hand with: minisign -S -s '$key' -m '$checksums'" \
        "-t '$trusted' -c '$untrusted'" >&2
    exit 1
fi
exec minisign -S -s "$key" -m "$checksums" -x "$checksums.minisig" -t "$trusted" -c "$untrusted"
