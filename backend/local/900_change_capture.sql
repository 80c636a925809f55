-- Local change capture for the realtime feeds. Triggers send only the table,
-- the operation and the keys (notification payloads are limited to 8000
-- bytes; a whole row could make the writer's statement fail). The server
-- reads the row afterwards with its own rights, matches the channels' filters
-- against it, and asks the tables' policies who of the matching subscribers
-- may read it, under their own role and claims.

create schema if not exists corvane_realtime;
revoke all on schema corvane_realtime from public;

create or replace function corvane_realtime.capture() returns trigger
language plpgsql as $$
declare
  r record;
  msg jsonb;
begin
  if tg_op = 'DELETE' then r := old; else r := new; end if;
  msg := jsonb_build_object('table', tg_table_name, 'type', tg_op, 'id', r.id, 'ts', now());
  -- A deleted job can no longer be read: its owner decides who hears of it.
  if tg_table_name = 'jobs' then
    msg := msg || jsonb_build_object('owner_id', r.owner_id);
  end if;
  perform pg_notify('corvane_changes', msg::text);
  return null;
end
$$;

drop trigger if exists corvane_capture on public.jobs;
create trigger corvane_capture after insert or update or delete on public.jobs
  for each row execute function corvane_realtime.capture();
drop trigger if exists corvane_capture on public.workers;
create trigger corvane_capture after insert or update or delete on public.workers
  for each row execute function corvane_realtime.capture();
drop trigger if exists corvane_capture on public.job_events;
create trigger corvane_capture after insert on public.job_events
  for each row execute function corvane_realtime.capture();
drop trigger if exists corvane_capture on public.job_artifacts;
create trigger corvane_capture after insert on public.job_artifacts
  for each row execute function corvane_realtime.capture();

-- The changed row as JSON (as the REST interface renders it) and, for each
-- subscriber's claims, whether that subscriber may read the row. Visibility
-- is asked of the database itself: the role is switched to `authenticated`
-- with the subscriber's claims, so the tables' own policies decide.
-- Static statements per table keep one cached plan across subscribers.
create or replace function corvane_realtime.read_change(p_table text, p_id text, p_claims text[])
returns table (record json, visible boolean[])
language plpgsql as $$
declare
  v_record json;
  v_visible boolean[] := '{}';
  v_ok boolean;
  i integer;
begin
  case p_table
    when 'jobs' then select row_to_json(t) into v_record from public.jobs t where t.id = p_id::uuid;
    when 'workers' then select row_to_json(t) into v_record from public.workers t where t.id = p_id::uuid;
    when 'job_events' then select row_to_json(t) into v_record from public.job_events t where t.id = p_id::bigint;
    when 'job_artifacts' then select row_to_json(t) into v_record from public.job_artifacts t where t.id = p_id::uuid;
    else raise exception 'no change feed for table %', p_table;
  end case;
  if v_record is null then
    return query select null::json, null::boolean[];
    return;
  end if;
  for i in 1 .. coalesce(array_length(p_claims, 1), 0) loop
    perform set_config('request.jwt.claims', p_claims[i], true);
    perform set_config('role', 'authenticated', true);
    case p_table
      when 'jobs' then select exists (select 1 from public.jobs t where t.id = p_id::uuid) into v_ok;
      when 'workers' then select exists (select 1 from public.workers t where t.id = p_id::uuid) into v_ok;
      when 'job_events' then select exists (select 1 from public.job_events t where t.id = p_id::bigint) into v_ok;
      when 'job_artifacts' then select exists (select 1 from public.job_artifacts t where t.id = p_id::uuid) into v_ok;
    end case;
    perform set_config('role', 'none', true);
    v_visible := v_visible || v_ok;
  end loop;
  perform set_config('request.jwt.claims', '', true);
  return query select v_record, v_visible;
end
$$;

-- The changed row as JSON, read with the server's rights, and the user it
-- belongs to (a job's owner; for an event or an artifact, its job's owner;
-- nobody for a worker). The server matches filters against this row before
-- it asks anyone's visibility.
create or replace function corvane_realtime.read_row(p_table text, p_id text)
returns table (record json, owner_id uuid)
language plpgsql stable as $$
begin
  case p_table
    when 'jobs' then
      return query select row_to_json(t), t.owner_id from public.jobs t where t.id = p_id::uuid;
    when 'workers' then
      return query select row_to_json(t), null::uuid from public.workers t where t.id = p_id::uuid;
    when 'job_events' then
      return query select row_to_json(t), j.owner_id
        from public.job_events t left join public.jobs j on j.id = t.job_id where t.id = p_id::bigint;
    when 'job_artifacts' then
      return query select row_to_json(t), j.owner_id
        from public.job_artifacts t left join public.jobs j on j.id = t.job_id where t.id = p_id::uuid;
    else raise exception 'no change feed for table %', p_table;
  end case;
end
$$;
