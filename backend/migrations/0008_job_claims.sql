-- Claiming jobs: a worker asks for the next queued job that it can run, and
-- the database picks it from the worker's own row (engines, logged-out
-- engines, built-in agents). Jobs that no worker can run (meant for another
-- worker, or for an agent or engine this worker lacks) never stand in the way
-- of the jobs behind them, however many there are.
--
-- Submitting a job whose engine no worker that could take it offers is
-- refused: it would wait in the queue for ever.

-- Queue order: higher priority first (any value above 0 counts as high, any
-- value below 0 as low), then the oldest job.
create index jobs_claim_order_idx on public.jobs (sign(priority) desc, created_at, id) where status = 'queued';

-- The next queued job that the worker `p_worker_id` can run becomes claimed
-- by it; answers that job, or no row when there is none. Workers claiming at
-- the same time never get the same job and never wait for each other.
create function public.claim_job(p_worker_id uuid) returns setof public.jobs
language plpgsql set search_path = '' as $$
declare
  v_worker public.workers;
  v_agents jsonb;
  v_usable text[];
  v_id uuid;
begin
  select * into v_worker from public.workers where id = p_worker_id;
  if not found then
    raise exception 'worker not found' using errcode = 'P0001';
  end if;
  v_agents := case when jsonb_typeof(v_worker.capabilities -> 'builtin_agents') = 'array'
                   then v_worker.capabilities -> 'builtin_agents' else '[]'::jsonb end;
  -- An engine logged out on the worker takes no jobs.
  select coalesce(array_agg(e order by n), '{}') into v_usable
  from unnest(v_worker.engines) with ordinality as u (e, n)
  where coalesce(v_worker.engine_status -> e -> 'subscription' ->> 'kind', '') <> 'none';
  if cardinality(v_usable) = 0 then
    return;
  end if;

  select j.id into v_id
  from public.jobs j
  where j.status = 'queued'
    and (j.target_worker_id is null or j.target_worker_id = p_worker_id)
    and (j.engine is null or j.engine = any (v_usable))
    and (j.builtin_agent is null or v_agents ? j.builtin_agent)
  order by sign(j.priority) desc, j.created_at, j.id
  limit 1
  for update skip locked;
  if v_id is null then
    return;
  end if;

  return query
    update public.jobs set status = 'claimed', worker_id = p_worker_id
    where id = v_id
    returning *;
end
$$;
revoke all on function public.claim_job(uuid) from public, anon, authenticated;
grant execute on function public.claim_job(uuid) to service_role;

-- A job becomes queued (through `submit_job`, or any other way) only when
-- its engine, if it names one, is offered by a worker that could take it.
create function public.check_job_engine_offered() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
  if new.engine is not null and not exists (
    select 1 from public.workers w
    where new.engine = any (w.engines)
      and (new.target_worker_id is null or w.id = new.target_worker_id)
      and (new.builtin_agent is null
           or (jsonb_typeof(w.capabilities -> 'builtin_agents') = 'array'
               and (w.capabilities -> 'builtin_agents') ? new.builtin_agent))
  ) then
    if new.target_worker_id is not null then
      raise exception 'The chosen worker does not offer the engine "%" for this job', left(new.engine, 100)
        using errcode = 'P0001';
    end if;
    raise exception 'No worker offers the engine "%" for this job', left(new.engine, 100)
      using errcode = 'P0001';
  end if;
  return new;
end
$$;
revoke all on function public.check_job_engine_offered() from public, anon, authenticated;

create trigger job_engine_offered_at_submit
  before update of status on public.jobs
  for each row when (old.status = 'draft' and new.status = 'queued')
  execute function public.check_job_engine_offered();
