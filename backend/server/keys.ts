// Who is calling: the API key picks the project role (the publishable key is
// `anon`, the service key `service_role`); a bearer access token, when
// present, names the signed-in user and their claims.
import type { IncomingMessage } from 'node:http';
import { SignJWT, jwtVerify, errors as joseErrors } from 'jose';
import type { Config } from './settings.ts';
import { HttpError, bearer, header } from './http.ts';

export type Role = 'anon' | 'authenticated' | 'service_role';

export interface Claims {
  role: Role;
  sub?: string;
  exp?: number;
  [key: string]: unknown;
}

export interface Caller {
  role: Role;
  claims: Claims;
}

export type TokenProblem = 'expired' | 'invalid';

export class TokenError extends Error {
  constructor(readonly problem: TokenProblem, message: string) {
    super(message);
  }
}

export class Keys {
  private readonly secret: Uint8Array;

  constructor(private readonly config: Config) {
    this.secret = new TextEncoder().encode(config.jwtSecret);
  }

  /** The role an API key stands for, or null for an unknown key. */
  keyRole(key: string | undefined): Role | null {
    if (!key) return null;
    if (key === this.config.publishableKey) return 'anon';
    if (key === this.config.serviceKey) return 'service_role';
    return null;
  }

  async sign(claims: Record<string, unknown>, expiresInSeconds: number): Promise<string> {
    const now = Math.floor(Date.now() / 1000);
    return new SignJWT({ ...claims, iat: now, exp: now + expiresInSeconds })
      .setProtectedHeader({ alg: 'HS256', typ: 'JWT' })
      .sign(this.secret);
  }

  /** Verifies an access token and answers its claims. */
  async verify(token: string): Promise<Claims> {
    try {
      const { payload } = await jwtVerify(token, this.secret, { algorithms: ['HS256'] });
      // Every token ends: one without an expiry would be good for ever.
      if (typeof payload.exp !== 'number') throw new TokenError('invalid', 'JWT has no expiry');
      const role = payload.role;
      if (role !== 'anon' && role !== 'authenticated' && role !== 'service_role') {
        throw new TokenError('invalid', 'JWT names no known role');
      }
      if (role === 'authenticated') {
        if (typeof payload.sub !== 'string') throw new TokenError('invalid', 'JWT has no subject');
        const audiences = Array.isArray(payload.aud) ? payload.aud : [payload.aud];
        if (!audiences.includes('authenticated')) throw new TokenError('invalid', 'JWT is not meant for this service (audience)');
      }
      return payload as Claims;
    } catch (err) {
      if (err instanceof TokenError) throw err;
      if (err instanceof joseErrors.JWTExpired) throw new TokenError('expired', 'JWT expired');
      throw new TokenError('invalid', 'JWT could not be verified');
    }
  }

  /**
   * The caller behind a token that may be an API key or an access token
   * (the realtime connection gets either).
   */
  async callerForToken(token: string | undefined, fallback: Role): Promise<Caller> {
    if (!token) return { role: fallback, claims: { role: fallback } };
    const keyRole = this.keyRole(token);
    if (keyRole) return { role: keyRole, claims: { role: keyRole } };
    const claims = await this.verify(token);
    return { role: claims.role, claims };
  }
}

export const invalidKeyBody = {
  message: 'Invalid API key',
  hint: 'Double check your API key: use the publishable key or the service key of this backend.',
};

/**
 * Checks the request's API key (header `apikey`, or the `apikey` query
 * parameter) and answers the caller. Token problems are handed to
 * `onTokenError` so each service can answer in its own error shape.
 */
export async function resolveCaller(
  keys: Keys,
  req: IncomingMessage,
  url: URL,
  onTokenError: (err: TokenError) => HttpError,
): Promise<Caller> {
  const apikey = header(req, 'apikey') ?? url.searchParams.get('apikey') ?? undefined;
  if (!apikey) {
    throw new HttpError(401, { message: 'No API key found in request', hint: 'No `apikey` request header or url param was found.' });
  }
  const keyRole = keys.keyRole(apikey);
  if (!keyRole) throw new HttpError(401, invalidKeyBody);
  try {
    return await keys.callerForToken(bearer(req), keyRole);
  } catch (err) {
    if (err instanceof TokenError) throw onTokenError(err);
    throw err;
  }
}
