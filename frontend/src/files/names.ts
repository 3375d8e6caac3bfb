// How a name or a path from the file system is shown. A name is carried as
// the bytes the file system gave: a byte that is not part of UTF-8 reaches
// the page as a lone surrogate (U+DC80 to U+DCFF) and goes back to the
// native side as that byte, so actions always name the real entry; shown,
// it is a replacement character. Bidirectional controls would reorder what
// is read ("\u202eevil\u202dtxt.exe" reads "txt.exelive"), so they are
// shown as visible escapes.
const LONE_SURROGATE = /[\uD800-\uDBFF](?![\uDC00-\uDFFF])|(?<![\uD800-\uDBFF])[\uDC00-\uDFFF]/g;
const BIDI_CONTROL = /[\u061C\u200E\u200F\u202A-\u202E\u2066-\u2069]/g;

export function shownName(text: string): string {
  return text
    .replace(LONE_SURROGATE, '\uFFFD')
    .replace(BIDI_CONTROL, (c) => `\\u{${c.charCodeAt(0).toString(16).toUpperCase()}}`);
}
