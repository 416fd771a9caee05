// Console output treated as one byte stream: a character whose bytes arrive
// in two frames is shown once, whole, when its last byte is in.

export class Utf8StreamDecoder {
  constructor() {
    this.decoder = new TextDecoder('utf-8', { fatal: false });
  }

  // `chunk` is a Uint8Array, an ArrayBuffer or a string (a frame that the
  // WebSocket has already decoded, which always holds whole characters).
  push(chunk) {
    if (typeof chunk === 'string') {
      // Bytes still waiting for the rest of their character cannot be
      // completed by a whole-character string: they are shown as broken.
      return this.flush() + chunk;
    }
    const bytes = chunk instanceof Uint8Array ? chunk : new Uint8Array(chunk);
    return this.decoder.decode(bytes, { stream: true });
  }

  // Ends the stream: an incomplete character left over becomes U+FFFD.
  flush() {
    return this.decoder.decode();
  }
}

export function utf8Encode(text) {
  return new TextEncoder().encode(text);
}
