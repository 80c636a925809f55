// Cache keys. A key is a name followed by its parameters; two keys are equal
// when their elements are equal in order, so every screen that asks for the same
// record shares one cached query.

export const queryKeys = {
  jobs: (userId: string) => ['jobs', userId] as const,
  job: (jobId: string) => ['job', jobId] as const,
  jobArtifacts: (jobId: string) => ['job-artifacts', jobId] as const,
  artifactBytes: (storagePath: string) => ['artifact-bytes', storagePath] as const,
  archiveEntries: (storagePath: string) => ['archive-entries', storagePath] as const,
  archiveEntryBytes: (storagePath: string, entryPath: string) =>
    ['archive-entry-bytes', storagePath, entryPath] as const,
  jobEvents: (jobId: string) => ['job-events', jobId] as const,
  workers: ['workers'] as const,
  workerAccounts: ['worker-accounts'] as const,
  invitations: ['invitations'] as const,
  builtinAgents: ['builtin-agents'] as const,
  profile: (userId: string) => ['profile', userId] as const,
};

/** Every write and every download runs as a mutation keyed by area and action. */
export const mutationKeys = {
  auth: {
    signIn: ['auth', 'sign-in'] as const,
    signUp: ['auth', 'sign-up'] as const,
    signOut: ['auth', 'sign-out'] as const,
  },
  profile: {
    update: ['profile', 'update'] as const,
  },
  invitations: {
    create: ['invitations', 'create'] as const,
    revoke: ['invitations', 'revoke'] as const,
  },
  jobs: {
    create: ['jobs', 'create'] as const,
    rerun: ['jobs', 'rerun'] as const,
    submit: ['jobs', 'submit'] as const,
    cancel: ['jobs', 'cancel'] as const,
    deleteDraft: ['jobs', 'delete-draft'] as const,
  },
  artifacts: {
    download: ['artifacts', 'download'] as const,
    downloadBundle: ['artifacts', 'download-bundle'] as const,
  },
};
