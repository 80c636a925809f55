// Administrators create, copy and revoke the invitation codes that new users sign up with.
import {
  IxButton,
  IxCard,
  IxCardContent,
  IxCardTitle,
  IxIconButton,
  IxInput,
  IxPill,
  IxSelect,
  IxSelectItem,
  IxTypography,
  showToast,
} from '@siemens/ix-react';
import { iconCopy } from '@siemens/ix-icons/icons';
import { useAtomValue } from 'jotai';
import { useState } from 'react';
import { useTranslation } from 'react-i18next';
import { errorMessage, formatDate, formatDateTime } from '../i18n/format';
import type { Invitation } from '../data/types';
import { registerIcons } from '../layout/icons';
import {
  INVITATION_STATE_STYLES,
  INVITE_NOTE_MAX,
  createInvitation,
  invitationState,
  invitationsQuery,
  noteFromInput,
  revokeInvitation,
  writeClipboardText,
} from './invitations';

registerIcons({ copy: iconCopy });

const USES = ['1', '5', '20'] as const;
const VALIDITY = ['7', '30', 'never'] as const;

const detailOf = (e: unknown) => (e as CustomEvent<unknown>).detail;

function useErrorToast() {
  const { t } = useTranslation();
  return (err: unknown) => void showToast({ type: 'error', title: t('common.error'), message: errorMessage(err) });
}

function InvitationRow({ inv, onCopy }: { inv: Invitation; onCopy: (code: string) => void }) {
  const { t } = useTranslation();
  // Shared by every row: each revocation reports through its own promise, since the
  // callbacks that `mutate` takes would be replaced by the next row's.
  const revoke = useAtomValue(revokeInvitation);
  const showError = useErrorToast();
  const state = invitationState(inv);
  const style = INVITATION_STATE_STYLES[state];
  const active = state === 'active';
  return (
    <tr data-code={inv.code} className={active ? undefined : 'mr-invite--muted'}>
      <td>
        <code className="mr-invite__code">{inv.code}</code>
      </td>
      <td>{inv.note ? <div className="mr-ellipsis" title={inv.note}>{inv.note}</div> : '—'}</td>
      <td className="mr-num">{`${inv.uses} / ${inv.max_uses}`}</td>
      <td>{inv.expires_at ? <span title={formatDateTime(inv.expires_at)}>{formatDate(inv.expires_at)}</span> : t('invites.never')}</td>
      <td>
        <IxPill variant={style.variant} outline={style.outline}>
          {t(`invites.states.${state}`)}
        </IxPill>
      </td>
      <td className="mr-invite-table__actions">
        <span className="mr-invite__actions">
          <IxIconButton
            icon="copy"
            className="mr-invite__copy"
            variant="subtle-tertiary"
            title={t('invites.copy')}
            aria-label={`${t('invites.copy')} ${inv.code}`}
            onClick={() => onCopy(inv.code)}
          />
          <IxIconButton
            icon="cancel"
            variant="subtle-tertiary"
            title={t('invites.revoke')}
            aria-label={`${t('invites.revoke')} ${inv.code}`}
            className={active ? 'mr-invite__revoke' : 'mr-invite__revoke mr-invite__revoke--hidden'}
            aria-hidden={active ? undefined : 'true'}
            tabIndex={active ? undefined : -1}
            onClick={() => void revoke.mutateAsync(inv.code).catch(showError)}
          />
        </span>
      </td>
    </tr>
  );
}

export function InvitationsPanel() {
  const { t } = useTranslation();
  const list = useAtomValue(invitationsQuery);
  const create = useAtomValue(createInvitation);
  const showError = useErrorToast();
  const [note, setNote] = useState('');
  const [uses, setUses] = useState<string>('1');
  const [validity, setValidity] = useState<string>('7');

  const copy = (code: string) => {
    writeClipboardText(code).then(
      () => void showToast({ type: 'success', message: t('invites.copied', { code }) }),
      showError,
    );
  };

  const onCreate = () => {
    create.mutate(
      { note, maxUses: parseInt(uses, 10), validDays: validity === 'never' ? null : parseInt(validity, 10) },
      {
        onSuccess: (code) => {
          setNote('');
          copy(code);
        },
        onError: showError,
      },
    );
  };

  const rows = list.data ?? [];
  return (
    <IxCard variant="outline" passive className="mr-panel" id="settings-invitations">
      <IxCardContent>
        <IxCardTitle>{t('invites.title')}</IxCardTitle>
        <IxTypography className="mr-weak">{t('invites.help')}</IxTypography>
        <div className="mr-invite-form">
          <div className="mr-invite-form__field mr-invite-form__note">
            <IxInput
              id="invite-note"
              label={t('invites.note')}
              placeholder={t('invites.notePlaceholder')}
              value={note}
              maxLength={INVITE_NOTE_MAX}
              onValueChange={(e) => setNote(noteFromInput(detailOf(e)))}
            />
          </div>
          <div className="mr-invite-form__field">
            <IxSelect
              id="invite-uses"
              label={t('invites.uses')}
              value={uses}
              onValueChange={(e) => setUses(String(detailOf(e) ?? '') || '1')}
            >
              {USES.map((n) => (
                <IxSelectItem key={n} value={n} label={t('invites.usesN', { count: Number(n) })} />
              ))}
            </IxSelect>
          </div>
          <div className="mr-invite-form__field">
            <IxSelect
              id="invite-validity"
              label={t('invites.validity')}
              value={validity}
              onValueChange={(e) => setValidity(String(detailOf(e) ?? '') || '7')}
            >
              {VALIDITY.map((v) => (
                <IxSelectItem key={v} value={v} label={v === 'never' ? t('invites.never') : t('invites.days', { count: Number(v) })} />
              ))}
            </IxSelect>
          </div>
          <IxButton id="invite-create" variant="primary" loading={create.isPending} onClick={onCreate}>
            {t('invites.create')}
          </IxButton>
        </div>
        {rows.length === 0 ? (
          <IxTypography className="mr-weak">{t('invites.empty')}</IxTypography>
        ) : (
          <div className="mr-table-scroll">
            <table id="invite-list" className="ix-table ix-table-striped mr-table mr-invite-table">
              <thead>
                <tr>
                  <th className="mr-invite-table__code">{t('invites.code')}</th>
                  <th>{t('invites.note')}</th>
                  <th className="mr-invite-table__num">{t('invites.used')}</th>
                  <th className="mr-invite-table__date">{t('invites.expires')}</th>
                  <th className="mr-invite-table__state">{t('invites.state')}</th>
                  <th className="mr-invite-table__actions" aria-label={t('invites.actions')} />
                </tr>
              </thead>
              <tbody>
                {rows.map((inv) => (
                  <InvitationRow key={inv.code} inv={inv} onCopy={copy} />
                ))}
              </tbody>
            </table>
          </div>
        )}
      </IxCardContent>
    </IxCard>
  );
}
