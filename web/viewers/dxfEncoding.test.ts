import { describe, expect, it } from 'vitest';
import {
  decodeDxfUnicodeEscapes,
  detectDxfEncoding,
  DXF_CODE_PAGES,
  fourDigitEscapeReadings,
  readDxfHeaderVar,
} from './dxfEncoding';

/** A header section with the given variables; group codes indented as given, lines ended as given. */
function header(vars: Record<string, string>, { eol = '\n', indent = '  ' } = {}): Uint8Array {
  const lines = [`${indent}0`, 'SECTION', `${indent}2`, 'HEADER'];
  for (const [name, value] of Object.entries(vars)) lines.push(`${indent}9`, name, `${indent}${name === '$ACADVER' ? 1 : 3}`, value);
  lines.push(`${indent}0`, 'ENDSEC', `${indent}0`, 'EOF', '');
  return new TextEncoder().encode(lines.join(eol));
}

describe('detectDxfEncoding', () => {
  it.each([
    ['AC1021 is UTF-8 whatever the code page', { $ACADVER: 'AC1021', $DWGCODEPAGE: 'ANSI_936' }, 'utf-8'],
    ['AC1024 likewise', { $ACADVER: 'AC1024', $DWGCODEPAGE: 'ANSI_1251' }, 'utf-8'],
    ['AC1032 likewise', { $ACADVER: 'AC1032', $DWGCODEPAGE: 'ANSI_936' }, 'utf-8'],
    ['AC1018 with ANSI_936 is GBK', { $ACADVER: 'AC1018', $DWGCODEPAGE: 'ANSI_936' }, 'gbk'],
    ['AC1015 with ansi_1251 in lower case', { $ACADVER: 'AC1015', $DWGCODEPAGE: 'ansi_1251' }, 'windows-1251'],
    ['AC1015 with ANSI_1252', { $ACADVER: 'AC1015', $DWGCODEPAGE: 'ANSI_1252' }, 'windows-1252'],
    ['AC1015 with ANSI_950 is Big5', { $ACADVER: 'AC1015', $DWGCODEPAGE: 'ANSI_950' }, 'big5'],
    ['an unknown code page', { $ACADVER: 'AC1015', $DWGCODEPAGE: 'ANSI_12345' }, 'utf-8'],
    ['a code page without a version', { $DWGCODEPAGE: 'ANSI_932' }, 'shift_jis'],
    ['no header variables', {}, 'utf-8'],
  ])('%s', (_name, vars, encoding) => {
    expect(detectDxfEncoding(header(vars))).toBe(encoding);
  });

  it.each([
    ['LF, indented group codes', { eol: '\n', indent: '  ' }],
    ['CR LF, indented group codes', { eol: '\r\n', indent: '  ' }],
    ['CR LF, no indentation', { eol: '\r\n', indent: '' }],
    ['LF, tab', { eol: '\n', indent: '\t' }],
  ])('finds the variables with %s', (_name, layout) => {
    expect(detectDxfEncoding(header({ $ACADVER: 'AC1018', $DWGCODEPAGE: 'ANSI_936' }, layout))).toBe('gbk');
  });

  it('looks only at the first 64 KiB', () => {
    const late = new Uint8Array(70_000).fill(0x20);
    late.set(header({ $ACADVER: 'AC1018', $DWGCODEPAGE: 'ANSI_936' }), 66_000);
    expect(detectDxfEncoding(late)).toBe('utf-8');
  });

  it('maps every code page to a label the text decoder knows', () => {
    expect(Object.keys(DXF_CODE_PAGES)).toHaveLength(14);
    for (const label of Object.values(DXF_CODE_PAGES)) expect(() => new TextDecoder(label)).not.toThrow();
  });
});

describe('readDxfHeaderVar', () => {
  it.each([
    ['the value, trimmed', '9\n$ACADVER\n1\n  AC1015  \n', 'AC1015'],
    ['spaces after the name and the group code', '9\n$ACADVER  \n  1  \nAC1015\n', 'AC1015'],
    ['the first occurrence', '$ACADVER\n1\nAC1015\n$ACADVER\n1\nAC1032\n', 'AC1015'],
    ['nothing without a group code line', '$ACADVER\nAC1015\n', undefined],
    ['nothing for an absent variable', '9\n$INSBASE\n10\n0.0\n', undefined],
  ])('%s', (_name, text, value) => {
    expect(readDxfHeaderVar(text, '$ACADVER')).toBe(value);
  });
});

describe('Unicode escapes', () => {
  it.each([
    ['\\U+4E2D', '中'],
    ['\\U+4e2d\\U+6587', '中文'],
    ['a \\U+00E9 b', 'a é b'],
    ['\\U+1F3025', '\u{1F302}5'],
    ['\\U+4E2D5', String.fromCodePoint(0x4e2d5)],
    ['\\u+4E2D stays', '\\u+4E2D stays'],
    ['\\U+4E2 is short', '\\U+4E2 is short'],
  ])('%s reads as %s', (text, decoded) => {
    expect(decodeDxfUnicodeEscapes(text)).toBe(decoded);
  });

  it('adds the four-digit reading the drawing library draws for five-digit escapes', () => {
    expect(fourDigitEscapeReadings('\\U+4E2D5 and \\U+6587')).toBe('中');
    expect(fourDigitEscapeReadings('\\U+4E2D')).toBe('');
  });
});
