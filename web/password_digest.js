// The digest the page signs in with: MD5 of the password's UTF-8 bytes, at most 63 of them and
// cut before a character that would not fit whole, as TavrixMobile keeps its password.
import md5 from './md5.js';

const MAX_PASSWORD_BYTES = 63;

export function passwordDigest(password) {
  let bytes = new TextEncoder().encode(password);
  if (bytes.length > MAX_PASSWORD_BYTES) {
    let end = MAX_PASSWORD_BYTES;
    while (end > 0 && (bytes[end] & 0xc0) === 0x80) {
      --end;
    }
    bytes = bytes.subarray(0, end);
  }
  return new Uint8Array(md5.arrayBuffer(bytes));
}
