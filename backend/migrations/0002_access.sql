-- Who may read and write what. Row-level security on every table; column
-- grants so that a client can never set a job's status, owner, worker or
-- result; no client UPDATE on jobs at all (status moves only through the
-- procedures and the worker side, which uses the service role).

-- An administrator is whoever the token's app metadata says is one. App
-- metadata is written by the backend alone; user metadata is the user's own
-- and never counts.
create function public.is_admin() returns boolean
language sql stable set search_path = '' as $$
  select coalesce((auth.jwt() -> 'app_metadata' ->> 'role') = 'admin', false)
$$;

alter table public.builtin_agents enable row level security;
alter table public.workers enable row level security;
alter table public.worker_accounts enable row level security;
alter table public.jobs enable row level security;
alter table public.job_artifacts enable row level security;
alter table public.job_events enable row level security;
alter table public.profiles enable row level security;
alter table public.invitations enable row level security;

-- Take back the platform's default grants, then give exactly what is needed.
revoke all on public.builtin_agents, public.workers, public.worker_accounts, public.jobs,
  public.job_artifacts, public.job_events, public.profiles, public.invitations
  from anon, authenticated;
revoke all on all sequences in schema public from anon, authenticated;

grant all on public.builtin_agents, public.workers, public.worker_accounts, public.jobs,
  public.job_artifacts, public.job_events, public.profiles, public.invitations
  to service_role;
grant usage, select on all sequences in schema public to service_role;

-- built-in agents and workers: every signed-in user reads them
grant select on public.builtin_agents to authenticated;
create policy "signed-in users read agents" on public.builtin_agents
  for select to authenticated using (true);

grant select on public.workers to authenticated;
create policy "signed-in users read workers" on public.workers
  for select to authenticated using (true);

-- engine accounts: administrators only
grant select on public.worker_accounts to authenticated;
create policy "administrators read engine accounts" on public.worker_accounts
  for select to authenticated using (public.is_admin());

-- jobs: owners read their own, create drafts, delete drafts. Custom jobs
-- (no built-in agent) are for administrators. Administrators read only their
-- own jobs too.
grant select, delete on public.jobs to authenticated;
grant insert (title, instructions, engine, target_worker_id, builtin_agent, options, priority, metadata)
  on public.jobs to authenticated;
create policy "owners read their jobs" on public.jobs
  for select to authenticated using (owner_id = auth.uid());
create policy "owners create drafts" on public.jobs
  for insert to authenticated
  with check (
    owner_id = auth.uid()
    and status = 'draft'
    and (builtin_agent is not null or public.is_admin())
  );
create policy "owners delete drafts" on public.jobs
  for delete to authenticated using (owner_id = auth.uid() and status = 'draft');

-- artifacts: owners read those of their jobs and add inputs to their own
-- drafts. An input row must name an object in its own job's input folder:
-- the worker fetches inputs with service rights, so a row pointing anywhere
-- else would hand it someone else's file.
grant select on public.job_artifacts to authenticated;
grant insert (job_id, kind, name, storage_path, mime_type, size_bytes)
  on public.job_artifacts to authenticated;
create policy "owners read artifacts of their jobs" on public.job_artifacts
  for select to authenticated
  using (exists (select 1 from public.jobs j where j.id = job_id and j.owner_id = auth.uid()));
create policy "owners add inputs to their drafts" on public.job_artifacts
  for insert to authenticated
  with check (
    kind = 'input'
    and storage_path ~ ('^' || job_id::text || '/input/[^/]+$')
    and storage_path !~ '/\.\.?$'
    and exists (
      select 1 from public.jobs j
      where j.id = job_id and j.owner_id = auth.uid() and j.status = 'draft'
    )
  );

-- events: read only, by the job's owner
grant select on public.job_events to authenticated;
create policy "owners read events of their jobs" on public.job_events
  for select to authenticated
  using (exists (select 1 from public.jobs j where j.id = job_id and j.owner_id = auth.uid()));

-- profiles: made at sign-up; the owner reads and renames it
grant select on public.profiles to authenticated;
grant update (display_name, locale) on public.profiles to authenticated;
create policy "users read their profile" on public.profiles
  for select to authenticated using (id = auth.uid());
create policy "users update their profile" on public.profiles
  for update to authenticated using (id = auth.uid()) with check (id = auth.uid());

-- invitations: administrators only; `uses` is counted by the sign-up hook
grant select on public.invitations to authenticated;
grant insert (code, note, max_uses, expires_at) on public.invitations to authenticated;
grant update (revoked_at) on public.invitations to authenticated;
create policy "administrators read invitations" on public.invitations
  for select to authenticated using (public.is_admin());
create policy "administrators create invitations" on public.invitations
  for insert to authenticated with check (public.is_admin());
create policy "administrators revoke invitations" on public.invitations
  for update to authenticated using (public.is_admin()) with check (public.is_admin());
