-- Inputs of a job are bounded: at most 20 files, each at most 50 MB (the
-- bucket's limit for one object), 500 MB together by the sizes their rows
-- give. An insert of input rows past a bound is refused with a message that
-- says which one; so is the submission of a draft whose inputs (recorded
-- before this rule) break one. The rule holds for every role, the service
-- role included. It is checked once a row has passed the access rules, so a
-- row that may not be written at all is refused for that.

-- Raises the bound that a job's inputs break, if any.
create function public.check_job_inputs(p_job_id uuid)
returns void
language plpgsql security definer set search_path = '' as $$
declare
  v_files bigint;
  v_bytes bigint;
begin
  select count(*), coalesce(sum(a.size_bytes), 0)
  into v_files, v_bytes
  from public.job_artifacts a
  where a.job_id = p_job_id and a.kind = 'input';
  if v_files > 20 then
    raise exception 'A job takes at most 20 input files' using errcode = 'P0001';
  end if;
  if v_bytes > 524288000 then
    raise exception 'The input files of a job may add up to at most 500 MB' using errcode = 'P0001';
  end if;
end
$$;
revoke all on function public.check_job_inputs(uuid) from public, anon, authenticated;

create function public.check_job_input() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
  if new.kind <> 'input' then
    return null;
  end if;
  if new.size_bytes > 52428800 then
    raise exception 'An input file may be at most 50 MB' using errcode = 'P0001';
  end if;
  -- One writer of a job's inputs at a time: two inserts racing for the last
  -- places cannot both take them (the second counts after the first is in).
  perform 1 from public.jobs where id = new.job_id for update;
  perform public.check_job_inputs(new.job_id);
  return null;
end
$$;
revoke all on function public.check_job_input() from public, anon, authenticated;

-- Input rows are only ever added (clients have no update on them).
create trigger job_inputs_bounded
  after insert on public.job_artifacts
  for each row execute function public.check_job_input();

create function public.check_submitted_inputs() returns trigger
language plpgsql security definer set search_path = '' as $$
begin
  perform public.check_job_inputs(new.id);
  return new;
end
$$;
revoke all on function public.check_submitted_inputs() from public, anon, authenticated;

create trigger job_inputs_bounded_at_submit
  before update of status on public.jobs
  for each row when (old.status = 'draft' and new.status = 'queued')
  execute function public.check_submitted_inputs();
