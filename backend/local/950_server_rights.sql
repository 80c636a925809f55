-- What the server itself does runs as `service_role`: its login role has no
-- rights of its own and may only become `anon`, `authenticated` or
-- `service_role` (the role is made, with its password, by the migration
-- runner). Here the local accounts service and the change feeds get the
-- rights they need under that role. Applied only by the local backend.

grant select, insert, update, delete on auth.users, auth.sessions, auth.refresh_tokens to service_role;

grant usage on schema corvane_realtime to service_role;
grant execute on all functions in schema corvane_realtime to service_role;
