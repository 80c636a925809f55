// Seeds the local backend with demo data; safe to run again (it only adds
// what is missing and resets the demo accounts' passwords to the stored ones).
//
//   npx tsx seed/index.ts                 seed (and print the demo accounts on a terminal)
//   npx tsx seed/index.ts --credentials   only print the demo accounts
//
// Environment: CORVANE_BACKEND_URL (else the local server on CORVANE_PORT),
// CORVANE_PUBLISHABLE_KEY, CORVANE_SERVICE_KEY (required for seeding),
// CORVANE_STATE (state folder).

import { existsSync } from 'node:fs';
import { backendEnv, serviceClient, userClient } from '../worker/client.ts';
import { errorText } from '../worker/job.ts';
import { localServerUrl, stateDir } from '../server/settings.ts';
import { credentialsBlock, demoSettingsPath, ensureAccount, ensureProfileName, loadDemoSettings, type DemoAccount } from './accounts.ts';
import { seedAgents, seedInvitations, seedWorkers } from './catalog.ts';
import { seedJobs } from './jobs.ts';

const log = (line: string) => console.log(`[seed] ${line}`);

async function signIn(env: ReturnType<typeof backendEnv>, account: DemoAccount) {
  const db = userClient(env);
  const { data, error } = await db.auth.signInWithPassword({ email: account.email, password: account.password });
  if (error || !data.user) throw new Error(`sign in as ${account.email}: ${error?.message ?? 'no user'}`);
  return { id: data.user.id, db };
}

async function main() {
  const dir = stateDir();
  const file = demoSettingsPath(dir);

  if (process.argv.includes('--credentials')) {
    // The stack's own server (on CORVANE_PORT) unless another backend is named.
    const url = (process.env.CORVANE_BACKEND_URL || localServerUrl()).replace(/\/+$/, '');
    // Only show what the seed made: new passwords here would match no account.
    if (!existsSync(file)) throw new Error(`no demo accounts in ${dir} yet: run scripts/stack.sh up first`);
    console.log(credentialsBlock(loadDemoSettings(dir), url, file));
    return;
  }

  const env = backendEnv();
  const settings = loadDemoSettings(dir);
  const service = serviceClient(env);

  for (const [account, admin] of [[settings.admin, true], [settings.user, false]] as const) {
    await ensureProfileName(service, await ensureAccount(service, account, admin), account.display_name);
  }
  log('accounts ready');
  await seedAgents(service);
  await seedWorkers(service);
  await seedInvitations(service, settings.invitations);
  log('agents, workers and invitations ready');

  const user = await signIn(env, settings.user);
  const admin = await signIn(env, settings.admin);
  const jobs = await seedJobs({ service, user, admin, log });
  log(jobs > 0 ? `${jobs} demo jobs created` : 'demo jobs already there');
  await Promise.all([user.db.auth.signOut(), admin.db.auth.signOut()]);

  // The stack keeps this output in a log file: passwords go only to a terminal.
  if (process.stdout.isTTY) console.log(credentialsBlock(settings, env.url, file));
  else log(`demo accounts are in ${file}; show them with: npx tsx seed/index.ts --credentials`);
}

main().catch((e) => {
  console.error(`[seed] failed: ${errorText(e)}`);
  process.exit(1);
});
