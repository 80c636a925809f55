-- Input files have exactly one name form, the one the clients write:
-- `<job id>/input/<random uuid>-<safe name>`, the safe name made of ASCII
-- letters, digits, `.`, `_` and `-` (140 at most). The worker fetches inputs
-- with service rights, so a row or an object named in any other way (`\`,
-- `?`, `#`, `%`, dot segments) could make it read something that is not the
-- job's input. Rows and objects already stored keep their names.

drop policy "owners add inputs to their drafts" on public.job_artifacts;
create policy "owners add inputs to their drafts" on public.job_artifacts
  for insert to authenticated
  with check (
    kind = 'input'
    and storage_path ~ ('^' || job_id::text
      || '/input/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}-[A-Za-z0-9._-]{1,140}$')
    and exists (
      select 1 from public.jobs j
      where j.id = job_id and j.owner_id = auth.uid() and j.status = 'draft'
    )
  );

drop policy "job owners add inputs to drafts" on storage.objects;
create policy "job owners add inputs to drafts" on storage.objects
  for insert to authenticated
  with check (
    bucket_id = 'job-artifacts'
    and name ~ ('^[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}'
      || '/input/[0-9a-f]{8}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{4}-[0-9a-f]{12}-[A-Za-z0-9._-]{1,140}$')
    and exists (
      select 1 from public.jobs j
      where j.id::text = split_part(name, '/', 1)
        and j.owner_id = auth.uid()
        and j.status = 'draft'
    )
  );
