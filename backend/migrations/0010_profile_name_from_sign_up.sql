-- A sign-up's display name (the user metadata's `display_name`, a text) goes
-- into the new profile row too, trimmed, so the account's settings show the
-- name that the header shows. An empty or missing name leaves the row without
-- one. Accounts that the service role provisions directly keep a bare profile:
-- whoever made them sets the profile as well. Otherwise the hook is unchanged:
-- it counts one use of the invitation named in the user metadata with a single
-- conditional update (two sign-ups racing for the last use cannot both win).
create or replace function public.handle_new_user() returns trigger
language plpgsql security definer set search_path = '' as $$
declare
  v_code text;
  v_name text;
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
    if jsonb_typeof(new.raw_user_meta_data -> 'display_name') = 'string' then
      v_name := nullif(btrim(new.raw_user_meta_data ->> 'display_name'), '');
    end if;
  end if;
  insert into public.profiles (id, display_name) values (new.id, v_name);
  return new;
end
$$;
revoke all on function public.handle_new_user() from public, anon, authenticated;
