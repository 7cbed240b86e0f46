// What the page signs in with, and the proof it answers the server's challenge with: HMAC-SHA256
// of the challenge, keyed by the password's digest or by the key of this paired device. The
// browser computes it (crypto.subtle), which it offers only to a page of a secure origin: https,
// or http on this machine's own loopback address.
import * as wire from './wire.js';

export const NEEDS_SECURE_PAGE =
    'This page can sign in only when opened over https (or on this machine itself).';
export const DAMAGED_PAIRING_ADDRESS =
    'This pairing address is damaged: make a new one on the server and open it whole.';

// The credential of each way to sign in.
export function passwordCredential(digest) {
  return {method: wire.SIGN_IN_PASSWORD, key: digest};
}

export function deviceCredential(device) {
  return {method: wire.SIGN_IN_DEVICE_KEY, key: device.key, deviceId: device.id};
}

// A pairing sends the code and the new device's own key, 256 random bits, instead of a proof.
export function pairingCredential(token, deviceName) {
  const key = crypto.getRandomValues(new Uint8Array(32));
  return {method: wire.SIGN_IN_PAIRING, key, token, deviceName};
}

export function signInProof(key, challenge) {
  return crypto.subtle.importKey('raw', key, {name: 'HMAC', hash: 'SHA-256'}, false, ['sign'])
      .then((hmacKey) => crypto.subtle.sign('HMAC', hmacKey, challenge))
      .then((proof) => new Uint8Array(proof));
}

// The answer's fields for this credential and challenge; null where the browser has no
// crypto.subtle for this page.
export async function answerFields(credential, challenge) {
  if (credential.method === wire.SIGN_IN_PAIRING) {
    return {method: credential.method, proof: credential.key, token: credential.token,
            deviceName: credential.deviceName};
  }
  if (!globalThis.crypto?.subtle) {
    return null;
  }
  return {method: credential.method, proof: await signInProof(credential.key, challenge),
          deviceId: credential.deviceId};
}

// Bytes from base64url text (the pairing code in the page's address); null for anything else.
export function fromBase64Url(text) {
  if (!/^[A-Za-z0-9_-]*$/.test(text) || text.length % 4 === 1) {
    return null;
  }
  const binary = atob(text.replace(/-/g, '+').replace(/_/g, '/'));
  return Uint8Array.from(binary, (c) => c.charCodeAt(0));
}

export function toHex(bytes) {
  return [...bytes].map((b) => b.toString(16).padStart(2, '0')).join('');
}

export function fromHex(text) {
  if (typeof text !== 'string' || !/^([0-9a-f]{2})*$/.test(text)) {
    return null;
  }
  return Uint8Array.from(text.match(/../g) ?? [], (pair) => parseInt(pair, 16));
}

// A name for this device from its browser's user agent: "Firefox on Android".
export function deviceName(userAgent) {
  const browsers = [[/Edg\//, 'Edge'], [/Firefox\//, 'Firefox'], [/FxiOS\//, 'Firefox'],
                    [/CriOS\//, 'Chrome'], [/Chrom(e|ium)\//, 'Chrome'], [/Safari\//, 'Safari']];
  const systems = [[/Android/, 'Android'], [/iPhone/, 'iPhone'], [/iPad/, 'iPad'],
                   [/Windows/, 'Windows'], [/Mac OS X|Macintosh/, 'macOS'], [/CrOS/, 'ChromeOS'],
                   [/Linux/, 'Linux']];
  const find = (table) => table.find(([pattern]) => pattern.test(userAgent))?.[1];
  const browser = find(browsers) ?? 'A browser';
  const system = find(systems);
  return system ? `${browser} on ${system}` : browser;
}
