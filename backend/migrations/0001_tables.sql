-- Tables of the job hub. Ids are uuids made by the database; job events use a
-- growing bigint so that their id order is their insertion order.

create table public.builtin_agents (
  id text primary key,
  name jsonb not null,
  summary jsonb not null default '{}',
  enabled boolean not null default true,
  sort_order integer not null default 0,
  input_extensions text[] not null default '{}',
  efforts text[],
  default_effort text
);

-- Worker credentials never go into this table: clients read every column.
create table public.workers (
  id uuid primary key default gen_random_uuid(),
  name text not null,
  status text not null default 'offline'
    check (status in ('idle', 'busy', 'draining', 'offline')),
  last_heartbeat_at timestamptz,
  current_job_id uuid,
  version text not null default '',
  engines text[] not null default '{}',
  engine_status jsonb,
  capabilities jsonb
);

create table public.worker_accounts (
  worker_id uuid not null references public.workers (id) on delete cascade,
  engine text not null,
  email text,
  organization text,
  primary key (worker_id, engine)
);

create table public.jobs (
  id uuid primary key default gen_random_uuid(),
  owner_id uuid not null default auth.uid() references auth.users (id) on delete cascade,
  title text not null,
  instructions text not null default '',
  engine text,
  target_worker_id uuid references public.workers (id) on delete set null,
  -- restrict, never set null: that would turn agent jobs into custom jobs
  builtin_agent text references public.builtin_agents (id) on delete restrict,
  options jsonb not null default '{}' check (jsonb_typeof(options) = 'object'),
  priority integer not null default 0,
  metadata jsonb default '{}',
  status text not null default 'draft'
    check (status in ('draft', 'queued', 'claimed', 'running', 'succeeded', 'failed', 'cancelled')),
  worker_id uuid references public.workers (id) on delete set null,
  result_summary text,
  error text,
  created_at timestamptz not null default now(),
  started_at timestamptz,
  finished_at timestamptz,
  constraint jobs_agent_jobs_have_no_instructions check (builtin_agent is null or instructions = '')
);
create index jobs_owner_created_idx on public.jobs (owner_id, created_at desc);
create index jobs_queue_idx on public.jobs (priority desc, created_at) where status = 'queued';

create table public.job_artifacts (
  id uuid primary key default gen_random_uuid(),
  job_id uuid not null references public.jobs (id) on delete cascade,
  kind text not null check (kind in ('input', 'output')),
  name text not null,
  storage_path text not null unique,
  mime_type text,
  size_bytes bigint check (size_bytes >= 0),
  created_at timestamptz not null default now()
);
create index job_artifacts_job_idx on public.job_artifacts (job_id, created_at);

create table public.job_events (
  id bigint generated always as identity primary key,
  job_id uuid not null references public.jobs (id) on delete cascade,
  kind text not null,
  message text,
  payload jsonb,
  created_at timestamptz not null default now()
);
create index job_events_job_idx on public.job_events (job_id, id);

create table public.profiles (
  id uuid primary key references auth.users (id) on delete cascade,
  display_name text,
  locale text not null default 'zh-CN' check (locale in ('zh-CN', 'en'))
);

create table public.invitations (
  code text primary key check (code ~ '^[ABCDEFGHJKLMNPQRSTUVWXYZ23456789]{10}$'),
  note text check (char_length(note) <= 200),
  max_uses integer not null check (max_uses >= 1),
  uses integer not null default 0 check (uses >= 0),
  expires_at timestamptz,
  revoked_at timestamptz,
  created_at timestamptz not null default now(),
  created_by uuid default auth.uid() references auth.users (id) on delete set null
);
create index invitations_created_idx on public.invitations (created_at desc);
