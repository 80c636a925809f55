// The built-in agents and how jobs name them.
import { atom } from 'jotai';
import { atomWithQuery } from 'jotai-tanstack-query';
import { indexByIdAtom, must } from '../data/answer';
import { supabaseClient } from '../data/client';
import { readRows } from '../data/rows';
import { queryKeys } from '../data/keys';
import type { BuiltinAgent, Job, LocalizedMap } from '../data/types';
import { userIdAtom } from '../session/atoms';
import { i18n } from '../i18n';

export const BUILTIN_AGENTS_STALE_MS = 300_000;

/** Every built-in agent (enabled or not), in their order. */
export const builtinAgentsQuery = atomWithQuery((get) => ({
  queryKey: queryKeys.builtinAgents,
  queryFn: async ({ signal }): Promise<BuiltinAgent[]> =>
    readRows(
      'builtin_agents',
      must<unknown>(await supabaseClient.from('builtin_agents').select('*').order('sort_order', { ascending: true }).abortSignal(signal)),
    ),
  enabled: Boolean(get(userIdAtom)),
  staleTime: BUILTIN_AGENTS_STALE_MS,
}));

/** Agent id → agent, empty while the agents are not loaded. */
export const agentsByIdAtom = indexByIdAtom(atom((get) => get(builtinAgentsQuery).data));

/**
 * The entry of a language map for the interface language (`zh-CN` for any
 * Chinese, else `en`); when that entry is missing, the `zh-CN` one, then the
 * first one, then the empty text. A present but empty entry stays empty.
 */
export function localizedText(map: LocalizedMap | null | undefined, language: string = i18n.language ?? ''): string {
  if (!map || typeof map !== 'object') return '';
  const own = map[language.startsWith('zh') ? 'zh-CN' : 'en'];
  if (own != null) return String(own);
  const chinese = map['zh-CN'];
  if (chinese != null) return String(chinese);
  for (const value of Object.values(map)) if (value != null) return String(value);
  return '';
}

export const AGENT_ICONS: Record<string, string> = { ostrevan: 'product' };

export function agentIcon(agentId: string): string {
  return Object.prototype.hasOwnProperty.call(AGENT_ICONS, agentId) ? AGENT_ICONS[agentId] : 'shapes';
}

/** The agent column of a job: the agent's name (raw id when unknown or unnamed), or the custom label. */
export function jobAgentLabel(
  job: Pick<Job, 'builtin_agent'>,
  agents: ReadonlyMap<string, BuiltinAgent>,
  customLabel: string,
): string {
  if (!job.builtin_agent) return customLabel;
  const agent = agents.get(job.builtin_agent);
  return (agent && localizedText(agent.name)) || job.builtin_agent;
}
