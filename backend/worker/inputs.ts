// A job's input files on the worker: downloaded one by one into the job's own
// folder on disk, each and all together bounded, and read from there a piece
// at a time, so that the worker's memory does not grow with what a job carries.

import { createReadStream } from 'node:fs';
import { mkdtemp, open, readFile, rm } from 'node:fs/promises';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { Transform, type TransformCallback } from 'node:stream';

/** Most input files one job may have. */
export const MAX_INPUT_FILES = 20;
/** Most bytes all input files of one job may add up to: 500 MiB. */
export const MAX_INPUT_BYTES = 500 * 1024 * 1024;

export interface InputFile {
  /** The file's name as the user gave it (its last part). */
  name: string;
  size: number;
  /** Where the worker keeps it while the job runs. */
  file: string;
}

/** A download that went past the bytes it was allowed. */
export class TooLargeError extends Error {
  constructor(readonly limit: number) {
    super(`larger than ${limit} bytes`);
  }
}

/** Passes bytes through and fails with `TooLargeError` once more than `limit` went by. */
export function byteLimit(limit: number): Transform {
  let seen = 0;
  return new Transform({
    transform(chunk: Buffer, _encoding, done: TransformCallback) {
      seen += chunk.byteLength;
      if (seen > limit) done(new TooLargeError(limit));
      else done(null, chunk);
    },
  });
}

/** The whole file (inputs are at most 50 MiB each). */
export async function readInput(input: InputFile): Promise<Uint8Array> {
  return new Uint8Array(await readFile(input.file));
}

/** The first `count` bytes of the file (fewer when it is shorter). */
export async function readHead(input: InputFile, count: number): Promise<Uint8Array> {
  const handle = await open(input.file, 'r');
  try {
    const buffer = Buffer.alloc(Math.max(0, Math.min(count, input.size)));
    const { bytesRead } = await handle.read(buffer, 0, buffer.byteLength, 0);
    return new Uint8Array(buffer.buffer, buffer.byteOffset, bytesRead);
  } finally {
    await handle.close();
  }
}

/** The file in chunks of 1 MiB. */
export async function* inputChunks(input: InputFile): AsyncIterable<Uint8Array> {
  for await (const chunk of createReadStream(input.file, { highWaterMark: 1 << 20 })) yield chunk as Buffer;
}

/** Runs `work` with a fresh private folder, removed afterwards whatever happens. */
export async function withWorkspace<T>(work: (dir: string) => Promise<T>): Promise<T> {
  const dir = await mkdtemp(join(tmpdir(), 'corvane-job-'));
  try {
    return await work(dir);
  } finally {
    await rm(dir, { recursive: true, force: true });
  }
}
