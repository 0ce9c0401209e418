// Signed update packages for the desktop updater: a minisign key pair made when the
// service starts (never stored) and "ED" signatures (Ed25519 over the BLAKE2b-512 hash)
// whose trusted comment names the version the package was signed for.
import { createHash, generateKeyPairSync, randomBytes, sign } from 'node:crypto';

export function makeUpdateKey() {
  const { publicKey, privateKey } = generateKeyPairSync('ed25519');
  const raw = Buffer.from(publicKey.export({ format: 'jwk' }).x, 'base64url');
  const keyId = randomBytes(8);
  const hexId = Buffer.from(keyId).reverse().toString('hex').toUpperCase();
  const publicKeyFile = `untrusted comment: minisign public key ${hexId}\n${Buffer.concat([Buffer.from('Ed'), keyId, raw]).toString('base64')}\n`;

  return {
    publicKey,
    publicKeyFile,
    /** Base64 of the public-key file: the build's VELMORA_UPDATER_PUBKEY. */
    pubkeySetting: Buffer.from(publicKeyFile).toString('base64'),
    /** The signature file of `data`. */
    signatureFile(data, trustedComment) {
      const hash = createHash('blake2b512').update(data).digest();
      const signature = sign(null, hash, privateKey);
      const global = sign(null, Buffer.concat([signature, Buffer.from(trustedComment)]), privateKey);
      return (
        'untrusted comment: signature from the development service\n' +
        Buffer.concat([Buffer.from('ED'), keyId, signature]).toString('base64') +
        `\ntrusted comment: ${trustedComment}\n` +
        global.toString('base64') +
        '\n'
      );
    },
  };
}

/** The feed's answer for a package offered as `version`, downloadable at `url`. */
export function feedAnswer(key, { version, notes, pubDate, url, pkg }) {
  const comment = `timestamp:${Math.floor(Date.now() / 1000)}\tfile:velmora\tversion:${version}`;
  return {
    version,
    notes: notes ?? `Velmora ${version}`,
    pub_date: pubDate ?? new Date().toISOString(),
    url,
    signature: Buffer.from(key.signatureFile(pkg, comment)).toString('base64'),
  };
}
