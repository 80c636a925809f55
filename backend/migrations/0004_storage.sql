-- Storage buckets and who may touch which object. Job files live in the
-- private bucket `job-artifacts` under a folder named by the job id; update
-- manifests and bundles in the public bucket `app-updates`, written only
-- with service rights.

insert into storage.buckets (id, name, public, file_size_limit)
values ('job-artifacts', 'job-artifacts', false, 52428800)
on conflict (id) do update set public = excluded.public, file_size_limit = excluded.file_size_limit;

insert into storage.buckets (id, name, public)
values ('app-updates', 'app-updates', true)
on conflict (id) do update set public = excluded.public;

-- Owners read every file of their jobs (their inputs and the worker's outputs).
create policy "job owners read job files" on storage.objects
  for select to authenticated
  using (
    bucket_id = 'job-artifacts'
    and exists (
      select 1 from public.jobs j
      where j.id::text = split_part(name, '/', 1) and j.owner_id = auth.uid()
    )
  );

-- Owners add input files, directly in the input folder of one of their drafts.
-- There is no update policy: stored objects never change.
create policy "job owners add inputs to drafts" on storage.objects
  for insert to authenticated
  with check (
    bucket_id = 'job-artifacts'
    and array_length(storage.foldername(name), 1) = 2
    and (storage.foldername(name))[2] = 'input'
    and exists (
      select 1 from public.jobs j
      where j.id::text = split_part(name, '/', 1)
        and j.owner_id = auth.uid()
        and j.status = 'draft'
    )
  );

-- Owners remove files of their drafts only: a job submitted in the meantime
-- keeps its inputs.
create policy "job owners remove files of drafts" on storage.objects
  for delete to authenticated
  using (
    bucket_id = 'job-artifacts'
    and exists (
      select 1 from public.jobs j
      where j.id::text = split_part(name, '/', 1)
        and j.owner_id = auth.uid()
        and j.status = 'draft'
    )
  );
