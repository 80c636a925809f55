// Calls to the backend, and test data made through its service role: users and
// invitation codes. Plain HTTP, so the tests depend on nothing but the
// backend's public interface.
import { randomBytes, randomUUID } from 'node:crypto';

function required(name: string): string {
  const value = process.env[name];
  if (!value) throw new Error(`${name} is not set: run the specs through playwright.config.ts (global setup)`);
  return value;
}

export const backend = {
  get url() {
    return required('CORVANE_E2E_BACKEND_URL');
  },
  /** A second server on the same database that wants new addresses confirmed before sign-in. */
  get confirmingUrl() {
    return required('CORVANE_E2E_CONFIRMING_URL');
  },
  get publishableKey() {
    return required('CORVANE_E2E_PUBLISHABLE_KEY');
  },
};

/**
 * A call to the backend's HTTP interface under `apikey`, with `token` as the
 * bearer when given; answers the JSON body and fails on any non-2xx answer.
 */
export async function backendCall<T>(
  path: string,
  auth: { apikey: string; token?: string },
  init: RequestInit = {},
  baseUrl: string = backend.url,
): Promise<T> {
  const response = await fetch(`${baseUrl}${path}`, {
    ...init,
    headers: {
      apikey: auth.apikey,
      ...(auth.token ? { Authorization: `Bearer ${auth.token}` } : {}),
      'Content-Type': 'application/json',
      ...(init.headers ?? {}),
    },
  });
  const text = await response.text();
  if (!response.ok) throw new Error(`${init.method ?? 'GET'} ${path}: ${response.status} ${text}`);
  return (text ? JSON.parse(text) : null) as T;
}

/** A call with the service role: what the worker side or an operator writes. */
export function serviceCall<T>(path: string, init: RequestInit = {}): Promise<T> {
  const key = required('CORVANE_E2E_SERVICE_KEY');
  return backendCall<T>(path, { apikey: key, token: key }, init);
}

export interface TestUser {
  id: string;
  email: string;
  password: string;
  displayName?: string;
}

/** A fresh address nobody has used in this run. */
export function uniqueEmail(prefix = 'user'): string {
  return `${prefix}-${randomUUID().slice(0, 8)}@example.com`;
}

export async function createUser(
  options: { email?: string; password?: string; displayName?: string; admin?: boolean } = {},
): Promise<TestUser> {
  const email = options.email ?? uniqueEmail();
  const password = options.password ?? `pw-${randomUUID()}`;
  const user = await serviceCall<{ id: string }>('/auth/v1/admin/users', {
    method: 'POST',
    body: JSON.stringify({
      email,
      password,
      email_confirm: true,
      user_metadata: options.displayName ? { display_name: options.displayName } : {},
      app_metadata: options.admin ? { role: 'admin' } : {},
    }),
  });
  return { id: user.id, email, password, displayName: options.displayName };
}

export async function findUser(email: string): Promise<{ id: string; email: string; user_metadata: Record<string, unknown> } | null> {
  const { users } = await serviceCall<{ users: { id: string; email: string; user_metadata: Record<string, unknown> }[] }>(
    '/auth/v1/admin/users?per_page=1000',
  );
  return users.find((u) => u.email === email.toLowerCase()) ?? null;
}

export async function confirmUser(id: string): Promise<void> {
  await serviceCall(`/auth/v1/admin/users/${id}`, { method: 'PUT', body: JSON.stringify({ email_confirm: true }) });
}

const CODE_SYMBOLS = 'ABCDEFGHJKLMNPQRSTUVWXYZ23456789';

export interface Invitation {
  code: string;
  max_uses: number;
  uses: number;
}

/** A new invitation code (10 symbols of the code alphabet). */
export async function createInvitation(options: { maxUses?: number; expiresAt?: string } = {}): Promise<Invitation> {
  const code = [...randomBytes(10)].map((b) => CODE_SYMBOLS[b % CODE_SYMBOLS.length]).join('');
  const [row] = await serviceCall<Invitation[]>('/rest/v1/invitations', {
    method: 'POST',
    headers: { Prefer: 'return=representation' },
    body: JSON.stringify({ code, max_uses: options.maxUses ?? 1, expires_at: options.expiresAt ?? null }),
  });
  return row;
}

export async function getInvitation(code: string): Promise<Invitation> {
  const [row] = await serviceCall<Invitation[]>(`/rest/v1/invitations?code=eq.${encodeURIComponent(code)}&select=*`);
  return row;
}

/** A signed-in session as the backend answers a password sign-in. */
export function passwordSession(user: Pick<TestUser, 'email' | 'password'>): Promise<Record<string, unknown>> {
  return backendCall('/auth/v1/token?grant_type=password', { apikey: backend.publishableKey }, {
    method: 'POST',
    body: JSON.stringify({ email: user.email, password: user.password }),
  });
}

/** Signs a throwaway account up with the code, as another person would have, counting one use. */
export async function useInvitation(code: string): Promise<void> {
  await backendCall('/auth/v1/signup', { apikey: backend.publishableKey }, {
    method: 'POST',
    body: JSON.stringify({ email: uniqueEmail('other'), password: `pw-${randomUUID()}`, data: { invite_code: code } }),
  });
}
