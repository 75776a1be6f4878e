import { useEffect, useState } from 'react';
import { invoke } from '../bridge';
import type { PermissionStatus } from '../lib/types';
import { InfoIcon, LockIcon, TickIcon } from './icons';
import { logPermissionStatus } from '../lib/permissionLog';

const kCheckIntervalMs = 1500;

const kRows: { title: string; description: string; typeName: keyof PermissionStatus }[] = [
  {
    title: 'Accessibility',
    description: 'Track window titles and idle time.',
    typeName: 'accessibility',
  },
  {
    title: 'Screen Recording',
    description: 'Capturing periodic screenshots.',
    typeName: 'screenRecording',
  },
];

interface Props {
  /** Called when both permissions are reported granted. */
  onGranted: () => void;
}

async function openSettings(typeName: string) {
  console.info('Calling open_permissions_settings with type:', typeName);
  try {
    await invoke('open_permissions_settings', { typeName });
  } catch (failure) {
    console.error('Failed to open settings:', failure);
  }
}

/** Modal over the tracker page until both permissions are granted; it cannot be dismissed. */
export default function PermissionsDialog({ onGranted }: Props) {
  const [status, setStatus] = useState<PermissionStatus>({
    accessibility: false,
    screenRecording: false,
  });

  useEffect(() => {
    async function check() {
      try {
        const answer = await invoke<PermissionStatus>('check_permissions');
        logPermissionStatus(answer);
        setStatus(answer);
        if (answer.accessibility && answer.screenRecording) onGranted();
      } catch (failure) {
        console.error('Failed to check permissions', failure);
      }
    }
    void check();
    const timer = setInterval(() => void check(), kCheckIntervalMs);
    return () => clearInterval(timer);
  }, [onGranted]);

  return (
    <div
      role="dialog"
      aria-modal="true"
      aria-labelledby="permissions-title"
      className="fixed inset-0 z-50 flex items-center justify-center bg-gray-900/60 backdrop-blur-md"
    >
      <div className="w-full max-w-[340px] rounded-2xl border border-white/20 bg-white/95 p-7 shadow-2xl backdrop-blur-md">
        <div className="mb-6 flex flex-col items-center text-center">
          <div className="mb-4 flex size-12 items-center justify-center rounded-xl bg-primary/10 text-primary">
            <LockIcon className="size-6" />
          </div>
          <h2 id="permissions-title" className="text-xl font-bold tracking-tight text-gray-900">
            System Permissions
          </h2>
          <p className="mt-1.5 text-[11px] text-gray-500">
            Dunmarrow requires these permissions to track your activity and provide accurate work
            logs.
          </p>
        </div>

        <div className="space-y-2.5">
          {kRows.map((row) => {
            const granted = status[row.typeName];
            return (
              <div
                key={row.typeName}
                data-permission={row.typeName}
                className={
                  'flex items-center justify-between gap-3 rounded-xl border p-3 transition-all duration-300 ' +
                  (granted
                    ? 'border-green-100 bg-green-50/40'
                    : 'border-gray-100 bg-white hover:border-primary/20 hover:shadow-sm')
                }
              >
                <div className="min-w-0">
                  <div className="flex items-center gap-2">
                    <span
                      className={
                        'text-sm font-semibold ' + (granted ? 'text-green-700' : 'text-gray-800')
                      }
                    >
                      {row.title}
                    </span>
                    {granted && (
                      <span className="rounded bg-green-100 px-1.5 py-0.5 text-[9px] font-bold tracking-wider text-green-700 uppercase">
                        Active
                      </span>
                    )}
                  </div>
                  <p className="mt-0.5 text-[10px] text-gray-500">{row.description}</p>
                </div>
                {granted ? (
                  <span className="flex size-6 shrink-0 items-center justify-center rounded-full bg-green-500 text-white">
                    <TickIcon className="size-3.5" />
                  </span>
                ) : (
                  <button
                    type="button"
                    onClick={() => void openSettings(row.typeName)}
                    className="shrink-0 rounded-lg bg-primary px-3 py-1.5 text-[10px] font-bold whitespace-nowrap text-white shadow-sm transition hover:opacity-90 hover:shadow-md active:scale-95"
                  >
                    Enable
                  </button>
                )}
              </div>
            );
          })}
        </div>

        <div className="mt-6 border-t border-gray-100 pt-4">
          <div className="flex items-start gap-2 rounded-lg bg-gray-50/80 p-2.5">
            <InfoIcon className="size-4 shrink-0 text-gray-300" />
            <p className="text-[10px] text-gray-400 italic">
              If permissions are granted but not detected, you may need to restart the app.
            </p>
          </div>
        </div>
      </div>
    </div>
  );
}
