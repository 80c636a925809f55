-- Change feeds: jobs (by owner), workers, and new events and artifacts of a
-- job. On a hosted project these tables join the realtime publication; row
-- access is then decided by the policies above.
do $$
declare
  t text;
begin
  if exists (select 1 from pg_publication where pubname = 'supabase_realtime') then
    foreach t in array array['jobs', 'workers', 'job_events', 'job_artifacts'] loop
      if not exists (
        select 1 from pg_publication_tables
        where pubname = 'supabase_realtime' and schemaname = 'public' and tablename = t
      ) then
        execute format('alter publication supabase_realtime add table public.%I', t);
      end if;
    end loop;
  end if;
end
$$;
