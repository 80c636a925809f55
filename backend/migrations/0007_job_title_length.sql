-- Job titles are short: the clients cut them at 200 characters. The table
-- takes a little more and nothing longer (every change of a job carries its
-- title to each of its owner's open realtime channels). Titles made longer
-- before this rule are cut to fit it.
update public.jobs set title = left(title, 256) where char_length(title) > 256;
alter table public.jobs add constraint jobs_title_length check (char_length(title) <= 256);
