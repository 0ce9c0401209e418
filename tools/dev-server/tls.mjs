// A throwaway certificate authority and a server certificate for 127.0.0.1 and localhost,
// made with the openssl command each time the service starts with an HTTPS listener. The
// CA's key is deleted once it has signed: nothing else can be signed with it.
import { execFileSync } from 'node:child_process';
import { randomBytes } from 'node:crypto';
import { chmodSync, mkdirSync, rmSync, writeFileSync } from 'node:fs';
import { join } from 'node:path';

const DAYS = '30';

/** Writes ca.pem, server.pem and server.key into `dir` (made if missing); returns their paths. */
export function makeDevCertificates(dir) {
  mkdirSync(dir, { recursive: true, mode: 0o700 });
  const file = (name) => join(dir, name);
  const openssl = (...args) => execFileSync('openssl', args, { stdio: ['ignore', 'ignore', 'pipe'] });
  const ecKey = ['-newkey', 'ec', '-pkeyopt', 'ec_paramgen_curve:P-256', '-nodes'];
  const caKey = file('ca.key');
  try {
    openssl('req', '-x509', ...ecKey, '-keyout', caKey, '-out', file('ca.pem'), '-days', DAYS,
      '-subj', '/CN=Velmora development CA ' + randomBytes(4).toString('hex'),
      '-addext', 'basicConstraints=critical,CA:TRUE', '-addext', 'keyUsage=critical,keyCertSign,cRLSign');
    openssl('req', ...ecKey, '-keyout', file('server.key'), '-out', file('server.csr'), '-subj', '/CN=127.0.0.1');
    writeFileSync(
      file('server.ext'),
      'subjectAltName=IP:127.0.0.1,DNS:localhost\nbasicConstraints=critical,CA:FALSE\n' +
        'keyUsage=critical,digitalSignature\nextendedKeyUsage=serverAuth\n',
    );
    openssl('x509', '-req', '-in', file('server.csr'), '-CA', file('ca.pem'), '-CAkey', caKey,
      '-set_serial', '0x' + randomBytes(16).toString('hex'), '-days', DAYS, '-out', file('server.pem'), '-extfile', file('server.ext'));
    chmodSync(file('server.key'), 0o600);
  } finally {
    for (const name of ['ca.key', 'server.csr', 'server.ext']) rmSync(file(name), { force: true });
  }
  return { caFile: file('ca.pem'), certFile: file('server.pem'), keyFile: file('server.key') };
}
