// The digest the page signs in with: MD5 of the password's UTF-8 bytes, at most 63 of them and
// cut before a character that would not fit whole, as TavrixMobile keeps its password.
import md5 from './md5.js';
import {utf8Cut} from './wire.js';

const MAX_PASSWORD_BYTES = 63;

export function passwordDigest(password) {
  return new Uint8Array(md5.arrayBuffer(utf8Cut(password, MAX_PASSWORD_BYTES)));
}
