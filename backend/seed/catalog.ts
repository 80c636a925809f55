// Demo data every installation starts with: the built-in agents, the worker
// machines with their engine accounts, and invitations in each state.

import type { SupabaseClient } from '@supabase/supabase-js';
import { DEMO_WORKERS, engineStatus, ONLINE_DEMO_WORKERS } from '../worker/fleet.ts';

export interface BuiltinAgentRow {
  id: string;
  name: { 'zh-CN': string; en: string };
  summary: { 'zh-CN': string; en: string };
  enabled: boolean;
  sort_order: number;
  input_extensions: string[];
  efforts: string[] | null;
  default_effort: string | null;
}

export const BUILTIN_AGENTS: readonly BuiltinAgentRow[] = [
  {
    id: 'ostrevan',
    name: { 'zh-CN': 'Ostrevan 图纸建模', en: 'Ostrevan' },
    summary: {
      'zh-CN': '把二维 DXF 图纸变成三维 STEP 模型，附校核视图和报告。',
      en: 'Turns 2D DXF drawings into 3D STEP models, with check views and a report.',
    },
    enabled: true,
    sort_order: 10,
    input_extensions: ['.dxf', '.zip'],
    efforts: ['low', 'medium', 'high', 'xhigh'],
    default_effort: 'high',
  },
  {
    id: 'quillon',
    name: { 'zh-CN': 'Quillon 图纸审查', en: 'Quillon review' },
    summary: {
      'zh-CN': '审查图纸、模型和说明，列出缺失的尺寸与公差。',
      en: 'Reviews drawings, models and notes and lists missing dimensions and tolerances.',
    },
    enabled: true,
    sort_order: 20,
    input_extensions: ['.dxf', '.step', '.stp', '.pdf', '.md'],
    efforts: null,
    default_effort: null,
  },
  {
    id: 'sablo',
    name: { 'zh-CN': 'Sablo 物料清单', en: 'Sablo parts list' },
    summary: {
      'zh-CN': '从 STEP 装配中整理物料清单（停用中）。',
      en: 'Builds a parts list from a STEP assembly (switched off).',
    },
    enabled: false,
    sort_order: 30,
    input_extensions: ['.step', '.stp'],
    efforts: ['low', 'medium', 'high'],
    default_effort: 'medium',
  },
];

/** How long ago the offline demo worker was last heard of. */
const OFFLINE_FOR_MS = 3 * 3_600_000;

function check(what: string, error: { message: string } | null) {
  if (error) throw new Error(`${what}: ${error.message}`);
}

/** Updates the row with this key, or inserts it when there is none. */
async function put(db: SupabaseClient, table: string, key: Record<string, string>, row: Record<string, unknown>) {
  let update = db.from(table).update(row);
  for (const [column, value] of Object.entries(key)) update = update.eq(column, value);
  const { data, error } = await update.select(Object.keys(key).join(','));
  check(`update ${table}`, error);
  if (data && data.length > 0) return;
  const inserted = await db.from(table).insert({ ...key, ...row });
  check(`insert ${table}`, inserted.error);
}

export async function seedAgents(db: SupabaseClient) {
  for (const agent of BUILTIN_AGENTS) {
    const { id, ...row } = agent;
    await put(db, 'builtin_agents', { id }, row);
  }
}

export async function seedWorkers(db: SupabaseClient, now = new Date()) {
  for (const profile of DEMO_WORKERS) {
    const online = ONLINE_DEMO_WORKERS.includes(profile);
    const seen = online ? now : new Date(now.getTime() - OFFLINE_FOR_MS);
    await put(db, 'workers', { id: profile.id }, {
      name: profile.name,
      version: profile.version,
      engines: profile.engines,
      engine_status: engineStatus(profile, seen),
      capabilities: profile.capabilities,
      // The offline machine still says idle: it stopped without signing off.
      status: 'idle',
      current_job_id: null,
      last_heartbeat_at: seen.toISOString(),
    });
    for (const account of profile.accounts) {
      await put(db, 'worker_accounts', { worker_id: profile.id, engine: account.engine }, {
        email: account.email,
        organization: account.organization,
      });
    }
  }
}

export interface InvitationCodes {
  open: string;
  revoked: string;
  expired: string;
  used: string;
}

export async function seedInvitations(db: SupabaseClient, codes: InvitationCodes, now = new Date()) {
  const day = 86_400_000;
  const rows = [
    { code: codes.open, note: 'Demo: open for sign-ups', max_uses: 100, uses: 0, expires_at: null, revoked_at: null },
    { code: codes.revoked, note: 'Demo: revoked', max_uses: 5, uses: 1, expires_at: null, revoked_at: new Date(now.getTime() - day).toISOString() },
    { code: codes.expired, note: 'Demo: expired', max_uses: 5, uses: 0, expires_at: new Date(now.getTime() - 2 * day).toISOString(), revoked_at: null },
    { code: codes.used, note: 'Demo: used up', max_uses: 1, uses: 1, expires_at: new Date(now.getTime() + 30 * day).toISOString(), revoked_at: null },
  ];
  for (const { code, ...row } of rows) {
    // Existing codes keep their counts: sign-ups may have used them meanwhile.
    const { data, error } = await db.from('invitations').select('code').eq('code', code);
    check('read invitations', error);
    if (data && data.length > 0) continue;
    const inserted = await db.from('invitations').insert({ code, ...row });
    check('insert invitation', inserted.error);
  }
}
