// E-mail and password accounts under /auth/v1: sign-up with an invitation
// code (checked and counted by the database in the same transaction that
// creates the user), password sign-in, refresh with rotation, sign-out, the
// current user, and the administrator's user endpoints for the service role.
import { createHash, randomBytes } from 'node:crypto';
import type { IncomingMessage, ServerResponse } from 'node:http';
import type pg from 'pg';
import { hash as argonHash, verify as argonVerify } from '@node-rs/argon2';
import { HttpError, bearer, header, holdsNul, readBody, sendEmpty, sendJson, utf8 } from './http.ts';
import { inTransaction, isDbError, type Client } from './db.ts';
import { TokenError, invalidKeyBody, type Caller, type Claims, type Keys, type Role } from './keys.ts';
import type { Config } from './settings.ts';

const API_VERSION = { 'X-Supabase-Api-Version': '2024-01-01' };
const MIN_PASSWORD = 6;
const EMAIL = /^[^\s@]+@[^\s@]+\.[^\s@]+$/;
const INVITE_INVALID = 'Invitation code is not valid (unknown, expired, revoked or used up)';

function authError(status: number, code: string, message: string, extra: Record<string, unknown> = {}): HttpError {
  return new HttpError(status, { code, error_code: code, message, msg: message, ...extra }, API_VERSION);
}

function tokenProblem(err: TokenError): HttpError {
  return authError(403, 'bad_jwt', err.problem === 'expired' ? 'invalid JWT: token is expired' : `invalid JWT: ${err.message}`);
}

interface UserRow {
  id: string;
  aud: string;
  role: string;
  email: string;
  encrypted_password: string;
  email_confirmed_at: Date | null;
  confirmation_sent_at: Date | null;
  last_sign_in_at: Date | null;
  raw_app_meta_data: Record<string, unknown>;
  raw_user_meta_data: Record<string, unknown>;
  created_at: Date;
  updated_at: Date;
}

export function userJson(u: UserRow) {
  return {
    id: u.id,
    aud: u.aud,
    role: u.role,
    email: u.email,
    email_confirmed_at: u.email_confirmed_at,
    phone: '',
    confirmation_sent_at: u.confirmation_sent_at ?? undefined,
    confirmed_at: u.email_confirmed_at ?? undefined,
    last_sign_in_at: u.last_sign_in_at,
    app_metadata: u.raw_app_meta_data,
    user_metadata: u.raw_user_meta_data,
    identities: [],
    created_at: u.created_at,
    updated_at: u.updated_at,
    is_anonymous: false,
  };
}

function tokenHash(token: string): string {
  return createHash('sha256').update(token).digest('hex');
}

function plainObject(value: unknown): Record<string, unknown> {
  return value && typeof value === 'object' && !Array.isArray(value) ? (value as Record<string, unknown>) : {};
}

export interface AuthContext {
  pool: pg.Pool;
  keys: Keys;
  config: Config;
}

export class Auth {
  // Checking a password against this when the e-mail is unknown keeps both
  // answers equally slow, so timing does not tell which addresses exist.
  private dummyHash: Promise<string>;

  constructor(private readonly ctx: AuthContext) {
    this.dummyHash = argonHash(randomBytes(16).toString('hex'));
  }

  async handle(req: IncomingMessage, res: ServerResponse, url: URL, path: string): Promise<void> {
    const apikey = header(req, 'apikey') ?? url.searchParams.get('apikey') ?? undefined;
    const keyRole = this.ctx.keys.keyRole(apikey);
    if (!keyRole) throw new HttpError(401, invalidKeyBody);
    const method = req.method ?? 'GET';
    res.setHeader('X-Supabase-Api-Version', API_VERSION['X-Supabase-Api-Version']);

    if (path === '/health' || path === '/settings') {
      sendJson(res, 200, path === '/health'
        ? { name: 'corvane-auth', description: 'Tavex Corvane local accounts' }
        : { external: { email: true }, disable_signup: false, mailer_autoconfirm: this.ctx.config.autoConfirm });
      return;
    }
    if (path === '/signup' && method === 'POST') return this.signUp(req, res);
    if (path === '/token' && method === 'POST') {
      const grant = url.searchParams.get('grant_type');
      if (grant === 'password') return this.passwordGrant(req, res);
      if (grant === 'refresh_token') return this.refreshGrant(req, res);
      throw authError(400, 'unsupported_grant_type', 'unsupported grant_type: use password or refresh_token');
    }
    if (path === '/logout' && method === 'POST') return this.logout(req, res, url.searchParams.get('scope') ?? 'global');
    if (path === '/user' && method === 'GET') return this.currentUser(req, res);
    if (path.startsWith('/admin/users')) return this.admin(req, res, url, path.slice('/admin/users'.length), keyRole);
    throw authError(404, 'not_found', `no such endpoint: ${method} /auth/v1${path}`);
  }

  private async body(req: IncomingMessage): Promise<Record<string, unknown>> {
    const buf = await readBody(req, 256 * 1024, () => authError(413, 'request_too_large', 'Request body is too large'));
    if (!buf.length) return {};
    let parsed: unknown;
    try {
      parsed = JSON.parse(utf8(buf, () => authError(400, 'bad_json', 'The request body is not valid UTF-8')));
    } catch (err) {
      if (err instanceof HttpError) throw err;
      throw authError(400, 'bad_json', 'Could not parse request body as JSON');
    }
    if (holdsNul(parsed)) throw authError(400, 'validation_failed', 'Text in the request may not contain NUL characters');
    return plainObject(parsed);
  }

  private credentials(body: Record<string, unknown>): { email: string; password: string } {
    const email = typeof body.email === 'string' ? body.email.trim().toLowerCase() : '';
    const password = typeof body.password === 'string' ? body.password : '';
    if (!email) throw authError(400, 'validation_failed', 'An email address is required');
    if (!EMAIL.test(email) || email.length > 255) {
      throw authError(400, 'validation_failed', 'Unable to validate email address: invalid format');
    }
    return { email, password };
  }

  private checkPassword(password: string): void {
    if (!password) throw authError(422, 'validation_failed', 'Signup requires a valid password');
    if ([...password].length < MIN_PASSWORD) {
      throw authError(422, 'weak_password', `Password should be at least ${MIN_PASSWORD} characters.`, {
        weak_password: { reasons: ['length'] },
      });
    }
  }

  /** Inserts a user; the database's sign-up hook checks the invitation and makes the profile. */
  private async insertUser(
    client: Client,
    email: string,
    passwordHash: string,
    appMeta: Record<string, unknown>,
    userMeta: Record<string, unknown>,
    confirmed: boolean,
  ): Promise<UserRow> {
    const exists = await client.query('select 1 from auth.users where email = $1', [email]);
    if (exists.rowCount) throw authError(422, 'user_already_exists', 'User already registered');
    try {
      return (
        await client.query<UserRow>(
          `insert into auth.users (email, encrypted_password, raw_app_meta_data, raw_user_meta_data,
                                   email_confirmed_at, confirmation_sent_at)
           values ($1, $2, $3, $4, case when $5 then now() end, case when not $5 then now() end)
           returning *`,
          [email, passwordHash, appMeta, userMeta, confirmed],
        )
      ).rows[0];
    } catch (err) {
      if (isDbError(err) && err.code === '23505') throw authError(422, 'user_already_exists', 'User already registered');
      if (isDbError(err) && err.code === 'P0001') throw authError(422, 'invite_invalid', err.message);
      throw err;
    }
  }

  private async signUp(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const body = await this.body(req);
    const { email, password } = this.credentials(body);
    this.checkPassword(password);
    const userMeta = plainObject(body.data);
    // The code first: with a code that is not valid, every address gets the
    // same answer, so sign-up never tells which addresses are registered.
    // The sign-up hook checks and counts it again when the user is inserted.
    const code = typeof userMeta.invite_code === 'string' ? userMeta.invite_code : '';
    const valid = await this.ctx.pool.query<{ ok: boolean }>('select public.invitation_valid($1) as ok', [code]);
    if (!valid.rows[0]?.ok) throw authError(422, 'invite_invalid', INVITE_INVALID);
    const passwordHash = await argonHash(password);
    const autoConfirm = this.ctx.config.autoConfirm;
    const answer = await inTransaction(this.ctx.pool, async (client) => {
      let user = await this.insertUser(client, email, passwordHash, { provider: 'email', providers: ['email'] }, userMeta, autoConfirm);
      if (!autoConfirm) return userJson(user);
      user = (await client.query<UserRow>('update auth.users set last_sign_in_at = now() where id = $1 returning *', [user.id])).rows[0];
      return this.newSession(client, user);
    });
    sendJson(res, 200, answer);
  }

  private async passwordGrant(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const body = await this.body(req);
    const email = typeof body.email === 'string' ? body.email.trim().toLowerCase() : '';
    const password = typeof body.password === 'string' ? body.password : '';
    if (!email || !password) throw authError(400, 'validation_failed', 'Email and password are required');
    const found = await this.ctx.pool.query<UserRow>('select * from auth.users where email = $1', [email]);
    const user = found.rows[0];
    const ok = await argonVerify(user ? user.encrypted_password : await this.dummyHash, password).catch(() => false);
    if (!user || !ok) throw authError(400, 'invalid_credentials', 'Invalid login credentials');
    if (!user.email_confirmed_at) throw authError(400, 'email_not_confirmed', 'Email not confirmed');
    const answer = await inTransaction(this.ctx.pool, async (client) => {
      const fresh = (await client.query<UserRow>('update auth.users set last_sign_in_at = now() where id = $1 returning *', [user.id])).rows[0];
      return this.newSession(client, fresh);
    });
    sendJson(res, 200, answer);
  }

  private async newSession(client: Client, user: UserRow) {
    const sessionId = (await client.query<{ id: string }>('insert into auth.sessions (user_id) values ($1) returning id', [user.id])).rows[0].id;
    return this.issue(client, user, sessionId, null);
  }

  /** A new refresh token (child of `parentId`) and a fresh access token for the session. */
  private async issue(client: Client, user: UserRow, sessionId: string, parentId: string | null) {
    const refreshToken = randomBytes(24).toString('base64url');
    await client.query(
      'insert into auth.refresh_tokens (token_hash, session_id, user_id, parent_id) values ($1, $2, $3, $4)',
      [tokenHash(refreshToken), sessionId, user.id, parentId],
    );
    const expiresIn = this.ctx.config.jwtExpirySeconds;
    const now = Math.floor(Date.now() / 1000);
    const accessToken = await this.ctx.keys.sign(
      {
        iss: `http://${this.ctx.config.host}:${this.ctx.config.port}/auth/v1`,
        aud: 'authenticated',
        sub: user.id,
        email: user.email,
        phone: '',
        app_metadata: user.raw_app_meta_data,
        user_metadata: user.raw_user_meta_data,
        role: 'authenticated',
        aal: 'aal1',
        amr: [{ method: 'password', timestamp: now }],
        session_id: sessionId,
        is_anonymous: false,
      },
      expiresIn,
    );
    return {
      access_token: accessToken,
      token_type: 'bearer',
      expires_in: expiresIn,
      expires_at: now + expiresIn,
      refresh_token: refreshToken,
      user: userJson(user),
    };
  }

  private async refreshGrant(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const body = await this.body(req);
    const token = typeof body.refresh_token === 'string' ? body.refresh_token : '';
    if (!token) throw authError(400, 'validation_failed', 'refresh_token is required');
    const answer = await inTransaction(this.ctx.pool, async (client) => {
      const found = await client.query<{ id: string; session_id: string; user_id: string; revoked: boolean; replayed: boolean }>(
        `select id, session_id, user_id, revoked_at is not null as revoked,
                clock_timestamp() - revoked_at >= make_interval(secs => $2::float8 / 1000) as replayed
         from auth.refresh_tokens where token_hash = $1 for update`,
        [tokenHash(token), this.ctx.config.refreshReuseMs],
      );
      const rt = found.rows[0];
      if (!rt) return authError(400, 'refresh_token_not_found', 'Invalid Refresh Token: Refresh Token Not Found');
      if (rt.replayed) {
        // An old token came back after its successor was issued: someone may
        // hold a copy. End the whole session.
        await client.query('delete from auth.sessions where id = $1', [rt.session_id]);
        return authError(400, 'refresh_token_already_used', 'Invalid Refresh Token: Already Used');
      }
      if (!rt.revoked) await client.query('update auth.refresh_tokens set revoked_at = clock_timestamp() where id = $1', [rt.id]);
      await client.query('update auth.sessions set refreshed_at = now() where id = $1', [rt.session_id]);
      // Read the user afresh: a change of app metadata (such as the role) takes effect here.
      const user = (await client.query<UserRow>('select * from auth.users where id = $1', [rt.user_id])).rows[0];
      return this.issue(client, user, rt.session_id, rt.id);
    });
    // The session end above must be committed before the refusal is sent.
    if (answer instanceof HttpError) throw answer;
    sendJson(res, 200, answer);
  }

  private async userClaims(req: IncomingMessage): Promise<Claims> {
    const token = bearer(req);
    if (!token || this.ctx.keys.keyRole(token)) throw authError(401, 'no_authorization', 'This endpoint requires a valid Bearer token');
    try {
      const claims = await this.ctx.keys.verify(token);
      if (claims.role !== 'authenticated' || !claims.sub) throw new TokenError('invalid', 'not a user token');
      return claims;
    } catch (err) {
      if (err instanceof TokenError) throw tokenProblem(err);
      throw err;
    }
  }

  private async logout(req: IncomingMessage, res: ServerResponse, scope: string): Promise<void> {
    if (!['global', 'local', 'others'].includes(scope)) throw authError(400, 'validation_failed', 'scope must be global, local or others');
    const claims = await this.userClaims(req);
    const sessionId = typeof claims.session_id === 'string' ? claims.session_id : null;
    if (scope === 'global') await this.ctx.pool.query('delete from auth.sessions where user_id = $1', [claims.sub]);
    else if (scope === 'local') await this.ctx.pool.query('delete from auth.sessions where id = $1', [sessionId]);
    else await this.ctx.pool.query('delete from auth.sessions where user_id = $1 and id is distinct from $2', [claims.sub, sessionId]);
    sendEmpty(res, 204);
  }

  private async currentUser(req: IncomingMessage, res: ServerResponse): Promise<void> {
    const claims = await this.userClaims(req);
    const r = await this.ctx.pool.query<UserRow & { session_alive: boolean }>(
      `select u.*, exists (select 1 from auth.sessions s where s.id::text = $2) as session_alive
       from auth.users u where u.id = $1`,
      [claims.sub, String(claims.session_id ?? '')],
    );
    const user = r.rows[0];
    if (!user) throw authError(403, 'user_not_found', 'User from sub claim in JWT does not exist');
    if (claims.session_id && !user.session_alive) {
      throw authError(403, 'session_not_found', 'Session from session_id claim in JWT does not exist');
    }
    sendJson(res, 200, userJson(user));
  }

  // -------------------------------------------------------------------------
  // Administration (service role only)

  private async admin(req: IncomingMessage, res: ServerResponse, url: URL, rest: string, keyRole: Role): Promise<void> {
    let caller: Caller;
    try {
      caller = await this.ctx.keys.callerForToken(bearer(req), keyRole);
    } catch (err) {
      if (err instanceof TokenError) throw tokenProblem(err);
      throw err;
    }
    if (caller.role !== 'service_role') throw authError(403, 'not_admin', 'User not allowed');
    const method = req.method ?? 'GET';
    const id = rest.replace(/^\//, '');
    if (id && !/^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}$/i.test(id)) {
      throw authError(404, 'user_not_found', 'User not found');
    }

    if (!id && method === 'POST') {
      const body = await this.body(req);
      const { email, password } = this.credentials(body);
      this.checkPassword(password);
      const appMeta = {
        provider: 'email',
        providers: ['email'],
        ...plainObject(body.app_metadata),
        // Marks an account the backend made itself: it needs no invitation code.
        provisioned: true,
      };
      const passwordHash = await argonHash(password);
      const user = await inTransaction(this.ctx.pool, (client) =>
        this.insertUser(client, email, passwordHash, appMeta, plainObject(body.user_metadata), body.email_confirm === true),
      );
      sendJson(res, 200, userJson(user));
      return;
    }
    if (!id && method === 'GET') {
      const page = Math.max(1, Number(url.searchParams.get('page')) || 1);
      const perPage = Math.min(1000, Math.max(1, Number(url.searchParams.get('per_page')) || 50));
      const r = await this.ctx.pool.query<UserRow & { total: number }>(
        'select *, count(*) over ()::int as total from auth.users order by created_at limit $1 offset $2',
        [perPage, (page - 1) * perPage],
      );
      const total = r.rows[0]?.total ?? 0;
      sendJson(res, 200, { users: r.rows.map(userJson), aud: 'authenticated' }, { 'X-Total-Count': String(total) });
      return;
    }
    if (id && method === 'GET') {
      const r = await this.ctx.pool.query<UserRow>('select * from auth.users where id = $1', [id]);
      if (!r.rows[0]) throw authError(404, 'user_not_found', 'User not found');
      sendJson(res, 200, userJson(r.rows[0]));
      return;
    }
    if (id && method === 'PUT') {
      const body = await this.body(req);
      let passwordHash: string | null = null;
      if (typeof body.password === 'string') {
        this.checkPassword(body.password);
        passwordHash = await argonHash(body.password);
      }
      const r = await this.ctx.pool.query<UserRow>(
        `update auth.users set
           raw_app_meta_data = raw_app_meta_data || $2::jsonb,
           raw_user_meta_data = raw_user_meta_data || $3::jsonb,
           encrypted_password = coalesce($4, encrypted_password),
           email_confirmed_at = case when $5 then coalesce(email_confirmed_at, now()) else email_confirmed_at end,
           updated_at = now()
         where id = $1 returning *`,
        [id, plainObject(body.app_metadata), plainObject(body.user_metadata), passwordHash, body.email_confirm === true],
      );
      if (!r.rows[0]) throw authError(404, 'user_not_found', 'User not found');
      sendJson(res, 200, userJson(r.rows[0]));
      return;
    }
    if (id && method === 'DELETE') {
      const r = await this.ctx.pool.query<UserRow>('delete from auth.users where id = $1 returning *', [id]);
      if (!r.rows[0]) throw authError(404, 'user_not_found', 'User not found');
      sendJson(res, 200, userJson(r.rows[0]));
      return;
    }
    throw authError(405, 'method_not_allowed', `${method} is not supported here`);
  }
}
