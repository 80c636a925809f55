// Per-installation settings of the local backend: the secrets (JWT secret,
// service key, database password) are generated once into a file in the
// state folder that only its owner can read. They never appear in the
// repository or in a log.
import { randomBytes } from 'node:crypto';
import { mkdirSync, readFileSync, renameSync, writeFileSync, existsSync } from 'node:fs';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';

/** The database login role the server connects as. */
export const SERVER_ROLE = 'corvane_server';

export const DEFAULT_PUBLISHABLE_KEY = 'sb_publishable_corvaneLocalDevelopmentKey00000';

export interface StoredSettings {
  jwt_secret: string;
  service_key: string;
  /** Password of the database superuser: migrations only. */
  db_password: string;
  /** Password of the server's own login role, which has no rights of its own. */
  server_db_password?: string;
  publishable_key?: string;
  auto_confirm?: boolean;
}

function token(bytes: number): string {
  return randomBytes(bytes).toString('base64url');
}

/**
 * The state folder: CORVANE_STATE (a relative path counts from the top of
 * the repository, as for scripts/stack.sh), else `.state/stack` there.
 */
export function stateDir(env: NodeJS.ProcessEnv = process.env): string {
  const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
  return resolve(root, env.CORVANE_STATE || join('.state', 'stack'));
}

export function settingsPath(dir = stateDir()): string {
  return join(dir, 'settings.json');
}

/** Reads the settings file, creating it with fresh secrets when missing. */
export function loadSettings(dir = stateDir()): StoredSettings {
  const file = settingsPath(dir);
  if (!existsSync(file)) {
    mkdirSync(dir, { recursive: true });
    const fresh: StoredSettings = {
      jwt_secret: token(48),
      service_key: `sb_secret_${token(24)}`,
      db_password: token(24),
      server_db_password: token(24),
    };
    try {
      writeFileSync(file, JSON.stringify(fresh, null, 2) + '\n', { mode: 0o600, flag: 'wx' });
    } catch (err) {
      // Another process created it first: use that one.
      if ((err as NodeJS.ErrnoException).code !== 'EEXIST') throw err;
    }
  }
  const parsed = JSON.parse(readFileSync(file, 'utf8')) as StoredSettings;
  if (!parsed.jwt_secret || !parsed.service_key || !parsed.db_password) {
    throw new Error(`settings file ${file} lacks jwt_secret, service_key or db_password`);
  }
  if (!parsed.server_db_password) {
    // A settings file from before the server had a login role of its own.
    parsed.server_db_password = token(24);
    const tmp = `${file}.${process.pid}.tmp`;
    writeFileSync(tmp, JSON.stringify(parsed, null, 2) + '\n', { mode: 0o600 });
    renameSync(tmp, file);
  }
  return parsed;
}

/** The port the local server listens on: CORVANE_PORT, else 54421. */
export function serverPort(env: NodeJS.ProcessEnv = process.env): number {
  return Number(env.CORVANE_PORT || 54421);
}

/** The local server's address, as scripts/stack.sh serves it. */
export function localServerUrl(env: NodeJS.ProcessEnv = process.env): string {
  return `http://127.0.0.1:${serverPort(env)}`;
}

function flag(value: string | undefined, fallback: boolean): boolean {
  if (value === undefined || value === '') return fallback;
  return !['0', 'false', 'no', 'off'].includes(value.toLowerCase());
}

export interface Config {
  host: string;
  port: number;
  /** The server's connection: its login role, which may only become anon, authenticated or service_role. */
  databaseUrl: string;
  /** The superuser's connection, for migrations only. */
  migrationUrl: string;
  /** Password the migrations give the server's login role. */
  serverDbPassword: string;
  publishableKey: string;
  serviceKey: string;
  jwtSecret: string;
  jwtExpirySeconds: number;
  autoConfirm: boolean;
  /** A refresh token used again this soon after its rotation still works (two tabs refreshing at once). */
  refreshReuseMs: number;
  storageDir: string;
  /** Upper bound for any one object, also in buckets without their own limit. */
  maxObjectBytes: number;
  /** An upload that sends nothing for this long is cut off. */
  uploadIdleMs: number;
  /** Realtime connections one signed-in user may hold at once. */
  realtimeSocketsPerUser: number;
  /** Realtime connections per API key that no signed-in user holds (yet). */
  realtimeSocketsPerKey: number;
  /** A realtime connection with the publishable key that has not joined as a signed-in user by then is closed. */
  realtimeJoinGraceMs: number;
  /** Processes the realtime connections are spread over. */
  realtimeProcesses: number;
}

export function loadConfig(): Config {
  const dir = stateDir();
  const s = loadSettings(dir);
  const pgPort = Number(process.env.CORVANE_PG_PORT || 54422);
  const migrationUrl =
    process.env.CORVANE_DATABASE_URL ||
    `postgres://postgres:${encodeURIComponent(s.db_password)}@127.0.0.1:${pgPort}/corvane`;
  const server = new URL(migrationUrl);
  server.username = SERVER_ROLE;
  server.password = s.server_db_password!;
  const databaseUrl = server.toString();
  return {
    host: process.env.CORVANE_HOST || '127.0.0.1',
    port: serverPort(),
    databaseUrl,
    migrationUrl,
    serverDbPassword: s.server_db_password!,
    publishableKey: process.env.CORVANE_PUBLISHABLE_KEY || s.publishable_key || DEFAULT_PUBLISHABLE_KEY,
    serviceKey: s.service_key,
    jwtSecret: s.jwt_secret,
    jwtExpirySeconds: Number(process.env.CORVANE_JWT_EXPIRY || 3600),
    autoConfirm: flag(process.env.CORVANE_AUTO_CONFIRM, s.auto_confirm ?? true),
    refreshReuseMs: Number(process.env.CORVANE_REFRESH_REUSE_MS ?? 10_000),
    storageDir: join(dir, 'storage'),
    maxObjectBytes: Number(process.env.CORVANE_MAX_OBJECT_BYTES || 512 * 1024 * 1024),
    uploadIdleMs: Number(process.env.CORVANE_UPLOAD_IDLE_MS || 30_000),
    realtimeSocketsPerUser: Number(process.env.CORVANE_REALTIME_USER_SOCKETS || 16),
    realtimeSocketsPerKey: Number(process.env.CORVANE_REALTIME_KEY_SOCKETS || 500),
    realtimeJoinGraceMs: Number(process.env.CORVANE_REALTIME_JOIN_MS || 10_000),
    realtimeProcesses: Math.min(16, Math.max(1, Math.floor(Number(process.env.CORVANE_REALTIME_PROCESSES || 2)) || 1)),
  };
}

/**
 * The name a process of the server gives its database sessions (`part`:
 * what they serve), as the database lists them in pg_stat_activity.
 */
export function sessionName(config: Config, part: string): string {
  return `corvane ${part} (port ${config.port}, process ${process.pid})`;
}

// `node --import tsx server/settings.ts init` creates the settings file when missing.
if (process.argv[1] === fileURLToPath(import.meta.url) && process.argv[2] === 'init') {
  loadSettings();
}
