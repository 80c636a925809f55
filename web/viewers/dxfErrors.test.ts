import { describe, expect, it } from 'vitest';
import { dxfErrorMessage } from './dxfErrors';

describe('dxfErrorMessage', () => {
  it.each([
    ['an error', new Error('Unexpected end of input'), 'Unexpected end of input'],
    ['a string from the worker', 'Error: bad group code', 'Error: bad group code'],
    ['an error event with a message', { message: 'Script error' }, 'Script error'],
    ['a bare event of a worker that did not start', new Event('error'), 'DXF worker failed'],
    ['an error without a message', new Error(''), 'DXF worker failed'],
    ['nothing', undefined, 'DXF worker failed'],
  ])('%s', (_name, error, message) => {
    expect(dxfErrorMessage(error)).toBe(message);
  });
});
