// Which text encoding a DXF file is written in, from its header variables.

/** `$DWGCODEPAGE` (upper-cased) → the WHATWG encoding label the page's text decoder takes. */
export const DXF_CODE_PAGES: Readonly<Record<string, string>> = {
  ANSI_936: 'gbk',
  ANSI_950: 'big5',
  ANSI_932: 'shift_jis',
  ANSI_949: 'euc-kr',
  ANSI_874: 'windows-874',
  ANSI_1250: 'windows-1250',
  ANSI_1251: 'windows-1251',
  ANSI_1252: 'windows-1252',
  ANSI_1253: 'windows-1253',
  ANSI_1254: 'windows-1254',
  ANSI_1255: 'windows-1255',
  ANSI_1256: 'windows-1256',
  ANSI_1257: 'windows-1257',
  ANSI_1258: 'windows-1258',
};

/** The encoding probe reads at most this much of the file. */
export const DXF_PROBE_BYTES = 65536;

function escapeRegExp(text: string): string {
  return text.replace(/[.*+?^${}()|[\]\\]/g, '\\$&');
}

/**
 * The value of a header variable such as `$ACADVER`: the line after the variable
 * name and its group code, trimmed; undefined when the text has no such place.
 */
export function readDxfHeaderVar(text: string, name: string): string | undefined {
  const pattern = new RegExp(`${escapeRegExp(name)}[ \\t]*\\r?\\n[ \\t]*\\d+[ \\t]*\\r?\\n([^\\r\\n]*)`);
  const match = pattern.exec(text);
  return match ? match[1].trim() : undefined;
}

/** AC1021 (2007) and later files are UTF-8; older ones name their code page; anything else is read as UTF-8. */
export function detectDxfEncoding(bytes: ArrayBuffer | Uint8Array): string {
  const view = bytes instanceof Uint8Array ? bytes : new Uint8Array(bytes);
  const probe = new TextDecoder('latin1').decode(view.subarray(0, DXF_PROBE_BYTES));
  const version = readDxfHeaderVar(probe, '$ACADVER');
  if (version !== undefined && version >= 'AC1021') return 'utf-8';
  const page = readDxfHeaderVar(probe, '$DWGCODEPAGE')?.toUpperCase();
  if (page && Object.hasOwn(DXF_CODE_PAGES, page)) return DXF_CODE_PAGES[page];
  return 'utf-8';
}

const UNICODE_ESCAPE = /\\U\+([0-9a-fA-F]{4})([0-9a-fA-F]?)/g;

/** Replaces every `\U+` escape with its character: four hexadecimal digits, or five when a fifth follows. */
export function decodeDxfUnicodeEscapes(text: string): string {
  return text.replace(UNICODE_ESCAPE, (_match, four: string, fifth: string) => String.fromCodePoint(parseInt(four + fifth, 16)));
}

/**
 * The characters the drawing library draws for five-digit escapes: it reads exactly four digits,
 * so `\U+4E2D5` shows 中 and 5. Added to the text that chooses the fonts, so those characters
 * get their fonts too.
 */
export function fourDigitEscapeReadings(text: string): string {
  let out = '';
  for (const [, four, fifth] of text.matchAll(UNICODE_ESCAPE)) {
    if (fifth) out += String.fromCodePoint(parseInt(four, 16));
  }
  return out;
}
