import { describe, expect, it } from 'vitest';
import { dxfErrorMessage } from './dxfErrors';
import { DrawingRefused, DXF_TOO_LARGE } from './dxfBounds';

describe('dxfErrorMessage', () => {
  it.each([
    ['an error', new Error('Unexpected end of input'), 'Unexpected end of input'],
    ['a string from the worker', 'Error: bad group code', 'Error: bad group code'],
    ['an error event with a message', { message: 'Script error' }, 'Script error'],
    ['a bare event of a worker that did not start', new Event('error'), 'DXF worker failed'],
    ['an error without a message', new Error(''), 'DXF worker failed'],
    ['nothing', undefined, 'DXF worker failed'],
    // The worker's answer is the refusal as a string: its name, then its text.
    ['a drawing the worker refused', String(new DrawingRefused(DXF_TOO_LARGE)), DXF_TOO_LARGE],
  ])('%s', (_name, error, message) => {
    expect(dxfErrorMessage(error)).toBe(message);
  });
});
