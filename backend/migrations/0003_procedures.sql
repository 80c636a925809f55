-- Procedures the client calls, and the sign-up hook.

-- Whether an invitation code can still be used. Needs no session and tells
-- nothing but yes or no.
create function public.invitation_valid(p_code text) returns boolean
language sql stable security definer set search_path = '' as $$
  select exists (
    select 1 from public.invitations i
    where i.code = upper(btrim(p_code))
      and i.revoked_at is null
      and (i.expires_at is null or i.expires_at > now())
      and i.uses < i.max_uses
  )
$$;
revoke all on function public.invitation_valid(text) from public, anon, authenticated;
grant execute on function public.invitation_valid(text) to anon, authenticated, service_role;

-- A draft of the caller's becomes queued.
create function public.submit_job(p_job_id uuid) returns public.jobs
language plpgsql security definer set search_path = '' as $$
declare
  v_job public.jobs;
begin
  select * into v_job from public.jobs
  where id = p_job_id and owner_id = auth.uid()
  for update;
  if not found then
    raise exception 'job not found' using errcode = 'P0001';
  end if;
  if v_job.status <> 'draft' then
    raise exception 'only a draft can be submitted; this job is %', v_job.status
      using errcode = 'P0001';
  end if;
  update public.jobs set status = 'queued' where id = p_job_id returning * into v_job;
  return v_job;
end
$$;
revoke all on function public.submit_job(uuid) from public, anon, authenticated;
grant execute on function public.submit_job(uuid) to authenticated;

-- An active job of the caller's becomes cancelled. A job that had started
-- gets its end time now, so its duration stops growing.
create function public.cancel_job(p_job_id uuid) returns public.jobs
language plpgsql security definer set search_path = '' as $$
declare
  v_job public.jobs;
begin
  select * into v_job from public.jobs
  where id = p_job_id and owner_id = auth.uid()
  for update;
  if not found then
    raise exception 'job not found' using errcode = 'P0001';
  end if;
  if v_job.status not in ('queued', 'claimed', 'running') then
    raise exception 'only a queued, claimed or running job can be cancelled; this job is %', v_job.status
      using errcode = 'P0001';
  end if;
  update public.jobs
  set status = 'cancelled', finished_at = coalesce(finished_at, now())
  where id = p_job_id
  returning * into v_job;
  return v_job;
end
$$;
revoke all on function public.cancel_job(uuid) from public, anon, authenticated;
grant execute on function public.cancel_job(uuid) to authenticated;

-- Sign-up hook, run in the same transaction that creates the user: counts
-- one use of the invitation named in the user metadata with a single
-- conditional update (two sign-ups racing for the last use cannot both win:
-- the second one waits for the first and then finds no use left) and creates
-- the profile. Accounts that the service role provisions directly (their app
-- metadata, which only the backend writes, says `provisioned`) need no code.
create function public.handle_new_user() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
  v_code text;
begin
  if coalesce(new.raw_app_meta_data ->> 'provisioned', '') <> 'true' then
    update public.invitations
    set uses = uses + 1
    where code = upper(btrim(coalesce(new.raw_user_meta_data ->> 'invite_code', '')))
      and revoked_at is null
      and (expires_at is null or expires_at > now())
      and uses < max_uses
    returning code into v_code;
    if v_code is null then
      raise exception 'Invitation code is not valid (unknown, expired, revoked or used up)'
        using errcode = 'P0001';
    end if;
  end if;
  insert into public.profiles (id) values (new.id);
  return new;
end
$$;
revoke all on function public.handle_new_user() from public, anon, authenticated;

create trigger on_auth_user_created
  after insert on auth.users
  for each row execute function public.handle_new_user();
