// The new-job form: pick an agent (or, as an administrator, write a custom
// job), hand it files, optionally pin worker, engine and effort, then submit
// or keep a draft. The page writes nothing itself: `createJob` does.
import { useRef, useState, type KeyboardEvent } from 'react';
import { useNavigate, useSearchParams } from 'react-router';
import { useAtomValue } from 'jotai';
import { useTranslation } from 'react-i18next';
import {
  IxButton,
  IxCard,
  IxCardContent,
  IxCardTitle,
  IxDivider,
  IxFieldLabel,
  IxIcon,
  IxIconButton,
  IxInput,
  IxMessageBar,
  IxSelect,
  IxSelectItem,
  IxSpinner,
  IxTextarea,
  IxTypography,
  IxUpload,
  showToast,
} from '@siemens/ix-react';
import { createJob } from '../data/mutations';
import { workersQuery } from '../data/queries';
import { effectiveWorkerStatus, usableEngines } from '../data/workers';
import type { BuiltinAgent, Worker } from '../data/types';
import { hasText } from '../i18n';
import { effortLabel, errorMessage, formatBytes } from '../i18n/format';
import { engineLabel } from '../jobs/constants';
import { agentIcon, builtinAgentsQuery, localizedText } from '../layout/agents';
import { PageHeader } from '../layout/PageHeader';
import { isAdminAtom } from '../session/atoms';
import { WorkerEngines } from '../workers/EngineUsage';
import {
  ANY_OPTION,
  CUSTOM_AGENT,
  acceptAttribute,
  addFiles,
  agentOf,
  automaticTitle,
  canSend,
  chosenAgent,
  chosenEngine,
  chosenWorker,
  effectiveEffort,
  effortOptions,
  effortToSend,
  eventValue,
  initialReportLocale,
  isSendShortcut,
  keepAccepted,
  parsePriority,
  reportLocale,
  shortcutKeys,
  titleToSend,
  workerChoices,
  workerHelpKey,
} from './rules';
import '../layout/icons';
import './icons';
import './newjob.css';

const NO_AGENTS: BuiltinAgent[] = [];
const NO_WORKERS: Worker[] = [];

function AgentTile({ id, icon, name, summary, badge, selected, onChoose }: {
  id: string;
  icon: string;
  name: string;
  summary: string;
  badge?: string;
  selected: boolean;
  onChoose: () => void;
}) {
  return (
    <button
      type="button"
      role="radio"
      id={id}
      aria-checked={selected}
      className={`mr-agent-tile${selected ? ' mr-agent-tile--selected' : ''}`}
      onClick={onChoose}
    >
      <span className="mr-agent-tile__icon">
        <IxIcon name={icon} size="24" />
      </span>
      <span className="mr-agent-tile__text">
        <span className="mr-agent-tile__name">
          {name}
          {badge && (
            <span className="mr-agent-tile__badge">
              <IxIcon name="lock" size="12" />
              {badge}
            </span>
          )}
        </span>
        <span className="mr-agent-tile__summary">{summary}</span>
      </span>
    </button>
  );
}

export function NewJobPage() {
  const { t, i18n } = useTranslation();
  const navigate = useNavigate();
  const [params, setParams] = useSearchParams();
  const agentsQuery = useAtomValue(builtinAgentsQuery);
  const workersList = useAtomValue(workersQuery).data ?? NO_WORKERS;
  const isAdmin = useAtomValue(isAdminAtom);
  const mutation = useAtomValue(createJob);

  const [title, setTitle] = useState('');
  const [instructions, setInstructions] = useState('');
  const [workerChoice, setWorkerChoice] = useState<string>(ANY_OPTION);
  const [engineChoice, setEngineChoice] = useState<string>(ANY_OPTION);
  const [priority, setPriority] = useState('0');
  const [effortChoice, setEffortChoice] = useState<string | null>(null);
  const [locale, setLocale] = useState(() => initialReportLocale(i18n.language));
  const [files, setFiles] = useState<File[]>([]);
  const [uploading, setUploading] = useState<string | null>(null);
  const [error, setError] = useState<string | null>(null);
  const sending = useRef(false);

  if (agentsQuery.isLoading) {
    return (
      <div className="mr-page mr-page--center">
        <IxSpinner size="medium" />
      </div>
    );
  }

  const agents = agentsQuery.isError ? NO_AGENTS : (agentsQuery.data ?? NO_AGENTS);
  const enabledAgents = agents.filter((a) => a.enabled);
  const choice = chosenAgent(params.get('agent'), agents, isAdmin);
  const agent = agentOf(choice);
  const custom = choice.kind === 'custom';
  const now = Date.now();

  const listed = workerChoices(workersList, custom ? null : (agent?.id ?? null), now);
  const worker = chosenWorker(listed, workerChoice);
  const workerEngines = worker ? usableEngines(worker) : null;
  const engine = chosenEngine(worker, engineChoice);
  const efforts = effortOptions(engine && worker ? worker.engine_status?.[engine] : null, agent);
  const effort = effectiveEffort(efforts.options, effortChoice, agent?.default_effort, engine ? worker?.engine_status?.[engine]?.effort_default : null);
  const agentName = agent ? localizedText(agent.name) || agent.id : null;
  const autoTitle = automaticTitle(agentName, files);
  const pending = mutation.isPending;
  const sendable = canSend({ pending, choice, workerEngines, title, instructions, fileCount: files.length });

  const chooseAgent = (next: BuiltinAgent | null) => {
    setError(null);
    setEffortChoice(null);
    setFiles((current) => keepAccepted(current, next));
    setParams(
      (prev) => {
        const out = new URLSearchParams(prev);
        out.set('agent', next ? next.id : CUSTOM_AGENT);
        return out;
      },
      { replace: true },
    );
  };

  const pickFiles = (picked: File[]) => {
    const result = addFiles(files, picked, agent);
    if (result.refused.length > 0) setError(t('newJob.unsupportedFiles', { replace: { names: result.refused.join(', ') } }));
    setFiles(result.files);
  };

  const send = async (submit: boolean) => {
    if (!sendable || sending.current) return;
    sending.current = true;
    setError(null);
    const options: { effort?: string; locale?: 'zh-CN' | 'en' } = {};
    const sentEffort = effortToSend(engine, effort, agent);
    if (sentEffort) options.effort = sentEffort;
    if (!custom) options.locale = locale;
    try {
      const job = await mutation.mutateAsync({
        title: titleToSend(custom, title, autoTitle),
        instructions: custom ? instructions.trim() : '',
        engine,
        targetWorkerId: worker?.id ?? null,
        builtinAgent: agent?.id ?? null,
        options,
        priority: parsePriority(priority),
        files,
        submit,
        onProgress: setUploading,
      });
      setUploading(null);
      void showToast({ type: 'success', title: t(submit ? 'newJob.success' : 'newJob.draftSaved') });
      navigate(`/jobs/${job.id}`);
    } catch (err) {
      setUploading(null);
      setError(errorMessage(err));
    } finally {
      sending.current = false;
    }
  };

  const onKeyDown = (e: KeyboardEvent) => {
    if (!isSendShortcut(e)) return;
    e.preventDefault();
    void send(true);
  };

  const statusText = (status: string) => (hasText(`workerStatus.${status}`) ? t(`workerStatus.${status}`) : status);
  const workerLabel = (w: Worker) =>
    [w.name, statusText(effectiveWorkerStatus(w, now)), ...(usableEngines(w).length === 0 ? [t('newJob.workerNoEngines')] : [])].join(' · ');
  const engineItemLabel = (id: string) => `${engineLabel(id)} · ${worker?.engine_status?.[id]?.subscription?.label || t('newJob.planNotReported')}`;

  return (
    <div className="mr-page">
      <PageHeader title={t('newJob.title')} subtitle={t('newJob.subtitle')} hasBackButton onBackButtonClick={() => navigate('/jobs')} />

      <div className="mr-agent-picker" role="radiogroup" aria-label={t('newJob.chooseAgent')}>
        {enabledAgents.map((a) => (
          <AgentTile
            key={a.id}
            id={`agent-tile-${a.id}`}
            icon={agentIcon(a.id)}
            name={localizedText(a.name) || a.id}
            summary={localizedText(a.summary)}
            selected={agent?.id === a.id}
            onChoose={() => chooseAgent(a)}
          />
        ))}
        {isAdmin && (
          <AgentTile
            id="agent-tile-custom"
            icon="pen-ai"
            name={t('newJob.customAgent')}
            badge={t('newJob.adminOnly')}
            summary={t('newJob.customAgentSummary')}
            selected={custom}
            onChoose={() => chooseAgent(null)}
          />
        )}
      </div>

      {choice.kind === 'none' && (
        <IxMessageBar type="info" persistent className="mr-new-job__bar">
          {t('newJob.noAgents')}
        </IxMessageBar>
      )}
      {error && (
        <IxMessageBar key={`error:${error}`} id="new-job-error" type="alarm" className="mr-new-job__bar" onClosedChange={() => setError(null)}>
          {error}
        </IxMessageBar>
      )}
      {uploading && (
        <IxMessageBar id="new-job-uploading" type="info" persistent className="mr-new-job__bar">
          {t('newJob.uploading', { replace: { name: uploading } })}
        </IxMessageBar>
      )}

      {choice.kind !== 'none' && (
        <form className="mr-form-grid" noValidate onSubmit={(e) => e.preventDefault()} onKeyDown={onKeyDown}>
          <IxCard variant="outline" passive className="mr-panel">
            <IxCardContent>
              <div className="mr-new-job__fields">
                <IxInput
                  id="new-job-title"
                  label={t('newJob.jobTitle')}
                  required={custom}
                  value={title}
                  placeholder={autoTitle ?? t('newJob.jobTitlePlaceholder')}
                  helperText={custom ? undefined : t('newJob.titleOptional')}
                  disabled={pending}
                  onValueChange={(e) => setTitle(eventValue(e))}
                />
                {custom && (
                  <IxTextarea
                    id="new-job-instructions"
                    className="mr-instructions"
                    label={t('newJob.instructions')}
                    required
                    textareaRows={8}
                    textareaWidth="100%"
                    resizeBehavior="vertical"
                    value={instructions}
                    placeholder={t('newJob.instructionsPlaceholder')}
                    helperText={t('newJob.instructionsHelp')}
                    disabled={pending}
                    onValueChange={(e) => setInstructions(eventValue(e))}
                  />
                )}
                <div className="mr-new-job__files">
                  <IxFieldLabel htmlFor="new-job-artifacts" required={!custom}>
                    {t(custom ? 'newJob.artifacts' : 'newJob.drawings')}
                  </IxFieldLabel>
                  <IxUpload
                    id="new-job-artifacts"
                    multiple
                    accept={acceptAttribute(agent)}
                    disabled={pending}
                    selectFileText={t('newJob.selectFiles')}
                    i18nUploadFile={t('newJob.uploadButton')}
                    onFilesChanged={(e) => pickFiles(Array.from(e.detail ?? []))}
                  />
                  <span className="mr-weak mr-new-job__help">
                    {agent
                      ? t('newJob.acceptedTypes', { replace: { types: (agent.input_extensions ?? []).join(' ') } })
                      : t('newJob.artifactsHelp')}
                  </span>
                  {files.length > 0 && (
                    <ul className="mr-file-list">
                      {files.map((file, index) => (
                        <li className="mr-file" key={file.name}>
                          <span className="mr-artifact__icon">
                            <IxIcon name="document" size="16" />
                          </span>
                          <span className="mr-file__name mr-ellipsis">{file.name}</span>
                          <span className="mr-file__meta">{formatBytes(file.size)}</span>
                          <IxIconButton
                            id={`remove-file-${index}`}
                            variant="subtle-tertiary"
                            size="24"
                            icon="close"
                            title={t('newJob.remove')}
                            aria-label={t('newJob.remove')}
                            disabled={pending}
                            onClick={() => setFiles((current) => current.filter((_, i) => i !== index))}
                          />
                        </li>
                      ))}
                    </ul>
                  )}
                </div>
              </div>
            </IxCardContent>
          </IxCard>

          <IxCard variant="outline" passive className="mr-panel">
            <IxCardContent>
              <IxCardTitle>
                <IxTypography format="h4">{t('newJob.options')}</IxTypography>
              </IxCardTitle>
              <div className="mr-new-job__fields">
                {!custom && (
                  <IxSelect
                    id="new-job-report-locale"
                    label={t('newJob.reportLanguage')}
                    value={locale}
                    disabled={pending}
                    onValueChange={(e) => setLocale(reportLocale(eventValue(e)))}
                  >
                    <IxSelectItem value="zh-CN" label="简体中文" />
                    <IxSelectItem value="en" label="English" />
                  </IxSelect>
                )}
                <IxSelect
                  id="new-job-worker"
                  label={t('newJob.worker')}
                  value={worker ? worker.id : ANY_OPTION}
                  helperText={t(workerHelpKey(listed, worker, now))}
                  disabled={pending}
                  onValueChange={(e) => setWorkerChoice(eventValue(e) || ANY_OPTION)}
                >
                  <IxSelectItem value={ANY_OPTION} label={t('newJob.workerAny')} />
                  {listed.map((w) => (
                    <IxSelectItem key={w.id} value={w.id} label={workerLabel(w)} />
                  ))}
                </IxSelect>
                {worker && workerEngines && workerEngines.length === 0 && (
                  <IxMessageBar id="new-job-no-engine" type="warning" persistent>
                    {t('newJob.noUsableEngine')}
                  </IxMessageBar>
                )}
                {worker && engine && (
                  <IxSelect
                    key={`engine-${worker.id}`}
                    id="new-job-engine"
                    label={t('newJob.engine')}
                    value={engine}
                    helperText={t('newJob.engineHelp')}
                    disabled={pending}
                    onValueChange={(e) => setEngineChoice(eventValue(e) || ANY_OPTION)}
                  >
                    {(workerEngines ?? []).map((id) => (
                      <IxSelectItem key={id} value={id} label={engineItemLabel(id)} />
                    ))}
                  </IxSelect>
                )}
                {engine && efforts.options.length > 0 && (
                  <IxSelect
                    key={`effort-${worker?.id}-${engine}-${agent?.id ?? CUSTOM_AGENT}`}
                    id="new-job-effort"
                    label={t('newJob.effort')}
                    value={effort ?? ''}
                    helperText={
                      efforts.fromEngine
                        ? t('newJob.effortEngineHelp', { replace: { engine: engineLabel(engine) } })
                        : t('newJob.effortGenericHelp')
                    }
                    disabled={pending}
                    onValueChange={(e) => setEffortChoice(eventValue(e) || null)}
                  >
                    {efforts.options.map((o) => (
                      <IxSelectItem key={o.value} value={o.value} label={effortLabel(o.value, o.name)} />
                    ))}
                  </IxSelect>
                )}
                {worker && (
                  <div className="mr-run-on" id="new-job-subscription">
                    <span className="mr-run-on__title">{t('newJob.subscription')}</span>
                    <WorkerEngines worker={worker} only={engine} />
                  </div>
                )}
                <IxSelect
                  id="new-job-priority"
                  label={t('newJob.priority')}
                  value={priority}
                  disabled={pending}
                  onValueChange={(e) => setPriority(eventValue(e) || '0')}
                >
                  <IxSelectItem value="-1" label={t('newJob.priorityLow')} />
                  <IxSelectItem value="0" label={t('newJob.priorityNormal')} />
                  <IxSelectItem value="1" label={t('newJob.priorityHigh')} />
                </IxSelect>
                <IxDivider />
                <IxButton
                  id="new-job-submit-btn"
                  variant="primary"
                  icon="rocket"
                  loading={pending}
                  disabled={!sendable}
                  onClick={() => void send(true)}
                >
                  {t('newJob.submit')}
                </IxButton>
                <IxButton id="new-job-draft-btn" variant="secondary" disabled={!sendable} onClick={() => void send(false)}>
                  {t('newJob.saveDraft')}
                </IxButton>
                <span className="mr-shortcut-hint">
                  {t('newJob.shortcut')} <kbd>{shortcutKeys(typeof navigator === 'undefined' ? '' : navigator.platform)}</kbd>
                </span>
              </div>
            </IxCardContent>
          </IxCard>
        </form>
      )}
    </div>
  );
}

export default NewJobPage;
