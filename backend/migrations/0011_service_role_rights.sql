-- The service role reads and writes rows: the worker side through the API
-- with the service key, and the local server's own work. It never empties a
-- table at once, adds triggers to one, or makes tables of its own that point
-- at these, yet the grants above gave it everything (as the platform's
-- default grants do for every new table). Take back what it does not use;
-- its row rights (select, insert, update, delete) stay as they are, since the
-- worker program relies on them.
--
-- On a hosted project this touches only the app's own tables and sequence:
-- the dashboard and the platform's services do their work as their own roles
-- (the table owner or the platform's administrators), which keep every right.
revoke truncate, trigger, references
  on public.builtin_agents, public.workers, public.worker_accounts, public.jobs,
     public.job_artifacts, public.job_events, public.profiles, public.invitations
  from service_role;

-- Event ids come from the identity column; nobody with the service key sets
-- the sequence itself.
revoke update on sequence public.job_events_id_seq from service_role;
