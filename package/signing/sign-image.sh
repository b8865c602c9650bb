#!/usr/bin/env bash
# SPDX-License-Identifier: BSD-2-Clause-Patent
# Signs a PE32+ image for Secure Boot with sbsign and checks the result with
# sbverify against the same certificate. The image is written only once it
# verifies.
#
# KEY and CERT default to the snakeoil test pair that Debian's ovmf package
# ships, whose certificate is in the db of OVMF_VARS_4M.snakeoil.fd. An
# encrypted KEY is decrypted, with the passphrase in KEY_PASSPHRASE (default:
# the test pair's published one), into a 0600 copy in DIR (default: OUTPUT's
# folder) that is removed again when the script ends. The passphrase is never
# printed or put on a command line.
set -euo pipefail

KEY=/usr/share/ovmf/PkKek-1-snakeoil.key
CERT=/usr/share/ovmf/PkKek-1-snakeoil.pem
WORK=

usage() {
  cat <<'EOF'
usage: sign-image.sh [--key KEY] [--cert CERT] [--work DIR] INPUT OUTPUT
Signs the PE32+ image INPUT for Secure Boot into OUTPUT, once it verifies
against CERT; KEY and CERT default to Debian's snakeoil test pair, an
encrypted KEY's passphrase comes from KEY_PASSPHRASE, DIR holds its copy.
EOF
}
refuse() {
  usage >&2
  exit 2
}

while [[ $# -gt 0 ]]; do
  case "$1" in
    -h | --help) usage; exit 0 ;;
    --key) KEY=${2:?}; shift 2 ;;
    --cert) CERT=${2:?}; shift 2 ;;
    --work) WORK=${2:?}; shift 2 ;;
    --) shift; break ;;
    -*) refuse ;;
    *) break ;;
  esac
done
[[ $# -eq 2 ]] || refuse
INPUT=$1
OUTPUT=$2
WORK=${WORK:-$(dirname "$OUTPUT")}

fail() {
  echo "sign-image: $*" >&2
  exit 1
}

for tool in sbsign sbverify openssl; do
  command -v "$tool" >/dev/null || fail "$tool not found: apt-get install sbsigntool openssl"
done
[[ -r $INPUT ]] || fail "cannot read the image $INPUT"
[[ -r $KEY ]] || fail "cannot read the key $KEY"
[[ -r $CERT ]] || fail "cannot read the certificate $CERT"
mkdir -p "$WORK"

# Everything written from here on is private to the owner.
umask 077
SIGNED=$(mktemp "$OUTPUT.XXXXXX")
PLAIN_KEY=
cleanup() {
  rm -f "$SIGNED"
  if [[ -n $PLAIN_KEY ]]; then rm -f "$PLAIN_KEY"; fi
}
trap cleanup EXIT

SIGNING_KEY=$KEY
# sbsign cannot be given a passphrase (it prompts), so an encrypted key is
# decrypted first; openssl reads the passphrase from the environment.
if grep -q ENCRYPTED "$KEY"; then
  export KEY_PASSPHRASE=${KEY_PASSPHRASE-snakeoil}
  PLAIN_KEY=$(mktemp "$WORK/.signing-key.XXXXXX")
  openssl pkey -in "$KEY" -passin env:KEY_PASSPHRASE -out "$PLAIN_KEY" 2>/dev/null ||
    fail "cannot decrypt $KEY with the passphrase in KEY_PASSPHRASE"
  SIGNING_KEY=$PLAIN_KEY
fi

# sbsign chats on stderr even when it succeeds; its words matter only on failure.
if ! SBSIGN_SAID=$(sbsign --key "$SIGNING_KEY" --cert "$CERT" --output "$SIGNED" "$INPUT" 2>&1); then
  echo "$SBSIGN_SAID" >&2
  fail "sbsign could not sign $INPUT"
fi
sbverify --cert "$CERT" "$SIGNED" >/dev/null 2>&1 ||
  fail "the signed image does not verify against $CERT"
chmod 0644 "$SIGNED"
mv -f "$SIGNED" "$OUTPUT"
echo "sign-image: $OUTPUT signed and verified against $CERT"
