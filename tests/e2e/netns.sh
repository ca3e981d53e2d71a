#!/bin/bash
# Runs a command inside a private network and mount namespace set up for end-to-end tests:
#   tests/e2e/netns.sh CMD [ARG...]
#
# Inside, only the loopback interface exists (so no test traffic can leave the machine), and
# the service's host names resolve to loopback addresses through a private hosts file. A test CA
# is added to the system's trusted roots (bundle and hashed directory), again only inside the
# namespace: the machine's own /etc/hosts and /etc/ssl/certs are never changed. Every process started inside ends with the
# command (a PID namespace). Needs root (unshare, mount) and openssl.
#
# The command sees:
#   E2E_DIR        a fresh temporary directory, removed afterwards
#   E2E_HOSTS      the hosts file mounted over /etc/hosts; rewrite it in place (same inode)
#                  to move a name to another address; E2E_HOSTS_DEFAULT holds its first content
#   E2E_CA         the test CA's certificate (also in the bundle)
#   E2E_CERTS      certificates and keys, NAME.crt / NAME.key:
#                    api          api.bilibili.com, signed by the test CA
#                    passport     passport.bilibili.com (the sign-in), signed by the test CA
#                    sub          sub.api.bilibili.com, signed by the test CA
#                    img          img.example.test, signed by the test CA
#                    unknown-ca   api.bilibili.com, signed by a CA nobody trusts
#                    wrong-host   wrong.example.test only, signed by the test CA
#                    expired      api.bilibili.com, signed by the test CA, expired in 2020
#                    proxy        proxy.e2e.test (a TLS proxy), signed by the test CA
#                    proxy-unknown-ca  proxy.e2e.test, signed by a CA nobody trusts
# The exit status is the command's.
set -euo pipefail

if [[ $# -eq 0 ]]; then
  echo "usage: $0 CMD [ARG...]" >&2
  exit 2
fi

# Already set up (a nested call): just run the command.
if [[ -n "${E2E_DIR:-}" && -d "${E2E_DIR}" ]]; then
  exec "$@"
fi

if [[ "${E2E_NETNS_ENTERED:-}" != 1 ]]; then
  export E2E_NETNS_ENTERED=1
  # A PID namespace too: whatever the command leaves running is killed when it ends.
  exec unshare --mount --net --pid --fork --kill-child --mount-proc --propagation private \
    -- "$0" "$@"
fi
unset E2E_NETNS_ENTERED

system_bundle=/etc/ssl/certs/ca-certificates.crt
if [[ ! -f "$system_bundle" ]]; then
  echo "netns.sh: $system_bundle is missing (install ca-certificates)" >&2
  exit 1
fi

ip link set lo up
# The image servers' fixed ports lie inside the kernel's ephemeral range: keep them out of it
# here, so that no peer bound to port 0 and no outgoing connection takes one first.
echo 36677-36681 >/proc/sys/net/ipv4/ip_local_reserved_ports

E2E_DIR=$(mktemp -d "${TMPDIR:-/tmp}/bfs-e2e.XXXXXX")
trap 'rm -rf "$E2E_DIR"' EXIT
E2E_CERTS="$E2E_DIR/certs"
mkdir -p "$E2E_CERTS"

quiet() {  # runs openssl quietly, showing its output only when it fails
  local log
  if ! log=$("$@" 2>&1); then
    echo "netns.sh: failed: $*" >&2
    echo "$log" >&2
    exit 1
  fi
}

new_key() {  # NAME: writes NAME.key, an EC P-256 key (fast to make)
  quiet openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$E2E_CERTS/$1.key"
}

# The CAs' keys are RSA, so every certificate carries an RSA signature. wine's certificate
# check (wine 8.0, crypt32) joins an ECDSA signature's r and s without padding them to the
# curve's size, so a signature whose r or s is shorter than 32 bytes (about one in 128) fails
# as "unknown authority": now and then that failed a whole session under wine.
new_ca() {  # NAME SUBJECT
  quiet openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$E2E_CERTS/$1.key"
  quiet openssl req -x509 -new -key "$E2E_CERTS/$1.key" -out "$E2E_CERTS/$1.crt" -days 30 \
    -subj "/CN=$2" -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign"
}

leaf_extensions() {  # HOST
  printf '%s\n' "subjectAltName=DNS:$1" "basicConstraints=CA:FALSE" \
    "keyUsage=critical,digitalSignature" "extendedKeyUsage=serverAuth"
}

new_leaf() {  # NAME HOST CA
  new_key "$1"
  quiet openssl req -new -key "$E2E_CERTS/$1.key" -out "$E2E_DIR/$1.csr" -subj "/CN=$2"
  quiet openssl x509 -req -in "$E2E_DIR/$1.csr" -CA "$E2E_CERTS/$3.crt" \
    -CAkey "$E2E_CERTS/$3.key" -set_serial "0x$(openssl rand -hex 16)" -days 30 \
    -extfile <(leaf_extensions "$2") -out "$E2E_CERTS/$1.crt"
}

new_expired_leaf() {  # NAME HOST CA: `openssl ca` is the one tool here that accepts past dates
  local db="$E2E_DIR/ca-db"
  mkdir -p "$db"
  : >"$db/index.txt"
  openssl rand -hex 16 >"$db/serial"
  cat >"$db/ca.cnf" <<EOF
[ca]
default_ca = test_ca
[test_ca]
database = $db/index.txt
new_certs_dir = $db
serial = $db/serial
default_md = sha256
policy = any_subject
unique_subject = no
[any_subject]
commonName = supplied
EOF
  new_key "$1"
  quiet openssl req -new -key "$E2E_CERTS/$1.key" -out "$E2E_DIR/$1.csr" -subj "/CN=$2"
  quiet openssl ca -batch -notext -config "$db/ca.cnf" -cert "$E2E_CERTS/$3.crt" \
    -keyfile "$E2E_CERTS/$3.key" -in "$E2E_DIR/$1.csr" -out "$E2E_CERTS/$1.crt" \
    -startdate 20200101000000Z -enddate 20200102000000Z -extfile <(leaf_extensions "$2")
}

new_ca test-ca "bfs-upload end-to-end test CA"
new_ca untrusted-ca "bfs-upload untrusted CA"
new_leaf api api.bilibili.com test-ca
new_leaf passport passport.bilibili.com test-ca
new_leaf sub sub.api.bilibili.com test-ca
new_leaf img img.example.test test-ca
new_leaf unknown-ca api.bilibili.com untrusted-ca
new_leaf wrong-host wrong.example.test test-ca
new_expired_leaf expired api.bilibili.com test-ca
new_leaf proxy proxy.e2e.test test-ca
new_leaf proxy-unknown-ca proxy.e2e.test untrusted-ca
rm -f "$E2E_DIR"/*.csr
E2E_CA="$E2E_CERTS/test-ca.crt"

# The system's trusted roots plus the test CA, both as the bundle file and as the hashed
# directory in which OpenSSL looks roots up; mounted over /etc/ssl/certs below.
trusted="$E2E_DIR/trusted-certs"
mkdir "$trusted"
cp -a /etc/ssl/certs/. "$trusted/"
cp "$E2E_CA" "$trusted/bfs-test-ca.pem"
cat "$system_bundle" "$E2E_CA" >"$trusted/ca-certificates.crt"
openssl rehash "$trusted" 2>/dev/null || true  # it only warns about the bundle file

E2E_HOSTS="$E2E_DIR/hosts"
E2E_HOSTS_DEFAULT="$E2E_DIR/hosts.default"
cat >"$E2E_HOSTS_DEFAULT" <<'EOF'
127.0.0.1 localhost
::1 localhost
127.0.0.1 api.bilibili.com sub.api.bilibili.com img.example.test passport.bilibili.com
127.0.0.30 proxy.e2e.test
EOF
cp "$E2E_HOSTS_DEFAULT" "$E2E_HOSTS"

# Private to this mount namespace (unshare made its propagation private).
mount --bind "$E2E_HOSTS" /etc/hosts
mount --bind "$trusted" /etc/ssl/certs

export E2E_DIR E2E_CERTS E2E_CA E2E_HOSTS E2E_HOSTS_DEFAULT
set +e
"$@"
status=$?
set -e
exit "$status"
